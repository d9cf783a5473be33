#pragma once
// Textures of the input images of an effect instance, by input name, plus the three constant
// 1 x 1 textures that stand in for unconnected inputs. A texture over device memory is a
// zero-copy pitched view of the host's pixels (unless the host needs the CUDA fallback); any
// other is a CUDA array refreshed by a copy. Inputs whose bounds are not the output's are placed
// in the output's pixel space first (bindPlaced). Thread-safe (textureMutex).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "gpu/CudaRuntime.h"
#include "definition/DefinitionTypes.h"
#include "gpu/DeviceImage.h"
#include "render/FrameDescription.h"

class InputTextureCache {
public:
    // What the cache holds for one name (a snapshot; the cache owns the texture).
    struct TextureCache {
        cudaArray_t array = nullptr;             // backing array of a copied texture
        cudaTextureObject_t textureObject = 0;   // what kernels sample
        const void* sourcePointer = nullptr;     // pixel address the texture was made from
        uint32_t width = 0;
        uint32_t height = 0;
        std::string platform;                    // "cuda"
        bool linear = false;                     // zero-copy view over the source memory
    };

    // No-input modes of the default textures.
    static constexpr int kModeBlack = 1;
    static constexpr int kModeWhite = 2;
    static constexpr int kModeTransparent = 3;

    // cudaFallback: the host profile's flag; such hosts always get array copies.
    explicit InputTextureCache(bool cudaFallback = false) : cudaFallback(cudaFallback) {}
    ~InputTextureCache();
    InputTextureCache(const InputTextureCache&) = delete;
    InputTextureCache& operator=(const InputTextureCache&) = delete;

    void setCudaFallback(bool fallback);
    // The instance's own stream, used for copies from device memory; null when it has none.
    void setOwnStream(cudaStream_t stream);

    // (Re)builds the entry of `name` over width x height pixels at `pixels`, rows rowBytes apart.
    bool createTexture(const std::string& name, int width, int height, const void* pixels, int rowBytes);
    // Refreshes an existing entry from `pixels` in place (new view, or a copy into its array).
    bool updateTextureData(const std::string& name, const void* pixels, int rowBytes);

    // The binding rule of a frame: create the entry when absent (or when device memory meets an
    // array entry), update it when size and address match, recreate it when either changed.
    // Returns the texture, or 0 when none could be made (logged). reportPointerChange logs a
    // source address change of an input image.
    // hostView: on the CPU runtime, host memory is bound as a view of its rows too (no copy); the
    // pixels must then stay valid while the frame renders, as the host's images do.
    cudaTextureObject_t bindImage(const std::string& name, int width, int height, const void* pixels, int rowBytes,
                                  bool reportPointerChange, bool hostView = false);

    // An input image in the output's pixel space. Bounds are absolute pixel coordinates (render
    // scale applied, as the host gives them); `pixels` is the image's pixel (x1, y1). The texture
    // has the output's size and its pixel (x, y) is the output's pixel (x, y): an image of the
    // output's bounds is bound as bindImage binds it (no copy of its own; on the CPU runtime a
    // view of the host's rows, read in place); one that covers them through a window of its own
    // pixels (a view of it on the CPU runtime); any other through a copy placed in an output-sized
    // image of the cache's own, transparent black outside the image's bounds. alwaysCreate
    // rebuilds the texture every frame (transitions). `placed`, when given, receives where the
    // input's pixels of the output's bounds lie (host or device memory), or null without a texture.
    struct Placed {
        const void* pixels = nullptr;
        int rowBytes = 0;
    };
    cudaTextureObject_t bindPlaced(const std::string& name, const render::FrameRect& imageBounds, const void* pixels,
                                   int rowBytes, const render::FrameRect& outputBounds, bool reportPointerChange,
                                   bool alwaysCreate = false, Placed* placed = nullptr);

    // A copy of the entry of `name`; false when there is none.
    bool findEntry(const std::string& name, TextureCache& out) const;
    size_t entryCount() const;

    bool createDefaultTextures(int width, int height);
    bool defaultTexturesExist() const;
    // Mode 1 black (0,0,0,1), 2 white (1,1,1,1), 3 transparent (0,0,0,0); anything else 0.
    cudaTextureObject_t getDefaultTexture(int mode) const;

    // The runtime's error behind the latest binding that failed (cudaErrorMemoryAllocation when
    // memory ran out; cudaErrorInvalidValue for an image that cannot be read).
    cudaError_t lastError() const {
        std::lock_guard<std::mutex> lock(textureMutex);
        return lastError_;
    }

    // Releases every cached texture and the default textures.
    void cleanupTextures();

    // One constant-colour 1 x 1 texture made into `image`; its texture, or 0 on failure (the
    // image is empty then, and `error`, when given, holds the runtime's error).
    static cudaTextureObject_t tvfxCreate1x1Texture(cudaStream_t stream, const float rgba[4],
                                                    lumivane::gpu::DeviceImage& image,
                                                    cudaError_t* error = nullptr);

    // Whether the runtime says `pixels` is device memory (managed memory counts as host).
    static bool isDeviceMemory(const void* pixels);

private:
    // One cached texture: an array copy of the source, or a view of the source's own pixels.
    struct Entry {
        lumivane::gpu::DeviceImage image;
        const void* sourcePointer = nullptr;
        KernelPlatform platform = KernelPlatform::Cuda;
        bool placed = false;  // an output-sized image of the cache's own holding the input placed
        bool viewRefused = false;  // a zero-copy view of sourcePointer was tried and refused (alignment)
        bool linear() const { return image.isView(); }
    };

    bool createTextureLocked(const std::string& name, int width, int height, const void* pixels, int rowBytes,
                             bool hostView = false);
    bool updateTextureDataLocked(const std::string& name, const void* pixels, int rowBytes);
    bool copyIntoArray(lumivane::gpu::DeviceImage& image, const void* pixels, int rowBytes, bool device,
                       const std::string& name, bool update);
    cudaTextureObject_t placeLocked(const std::string& name, const render::FrameRect& imageBounds, const void* pixels,
                                    int rowBytes, const render::FrameRect& outputBounds);

    std::map<std::string, Entry> textureCache;
    mutable std::mutex textureMutex;
    lumivane::gpu::DeviceImage defaultBlack;
    lumivane::gpu::DeviceImage defaultWhite;
    lumivane::gpu::DeviceImage defaultTransparent;
    bool defaultsCreated = false;
    bool cudaFallback = false;
    cudaStream_t ownStream = nullptr;
    cudaError_t lastError_ = cudaSuccess;
};
