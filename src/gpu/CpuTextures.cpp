// CPU runtime: arrays, copies to and from arrays, texture and surface objects.
#include "gpu/CpuMemory.h"
#include "gpu/CpuRuntime.h"

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace lumivane::gpu::detail;

namespace lumivane::gpu::cpu {

namespace {

size_t roundUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Bytes per element of a channel format the hardware accepts: one, two or four channels of equal
// width (8, 16 or 32 bits), unused channels 0; 0 when the format is not one of those.
size_t elementSize(const cudaChannelFormatDesc& d) {
    if (d.f != cudaChannelFormatKindSigned && d.f != cudaChannelFormatKindUnsigned && d.f != cudaChannelFormatKindFloat)
        return 0;
    if (d.x != 8 && d.x != 16 && d.x != 32) return 0;
    if (d.f == cudaChannelFormatKindFloat && d.x == 8) return 0;
    int channels = 1;
    if (d.y == d.x) {
        channels = 2;
        if (d.z == d.x && d.w == d.x)
            channels = 4;
        else if (d.z != 0 || d.w != 0)
            return 0;
    } else if (d.y != 0 || d.z != 0 || d.w != 0) {
        return 0;
    }
    return static_cast<size_t>(channels) * static_cast<size_t>(d.x) / 8;
}

// Channels of a format that textures read here: 32-bit floats; 0 for other formats.
int floatChannels(const cudaChannelFormatDesc& d) {
    if (d.f != cudaChannelFormatKindFloat || d.x != 32) return 0;
    const size_t size = elementSize(d);
    return size == 0 ? 0 : static_cast<int>(size / 4);
}

// A live array, or the error for the handle (caller holds the mutex).
cudaError_t checkArray(const CpuRuntimeState& state, cudaArray_const_t array) {
    if (array == nullptr) return cudaErrorInvalidValue;
    return state.arrays.count(const_cast<cudaArray*>(array)) ? cudaSuccess : cudaErrorInvalidResourceHandle;
}

bool regionFits(const cudaArray& a, size_t wOffset, size_t hOffset, size_t width, size_t height) {
    return wOffset <= a.rowBytes() && width <= a.rowBytes() - wOffset && hOffset <= a.rows() &&
           height <= a.rows() - hOffset;
}

unsigned char* arrayAddress(const cudaArray& a, size_t wOffset, size_t hOffset) {
    return a.data + hOffset * a.pitch + wOffset;
}

cudaError_t toArray(cudaArray_t dst, size_t wOffset, size_t hOffset, const void* src, size_t spitch, size_t width,
                    size_t height, cudaMemcpyKind kind, cudaStream_t stream) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    Side srcSide, dstSide;
    if (!sidesOf(kind, &srcSide, &dstSide) || dstSide == Side::Host) return fail(cudaErrorInvalidMemcpyDirection);
    if (width > spitch) return fail(cudaErrorInvalidPitchValue);
    auto& state = CpuRuntimeState::instance();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!streamIsValid(state, stream)) return fail(cudaErrorInvalidResourceHandle);
        if (cudaError_t e = checkArray(state, dst)) return fail(e);
        if (!regionFits(*dst, wOffset, hOffset, width, height)) return fail(cudaErrorInvalidValue);
        if (width == 0 || height == 0) return cudaSuccess;
        if (cudaError_t e = checkOperand(state, src, span2D(spitch, width, height), srcSide)) return fail(e);
    }
    copyRows(arrayAddress(*dst, wOffset, hOffset), dst->pitch, static_cast<const unsigned char*>(src), spitch, width,
             height);
    return cudaSuccess;
}

cudaError_t fromArray(void* dst, size_t dpitch, cudaArray_const_t src, size_t wOffset, size_t hOffset, size_t width,
                      size_t height, cudaMemcpyKind kind, cudaStream_t stream) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    Side srcSide, dstSide;
    if (!sidesOf(kind, &srcSide, &dstSide) || srcSide == Side::Host) return fail(cudaErrorInvalidMemcpyDirection);
    if (width > dpitch) return fail(cudaErrorInvalidPitchValue);
    auto& state = CpuRuntimeState::instance();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!streamIsValid(state, stream)) return fail(cudaErrorInvalidResourceHandle);
        if (cudaError_t e = checkArray(state, src)) return fail(e);
        if (!regionFits(*src, wOffset, hOffset, width, height)) return fail(cudaErrorInvalidValue);
        if (width == 0 || height == 0) return cudaSuccess;
        if (cudaError_t e = checkOperand(state, dst, span2D(dpitch, width, height), dstSide)) return fail(e);
    }
    copyRows(static_cast<unsigned char*>(dst), dpitch, arrayAddress(*src, wOffset, hOffset), src->pitch, width,
             height);
    return cudaSuccess;
}

