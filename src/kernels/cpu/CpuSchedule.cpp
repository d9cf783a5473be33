#include "kernels/cpu/CpuSchedule.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "gpu/RuntimeSettings.h"

#include <cmath>

#include "gpu/CpuTexelAccess.h"
#include "gpu/WorkerPool.h"
#include "kernels/GaussianLut.h"
#include "kernels/KernelRegistry.h"
#include "kernels/cpu/ScheduleSupport.h"

namespace lumivane::kernels::cpu {

namespace {

InstructionSet detectInstructionSet() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    InstructionSet best = InstructionSet::Baseline;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) best = InstructionSet::Avx2;
    if (best == InstructionSet::Avx2 && __builtin_cpu_supports("avx512f")) best = InstructionSet::Avx512;
#else
    InstructionSet best = InstructionSet::Baseline;
#endif
    if (const char* limit = std::getenv("LUMIVANE_CPU_ISA")) {
        InstructionSet wanted = best;
        if (std::strcmp(limit, "baseline") == 0) wanted = InstructionSet::Baseline;
        else if (std::strcmp(limit, "avx2") == 0) wanted = InstructionSet::Avx2;
        if (wanted < best) best = wanted;
    }
    return best;
}

std::atomic<int> g_limit{-1};

}  // namespace

InstructionSet availableInstructionSet() {
    static const InstructionSet available = detectInstructionSet();
    return available;
}

InstructionSet activeInstructionSet() {
    const InstructionSet available = availableInstructionSet();
    const int limit = g_limit.load(std::memory_order_relaxed);
    if (limit >= 0 && static_cast<InstructionSet>(limit) < available) return static_cast<InstructionSet>(limit);
    return available;
}

void limitInstructionSet(InstructionSet set) { g_limit.store(static_cast<int>(set), std::memory_order_relaxed); }

const char* instructionSetName(InstructionSet set) {
    switch (set) {
        case InstructionSet::Avx512: return "avx512";
        case InstructionSet::Avx2: return "avx2";
        default: return "baseline";
    }
}

namespace {

using ScheduleLoop = bool (*)(const ProcessRun&, int, const PassLoops&, std::vector<StepTime>*);

ScheduleResult runSchedule(const ProcessRun& run, std::vector<StepTime>* steps, ScheduleLoop loop) {
    ScheduleResult result;
    if (!lumivane::gpu::isCpuRuntime() || run.kernelCount != 1 || run.kernels == nullptr || run.output == nullptr)
        return result;
    const InstructionSet set = activeInstructionSet();
    const PassLoops& loops = set == InstructionSet::Avx512 ? kPassLoopsAvx512
                             : set == InstructionSet::Avx2 ? kPassLoopsAvx2
                                                           : kPassLoopsBaseline;
    const char* kernel = run.kernels[0].file != nullptr ? run.kernels[0].file : "";
    try {
        result.done = loop(run, run.kernels[0].executions, loops, steps);
    } catch (const std::bad_alloc&) {
        result.status = RenderStatus::outOfMemory("Could not allocate the CPU schedule's planes of '" +
                                                  std::string(kernel) + "' (" + std::to_string(run.width) + "x" +
                                                  std::to_string(run.height) + ")");
    } catch (const std::exception& e) {
        result.status = RenderStatus::failed("The CPU schedule of '" + std::string(kernel) + "' failed: " + e.what());
    }
    return result;
}

}  // namespace

ScheduleResult matteBlurSchedule(const ProcessRun& run, std::vector<StepTime>* steps) {
    return runSchedule(run, steps, &detail::runMatteSchedule);
}

ScheduleResult edgeBlurSchedule(const ProcessRun& run, std::vector<StepTime>* steps) {
    return runSchedule(run, steps, &detail::runEdgeSchedule);
}

ScheduleResult glowRenderSchedule(const ProcessRun& run, std::vector<StepTime>* steps) {
    return runSchedule(run, steps, &detail::runGlowSchedule);
}

