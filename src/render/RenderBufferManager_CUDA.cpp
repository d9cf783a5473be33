#include <atomic>

#include "plugin/Logger.h"
#include "render/RenderBufferManager.h"
#include "render/RenderBufferManagerCUDA.h"

namespace {

// Final copies into host memory, counted for the timing line.
std::atomic<unsigned long> g_frameCounter{0};

const char* errorText(cudaError_t err) { return cudaGetErrorString(err); }

} // namespace

bool RenderBufferManagerCUDA::initialize(RenderBufferManager& m) {
    Logger& log = Logger::getInstance();
    const double mb = static_cast<double>(m.bufferBytes) / 1048576.0;
    struct Step {
        lumivane::gpu::DeviceImage* image;
        const char* name;
    };
    const Step images[2] = {{&m.imageA, "A"}, {&m.imageB, "B"}};
    for (const Step& img : images) {
        const cudaError_t err = img.image->allocateArray(m.width, m.height, true);
        if (err != cudaSuccess) {
            m.failure = err;
            cudaGetLastError();
            log.logMessage(LogLevel::Error, "Failed to allocate CUDA array %s: %s", img.name, errorText(err));
            m.imageA.reset();
            m.imageB.reset();
            return false;
        }
    }
    log.logMessage(LogLevel::Info, "RenderBufferManager: Allocated both ping-pong buffers (%.2f MB each, %.2f MB total)", mb,
                   2.0 * mb);
    for (const Step& img : images) {
        const cudaError_t err = img.image->createTexture();
        if (err != cudaSuccess) {
            m.failure = err;
            cudaGetLastError();
            log.logMessage(LogLevel::Error, "Failed to create texture object %s: %s", img.name, errorText(err));
            m.imageA.reset();
            m.imageB.reset();
            return false;
        }
    }
    for (const Step& img : images) {
        const cudaError_t err = img.image->createSurface();
        if (err != cudaSuccess) {
            m.failure = err;
            cudaGetLastError();
            log.logMessage(LogLevel::Error, "Failed to create surface object %s: %s", img.name, errorText(err));
            m.imageA.reset();
            m.imageB.reset();
            return false;
        }
    }
    log.logMessage(LogLevel::Info, "RenderBufferManager CUDA: Initialized %dx%d ping-pong buffers (totalPasses=%d)", m.width,
                   m.height, m.totalPasses);
    return true;
}

cudaMemcpyKind RenderBufferManagerCUDA::getMemcpyKindForBuffer(const void* buffer, bool forUpload) {
    Logger& log = Logger::getInstance();
    cudaPointerAttributes attributes{};
    if (cudaPointerGetAttributes(&attributes, buffer) != cudaSuccess) {
        cudaGetLastError();
        log.logMessage("cudaPointerGetAttributes failed for %p, assuming device memory", buffer);
        return cudaMemcpyDeviceToDevice;
    }
    const int type = static_cast<int>(attributes.type);
    if (attributes.type == cudaMemoryTypeDevice || attributes.type == cudaMemoryTypeManaged) {
        log.logMessage("Buffer %p is device/managed memory (type=%d)", buffer, type);
        return cudaMemcpyDeviceToDevice;
    }
    if (forUpload) {
        log.logMessage("Buffer %p is host memory (type=%d), using HostToDevice", buffer, type);
        return cudaMemcpyHostToDevice;
    }
    log.logMessage("Buffer %p is host memory (type=%d), using DeviceToHost", buffer, type);
    return cudaMemcpyDeviceToHost;
}

bool RenderBufferManagerCUDA::copyArrayToBuffer(RenderBufferManager& m, cudaStream_t stream, bool fromImageA,
                                                void* dst, int width, int height, int dstRowBytes) {
    Logger& log = Logger::getInstance();
    log.logMessage("Copying final result from cudaArray%s to output buffer (pitch=%d bytes)", fromImageA ? "A" : "B",
                   dstRowBytes);
    const size_t rowBytes = static_cast<size_t>(width > 0 ? width : 0) * lumivane::gpu::kPixelBytes;
    if (!dst || width <= 0 || height <= 0 || width > m.width || height > m.height || dstRowBytes < 0 ||
        static_cast<size_t>(dstRowBytes) < rowBytes) {
        // A destination the image does not fit would be written out of bounds.
        log.logMessage(LogLevel::Error,
                       "Final copy refused: destination %p of %dx%d with %d row bytes does not fit the %dx%d image", dst,
                       width, height, dstRowBytes, m.width, m.height);
        return false;
    }
    cudaArray_const_t src = fromImageA ? m.imageA.array() : m.imageB.array();
    const cudaMemcpyKind kind = getMemcpyKindForBuffer(dst, false);
    const size_t pitch = static_cast<size_t>(dstRowBytes);
    cudaError_t err = cudaSuccess;

    if (kind == cudaMemcpyDeviceToDevice) {
        err = cudaMemcpy2DFromArrayAsync(dst, pitch, src, 0, 0, rowBytes, static_cast<size_t>(height), kind, stream);
        if (err == cudaSuccess) err = cudaStreamSynchronize(stream);
    } else {
        err = cudaStreamSynchronize(stream);
        if (err == cudaSuccess) {
            cudaEvent_t start = nullptr;
            cudaEvent_t stop = nullptr;
            const bool timed = cudaEventCreate(&start) == cudaSuccess && cudaEventCreate(&stop) == cudaSuccess;
            if (!timed) {
                cudaGetLastError();
                if (start) cudaEventDestroy(start);
                if (stop) cudaEventDestroy(stop);
                start = stop = nullptr;
            }
            if (timed) cudaEventRecord(start, 0);
            err = cudaMemcpy2DFromArrayAsync(dst, pitch, src, 0, 0, rowBytes, static_cast<size_t>(height), kind, 0);
            if (err != cudaSuccess) log.logMessage("CopyTiming[%s]: copy failed — %s", "D2H", errorText(err));
            if (timed) {
                cudaEventRecord(stop, 0);
                cudaError_t waitErr = cudaEventSynchronize(stop);
                if (err == cudaSuccess) err = waitErr;
                float ms = 0.0f;
                if (err == cudaSuccess && cudaEventElapsedTime(&ms, start, stop) == cudaSuccess) {
                    const unsigned long frame = ++g_frameCounter;
                    log.logMessage(LogLevel::Info, "[CopyTiming] frame=%lu  H2D=%.2fms  D2H=%.2fms  total=%.2fms  pinned=%s",
                                   frame, 0.0, static_cast<double>(ms), static_cast<double>(ms), "no");
                }
                cudaEventDestroy(start);
                cudaEventDestroy(stop);
            } else if (err == cudaSuccess) {
                err = cudaStreamSynchronize(0);
            }
        }
    }
    if (err != cudaSuccess) {
        cudaGetLastError();
        log.logMessage(LogLevel::Error, "cudaMemcpy2DFromArray failed: %s (copyKind=%d)", errorText(err),
                       static_cast<int>(kind));
        return false;
    }
    return true;
}
