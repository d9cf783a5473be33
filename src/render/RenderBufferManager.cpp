#include "render/RenderBufferManager.h"

#include <ctime>
#include <mutex>

#include "plugin/Logger.h"
#include "render/FinalPass.h"
#include "render/RenderBufferManagerCUDA.h"

namespace {

void logNotInitialized() { Logger::getInstance().logMessage(LogLevel::Error, "RenderBufferManager not initialized"); }

// Allocations of every manager of the process, for one diagnostic line a second. Managers of
// several instances allocate from their own render threads.
struct InitMetrics {
    std::mutex mutex;
    int32_t totalInits = 0;
    int32_t totalFailures = 0;
    int32_t dstImgBufferChanges = 0;
    const void* lastDstImgBuffer = nullptr;
    int64_t lastReportTime = 0;

    void countInit(const void* outputBuffer) {
        std::lock_guard<std::mutex> lock(mutex);
        ++totalInits;
        if (outputBuffer != lastDstImgBuffer) {
            ++dstImgBufferChanges;
            lastDstImgBuffer = outputBuffer;
        }
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        if (now != lastReportTime && lastReportTime != 0) {
            Logger::getInstance().logMessage(
                "📊 RenderBufferManager CUDA metrics (last second): %d inits, %d failures, %d dstImgBuffer changes",
                totalInits, totalFailures, dstImgBufferChanges);
            totalInits = 0;
            totalFailures = 0;
            dstImgBufferChanges = 0;
        }
        lastReportTime = now;
    }

    void countFailure() {
        std::lock_guard<std::mutex> lock(mutex);
        ++totalFailures;
    }
};

InitMetrics& initMetrics() {
    static InitMetrics metrics;
    return metrics;
}

}  // namespace

RenderBufferManager::~RenderBufferManager() { cleanup(); }

bool RenderBufferManager::initializeCUDA(int w, int h, cudaStream_t, const void* outputBuffer, int passes) {
    Logger& log = Logger::getInstance();
    if (initialized && w == width && h == height) {
        if (passes == totalPasses) {
            log.logMessage("RenderBufferManager: Reusing existing buffers (%dx%d)", w, h);
        } else {
            log.logMessage("RenderBufferManager: Pass count changed (%d→%d) but reusing buffers (same size)",
                           totalPasses, passes);
            totalPasses = passes;
        }
        return true;
    }
    if (initialized) {
        log.logMessage("RenderBufferManager: Dimensions changed (%dx%d→%dx%d) - reallocating", width, height, w, h);
        cleanupPingPongPool();
    }
    initMetrics().countInit(outputBuffer);

    if (w <= 0 || h <= 0) {
        failure = cudaErrorInvalidValue;
        log.logMessage(LogLevel::Error, "Failed to initialize CUDA buffers");
        initMetrics().countFailure();
        width = height = 0;
        bufferBytes = 0;
        return false;
    }
    width = w;
    height = h;
    bufferBytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * lumivane::gpu::kPixelBytes;
    log.logMessage(LogLevel::Info, "RenderBufferManager: Allocating CUDA ping-pong buffers (%dx%d, %.2f MB each)", w, h,
                   static_cast<double>(bufferBytes) / 1048576.0);

    if (!RenderBufferManagerCUDA::initialize(*this)) {
        log.logMessage(LogLevel::Error, "Failed to initialize CUDA buffers");
        initMetrics().countFailure();
        width = height = 0;
        bufferBytes = 0;
        return false;
    }
    totalPasses = passes;
    initialized = true;
    log.logMessage(LogLevel::Info, "RenderBufferManager: CUDA buffers initialized successfully");
    return true;
}

cudaTextureObject_t RenderBufferManager::getInputTexture(int pass) const {
    if (!initialized) {
        logNotInitialized();
        return 0;
    }
    if (pass <= 0) return 0;
    return (pass & 1) ? imageA.texture() : imageB.texture();
}

cudaSurfaceObject_t RenderBufferManager::getOutputSurface(int pass) const {
    if (!initialized) {
        logNotInitialized();
        return 0;
    }
    return (pass & 1) ? imageB.surface() : imageA.surface();
}

bool RenderBufferManager::copyFinalArrayToBuffer(cudaStream_t stream, int passes, void* dst, int w, int h,
                                                 int dstRowBytes) {
    if (!initialized) {
        Logger::getInstance().logMessage(LogLevel::Error, "RenderBufferManager not initialized for final copy");
        return false;
    }
    const bool fromA = (passes & 1) != 0;
    return RenderBufferManagerCUDA::copyArrayToBuffer(*this, stream, fromA, dst, w, h, dstRowBytes);
}

bool RenderBufferManager::applyFinalProcessing(cudaStream_t stream, const SystemParameters* params, const void* source,
                                               void* output, int w, int h, size_t sourcePitch, size_t outputPitch,
                                               const AudioVisualizerData* visualizer) {
    if (!initialized && !(visualizer && visualizer->enabled)) {
        Logger::getInstance().logMessage(LogLevel::Error, "RenderBufferManager not initialized for final processing");
        return false;
    }
    return render::applyFinalProcessing(stream, params, source, output, w, h, sourcePitch, outputPitch, visualizer);
}

cudaTextureObject_t RenderBufferManager::applyMatteInjection(cudaStream_t stream, cudaTextureObject_t sourceTexture,
                                                             cudaTextureObject_t matteSource, int mode) {
    return render::applyMatteInjection(stream, sourceTexture, matteSource, mode, matteImage);
}

void RenderBufferManager::releaseMatteInjectBuffer() { matteImage.reset(); }

void RenderBufferManager::cleanupPingPongPool() {
    if (!initialized) return;
    imageA.reset();
    imageB.reset();
    Logger::getInstance().logMessage("RenderBufferManager CUDA: Cleaned up");
    width = height = totalPasses = 0;
    bufferBytes = 0;
    initialized = false;
    Logger::getInstance().logMessage("RenderBufferManager: CUDA buffers cleaned up");
}

void RenderBufferManager::cleanup() {
    releaseMatteInjectBuffer();
    cleanupPingPongPool();
}