bool runProcessSchedule(const ProcessRun& run, std::vector<StepTime>* steps) {
    if (run.kernelCount != 1 || run.kernels == nullptr || run.kernels[0].baseName == nullptr) return false;
    const KernelRegistration* kernel = findKernel(run.kernels[0].baseName);
    if (kernel == nullptr || kernel->cpuSchedule == nullptr) return false;
    const ScheduleResult result = kernel->cpuSchedule(run, steps);
    return result.done && result.status.ok();
}

namespace detail {

namespace {

// A texel value every bilinear blend of it with itself returns unchanged: the blends are sums of
// the value times weights that are multiples of 1/65536 adding up to 1, exact for 0 and for
// powers of two in a wide range; a value that is not finite stays what it is.
bool blendStable(float v) {
    if (v == 0.0f || !std::isfinite(v)) return true;
    int exponent = 0;
    return std::frexp(std::fabs(v), &exponent) == 0.5f && exponent > -100 && exponent < 100;
}

// Blocks of scratch memory, kept for the next frame.
class ScratchPool {
public:
    static ScratchPool& instance() {
        static ScratchPool pool;
        return pool;
    }

    ~ScratchPool() {
        for (const Block& block : blocks_) std::free(block.data);
    }

    float* acquire(size_t floats, size_t& capacity) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The smallest block that fits, unless it is far larger (another frame size's plane).
            size_t best = blocks_.size();
            for (size_t i = 0; i < blocks_.size(); ++i)
                if (blocks_[i].capacity >= floats && blocks_[i].capacity <= 2 * floats + 65536 &&
                    (best == blocks_.size() || blocks_[i].capacity < blocks_[best].capacity))
                    best = i;
            if (best < blocks_.size()) {
                const Block block = blocks_[best];
                blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(best));
                held_ -= block.capacity;
                capacity = block.capacity;
                return block.data;
            }
        }
        capacity = (floats + 15) / 16 * 16;
        if (capacity == 0) capacity = 16;
        void* data = std::aligned_alloc(64, capacity * sizeof(float));
        if (data == nullptr) throw std::bad_alloc();
        return static_cast<float*>(data);
    }

    void release(float* data, size_t capacity) {
        std::lock_guard<std::mutex> lock(mutex_);
        blocks_.push_back(Block{data, capacity});
        held_ += capacity;
        // Keep what a frame of the three processes uses; give back the blocks unused longest.
        while (blocks_.size() > kKeepBlocks || held_ * sizeof(float) > kKeepBytes) {
            std::free(blocks_.front().data);
            held_ -= blocks_.front().capacity;
            blocks_.erase(blocks_.begin());
        }
    }

private:
    struct Block {
        float* data;
        size_t capacity;
    };
    static constexpr size_t kKeepBlocks = 24;
    static constexpr size_t kKeepBytes = size_t{1} << 30;
    std::mutex mutex_;
    std::vector<Block> blocks_;  // oldest release first
    size_t held_ = 0;            // floats
};

}  // namespace

bool imageSourceOf(cudaTextureObject_t texture, int channelSelect, int width, int height, ImageSource& out) {
    out = ImageSource{};
    out.channelSelect = channelSelect;
    if (texture == 0) return true;
    const gpu::TexelRows t = gpu::texelRowsOf(texture);
    if (!t.imageSettings || t.base == nullptr) return false;
    if (t.width == width && t.height == height) {
        out.base = t.base;
        out.pitch = t.pitch;
        return true;
    }
    if (t.width != 1 || t.height != 1) return false;
    float texel[4];
    std::memcpy(texel, t.base, sizeof texel);
    for (float c : texel)
        if (!blendStable(c)) return false;
    std::memcpy(out.constant, texel, sizeof texel);
    return true;
}

namespace {

const ProcessHandoff* pendingOf(const ProcessRun& run, cudaTextureObject_t texture) {
    for (int i = 0; i < run.pendingCount; ++i)
        if (run.pending[i] != nullptr && run.pending[i]->pending() && run.pending[i]->texture() == texture &&
            texture != 0)
            return run.pending[i];
    return nullptr;
}

}  // namespace

