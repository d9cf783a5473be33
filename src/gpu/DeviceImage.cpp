#include "gpu/DeviceImage.h"

#include <utility>

#include "gpu/CpuRuntime.h"
#include "gpu/RuntimeSettings.h"

namespace lumivane::gpu {

cudaChannelFormatDesc imageChannelDesc() { return cudaCreateChannelDesc<float4>(); }

cudaTextureDesc imageTextureDesc() {
    cudaTextureDesc desc{};
    desc.addressMode[0] = cudaAddressModeClamp;
    desc.addressMode[1] = cudaAddressModeClamp;
    desc.addressMode[2] = cudaAddressModeClamp;
    desc.filterMode = cudaFilterModeLinear;
    desc.readMode = cudaReadModeElementType;
    desc.normalizedCoords = 1;
    return desc;
}

DeviceImage::~DeviceImage() { reset(); }

DeviceImage::DeviceImage(DeviceImage&& other) noexcept { take(other); }

DeviceImage& DeviceImage::operator=(DeviceImage&& other) noexcept {
    if (this != &other) {
        reset();
        take(other);
    }
    return *this;
}

void DeviceImage::take(DeviceImage& other) noexcept {
    array_ = std::exchange(other.array_, nullptr);
    pixels_ = std::exchange(other.pixels_, nullptr);
    ownsPixels_ = std::exchange(other.ownsPixels_, false);
    hostRows_ = std::exchange(other.hostRows_, false);
    pitch_ = std::exchange(other.pitch_, 0);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    texture_ = std::exchange(other.texture_, 0);
    surface_ = std::exchange(other.surface_, 0);
}

void DeviceImage::reset() {
    destroyTexture();
    if (surface_ != 0) cudaDestroySurfaceObject(surface_);
    surface_ = 0;
    if (array_ != nullptr) cudaFreeArray(array_);
    array_ = nullptr;
    if (pixels_ != nullptr && ownsPixels_) cudaFree(pixels_);
    pixels_ = nullptr;
    ownsPixels_ = false;
    hostRows_ = false;
    pitch_ = 0;
    width_ = 0;
    height_ = 0;
}

cudaError_t DeviceImage::allocateArray(int width, int height, bool surfaceAccess) {
    reset();
    if (width <= 0 || height <= 0) return cudaErrorInvalidValue;
    const cudaChannelFormatDesc channel = imageChannelDesc();
    cudaArray_t array = nullptr;
    const cudaError_t status = cudaMallocArray(&array, &channel, static_cast<size_t>(width),
                                               static_cast<size_t>(height), surfaceAccess ? cudaArraySurfaceLoadStore : 0);
    if (status != cudaSuccess) return status;
    array_ = array;
    width_ = width;
    height_ = height;
    return cudaSuccess;
}

cudaError_t DeviceImage::allocatePitched(int width, int height) {
    reset();
    if (width <= 0 || height <= 0) return cudaErrorInvalidValue;
    void* pixels = nullptr;
    size_t pitch = 0;
    const cudaError_t status =
        cudaMallocPitch(&pixels, &pitch, static_cast<size_t>(width) * kPixelBytes, static_cast<size_t>(height));
    if (status != cudaSuccess) return status;
    pixels_ = pixels;
    ownsPixels_ = true;
    pitch_ = pitch;
    width_ = width;
    height_ = height;
    return cudaSuccess;
}

void DeviceImage::view(const void* pixels, int width, int height, size_t pitch) {
    reset();
    pixels_ = const_cast<void*>(pixels);
    ownsPixels_ = false;
    pitch_ = pitch;
    width_ = width;
    height_ = height;
}

void DeviceImage::viewHostRows(const void* pixels, int width, int height, size_t pitch) {
    view(pixels, width, height, pitch);
    hostRows_ = true;
}

cudaError_t DeviceImage::createTexture(const cudaTextureDesc& settings) {
    destroyTexture();
    cudaResourceDesc resource{};
    if (array_ != nullptr) {
        resource.resType = cudaResourceTypeArray;
        resource.res.array.array = array_;
    } else if (pixels_ != nullptr) {
        resource.resType = cudaResourceTypePitch2D;
        resource.res.pitch2D.devPtr = pixels_;
        resource.res.pitch2D.desc = imageChannelDesc();
        resource.res.pitch2D.width = static_cast<size_t>(width_);
        resource.res.pitch2D.height = static_cast<size_t>(height_);
        resource.res.pitch2D.pitchInBytes = pitch_;
    } else {
        return cudaErrorInvalidValue;
    }
    cudaTextureObject_t texture = 0;
    cudaError_t status = cudaErrorNotSupported;
    if (!hostRows_)
        status = cudaCreateTextureObject(&texture, &resource, &settings, nullptr);
    else if (isCpuRuntime())
        status = cpu::createHostRowsTexture(&texture, &resource, &settings);
    if (status == cudaSuccess) texture_ = texture;
    return status;
}

cudaError_t DeviceImage::createSurface() {
    if (surface_ != 0) cudaDestroySurfaceObject(surface_);
    surface_ = 0;
    if (array_ == nullptr) return cudaErrorInvalidValue;
    cudaResourceDesc resource{};
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = array_;
    cudaSurfaceObject_t surface = 0;
    const cudaError_t status = cudaCreateSurfaceObject(&surface, &resource);
    if (status == cudaSuccess) surface_ = surface;
    return status;
}

void DeviceImage::destroyTexture() {
    if (texture_ != 0) cudaDestroyTextureObject(texture_);
    texture_ = 0;
}

cudaError_t DeviceImage::upload(const void* pixels, size_t pitch, cudaMemcpyKind kind) {
    if (array_ == nullptr) return cudaErrorInvalidValue;
    return cudaMemcpy2DToArray(array_, 0, 0, pixels, pitch, static_cast<size_t>(width_) * kPixelBytes,
                               static_cast<size_t>(height_), kind);
}

cudaError_t DeviceImage::uploadAsync(const void* pixels, size_t pitch, cudaMemcpyKind kind, cudaStream_t stream) {
    if (array_ == nullptr) return cudaErrorInvalidValue;
    return cudaMemcpy2DToArrayAsync(array_, 0, 0, pixels, pitch, static_cast<size_t>(width_) * kPixelBytes,
                                    static_cast<size_t>(height_), kind, stream);
}

}  // namespace lumivane::gpu
