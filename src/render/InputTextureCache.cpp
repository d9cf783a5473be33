#include "render/InputTextureCache.h"

#include <algorithm>
#include <cstddef>

#include "gpu/RuntimeSettings.h"
#include "plugin/Logger.h"

using lumivane::gpu::DeviceImage;
using lumivane::gpu::kPixelBytes;

namespace {

const char* copyKindName(bool device) { return device ? "DeviceToDevice" : "HostToDevice"; }

// Pixels that a texture of width x height with rows rowBytes apart can be read from safely.
bool validImage(int width, int height, const void* pixels, int rowBytes) {
    return pixels && width > 0 && height > 0 && rowBytes > 0 &&
           static_cast<size_t>(rowBytes) >= static_cast<size_t>(width) * kPixelBytes;
}

} // namespace

InputTextureCache::~InputTextureCache() { cleanupTextures(); }

void InputTextureCache::setCudaFallback(bool fallback) {
    std::lock_guard<std::mutex> lock(textureMutex);
    cudaFallback = fallback;
}

void InputTextureCache::setOwnStream(cudaStream_t stream) {
    std::lock_guard<std::mutex> lock(textureMutex);
    ownStream = stream;
}

bool InputTextureCache::isDeviceMemory(const void* pixels) {
    cudaPointerAttributes attributes{};
    const bool ok = cudaPointerGetAttributes(&attributes, pixels) == cudaSuccess;
    cudaGetLastError();
    return ok && attributes.type == cudaMemoryTypeDevice;
}

bool InputTextureCache::createTexture(const std::string& name, int width, int height, const void* pixels,
                                      int rowBytes) {
    std::lock_guard<std::mutex> lock(textureMutex);
    return createTextureLocked(name, width, height, pixels, rowBytes);
}

bool InputTextureCache::copyIntoArray(DeviceImage& image, const void* pixels, int rowBytes, bool device,
                                      const std::string& name, bool update) {
    Logger& log = Logger::getInstance();
    cudaError_t stale = cudaGetLastError();
    if (stale != cudaSuccess) {
        if (update)
            log.logMessage("Cleared stale CUDA error before texture update (%s): %s", name.c_str(), cudaGetErrorString(stale));
        else
            log.logMessage("Cleared stale CUDA error before texture copy (%s): %s", name.c_str(), cudaGetErrorString(stale));
    }
    const cudaStream_t stream = (ownStream && device) ? ownStream : nullptr;
    const cudaError_t err = image.uploadAsync(pixels, static_cast<size_t>(rowBytes),
                                              device ? cudaMemcpyDeviceToDevice : cudaMemcpyHostToDevice, stream);
    if (err != cudaSuccess) {
        cudaGetLastError();
        lastError_ = err;
        log.logMessage(LogLevel::Error, "cudaMemcpy2DToArrayAsync failed (%s): %s", copyKindName(device),
                       cudaGetErrorString(err));
        return false;
    }
    return true;
}