template <class Handle, class Data>
cudaError_t destroyObject(std::unordered_set<Data*>& registry, Handle handle) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    if (handle == 0) return cudaSuccess;
    auto* data = reinterpret_cast<Data*>(static_cast<uintptr_t>(handle));
    {
        std::lock_guard<std::mutex> lock(CpuRuntimeState::instance().mutex);
        if (registry.erase(data) == 0) return fail(cudaErrorInvalidResourceHandle);
    }
    delete data;
    return cudaSuccess;
}

}  // namespace

// --- arrays -------------------------------------------------------------------------------------

cudaError_t cudaMallocArray(cudaArray_t* array, const cudaChannelFormatDesc* desc, size_t width, size_t height,
                            unsigned int flags) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    if (array == nullptr || desc == nullptr || width == 0 || (flags & ~cudaArraySurfaceLoadStore) != 0)
        return fail(cudaErrorInvalidValue);
    const size_t element = elementSize(*desc);
    if (element == 0) return fail(cudaErrorInvalidChannelDescriptor);
    const size_t rows = height == 0 ? 1 : height;
    if (width > (SIZE_MAX / 4) / element) return fail(cudaErrorMemoryAllocation);
    const size_t pitch = roundUp(width * element, kArrayRowAlignment);
    if (rows > SIZE_MAX / 2 / pitch) return fail(cudaErrorMemoryAllocation);
    const size_t bytes = pitch * rows;
    auto& state = CpuRuntimeState::instance();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.reserve(bytes)) return fail(cudaErrorMemoryAllocation);
    }
    auto* data = static_cast<unsigned char*>(std::aligned_alloc(kDeviceAlignment, roundUp(bytes, kDeviceAlignment)));
    std::lock_guard<std::mutex> lock(state.mutex);
    if (data == nullptr) {
        state.counted -= bytes;
        return fail(cudaErrorMemoryAllocation);
    }
    auto* a = new cudaArray;
    a->desc = *desc;
    a->width = width;
    a->height = height;
    a->flags = flags;
    a->elementSize = element;
    a->pitch = pitch;
    a->data = data;
    state.arrays.insert(a);
    *array = a;
    return cudaSuccess;
}

cudaError_t cudaFreeArray(cudaArray_t array) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    if (array == nullptr) return cudaSuccess;
    auto& state = CpuRuntimeState::instance();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.arrays.erase(array) == 0) return fail(cudaErrorInvalidResourceHandle);
        state.counted -= array->pitch * array->rows();
    }
    std::free(array->data);
    delete array;
    return cudaSuccess;
}

cudaError_t cudaArrayGetInfo(cudaChannelFormatDesc* desc, cudaExtent* extent, unsigned int* flags,
                             cudaArray_t array) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    auto& state = CpuRuntimeState::instance();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (cudaError_t e = checkArray(state, array)) return fail(e);
    if (desc) *desc = array->desc;
    if (extent) *extent = cudaExtent{array->width, array->height, 0};
    if (flags) *flags = array->flags;
    return cudaSuccess;
}

cudaError_t cudaMemcpy2DToArray(cudaArray_t dst, size_t wOffset, size_t hOffset, const void* src, size_t spitch,
                                size_t width, size_t height, cudaMemcpyKind kind) {
    return toArray(dst, wOffset, hOffset, src, spitch, width, height, kind, nullptr);
}

cudaError_t cudaMemcpy2DToArrayAsync(cudaArray_t dst, size_t wOffset, size_t hOffset, const void* src, size_t spitch,
                                     size_t width, size_t height, cudaMemcpyKind kind, cudaStream_t stream) {
    return toArray(dst, wOffset, hOffset, src, spitch, width, height, kind, stream);
}

cudaError_t cudaMemcpy2DFromArray(void* dst, size_t dpitch, cudaArray_const_t src, size_t wOffset, size_t hOffset,
                                  size_t width, size_t height, cudaMemcpyKind kind) {
    return fromArray(dst, dpitch, src, wOffset, hOffset, width, height, kind, nullptr);
}

cudaError_t cudaMemcpy2DFromArrayAsync(void* dst, size_t dpitch, cudaArray_const_t src, size_t wOffset,
                                       size_t hOffset, size_t width, size_t height, cudaMemcpyKind kind,
                                       cudaStream_t stream) {
    return fromArray(dst, dpitch, src, wOffset, hOffset, width, height, kind, stream);
}

