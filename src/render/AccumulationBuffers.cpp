#include "render/AccumulationBuffers.h"

#include "plugin/Logger.h"

namespace {

using lumivane::gpu::kPixelBytes;
constexpr double kBytesPerMiB = 1024.0 * 1024.0;

bool fullResolution(double scaleX, double scaleY) { return scaleX >= 1.0 && scaleY >= 1.0; }

// Memory kind of a copy source; -1 when the runtime cannot tell (its error is cleared).
int memoryKind(const void* pointer) {
    cudaPointerAttributes attributes{};
    if (cudaPointerGetAttributes(&attributes, pointer) != cudaSuccess) {
        cudaGetLastError();
        return -1;
    }
    return static_cast<int>(attributes.type);
}

// Device-to-device unless the source is known to be host memory the device cannot address.
cudaMemcpyKind copyKindFor(int kind) {
    if (kind < 0 || kind == cudaMemoryTypeDevice || kind == cudaMemoryTypeManaged) return cudaMemcpyDeviceToDevice;
    return cudaMemcpyHostToDevice;
}

cudaStream_t chooseStream(const AccumulationBuffers::CopyStreams& streams, bool allowOwnStream) {
    cudaStream_t stream = streams.hostStream;
    if (stream == nullptr && allowOwnStream && streams.ownStream != nullptr) stream = streams.ownStream;
    return streams.select ? streams.select(stream) : stream;
}

}  // namespace

AccumulationBuffers::AccumulationBuffers(const void* owner) : owner_(owner) {}

AccumulationBuffers::~AccumulationBuffers() { release(); }

void AccumulationBuffers::release() {
    images_.clear();
    names_.clear();
}

std::vector<void*> AccumulationBuffers::buffers() const {
    std::vector<void*> out;
    for (const auto& image : images_) out.push_back(image.pixels());
    return out;
}

std::vector<size_t> AccumulationBuffers::pitches() const {
    std::vector<size_t> out;
    for (const auto& image : images_) out.push_back(image.pitch());
    return out;
}

std::vector<cudaTextureObject_t> AccumulationBuffers::textures() const {
    std::vector<cudaTextureObject_t> out;
    for (const auto& image : images_) out.push_back(image.texture());
    return out;
}

void AccumulationBuffers::invalidate() {
    valid_ = false;
    lastRenderedTime_ = -1.0;
}

lumivane::RenderStatus AccumulationBuffers::prepare(const XMLEffectDefinition& definition, int width, int height,
                                                   double renderScaleX, double renderScaleY) {
    if (definition.getAccumulationBuffers().empty() || !fullResolution(renderScaleX, renderScaleY)) return {};
    Logger& log = Logger::getInstance();
    if (images_.empty()) {
        log.logMessage(LogLevel::Info, "Accumulation buffers: First allocation (%zu buffers)",
                       definition.getAccumulationBuffers().size());
    } else if (width != width_ || height != height_) {
        log.logMessage(LogLevel::Info, "Accumulation buffers: Resolution changed (%dx%d → %dx%d) - reallocating",
                       width_, height_, width, height);
    } else {
        return {};
    }
    return allocate(definition, width, height);
}

