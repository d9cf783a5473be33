#pragma once
// An image on the compute device that owns what it is made of: its storage (a CUDA array or a
// pitched linear buffer; none when it is a view of pixels that belong to someone else) and the
// texture and surface objects over it. The destructor releases all of it, so an owner never
// writes a release path of its own. An image is built step by step (storage, then texture, then
// surface) so that the caller can report which step failed; what was made before a failure stays
// with the image and goes with it.
#include <cstddef>
#include <memory>

#include "gpu/CudaRuntime.h"

namespace lumivane::gpu {

// Bytes of one RGBA float pixel, the only pixel format of the render.
constexpr size_t kPixelBytes = 16;

// Four 32-bit float channels.
cudaChannelFormatDesc imageChannelDesc();

// The texture settings of every image the render samples: clamped addressing, bilinear
// filtering, element-type reads and normalised coordinates (pixel centres at (x + 0.5) / width).
cudaTextureDesc imageTextureDesc();

class DeviceImage {
public:
    DeviceImage() = default;
    ~DeviceImage();
    DeviceImage(DeviceImage&& other) noexcept;
    DeviceImage& operator=(DeviceImage&& other) noexcept;
    DeviceImage(const DeviceImage&) = delete;
    DeviceImage& operator=(const DeviceImage&) = delete;

    // ---- Storage (each releases what the image held before) ----------------------------------
    // A width x height array of four floats; surfaceAccess allows a surface over it.
    cudaError_t allocateArray(int width, int height, bool surfaceAccess);
    // A width x height buffer of four-float rows, padded to the pitch the device chooses.
    cudaError_t allocatePitched(int width, int height);
    // A view of width x height four-float pixels with rows `pitch` bytes apart that someone else
    // owns: the image will own only the texture made over them.
    void view(const void* pixels, int width, int height, size_t pitch);
    // On the CPU runtime, a view of rows of host memory (the processor reads them where they are);
    // createTexture then fails elsewhere (cudaErrorNotSupported): the caller copies instead.
    void viewHostRows(const void* pixels, int width, int height, size_t pitch);

    // ---- Objects over the storage -------------------------------------------------------------
    cudaError_t createTexture(const cudaTextureDesc& settings = imageTextureDesc());
    cudaError_t createSurface();  // array storage only
    void destroyTexture();

    // Copies width x height pixels with rows `pitch` bytes apart into an array image: complete when
    // upload returns; uploadAsync issues the copy on `stream`.
    cudaError_t upload(const void* pixels, size_t pitch, cudaMemcpyKind kind);
    cudaError_t uploadAsync(const void* pixels, size_t pitch, cudaMemcpyKind kind, cudaStream_t stream);

    // Releases everything; the image is empty afterwards.
    void reset();

    bool empty() const { return array_ == nullptr && pixels_ == nullptr; }
    bool isArray() const { return array_ != nullptr; }
    bool isView() const { return pixels_ != nullptr && !ownsPixels_; }
    bool isHostRowsView() const { return isView() && hostRows_; }
    int width() const { return width_; }
    int height() const { return height_; }
    cudaArray_t array() const { return array_; }
    void* pixels() const { return pixels_; }  // pitched storage or viewed pixels
    size_t pitch() const { return pitch_; }
    cudaTextureObject_t texture() const { return texture_; }
    cudaSurfaceObject_t surface() const { return surface_; }

private:
    void take(DeviceImage& other) noexcept;

    cudaArray_t array_ = nullptr;
    void* pixels_ = nullptr;
    bool ownsPixels_ = false;
    bool hostRows_ = false;
    size_t pitch_ = 0;
    int width_ = 0;
    int height_ = 0;
    cudaTextureObject_t texture_ = 0;
    cudaSurfaceObject_t surface_ = 0;
};

// Linear device memory (cudaMalloc) freed when its owner goes.
struct DeviceMemoryRelease {
    void operator()(void* pointer) const { cudaFree(pointer); }
};
using DeviceMemory = std::unique_ptr<void, DeviceMemoryRelease>;

}  // namespace lumivane::gpu