cudaError_t cudaMemcpy2DArrayToArray(cudaArray_t dst, size_t wOffsetDst, size_t hOffsetDst, cudaArray_const_t src,
                                     size_t wOffsetSrc, size_t hOffsetSrc, size_t width, size_t height,
                                     cudaMemcpyKind kind) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    if (kind != cudaMemcpyDeviceToDevice && kind != cudaMemcpyDefault) return fail(cudaErrorInvalidMemcpyDirection);
    auto& state = CpuRuntimeState::instance();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (cudaError_t e = checkArray(state, dst)) return fail(e);
        if (cudaError_t e = checkArray(state, src)) return fail(e);
        if (!regionFits(*dst, wOffsetDst, hOffsetDst, width, height) ||
            !regionFits(*src, wOffsetSrc, hOffsetSrc, width, height))
            return fail(cudaErrorInvalidValue);
    }
    if (width == 0 || height == 0) return cudaSuccess;
    copyRows(arrayAddress(*dst, wOffsetDst, hOffsetDst), dst->pitch, arrayAddress(*src, wOffsetSrc, hOffsetSrc),
             src->pitch, width, height);
    return cudaSuccess;
}

// --- texture objects ----------------------------------------------------------------------------

namespace {

// Pitched resources are device memory the runtime made, or (hostRows) rows of host memory that
// the processor reads where they are.
cudaError_t createTextureObject(cudaTextureObject_t* pTexObject, const cudaResourceDesc* pResDesc,
                                const cudaTextureDesc* pTexDesc, const cudaResourceViewDesc* pResViewDesc,
                                bool hostRows) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    if (pTexObject == nullptr || pResDesc == nullptr || pTexDesc == nullptr || pResViewDesc != nullptr)
        return fail(cudaErrorInvalidValue);
    for (int i = 0; i < 2; ++i)
        if (pTexDesc->addressMode[i] < cudaAddressModeWrap || pTexDesc->addressMode[i] > cudaAddressModeBorder)
            return fail(cudaErrorInvalidValue);
    if (pTexDesc->filterMode != cudaFilterModePoint && pTexDesc->filterMode != cudaFilterModeLinear)
        return fail(cudaErrorInvalidValue);

    auto texture = std::make_unique<TextureObjectData>();
    auto& state = CpuRuntimeState::instance();
    std::lock_guard<std::mutex> lock(state.mutex);
    cudaChannelFormatDesc format{};
    if (pResDesc->resType == cudaResourceTypeArray) {
        const cudaArray* a = pResDesc->res.array.array;
        if (cudaError_t e = checkArray(state, a)) return fail(e);
        format = a->desc;
        texture->base = a->data;
        texture->pitch = a->pitch;
        texture->width = static_cast<int>(a->width);
        texture->height = static_cast<int>(a->rows());
    } else if (pResDesc->resType == cudaResourceTypePitch2D) {
        const auto& r = pResDesc->res.pitch2D;
        format = r.desc;
        const size_t element = elementSize(format);
        if (element == 0) return fail(cudaErrorInvalidChannelDescriptor);
        if (r.width == 0 || r.height == 0 || r.width > 1u << 20 || r.height > 1u << 20 ||
            r.width * element > r.pitchInBytes)
            return fail(cudaErrorInvalidValue);
        // Host rows need only whole, aligned elements; device memory the texture unit's alignment.
        const size_t pitchAlignment = hostRows ? element : kTexturePitchAlignment;
        const size_t baseAlignment = hostRows ? element : kTextureAlignment;
        if (r.pitchInBytes % pitchAlignment != 0 || reinterpret_cast<uintptr_t>(r.devPtr) % baseAlignment != 0)
            return fail(cudaErrorInvalidValue);
        if (cudaError_t e = checkOperand(state, r.devPtr, span2D(r.pitchInBytes, r.width * element, r.height),
                                         hostRows ? Side::Host : Side::Device))
            return fail(e);
        texture->base = static_cast<const unsigned char*>(r.devPtr);
        texture->pitch = r.pitchInBytes;
        texture->width = static_cast<int>(r.width);
        texture->height = static_cast<int>(r.height);
    } else {
        return fail(cudaErrorNotSupported);  // linear and mipmapped resources are not used here
    }
    if (elementSize(format) == 0) return fail(cudaErrorInvalidChannelDescriptor);
    texture->channels = floatChannels(format);
    if (texture->channels == 0) return fail(cudaErrorNotSupported);  // only 32-bit float texels are read here