bool sourceOf(const ProcessRun& run, int slot, ImageSource& out) {
    const SourceConnectionEntry& e = run.sources.sources[slot];
    // A result held as planes is read only channel by channel (sourceChannelOf).
    if (pendingOf(run, e.textureObject) != nullptr) return false;
    return imageSourceOf(e.textureObject, e.channelSelect, run.width, run.height, out);
}

bool sourceChannelOf(const ProcessRun& run, int slot, int channel, ImageSource& out) {
    const SourceConnectionEntry& e = run.sources.sources[slot];
    const ProcessHandoff* handoff = pendingOf(run, e.textureObject);
    if (handoff == nullptr) return imageSourceOf(e.textureObject, e.channelSelect, run.width, run.height, out);
    if (handoff->width() != run.width || handoff->height() != run.height) return false;
    out = ImageSource{};
    out.channelSelect = e.channelSelect;
    out.planar = true;
    out.pitch = static_cast<size_t>(handoff->stride()) * sizeof(float);
    const float one = 1.0f;
    switch (handoff->layout()) {
        case ProcessHandoff::Layout::MatteMaximum:
            if (channel < 2) {
                out.base = reinterpret_cast<const unsigned char*>(handoff->planeData(channel));
            } else {
                out.planar = false;
                out.pitch = 0;
                for (float& c : out.constant) c = channel == 3 ? one : 0.0f;
            }
            return true;
        case ProcessHandoff::Layout::Grey:
            out.base = reinterpret_cast<const unsigned char*>(handoff->planeData(0));
            return true;
        default:
            return false;
    }
}

float routedTexel(const ImageSource& image, int x, int y) {
    const float* t = image.base ? reinterpret_cast<const float*>(image.base + static_cast<size_t>(y) * image.pitch) + 4 * x
                                : image.constant;
    return routeChannel(make_float4(t[0], t[1], t[2], t[3]), image.channelSelect);
}

Scratch::Scratch(size_t floats) : data_(ScratchPool::instance().acquire(floats, capacity_)) {}
Scratch::~Scratch() { ScratchPool::instance().release(data_, capacity_); }

PlaneBuffer::PlaneBuffer(int width, int height)
    : memory_(static_cast<size_t>(paddedStride(width)) * static_cast<size_t>(height)),
      plane_{memory_.data(), paddedStride(width)} {}

void parallelFor(size_t count, const std::function<void(size_t)>& fn) {
    lumivane::gpu::WorkerPool::instance().run(count, fn);
}

void parallelRanges(int units, int grain, const std::function<void(int, int)>& fn) {
    if (units <= 0) return;
    const int threads = static_cast<int>(lumivane::gpu::WorkerPool::instance().threadCount());
    int size = units / (threads * 8);
    if (size < grain) size = grain;
    if (size < 1) size = 1;
    const int pieces = (units + size - 1) / size;
    parallelFor(static_cast<size_t>(pieces), [&](size_t piece) {
        const int begin = static_cast<int>(piece) * size;
        fn(begin, begin + size < units ? begin + size : units);
    });
}

void parallelStrips(int width, const std::function<void(int, int)>& fn) {
    const int strips = (width + kStripWidth - 1) / kStripWidth;
    parallelRanges(strips, 1, [&](int s0, int s1) { fn(s0 * kStripWidth, s1 * kStripWidth < width ? s1 * kStripWidth : width); });
}

bool frameRowsOf(const ProcessRun& run, FrameRows& frame) {
    frame.width = run.width;
    frame.height = run.height;
    if (frame.width < 1 || frame.height < 1 || run.system.width != run.width || run.system.height != run.height)
        return false;
    const size_t rowBytes = static_cast<size_t>(frame.width) * 16;
    if (run.output == nullptr || run.outputPitch < rowBytes || run.outputPitch % sizeof(float) != 0) return false;
    frame.rgba = static_cast<float*>(run.output);
    frame.stride = static_cast<ptrdiff_t>(run.outputPitch / sizeof(float));
    return true;
}

void StepClock::lap(const char* step) {
    const auto now = std::chrono::steady_clock::now();
    if (times_ != nullptr)
        times_->push_back(StepTime{step, std::chrono::duration<double, std::milli>(now - start_).count()});
    start_ = now;
}

