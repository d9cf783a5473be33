#pragma once
// The one runner of an effect's frames, independent of OpenFX: from a FrameDescription it runs
// every effect execution, every process and process-level execution, every pass of each process
// over the ping-pong images of a buffer manager, then the final processing pass and the
// accumulation update. It keeps what an effect instance carries from frame to frame: the buffer
// pool, the intermediate results of the processes, the accumulation and device buffers and the
// instance's own stream. One frame at a time: the caller serialises renders.
//
// Which image a pass reads is decided in one place, by name (workingImage):
//   pass 0 of a process run reads, in this order of precedence,
//     - its own previous result "pipelineOutput_<c>" (a later process-level execution),
//     - "effectOutput", the previous effect execution's result (first process of a later one),
//     - "pipelineOutput_<c-1>", the previous process's result,
//     - the first source (the first input, or the source with its matte injected);
//   pass p >= 1 reads the ping-pong image pass p - 1 wrote.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "definition/XMLEffectDefinition.h"
#include "render/AccumulationBuffers.h"
#include "render/DeviceBufferSet.h"
#include "render/FrameDescription.h"
#include "kernels/ProcessSchedule.h"
#include "render/IntermediateBuffers.h"
#include "kernels/RenderStatus.h"
#include "render/KernelArguments.h"
#include "render/RenderBufferPool.h"

namespace render {

// The time of one pass of a frame.
struct PassReport {
    std::string process;  // the process's name; "final" for the final processing pass
    std::string kernel;   // the kernel file; "final_processing" for the final pass
    int execution = 0;    // within the kernel, from 0; -1 when a schedule ran the whole process
    int pass = 0;         // within the frame, from 0
    int totalPasses = 0;  // of the frame, the final pass included
    double milliseconds = 0.0;
};

class FrameRunner {
public:
    using PassObserver = std::function<void(const PassReport&)>;

    // `owner` names the instance in log lines.
    FrameRunner(const XMLEffectDefinition& definition, const void* owner);
    ~FrameRunner();
    FrameRunner(const FrameRunner&) = delete;
    FrameRunner& operator=(const FrameRunner&) = delete;

    // Called after every pass of every frame (from the rendering thread).
    void setPassObserver(PassObserver observer) { observer_ = std::move(observer); }

    // The whole frame. The first step that fails ends it and its status is returned (logged
    // too): a kernel the runtime does not have, an image that cannot be allocated, a failed pass
    // or copy. The output then holds no result and must not be shown as one.
    lumivane::RenderStatus renderFrame(const FrameDescription& frame);

    // ---- The steps of renderFrame, for benchmarks and tests -------------------------------------
    // The buffer manager of the output, the intermediate, accumulation and device buffers.
    lumivane::RenderStatus beginFrame(const FrameDescription& frame);
    // The kernels of process `process` for the frame's platform (empty when it has none).
    std::vector<XMLEffectDefinition::KernelDef> processKernels(const FrameDescription& frame, int process) const;
    // One process run (the single pipeline of a definition without processes is process 0):
    // all passes of the process, its result into `target` (rows `targetRowBytes` apart).
    lumivane::RenderStatus runProcess(const FrameDescription& frame,
                                      const std::vector<XMLEffectDefinition::KernelDef>& kernels, void* target,
                                      int targetRowBytes, const ProcessRunPlace& place);
    // The final processing pass and the end-of-frame accumulation copy.
    lumivane::RenderStatus finishFrame(const FrameDescription& frame);

    // ---- What the instance keeps across frames ------------------------------------------------------
    RenderBufferPool& bufferPool() { return pool_; }
    RenderBufferManager* activeBufferManager() const { return manager_; }
    AccumulationBuffers& accumulation() { return accumulation_; }
    const DeviceBufferSet& deviceBuffers() const { return deviceBuffers_; }
    const IntermediateBuffers& intermediates() const { return intermediates_; }
    // The instance's own stream (CUDA fallback), or null when it has none.
    cudaStream_t ownStream() const { return ownStream_; }
    // The instance's own stream on hosts that need the CUDA fallback (when it has one), else the
    // host's stream.
    cudaStream_t selectStream(const FrameDescription& frame, cudaStream_t hostStream) const;

    // Pool entries the frame may keep for width x height (the images of one entry: ping-pong,
    // the intermediate results, the matte-injection image when the frame injects one).
    size_t calculateMaxPoolSize(int width, int height, bool injectsMatte) const;

    // Releases the intermediate, accumulation and device buffers, logging each kind released.
    void releaseBuffers();
    // Waits for and destroys the instance's own stream.
    void releaseStream();

private:
    struct SourceTable;

    SourceTable buildSources(const FrameDescription& frame) const;
    cudaTextureObject_t workingImage(const SourceTable& sources, const ProcessRunPlace& place) const;
    void injectMatte(const FrameDescription& frame, SourceTable& sources, cudaStream_t stream);
    cudaStream_t passStream(const FrameDescription& frame, const std::vector<XMLEffectDefinition::KernelDef>& kernels,
                            bool& cudaPath);
    lumivane::RenderStatus runPasses(const FrameDescription& frame,
                                     const std::vector<XMLEffectDefinition::KernelDef>& kernels, void* target,
                                     int targetRowBytes, const ProcessRunPlace& place,
                                     const AccumulationBuffers::RunState& history, cudaStream_t stream);
    lumivane::RenderStatus passThrough(const FrameDescription& frame) const;
    lumivane::RenderStatus initializePassImages(int width, int height, cudaStream_t stream, const void* output,
                                                int totalPasses);
    // Where a scheduled run of `place` may leave its result as planes (null: in its RGBA image).
    lumivane::kernels::ProcessHandoff* handoffFor(const ProcessRunPlace& place, const void* target);
    // Writes every result still held as planes into its intermediate image.
    void materializeHandoffs();
    void report(const std::string& process, const std::string& kernel, int execution, double milliseconds);

    const XMLEffectDefinition& definition_;
    const void* owner_;
    RenderBufferPool pool_;
    RenderBufferManager* manager_ = nullptr;  // of the frame in progress
    IntermediateBuffers intermediates_;
    // Per process: its result as the planes the next processes read (CPU schedules).
    std::vector<std::unique_ptr<lumivane::kernels::ProcessHandoff>> handoffs_;
    AccumulationBuffers accumulation_;
    DeviceBufferSet deviceBuffers_;
    cudaStream_t ownStream_ = nullptr;
    PassObserver observer_;

    // The frame in progress.
    bool matteAttempted_ = false;
    cudaTextureObject_t matteInjected_ = 0;
    bool scheduledProcess_ = false;  // a process of the frame ran by its CPU schedule
    int framePass_ = 0;
    int frameTotalPasses_ = 0;
};

}  // namespace render