    texture->linearFilter = pTexDesc->filterMode == cudaFilterModeLinear;
    texture->normalizedCoords = pTexDesc->normalizedCoords != 0;
    auto effective = [&](cudaTextureAddressMode mode) {
        const bool repeats = mode == cudaAddressModeWrap || mode == cudaAddressModeMirror;
        return repeats && !texture->normalizedCoords ? cudaAddressModeClamp : mode;
    };
    texture->addressX = effective(pTexDesc->addressMode[0]);
    texture->addressY = effective(pTexDesc->addressMode[1]);
    for (int c = 0; c < 4; ++c) texture->border[c] = pTexDesc->borderColor[c];
    texture->clampedLinear4 = texture->channels == 4 && texture->linearFilter && texture->normalizedCoords &&
                              texture->addressX == cudaAddressModeClamp && texture->addressY == cudaAddressModeClamp;
    texture->widthF = static_cast<float>(texture->width);
    texture->heightF = static_cast<float>(texture->height);
    texture->resourceDesc = *pResDesc;
    texture->textureDesc = *pTexDesc;

    TextureObjectData* data = texture.release();
    state.textures.insert(data);
    *pTexObject = static_cast<cudaTextureObject_t>(reinterpret_cast<uintptr_t>(data));
    return cudaSuccess;
}

}  // namespace

cudaError_t cudaCreateTextureObject(cudaTextureObject_t* pTexObject, const cudaResourceDesc* pResDesc,
                                    const cudaTextureDesc* pTexDesc, const cudaResourceViewDesc* pResViewDesc) {
    return createTextureObject(pTexObject, pResDesc, pTexDesc, pResViewDesc, false);
}

cudaError_t createHostRowsTexture(cudaTextureObject_t* pTexObject, const cudaResourceDesc* pResDesc,
                                  const cudaTextureDesc* pTexDesc) {
    if (pResDesc == nullptr || pResDesc->resType != cudaResourceTypePitch2D) return fail(cudaErrorInvalidValue);
    return createTextureObject(pTexObject, pResDesc, pTexDesc, nullptr, true);
}

cudaError_t cudaDestroyTextureObject(cudaTextureObject_t texObject) {
    return destroyObject(CpuRuntimeState::instance().textures, texObject);
}

template <class Out, class Pick>
static cudaError_t textureInfo(Out* out, cudaTextureObject_t texObject, Pick pick) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    if (out == nullptr || texObject == 0) return fail(cudaErrorInvalidValue);
    auto& state = CpuRuntimeState::instance();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto* data = reinterpret_cast<TextureObjectData*>(static_cast<uintptr_t>(texObject));
    if (state.textures.count(data) == 0) return fail(cudaErrorInvalidResourceHandle);
    *out = pick(*data);
    return cudaSuccess;
}

cudaError_t cudaGetTextureObjectResourceDesc(cudaResourceDesc* pResDesc, cudaTextureObject_t texObject) {
    return textureInfo(pResDesc, texObject, [](const TextureObjectData& t) { return t.resourceDesc; });
}

cudaError_t cudaGetTextureObjectTextureDesc(cudaTextureDesc* pTexDesc, cudaTextureObject_t texObject) {
    return textureInfo(pTexDesc, texObject, [](const TextureObjectData& t) { return t.textureDesc; });
}

// --- surface objects ----------------------------------------------------------------------------

cudaError_t cudaCreateSurfaceObject(cudaSurfaceObject_t* pSurfObject, const cudaResourceDesc* pResDesc) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    if (pSurfObject == nullptr || pResDesc == nullptr || pResDesc->resType != cudaResourceTypeArray)
        return fail(cudaErrorInvalidValue);
    auto& state = CpuRuntimeState::instance();
    std::lock_guard<std::mutex> lock(state.mutex);
    cudaArray* a = pResDesc->res.array.array;
    if (cudaError_t e = checkArray(state, a)) return fail(e);
    if ((a->flags & cudaArraySurfaceLoadStore) == 0) return fail(cudaErrorInvalidValue);
    auto* surface = new SurfaceObjectData;
    surface->base = a->data;
    surface->pitch = a->pitch;
    surface->width = static_cast<int>(a->width);
    surface->height = static_cast<int>(a->rows());
    surface->elementSize = a->elementSize;
    surface->resourceDesc = *pResDesc;
    state.surfaces.insert(surface);
    *pSurfObject = static_cast<cudaSurfaceObject_t>(reinterpret_cast<uintptr_t>(surface));
    return cudaSuccess;
}

cudaError_t cudaDestroySurfaceObject(cudaSurfaceObject_t surfObject) {
    return destroyObject(CpuRuntimeState::instance().surfaces, surfObject);
}

}  // namespace lumivane::gpu::cpu