bool InputTextureCache::createTextureLocked(const std::string& name, int width, int height, const void* pixels,
                                            int rowBytes, bool hostView) {
    Logger& log = Logger::getInstance();
    log.logMessage("createTexture: %s (%dx%d, pitch=%d bytes)", name.c_str(), width, height, rowBytes);
    auto cached = textureCache.find(name);
    if (cached != textureCache.end() && cached->second.platform == KernelPlatform::Cuda) textureCache.erase(cached);
    if (!validImage(width, height, pixels, rowBytes)) {
        lastError_ = cudaErrorInvalidValue;
        log.logMessage(LogLevel::Error, "createTexture: unusable image for '%s' (%p, %dx%d, pitch=%d bytes)", name.c_str(),
                       pixels, width, height, rowBytes);
        return false;
    }

    bool device = false;
    cudaPointerAttributes attributes{};
    cudaError_t err = cudaPointerGetAttributes(&attributes, pixels);
    if (err != cudaSuccess) {
        log.logMessage("cudaPointerGetAttributes failed (assuming host memory): %s", cudaGetErrorString(err));
        cudaGetLastError();
    } else {
        device = attributes.type == cudaMemoryTypeDevice;
        log.logMessage("Memory detection for '%s': type=%d (0=unregistered, 1=host, 2=device, 3=managed)", name.c_str(),
                       static_cast<int>(attributes.type));
        cudaGetLastError();
    }

    Entry entry;
    entry.sourcePointer = pixels;
    if (device && !cudaFallback) {
        log.logMessage("Creating ZERO-COPY pitch2D texture for '%s' (device memory, pitch=%d)", name.c_str(), rowBytes);
        entry.image.view(pixels, width, height, static_cast<size_t>(rowBytes));
        err = entry.image.createTexture();
        if (err != cudaSuccess) {
            log.logMessage("Zero-copy pitch2D failed (%s), falling back to cudaArray copy", cudaGetErrorString(err));
            cudaGetLastError();
            entry.image.reset();
            entry.viewRefused = true;
        }
    }

    if (!device && hostView && lumivane::gpu::isCpuRuntime()) {
        // The processor is the device: it reads the host's rows where they are.
        log.logMessage("Creating ZERO-COPY pitch2D texture for '%s' (host rows, pitch=%d)", name.c_str(), rowBytes);
        entry.image.viewHostRows(pixels, width, height, static_cast<size_t>(rowBytes));
        if (entry.image.createTexture() != cudaSuccess) {
            cudaGetLastError();
            entry.image.reset();
        }
    }

    if (entry.image.texture() == 0) {
        log.logMessage("Creating cudaArray texture for '%s' (%s memory)", name.c_str(), device ? "device" : "host");
        err = entry.image.allocateArray(width, height, false);
        if (err != cudaSuccess) {
            cudaGetLastError();
            lastError_ = err;
            log.logMessage(LogLevel::Error, "cudaMallocArray failed: %s", cudaGetErrorString(err));
            return false;
        }
        if (!copyIntoArray(entry.image, pixels, rowBytes, device, name, false)) return false;
        log.logMessage("✅ cudaArray texture created (copied %zu bytes using %s)",
                       static_cast<size_t>(width) * static_cast<size_t>(height) * kPixelBytes,
                       copyKindName(device));
        err = entry.image.createTexture();
        if (err != cudaSuccess) {
            cudaGetLastError();
            lastError_ = err;
            log.logMessage(LogLevel::Error, "cudaCreateTextureObject failed: %s", cudaGetErrorString(err));
            return false;
        }
    }

    const bool linear = entry.linear();
    textureCache[name] = std::move(entry);
    log.logMessage("Texture cached for '%s' (linear=%d)", name.c_str(), linear ? 1 : 0);
    return true;
}

bool InputTextureCache::updateTextureData(const std::string& name, const void* pixels, int rowBytes) {
    std::lock_guard<std::mutex> lock(textureMutex);
    return updateTextureDataLocked(name, pixels, rowBytes);
}

bool InputTextureCache::updateTextureDataLocked(const std::string& name, const void* pixels, int rowBytes) {
    Logger& log = Logger::getInstance();
    auto it = textureCache.find(name);
    if (it == textureCache.end()) {
        log.logMessage(LogLevel::Error, "No cached texture found for %s", name.c_str());
        return false;
    }
    Entry& entry = it->second;
    log.logMessage("updateTextureData: %s (pitch=%d bytes)", name.c_str(), rowBytes);
    if (entry.platform == KernelPlatform::Metal) return false;
    if (entry.platform != KernelPlatform::Cuda) {
        log.logMessage(LogLevel::Error, "Platform %s not implemented yet", kernelPlatformName(entry.platform));
        return false;
    }
    const int width = entry.image.width();
    const int height = entry.image.height();
    if (!validImage(width, height, pixels, rowBytes)) {
        lastError_ = cudaErrorInvalidValue;
        log.logMessage(LogLevel::Error, "updateTextureData: unusable image for '%s' (%p, %dx%d, pitch=%d bytes)",
                       name.c_str(), pixels, width, height, rowBytes);
        return false;
    }

    if (entry.linear()) {
        log.logMessage("Updating zero-copy pitch2D texture for '%s' (recreating view)", name.c_str());
        // The entry keeps the address it was made from; the view follows the pixels given now.
        if (entry.image.isHostRowsView())
            entry.image.viewHostRows(pixels, width, height, static_cast<size_t>(rowBytes));
        else
            entry.image.view(pixels, width, height, static_cast<size_t>(rowBytes));
        const cudaError_t err = entry.image.createTexture();
        if (err != cudaSuccess) {
            cudaGetLastError();
            lastError_ = err;
            log.logMessage(LogLevel::Error, "cudaCreateTextureObject (pitch2D update) failed: %s", cudaGetErrorString(err));
            return false;
        }
        log.logMessage("✅ Zero-copy pitch2D texture view updated (no copy performed!)");
        return true;
    }

    const bool device = isDeviceMemory(pixels);
    log.logMessage("Updating cudaArray texture for '%s' (copying from %s)", name.c_str(), device ? "device" : "host");
    if (!copyIntoArray(entry.image, pixels, rowBytes, device, name, true)) return false;
    log.logMessage("✅ cudaArray texture updated (copied %zu bytes using %s)",
                   static_cast<size_t>(width) * static_cast<size_t>(height) * kPixelBytes, copyKindName(device));
    return true;
}

