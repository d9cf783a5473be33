#pragma once
// The results the processes of a frame hand each other, kept by an effect instance across
// frames: one W x H image per process ("pipelineOutput_" + index) and the effect output
// ("effectOutput", the result of the previous effect execution), each a pitched buffer with a
// texture. Reallocated when the size or the process count changes; never cleared, so a buffer
// holds whatever its process last wrote.
#include <string>
#include <vector>

#include "gpu/DeviceImage.h"
#include "kernels/RenderStatus.h"

namespace render {

class IntermediateBuffers {
public:
    // Names the images are bound under for the kernels.
    static constexpr const char* kEffectOutput = "effectOutput";
    static std::string pipelineOutputName(int process) { return "pipelineOutput_" + std::to_string(process); }

    // Makes the buffers exist for width x height and `processCount` processes. A buffer or
    // texture that cannot be made fails (everything is released then).
    lumivane::RenderStatus prepare(int width, int height, int processCount);

    // Feedback between effect executions: the result of process `index` into the effect output,
    // on `stream`, waited for.
    lumivane::RenderStatus copyPipelineToEffectOutput(int index, cudaStream_t stream);

    // Releases everything, logging what was released.
    void release();

    int width() const { return width_; }
    int height() const { return height_; }
    int processCount() const { return static_cast<int>(pipelineOutputs_.size()); }
    bool exists() const { return !effectOutput_.empty() && !pipelineOutputs_.empty(); }
    const lumivane::gpu::DeviceImage& effectOutput() const { return effectOutput_; }
    const lumivane::gpu::DeviceImage& pipelineOutput(int process) const {
        return pipelineOutputs_[static_cast<size_t>(process)];
    }

private:
    lumivane::gpu::DeviceImage effectOutput_;
    std::vector<lumivane::gpu::DeviceImage> pipelineOutputs_;
    int width_ = 0;
    int height_ = 0;
    int processCount_ = 0;
};

}  // namespace render