lumivane::RenderStatus AccumulationBuffers::allocate(const XMLEffectDefinition& definition, int width, int height) {
    Logger& log = Logger::getInstance();
    release();
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * kPixelBytes;
    const double megabytes = static_cast<double>(bytes) / kBytesPerMiB;
    lumivane::RenderStatus failure;
    bool failed = width <= 0 || height <= 0;
    if (failed) failure = lumivane::RenderStatus::failed("Accumulation buffers of an empty frame");
    for (const XMLEffectDefinition::AccumulationBufferDef& declaration : definition.getAccumulationBuffers()) {
        if (failed) break;
        lumivane::gpu::DeviceImage image;
        cudaError_t status = image.allocatePitched(width, height);
        // The allocation is `height` rows of `pitch` bytes: zero it whole, padding included.
        if (status == cudaSuccess) status = cudaMemset(image.pixels(), 0, image.pitch() * static_cast<size_t>(height));
        if (status != cudaSuccess) {
            log.logMessage(LogLevel::Error, "Failed to allocate accumulation buffer '%s': %s",
                           declaration.name.c_str(), cudaGetErrorString(status));
            failure = lumivane::RenderStatus::allocationFailed("the accumulation buffer '" + declaration.name + "'",
                                                               width, height, bytes, status);
            cudaGetLastError();
            failed = true;
            break;
        }
        status = image.createTexture();
        if (status != cudaSuccess) {
            log.logMessage(LogLevel::Error, "Failed to create texture for accumulation buffer '%s': %s",
                           declaration.name.c_str(), cudaGetErrorString(status));
            failure = lumivane::RenderStatus::allocationFailed(
                "the texture of the accumulation buffer '" + declaration.name + "'", width, height, bytes, status);
            cudaGetLastError();
            failed = true;
            break;
        }
        images_.push_back(std::move(image));
        names_.push_back(declaration.name);
        log.logMessage(LogLevel::Info, "Accumulation buffer '%s' allocated: %dx%d (%.2f MB)", declaration.name.c_str(),
                       width, height, megabytes);
    }
    // A new set holds no history, whether it was made or not.
    invalidate();
    if (failed) {
        release();
        log.logMessage(LogLevel::Error, "Accumulation buffer allocation failed - temporal effects will not work");
        return failure;
    }
    width_ = width;
    height_ = height;
    log.logMessage(LogLevel::Info, "Accumulation buffers ready: %zu buffer(s), %.2f MB total", images_.size(),
                   megabytes * static_cast<double>(images_.size()));
    return {};
}

AccumulationBuffers::RunState AccumulationBuffers::beginProcessRun(const XMLEffectDefinition& definition, double time,
                                                                   double renderScaleX, double renderScaleY,
                                                                   double rewindTolerance,
                                                                   const IntParameterLookup& intParameter) {
    Logger& log = Logger::getInstance();
    const auto& declarations = definition.getAccumulationBuffers();
    const bool bufferValid = valid_.load();
    const double last = lastRenderedTime_.load();

    RunState state;
    state.lastRenderedTime = last;
    state.historyValid = bufferValid && (last < 0.0 || time >= last - rewindTolerance) && time > 0.0;

    if (!declarations.empty()) {
        if (!state.historyValid && bufferValid)
            log.logMessage(LogLevel::Info, "ACCUM RESET [%p]: time=%.3f < last=%.3f (delta=%.3f), scale=%.2f,%.2f",
                           owner_, time, last, time - last, renderScaleX, renderScaleY);
        else
            log.logMessage(LogLevel::Debug, "ACCUM [%p]: valid=%d, bufValid=%d, last=%.1f, time=%.1f, scale=%.2f,%.2f",
                           owner_, state.historyValid ? 1 : 0, bufferValid ? 1 : 0, last, time, renderScaleX,
                           renderScaleY);
    }

    strobeCopyBits_.assign(declarations.size(), true);
    strobeActive_ = true;
    if (!declarations.empty()) {
        const bool backwardsJump = last >= 0.0 && time < last - rewindTolerance;
        if (backwardsJump) {
            log.logMessage(LogLevel::Info,
                           "ACCUM FORCE COPY [%p]: backwards jump (last=%.1f → current=%.1f), overriding strobe gate",
                           owner_, last, time);
        } else if (!bufferValid) {
            log.logMessage(LogLevel::Info,
                           "ACCUM FORCE COPY [%p]: first frame (buffer not yet valid), overriding strobe gate", owner_);
        } else {
            const int frame = static_cast<int>(time);
            bool any = false;
            for (size_t i = 0; i < declarations.size(); ++i) {
                if (!declarations[i].strobeParam.empty()) {
                    int interval = intParameter ? intParameter(declarations[i].strobeParam) : 1;
                    if (interval < 1) interval = 1;
                    if (interval >= 2 && frame % interval != 0) {
                        strobeCopyBits_[i] = false;
                        log.logMessage(LogLevel::Debug, "ACCUM STROBE SKIP [%p]: buffer '%s', frame=%d, interval=%d",
                                       owner_, declarations[i].name.c_str(), frame, interval);
                    }
                }
                any = any || strobeCopyBits_[i];
            }
            strobeActive_ = any;
        }
    }
    state.strobeActive = strobeActive_;
    return state;
}