cudaTextureObject_t InputTextureCache::bindImage(const std::string& name, int width, int height, const void* pixels,
                                                 int rowBytes, bool reportPointerChange, bool hostView) {
    Logger& log = Logger::getInstance();
    const bool device = isDeviceMemory(pixels);
    std::lock_guard<std::mutex> lock(textureMutex);
    auto it = textureCache.find(name);
    // Device memory meeting an array entry gets a zero-copy view, unless that very address was
    // refused one (a window of a larger image rarely starts aligned): then the array is refreshed.
    const bool retryView = it != textureCache.end() && device && !it->second.linear() &&
                           !(it->second.viewRefused && it->second.sourcePointer == pixels);
    // Host rows are viewed only where the caller asks for it; elsewhere such an entry is a copy.
    const bool hostViewChanged = it != textureCache.end() && !device &&
                                 it->second.image.isHostRowsView() != (hostView && lumivane::gpu::isCpuRuntime());
    if (it == textureCache.end() || it->second.placed || retryView || hostViewChanged) {
        if (!createTextureLocked(name, width, height, pixels, rowBytes, hostView)) {
            log.logMessage(LogLevel::Error, "Failed to create texture for: %s", name.c_str());
            return 0;
        }
        log.logMessage("Created texture for: %s", name.c_str());
        return textureCache[name].image.texture();
    }
    const Entry& entry = it->second;
    if (entry.sourcePointer != pixels && reportPointerChange)
        log.logMessage("⚠️  Source pointer changed for '%s' (Resolve buffer reuse detected!)", name.c_str());
    if (entry.image.width() == width && entry.image.height() == height && entry.sourcePointer == pixels) {
        if (!updateTextureDataLocked(name, pixels, rowBytes)) return 0;
    } else {
        if (!createTextureLocked(name, width, height, pixels, rowBytes, hostView)) return 0;
        log.logMessage("Recreated texture for dimension change: %s", name.c_str());
    }
    return textureCache[name].image.texture();
}

cudaTextureObject_t InputTextureCache::bindPlaced(const std::string& name, const render::FrameRect& b,
                                                  const void* pixels, int rowBytes, const render::FrameRect& o,
                                                  bool reportPointerChange, bool alwaysCreate, Placed* placed) {
    if (placed) *placed = Placed{};
    const bool covers = b.x1 <= o.x1 && b.y1 <= o.y1 && b.x2 >= o.x2 && b.y2 >= o.y2;
    if (covers) {
        // The output's window of the image's own pixels: the whole image when the bounds match.
        const void* window = static_cast<const unsigned char*>(pixels) +
                             static_cast<ptrdiff_t>(o.y1 - b.y1) * rowBytes +
                             static_cast<ptrdiff_t>(o.x1 - b.x1) * static_cast<ptrdiff_t>(kPixelBytes);
        const int width = o.x2 - o.x1, height = o.y2 - o.y1;
        cudaTextureObject_t texture = 0;
        if (!alwaysCreate) {
            texture = bindImage(name, width, height, window, rowBytes, reportPointerChange, true);
        } else {
            std::lock_guard<std::mutex> lock(textureMutex);
            if (createTextureLocked(name, width, height, window, rowBytes, true))
                texture = textureCache[name].image.texture();
        }
        if (texture && placed) *placed = Placed{window, rowBytes};
        return texture;
    }
    std::lock_guard<std::mutex> lock(textureMutex);
    const cudaTextureObject_t texture = placeLocked(name, b, pixels, rowBytes, o);
    if (texture && placed) {
        const Entry& entry = textureCache[name];
        *placed = Placed{entry.image.pixels(), static_cast<int>(entry.image.pitch())};
    }
    return texture;
}

