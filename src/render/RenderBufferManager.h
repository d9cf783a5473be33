#pragma once
// The ping-pong pair of full-frame images the passes of a process run over, sized for one output
// resolution, plus the image matte injection produces. Pooled per output buffer by the effect
// instance (RenderBufferPool). Used by one render at a time; not thread-safe.
#include <cstddef>
#include <cstdint>

#include "gpu/CudaRuntime.h"
#include "gpu/DeviceImage.h"
#include "kernels/AudioVisualizerData.h"
#include "kernels/KernelParameters.h"

class RenderBufferManager {
public:
    RenderBufferManager() = default;
    ~RenderBufferManager();
    RenderBufferManager(const RenderBufferManager&) = delete;
    RenderBufferManager& operator=(const RenderBufferManager&) = delete;

    // Makes the images exist for width x height. Same size: keeps them (a new pass count is only
    // recorded). Otherwise releases and reallocates; false when an allocation failed (everything
    // of this attempt is released again).
    bool initializeCUDA(int width, int height, cudaStream_t stream, const void* outputBuffer, int totalPasses);

    // Parity of the passes: pass p writes image A when p is even and B when p is odd, and
    // reads what pass p - 1 wrote. Pass 0 reads no image.
    cudaTextureObject_t getInputTexture(int pass) const;
    cudaSurfaceObject_t getOutputSurface(int pass) const;

    // Copies the image of the last pass (A for an odd total, B for an even one) into dst,
    // rows of dstRowBytes, as device-to-device or device-to-host copy by dst's memory kind.
    bool copyFinalArrayToBuffer(cudaStream_t stream, int totalPasses, void* dst, int width, int height,
                                int dstRowBytes);

    // The final processing pass over the output (rows of outputPitch bytes, host or device
    // memory), blending with `source` when given. Runs when the images exist or the audio
    // monitor is shown; false (logged) otherwise or when the pass fails.
    bool applyFinalProcessing(cudaStream_t stream, const SystemParameters* params, const void* source, void* output,
                              int width, int height, size_t sourcePitch, size_t outputPitch,
                              const AudioVisualizerData* visualizer);
    // Builds the source with its alpha replaced (mode 1: the matte's luminance, 2: opaque) into
    // the manager's matte-injection image and returns its texture, or 0 on failure.
    cudaTextureObject_t applyMatteInjection(cudaStream_t stream, cudaTextureObject_t sourceTexture,
                                            cudaTextureObject_t matteSource, int mode);

    // Destroys the matte-injection image.
    void releaseMatteInjectBuffer();
    // Releases the ping-pong images when initialised.
    void cleanupPingPongPool();
    void cleanup();

    bool isInitialized() const { return initialized; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    int getTotalPasses() const { return totalPasses; }
    uint64_t getBufferBytes() const { return bufferBytes; }
    // The runtime's error behind the latest failed initializeCUDA.
    cudaError_t lastError() const { return failure; }
    const lumivane::gpu::DeviceImage& matteInjectImage() const { return matteImage; }

private:
    friend class RenderBufferManagerCUDA;

    int32_t width = 0;
    int32_t height = 0;
    int32_t totalPasses = 0;
    uint64_t bufferBytes = 0;
    bool initialized = false;
    cudaError_t failure = cudaSuccess;
    lumivane::gpu::DeviceImage imageA;  // array with texture and surface
    lumivane::gpu::DeviceImage imageB;
    lumivane::gpu::DeviceImage matteImage;
};