void AccumulationBuffers::copyAfterProcess(const XMLEffectDefinition& definition, const std::string& processName,
                                           int pipelineIndex, const void* source, size_t sourcePitch, double time,
                                           double renderScaleX, double renderScaleY, const CopyStreams& streams) {
    if (images_.empty() || !fullResolution(renderScaleX, renderScaleY)) return;
    Logger& log = Logger::getInstance();
    const auto& declarations = definition.getAccumulationBuffers();
    const size_t rowBytes = static_cast<size_t>(width_) * kPixelBytes;
    for (size_t i = 0; i < declarations.size() && i < images_.size(); ++i) {
        if (declarations[i].sourceProcess.empty() || declarations[i].sourceProcess != processName) continue;
        log.logMessage(LogLevel::Info, "ACCUM DEFERRED COPY: buffer '%s' <- process '%s' (pipeline %d), frame=%.0f",
                       declarations[i].name.c_str(), processName.c_str(), pipelineIndex, time);
        const cudaMemcpyKind kind = copyKindFor(memoryKind(source));
        const cudaStream_t stream = chooseStream(streams, true);
        cudaError_t status = cudaMemcpy2DAsync(images_[i].pixels(), images_[i].pitch(), source, sourcePitch, rowBytes,
                                               static_cast<size_t>(height_), kind, stream);
        if (status == cudaSuccess) status = cudaStreamSynchronize(stream);
        if (status != cudaSuccess) {
            // The buffer still holds what it held before: it does not become history.
            log.logMessage(LogLevel::Error, "ACCUM DEFERRED COPY FAILED: buffer '%s': %s",
                           declarations[i].name.c_str(), cudaGetErrorString(status));
        } else {
            valid_ = true;
        }
        lastRenderedTime_ = time;
    }
}

void AccumulationBuffers::copyAtEndOfFrame(const XMLEffectDefinition& definition, const void* output,
                                           size_t outputRowBytes, double time, double renderScaleX,
                                           double renderScaleY, const CopyStreams& streams) {
    if (images_.empty()) return;
    Logger& log = Logger::getInstance();
    if (!fullResolution(renderScaleX, renderScaleY)) {
        log.logMessage(LogLevel::Info,
                       "ACCUM SKIP [%p]: proxy render frame=%.1f, renderScale=%.2f,%.2f, valid=%d, lastRendered=%.1f",
                       owner_, time, renderScaleX, renderScaleY, valid_.load() ? 1 : 0, lastRenderedTime_.load());
        return;
    }
    const auto& declarations = definition.getAccumulationBuffers();
    const int kind = memoryKind(output);
    const cudaMemcpyKind copyKind = copyKindFor(kind);
    if (copyKind == cudaMemcpyHostToDevice)
        log.logMessage(LogLevel::Debug, "Accumulation copy: source is host memory (type=%d), using HostToDevice", kind);
    const cudaStream_t stream = chooseStream(streams, copyKind == cudaMemcpyDeviceToDevice);
    const size_t rowBytes = static_cast<size_t>(width_) * kPixelBytes;

    bool issued = false;
    bool failed = false;
    for (size_t i = 0; i < images_.size() && i < declarations.size(); ++i) {
        if (!declarations[i].sourceProcess.empty()) continue;
        if (i < strobeCopyBits_.size() && !strobeCopyBits_[i]) continue;
        const cudaError_t status = cudaMemcpy2DAsync(images_[i].pixels(), images_[i].pitch(), output, outputRowBytes, rowBytes,
                                                     static_cast<size_t>(height_), copyKind, stream);
        if (status != cudaSuccess) {
            log.logMessage(LogLevel::Error, "Accumulation buffer copy failed for '%s': %s", names_[i].c_str(),
                           cudaGetErrorString(status));
            failed = true;
        } else {
            issued = true;
        }
    }
    if (issued && cudaStreamSynchronize(stream) != cudaSuccess) failed = true;
    if (failed)
        log.logMessage(LogLevel::Error, "Accumulation copy failed — buffer remains invalid");
    else
        valid_ = true;
    lastRenderedTime_ = time;
    log.logMessage(LogLevel::Info, "ACCUM COPY [%p]: frame=%.1f, valid=%d, renderScale=%.2f,%.2f", owner_, time,
                   valid_.load() ? 1 : 0, renderScaleX, renderScaleY);
}