BlurWeights blurWeights(float sigma, int maxTaps, bool edge) {
    BlurWeights b;
    const float w0 = gaussianWeight(0.0f, sigma);
    b.weights.push_back(w0);
    b.wsum = w0;
    for (int i = 1; i <= maxTaps; ++i) {
        const float wi = gaussianWeight(static_cast<float>(i), sigma);
        if (wi < 0.0001f) break;
        b.weights.push_back(wi);
        b.taps = i;
        if (edge) {
            b.wsum += 2.0f * wi;
        } else {
            b.wsum += wi;
            b.wsum += wi;
        }
    }
    return b;
}

BlurJob blurJobOf(const BlurWeights& weights, int width, int height, bool edge) {
    BlurJob job{};
    job.width = width;
    job.height = height;
    job.taps = weights.taps;
    job.weights = weights.weights.data();
    job.wsum = weights.wsum;
    job.edge = edge;
    return job;
}

void blurAcross(const PassLoops& loops, const BlurJob& job) {
    const size_t scratch = static_cast<size_t>(paddedStride(job.width)) + 2 * static_cast<size_t>(job.taps) + 128;
    parallelRanges(job.height, 2, [&](int y0, int y1) {
        Scratch memory(scratch);
        loops.blurRows(job, y0, y1, memory.data());
    });
}

void blurDown(const PassLoops& loops, const BlurJob& job) {
    const size_t scratch = (static_cast<size_t>(job.height) + 2 * static_cast<size_t>(job.taps)) * kStripWidth;
    parallelStrips(job.width, [&](int x0, int x1) {
        Scratch memory(scratch);
        loops.blurColumns(job, x0, x1, memory.data());
    });
}

}  // namespace detail

}  // namespace lumivane::kernels::cpu

namespace lumivane::kernels {

// ---- Planes handed from one process to the next ---------------------------------------------------

ProcessHandoff::~ProcessHandoff() { release(); }

void ProcessHandoff::release() {
    for (float*& p : planes_) {
        std::free(p);
        p = nullptr;
    }
    width_ = height_ = 0;
    stride_ = 0;
    layout_ = Layout::None;
}

float* ProcessHandoff::plane(int index, int width, int height) {
    if (index < 0 || index > 1 || width < 1 || height < 1) return nullptr;
    if (width != width_ || height != height_) {
        // Another frame size: the planes of the old one go back first.
        release();
        width_ = width;
        height_ = height;
        stride_ = cpu::detail::paddedStride(width);
    }
    if (planes_[index] == nullptr) {
        const size_t bytes = static_cast<size_t>(stride_) * static_cast<size_t>(height) * sizeof(float);
        planes_[index] = static_cast<float*>(std::aligned_alloc(64, bytes));
    }
    return planes_[index];
}

void ProcessHandoff::target(cudaTextureObject_t texture, void* rgba, size_t rgbaPitch) {
    layout_ = Layout::None;
    texture_ = texture;
    rgba_ = rgba;
    rgbaPitch_ = rgbaPitch;
}

void ProcessHandoff::materialize() {
    if (!pending()) return;
    const Layout layout = layout_;
    layout_ = Layout::None;
    if (rgba_ == nullptr) return;
    cpu::detail::parallelRanges(height_, 4, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* texel = reinterpret_cast<float*>(static_cast<unsigned char*>(rgba_) + static_cast<size_t>(y) * rgbaPitch_);
            const float* a = planes_[0] + y * stride_;
            const float* b = layout == Layout::MatteMaximum ? planes_[1] + y * stride_ : a;
            for (int x = 0; x < width_; ++x, texel += 4) {
                if (layout == Layout::MatteMaximum) {
                    texel[0] = a[x];
                    texel[1] = b[x];
                    texel[2] = 0.0f;
                    texel[3] = 1.0f;
                } else {
                    texel[0] = texel[1] = texel[2] = texel[3] = a[x];
                }
            }
        }
    });
}

}  // namespace lumivane::kernels