cudaTextureObject_t InputTextureCache::placeLocked(const std::string& name, const render::FrameRect& b,
                                                   const void* pixels, int rowBytes, const render::FrameRect& o) {
    Logger& log = Logger::getInstance();
    const int width = o.x2 - o.x1, height = o.y2 - o.y1;
    log.logMessage("Placing '%s' (%d,%d)-(%d,%d) in the output's pixel space (%d,%d)-(%d,%d)", name.c_str(), b.x1, b.y1,
                   b.x2, b.y2, o.x1, o.y1, o.x2, o.y2);
    const int x1 = std::max(b.x1, o.x1), y1 = std::max(b.y1, o.y1);
    const int x2 = std::min(b.x2, o.x2), y2 = std::min(b.y2, o.y2);
    const bool overlap = x2 > x1 && y2 > y1;
    if (width <= 0 || height <= 0 || (overlap && !validImage(b.x2 - b.x1, b.y2 - b.y1, pixels, rowBytes))) {
        lastError_ = cudaErrorInvalidValue;
        log.logMessage(LogLevel::Error, "Cannot place '%s' (%p, (%d,%d)-(%d,%d), pitch=%d bytes) in (%d,%d)-(%d,%d)",
                       name.c_str(), pixels, b.x1, b.y1, b.x2, b.y2, rowBytes, o.x1, o.y1, o.x2, o.y2);
        textureCache.erase(name);
        return 0;
    }

    // The output-sized image stays with the entry while the output keeps its size.
    auto it = textureCache.find(name);
    if (it == textureCache.end() || !it->second.placed || it->second.image.width() != width ||
        it->second.image.height() != height) {
        Entry entry;
        entry.placed = true;
        cudaError_t err = entry.image.allocatePitched(width, height);
        if (err == cudaSuccess) err = entry.image.createTexture();
        if (err != cudaSuccess) {
            cudaGetLastError();
            lastError_ = err;
            log.logMessage(LogLevel::Error, "Failed to make the placed image of '%s' (%dx%d): %s", name.c_str(), width,
                           height, cudaGetErrorString(err));
            textureCache.erase(name);
            return 0;
        }
        it = textureCache.insert_or_assign(name, std::move(entry)).first;
    }
    Entry& entry = it->second;
    entry.sourcePointer = pixels;

    // Transparent black, then the part of the image inside the output. On the default stream,
    // waited for: the passes may run on a stream that does not wait for it.
    unsigned char* target = static_cast<unsigned char*>(entry.image.pixels());
    const size_t pitch = entry.image.pitch();
    cudaError_t err = cudaMemsetAsync(target, 0, pitch * static_cast<size_t>(height), nullptr);
    if (err == cudaSuccess && overlap) {
        const bool device = isDeviceMemory(pixels);
        const unsigned char* from = static_cast<const unsigned char*>(pixels) +
                                    static_cast<ptrdiff_t>(y1 - b.y1) * rowBytes +
                                    static_cast<ptrdiff_t>(x1 - b.x1) * static_cast<ptrdiff_t>(kPixelBytes);
        err = cudaMemcpy2DAsync(target + static_cast<size_t>(y1 - o.y1) * pitch + static_cast<size_t>(x1 - o.x1) * kPixelBytes,
                                pitch, from, static_cast<size_t>(rowBytes), static_cast<size_t>(x2 - x1) * kPixelBytes,
                                static_cast<size_t>(y2 - y1), device ? cudaMemcpyDeviceToDevice : cudaMemcpyHostToDevice,
                                nullptr);
    }
    if (err == cudaSuccess) err = cudaStreamSynchronize(nullptr);
    if (err != cudaSuccess) {
        cudaGetLastError();
        lastError_ = err;
        log.logMessage(LogLevel::Error, "Failed to place '%s': %s", name.c_str(), cudaGetErrorString(err));
        textureCache.erase(it);
        return 0;
    }
    return entry.image.texture();
}

