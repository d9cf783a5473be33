#pragma once
// Feedback buffers of an effect instance: one W x H RGBA float copy of an earlier frame's result
// per accumulation buffer the definition declares, with the rules that keep the history honest
// across scrubbing, proxy renders, strobe intervals and resolution changes. Each buffer's rows
// are padded to the pitch its allocation chose (pitches()), which its texture and copies use.
//
// Per frame the render calls, in this order:
//   prepare              (once, before inputs are bound)        allocate or reallocate
//   beginProcessRun      (before every processor run)           history validity and strobe gate
//   copyAfterProcess     (after all executions of a process)    copies for buffers fed by it
//   copyAtEndOfFrame     (after the final pass)                 copies of the output image
// Everything runs under the instance's render lock; invalidate() may come from another thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "definition/XMLEffectDefinition.h"
#include "kernels/RenderStatus.h"
#include "gpu/CudaRuntime.h"
#include "gpu/DeviceImage.h"

class AccumulationBuffers {
public:
    // An integer parameter's value at the render time (strobe intervals).
    using IntParameterLookup = std::function<int(const std::string& name)>;

    // Where a copy runs: the host's stream (null when the host gave none), the instance's own
    // stream (null when it owns none) and the instance's stream choice (selectCudaStream).
    struct CopyStreams {
        cudaStream_t hostStream = nullptr;
        cudaStream_t ownStream = nullptr;
        std::function<cudaStream_t(cudaStream_t)> select;
    };

    // What the processors of one run receive.
    struct RunState {
        bool historyValid = false;
        double lastRenderedTime = -1.0;
        bool strobeActive = true;
    };

    // `owner` identifies the instance in log lines.
    explicit AccumulationBuffers(const void* owner);
    ~AccumulationBuffers();
    AccumulationBuffers(const AccumulationBuffers&) = delete;
    AccumulationBuffers& operator=(const AccumulationBuffers&) = delete;

    // Allocates zero-filled buffers and their textures for a full-resolution frame of
    // width x height when the definition declares accumulation buffers and none exist or their
    // size differs. Proxy renders (a scale below 1) change nothing. A failure releases every
    // buffer of the set, is returned (the frame fails) and is retried at the next frame.
    lumivane::RenderStatus prepare(const XMLEffectDefinition& definition, int width, int height, double renderScaleX,
                 double renderScaleY);

    // History validity and the strobe gate for one processor run at `time`. `rewindTolerance`
    // is the host profile's allowance for stepping backwards.
    RunState beginProcessRun(const XMLEffectDefinition& definition, double time, double renderScaleX,
                             double renderScaleY, double rewindTolerance, const IntParameterLookup& intParameter);

    // After the executions of process `pipelineIndex` (named `processName`): copies `source`
    // (rows of `sourcePitch` bytes) into every buffer whose source process is that process.
    // Full-resolution renders only.
    void copyAfterProcess(const XMLEffectDefinition& definition, const std::string& processName, int pipelineIndex,
                          const void* source, size_t sourcePitch, double time, double renderScaleX,
                          double renderScaleY, const CopyStreams& streams);

    // After the final pass: copies the output image into every buffer without a source process
    // whose strobe bit is set. A proxy render only logs.
    void copyAtEndOfFrame(const XMLEffectDefinition& definition, const void* output, size_t outputRowBytes,
                          double time, double renderScaleX, double renderScaleY, const CopyStreams& streams);

    // Forgets the history ("flush_cache"): the next frame starts afresh.
    void invalidate();

    // Destroys the textures and frees the buffers.
    void release();

    bool exists() const { return !images_.empty(); }
    bool isValid() const { return valid_.load(); }
    double lastRenderedTime() const { return lastRenderedTime_.load(); }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    std::vector<void*> buffers() const;
    std::vector<size_t> pitches() const;  // bytes per row of each buffer
    std::vector<cudaTextureObject_t> textures() const;
    const std::vector<std::string>& names() const { return names_; }
    const std::vector<bool>& strobeCopyBits() const { return strobeCopyBits_; }
    bool strobeActive() const { return strobeActive_; }

    // Texture name a buffer is bound under for the kernels.
    static std::string textureName(const std::string& bufferName) { return "accum_" + bufferName; }

private:
    lumivane::RenderStatus allocate(const XMLEffectDefinition& definition, int width, int height);

    const void* owner_;
    std::vector<lumivane::gpu::DeviceImage> images_;  // pitched buffers with their textures
    std::vector<std::string> names_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::atomic<bool> valid_{false};
    std::atomic<double> lastRenderedTime_{-1.0};
    std::vector<bool> strobeCopyBits_;
    bool strobeActive_ = true;
};
