/*
 * Allocates, reuses and frees the intermediate images of an effect instance. prepare compares the
 * requested size and process count with those recorded after the last complete allocation, and
 * either returns at once or frees everything and builds the effect output, one pitched buffer per
 * process, and then a texture for each. copyPipelineToEffectOutput moves one process's result into
 * the effect output between effect executions and waits for it. Every runtime failure is logged,
 * cleared from the runtime's last-error state, and turned into a RenderStatus naming the image and
 * its size.
 */
#include "render/IntermediateBuffers.h"

#include "plugin/Logger.h"

namespace render {

using lumivane::gpu::DeviceImage;
using lumivane::gpu::kPixelBytes;

namespace {
// Converts bytes to binary megabytes for the logs: 8,294,400 bytes gives 7.91.
double megabytes(double bytes) { return bytes / (1024.0 * 1024.0); }
}  // namespace

lumivane::RenderStatus IntermediateBuffers::prepare(int w, int h, int processCount) {
    Logger& log = Logger::getInstance();
    // The size_t product keeps a large frame from overflowing int. allMB adds the effect output to
    // the process buffers, so processCount 2 logs three buffers' worth.
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * kPixelBytes;
    const double allMB = megabytes(static_cast<double>(processCount + 1) * static_cast<double>(bytes));
    // An empty vector also lands here, so with processCount 0 every call reallocates and exists()
    // stays false.
    if (effectOutput_.empty() || pipelineOutputs_.empty()) {
        log.logMessage(LogLevel::Debug, "Phase 3a.2: First allocation of multi-pipeline buffers (CUDA)");
    } else if (w != width_ || h != height_ || processCount != processCount_) {
        log.logMessage(LogLevel::Debug,
                       "Phase 3a.2: Dimensions/pipeline count changed (%dx%d→%dx%d, %d→%d pipelines) - "
                       "reallocating (CUDA)",
                       width_, height_, w, h, processCount_, processCount);
    } else {
        log.logMessage(LogLevel::Debug, "Phase 3a.2: Reusing cached multi-pipeline buffers (CUDA, %d pipelines, %.2f MB)",
                       processCount, allMB);
        return {};
    }

    // The old buffers are freed before the new ones are made, so the old and new sets are never
    // held at once.
    effectOutput_.reset();
    pipelineOutputs_.clear();
    log.logMessage(LogLevel::Debug, "Phase 3a.2: Allocating CUDA linear buffers for %d pipelines (%.2f MB total) - Metal parity",
                   processCount, allMB);
    cudaError_t error = effectOutput_.allocatePitched(w, h);
    if (error != cudaSuccess) {
        // Clears the runtime's last error, so a later cudaGetLastError check, such as the one
        // after a kernel launch, does not report this allocation failure.
        cudaGetLastError();
        log.logMessage(LogLevel::Error, "Phase 3a.2: Failed to allocate effectOutput CUDA buffer: %s",
                       cudaGetErrorString(error));
        return lumivane::RenderStatus::allocationFailed("the effect output image", w, h, bytes, error);
    }
    log.logMessage(LogLevel::Debug, "Phase 3a.2: Allocated effectOutput linear buffer (%.2f MB)",
                   megabytes(static_cast<double>(bytes)));
    for (int i = 0; i < processCount; ++i) {
        DeviceImage buffer;
        error = buffer.allocatePitched(w, h);
        if (error != cudaSuccess) {
            cudaGetLastError();
            log.logMessage(LogLevel::Error, "Phase 3a.2: Failed to allocate pipelineOutput[%d] CUDA buffer: %s", i,
                           cudaGetErrorString(error));
            // Drops the buffers made so far. Otherwise a partial set could be taken as complete by
            // the next prepare.
            effectOutput_.reset();
            pipelineOutputs_.clear();
            return lumivane::RenderStatus::allocationFailed("the result image of process " + std::to_string(i), w, h,
                                                            bytes, error);
        }
        pipelineOutputs_.push_back(std::move(buffer));
        log.logMessage(LogLevel::Debug, "Phase 3a.2: Allocated pipelineOutput[%d] linear buffer (%.2f MB)", i,
                       megabytes(static_cast<double>(bytes)));
    }

    // Counts only the process textures; the log below adds one for the effect output.
    int textures = 0;
    error = effectOutput_.createTexture();
    if (error != cudaSuccess) {
        cudaGetLastError();
        log.logMessage(LogLevel::Error, "Failed to create cached effectOutput pitch2D texture: %s",
                       cudaGetErrorString(error));
        release();
        return lumivane::RenderStatus::allocationFailed("the texture of the effect output image", w, h, bytes, error);
    }
    for (size_t i = 0; i < pipelineOutputs_.size(); ++i) {
        error = pipelineOutputs_[i].createTexture();
        if (error != cudaSuccess) {
            cudaGetLastError();
            log.logMessage(LogLevel::Error, "Failed to create cached pipelineOutput_%zu pitch2D texture: %s", i,
                           cudaGetErrorString(error));
            release();
            return lumivane::RenderStatus::allocationFailed("the texture of the result image of process " +
                                                                std::to_string(i),
                                                            w, h, bytes, error);
        }
        ++textures;
    }
    log.logMessage(LogLevel::Debug, "Phase 3a.2: Created %d cached pitch2D texture objects (Metal parity, reused across frames)",
                   textures + 1);
    // The size and count are recorded only once every buffer and texture exists. A failed attempt
    // keeps the old values, but the emptied buffers still force a full allocation next time.
    width_ = w;
    height_ = h;
    processCount_ = processCount;
    log.logMessage(LogLevel::Debug, "Phase 3a.2: All CUDA arrays allocated successfully (%d pipeline arrays + 1 effectOutput)",
                   processCount);
    return {};
}

lumivane::RenderStatus IntermediateBuffers::copyPipelineToEffectOutput(int index, cudaStream_t stream) {
    Logger& log = Logger::getInstance();
    // Validates against the buffers actually held, so an index past the last prepare's count, or a
    // call before any prepare, fails instead of reading past the vector.
    if (index < 0 || index >= processCount() || effectOutput_.empty()) {
        log.logMessage(LogLevel::Error, "Invalid pipeline index %d for feedback copy", index);
        return lumivane::RenderStatus::failed("No result of process " + std::to_string(index) +
                                              " to feed the next effect execution");
    }
    const DeviceImage& source = pipelineOutputs_[static_cast<size_t>(index)];
    // Only width_ x kPixelBytes bytes per row are copied, and each image steps rows by its own
    // pitch, so padding at the row ends is neither read nor written.
    const size_t rowBytes = static_cast<size_t>(width_) * kPixelBytes;
    cudaError_t error = cudaMemcpy2DAsync(effectOutput_.pixels(), effectOutput_.pitch(), source.pixels(),
                                          source.pitch(), rowBytes, static_cast<size_t>(height_),
                                          cudaMemcpyDeviceToDevice, stream);
    if (error != cudaSuccess) {
        cudaGetLastError();
        log.logMessage(LogLevel::Error, "CUDA feedback copy failed (pipeline %d → effectOutput): %s", index,
                       cudaGetErrorString(error));
        return lumivane::RenderStatus::failed("The result of process " + std::to_string(index) +
                                              " could not be fed to the next effect execution: " +
                                              cudaGetErrorString(error));
    }
    // Waiting here means the effect output holds the whole result by the time this returns, before
    // later work samples it.
    error = cudaStreamSynchronize(stream);
    if (error != cudaSuccess) {
        cudaGetLastError();
        log.logMessage(LogLevel::Error, "CUDA stream sync after feedback copy failed: %s", cudaGetErrorString(error));
        return lumivane::RenderStatus::failed("The result of process " + std::to_string(index) +
                                              " could not be fed to the next effect execution: " +
                                              cudaGetErrorString(error));
    }
    log.logMessage(LogLevel::Error, "✅ Feedback: Copied pipeline %d output to effectOutput (%.2f MB, CUDA, linear buffers)",
                   index, megabytes(static_cast<double>(rowBytes * static_cast<size_t>(height_))));
    return {};
}

void IntermediateBuffers::release() {
    Logger& log = Logger::getInstance();
    // Each kind is released and logged only when present, so a second call does nothing. width_,
    // height_ and processCount_ keep their values, which prepare tolerates because it checks for
    // empty buffers first.
    if (!effectOutput_.empty()) {
        effectOutput_.reset();
        log.logMessage("Released cached effectOutput CUDA linear buffer");
    }
    if (!pipelineOutputs_.empty()) {
        const size_t count = pipelineOutputs_.size();
        pipelineOutputs_.clear();
        log.logMessage("Released %zu cached pipeline CUDA linear buffers", count);
    }
}

}  // namespace render