bool InputTextureCache::findEntry(const std::string& name, TextureCache& out) const {
    std::lock_guard<std::mutex> lock(textureMutex);
    auto it = textureCache.find(name);
    if (it == textureCache.end()) return false;
    const Entry& entry = it->second;
    out.array = entry.image.array();
    out.textureObject = entry.image.texture();
    out.sourcePointer = entry.sourcePointer;
    out.width = static_cast<uint32_t>(entry.image.width());
    out.height = static_cast<uint32_t>(entry.image.height());
    out.platform = kernelPlatformName(entry.platform);
    out.linear = entry.linear();
    return true;
}

size_t InputTextureCache::entryCount() const {
    std::lock_guard<std::mutex> lock(textureMutex);
    return textureCache.size();
}

cudaTextureObject_t InputTextureCache::tvfxCreate1x1Texture(cudaStream_t, const float rgba[4], DeviceImage& image,
                                                            cudaError_t* error) {
    Logger& log = Logger::getInstance();
    cudaError_t err = image.allocateArray(1, 1, false);
    if (err != cudaSuccess) {
        cudaGetLastError();
        log.logMessage(LogLevel::Error, "tvfxCreate1x1Texture: cudaMallocArray failed: %s", cudaGetErrorString(err));
        if (error) *error = err;
        return 0;
    }
    err = image.upload(rgba, kPixelBytes, cudaMemcpyHostToDevice);
    if (err != cudaSuccess) {
        cudaGetLastError();
        log.logMessage(LogLevel::Error, "tvfxCreate1x1Texture: cudaMemcpy2DToArray failed: %s", cudaGetErrorString(err));
        if (error) *error = err;
        image.reset();
        return 0;
    }
    err = image.createTexture();
    if (err != cudaSuccess) {
        cudaGetLastError();
        log.logMessage(LogLevel::Error, "tvfxCreate1x1Texture: cudaCreateTextureObject failed: %s", cudaGetErrorString(err));
        if (error) *error = err;
        image.reset();
        return 0;
    }
    return image.texture();
}

bool InputTextureCache::createDefaultTextures(int width, int height) {
    std::lock_guard<std::mutex> lock(textureMutex);
    Logger& log = Logger::getInstance();
    if (defaultsCreated) return true;
    log.logMessage("Creating default textures (%dx%d)", width, height);
    const float colours[3][4] = {{0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}};
    DeviceImage* targets[3] = {&defaultBlack, &defaultWhite, &defaultTransparent};
    for (int i = 0; i < 3; ++i) {
        if (!tvfxCreate1x1Texture(nullptr, colours[i], *targets[i], &lastError_)) {
            for (int j = 0; j < i; ++j) targets[j]->reset();
            return false;
        }
    }
    defaultsCreated = true;
    log.logMessage("Created default textures (black, white, transparent)");
    return true;
}

bool InputTextureCache::defaultTexturesExist() const {
    std::lock_guard<std::mutex> lock(textureMutex);
    return defaultsCreated;
}

cudaTextureObject_t InputTextureCache::getDefaultTexture(int mode) const {
    std::lock_guard<std::mutex> lock(textureMutex);
    if (!defaultsCreated) {
        Logger::getInstance().logMessage(LogLevel::Error, "Default textures not created yet");
        return 0;
    }
    switch (mode) {
    case kModeBlack: return defaultBlack.texture();
    case kModeWhite: return defaultWhite.texture();
    case kModeTransparent: return defaultTransparent.texture();
    default: return 0;
    }
}

void InputTextureCache::cleanupTextures() {
    std::lock_guard<std::mutex> lock(textureMutex);
    Logger& log = Logger::getInstance();
    log.logMessage("cleanupTextures: %d cached", static_cast<int>(textureCache.size()));
    for (const auto& kv : textureCache) {
        if (kv.second.platform != KernelPlatform::Cuda) continue;
        if (kv.second.linear())
            log.logMessage("No cudaArray to free for '%s' (zero-copy linear texture)", kv.first.c_str());
        else if (kv.second.image.isArray())
            log.logMessage("Freed cudaArray for '%s'", kv.first.c_str());
    }
    textureCache.clear();
    if (defaultsCreated) {
        defaultBlack.reset();
        defaultWhite.reset();
        defaultTransparent.reset();
        defaultsCreated = false;
    }
}
