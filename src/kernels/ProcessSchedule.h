#pragma once
// A schedule of its own for a whole process on the CPU runtime. A kernel that has one registers
// it with the kernel (kernels/KernelRegistry.h); the render offers a process run of that kernel
// to it before running it pass by pass: a schedule that covers the process's kernels and
// parameters runs all of its passes at once (planes instead of texture fetches, running maxima,
// ...) and writes the process's result where the last pass would have; otherwise it declines and
// the passes run one by one.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpu/CudaRuntime.h"
#include "kernels/AudioVisualizerData.h"
#include "kernels/KernelParameters.h"
#include "kernels/RenderStatus.h"

namespace lumivane::kernels {

struct ProcessKernel {
    const char* baseName;  // registry name, e.g. "matte_blur"
    const char* file;      // as the definition names it, e.g. "matte_blur.cu"
    int executions;
};

// What a scheduled process can leave for the later processes of the frame in place of its RGBA
// result: only the channels they read, as one-channel planes (the matte preparation's blurred
// matte and maximum, the edge blur's value). The render keeps one per intermediate result across
// frames; its planes are reused while the frame keeps its size and given back when it changes.
// While `pending`, the intermediate RGBA image does not hold the result: whoever reads it through
// its texture (the pass loop, a copy) has `materialize` write it first.
class ProcessHandoff {
public:
    enum class Layout { None, MatteMaximum, Grey };  // (red, max, 0, 1) or (v, v, v, v)

    ProcessHandoff() = default;
    ~ProcessHandoff();
    ProcessHandoff(const ProcessHandoff&) = delete;
    ProcessHandoff& operator=(const ProcessHandoff&) = delete;

    // The intermediate result this stands for: its texture and RGBA rows. Clears `pending`.
    void target(cudaTextureObject_t texture, void* rgba, size_t rgbaPitch);
    // Plane 0 or 1 of width x height (reused when it already has that size); null on failure.
    float* plane(int index, int width, int height);
    ptrdiff_t stride() const { return stride_; }
    // The planes hold the result in `layout`: pending until materialized or cleared.
    void publish(Layout layout) { layout_ = layout; }
    // Writes the RGBA result into the intermediate image and clears `pending`.
    void materialize();
    void clear() { layout_ = Layout::None; }
    // Gives the planes back.
    void release();

    bool pending() const { return layout_ != Layout::None; }
    Layout layout() const { return layout_; }
    cudaTextureObject_t texture() const { return texture_; }
    const float* planeData(int index) const { return planes_[index]; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    float* planes_[2] = {nullptr, nullptr};
    ptrdiff_t stride_ = 0;  // floats
    int width_ = 0;
    int height_ = 0;
    Layout layout_ = Layout::None;
    cudaTextureObject_t texture_ = 0;
    void* rgba_ = nullptr;
    size_t rgbaPitch_ = 0;
};

struct ProcessRun {
    const char* processName;
    const ProcessKernel* kernels;
    int kernelCount;
    int totalPasses;
    // The blocks of the run. The per-pass fields of `system` (currentKernel, currentExecution,
    // totalExecutions, totalKernels, currentPass, totalPasses, dispatchCount) are the schedule's.
    SystemParameters system;
    PipelineParameters pipeline;
    SourceConnections sources;
    AnimatedParameters animated;
    BundledResources resources;
    DeviceBuffers buffers;
    cudaTextureObject_t workingImage;  // what the first pass samples (0 when nothing)
    void* output;                      // the process's result: width x height RGBA float rows
    size_t outputPitch;                // bytes between rows of `output`
    int width;
    int height;
    cudaStream_t stream;
    // Non-null: the process's result may go here instead of `output` (the schedule publishes it).
    ProcessHandoff* handoff = nullptr;
    // Results of earlier processes held as planes (their textures in `sources` stand for them).
    ProcessHandoff* const* pending = nullptr;
    int pendingCount = 0;
};

namespace cpu {
struct StepTime;
}

// What a schedule did with a process run: ran it (done), declined it (not done, status ok: the
// passes run instead), or failed (status: why, e.g. its planes could not be allocated).
struct ScheduleResult {
    bool done = false;
    RenderStatus status;
};

// A process's CPU schedule; `steps`, when given, receives the time of every step.
using ProcessScheduleFunction = ScheduleResult (*)(const ProcessRun& run, std::vector<cpu::StepTime>* steps);

// The final processing pass of a frame, in place on the output image (host memory on the CPU
// runtime): premultiply, the global blend with the source, the alpha rule, the monitor.
struct FinalRun {
    SystemParameters system;                // premultiplyOutput, globalBlend (width/height: the frame's)
    const AudioVisualizerData* visualizer;  // null: nothing drawn
    const void* source;                     // the blend source (null: no blend)
    size_t sourcePitch;
    void* output;
    size_t outputPitch;
    int width;
    int height;
    cudaStream_t stream;
};

// Runs the final pass with a CPU schedule of its own (rows read and written in place); false when
// none applies (not the CPU runtime, the monitor or the status banner shown, rows narrower than
// the frame): the final pass then runs through its kernel.
bool runCpuFinalSchedule(const FinalRun& run);

}  // namespace lumivane::kernels
