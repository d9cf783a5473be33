#pragma once
// Pieces shared by the per-pixel kernel functions. Each kernel's per-pixel work is one inline
// function: compiled as device code inside the CUDA entry points (the .cu files under nvcc) and
// as host code that the CPU runtime's launcher runs over rows (the same files as C++).
#include "kernels/KernelParameters.h"
#include "kernels/LaneFormulas.h"

#include "gpu/DeviceRuntime.h"

#include <cmath>

#if defined(__CUDACC__)
#define LV_KERNEL_FN __device__ __forceinline__
#define LV_KERNEL_FETCH __device__ __forceinline__
#else
#define LV_KERNEL_FN inline
// Texture reads sit in the kernels' innermost loops: always inlined on the CPU, where a call
// would also pass the texel through memory.
#define LV_KERNEL_FETCH inline __attribute__((always_inline))
#endif

namespace lumivane::kernels {

#if !defined(__CUDACC__)
// The C library's fminf and fmaxf are calls out of line on x86-64; kernel code in this namespace
// finds these instead, which return the same values: the minimum or maximum of two numbers (for
// equal operands, the second one, as minss / maxss), and the number when the other one is NaN.
inline float fminf(float a, float b) { return b != b ? a : (a < b ? a : b); }
inline float fmaxf(float a, float b) { return b != b ? a : (a > b ? a : b); }
#endif

LV_KERNEL_FN bool isFiniteF(float v) {
#if defined(__CUDACC__)
    return isfinite(v);
#else
    return std::isfinite(v);
#endif
}

LV_KERNEL_FN float fractF(float a) { return a - floorf(a); }

// The hash of the noise lattice and of the random numbers drawn from the seed: the fraction of
// sin(z) * 43758.5453.
LV_KERNEL_FN float noiseHash(float z) { return fractF(sinf(z) * 43758.5453f); }

// Clamp to [0, 1]; a NaN becomes 0.
LV_KERNEL_FN float saturateF(float a) { return fminf(fmaxf(a, 0.0f), 1.0f); }

LV_KERNEL_FN float clampF(float a, float lo, float hi) { return fminf(fmaxf(a, lo), hi); }

// The lane set of the per-pixel functions: one pixel, plain floats (kernels/LaneFormulas.h).
struct ScalarLanes {
    using F = float;
    using M = bool;
    static LV_KERNEL_FN float splat(float f) { return f; }
    static LV_KERNEL_FN float select(bool m, float a, float b) { return m ? a : b; }
    static LV_KERNEL_FN float max(float a, float b) { return fmaxf(a, b); }
    static LV_KERNEL_FN float atLeast(float a, float c) { return fmaxf(a, c); }
    static LV_KERNEL_FN float atMost(float a, float c) { return fminf(a, c); }
    static LV_KERNEL_FN float clamp(float a, float lo, float hi) { return clampF(a, lo, hi); }
    static LV_KERNEL_FN bool finite(float a) { return isFiniteF(a); }
    static LV_KERNEL_FN float floor(float a) { return floorf(a); }
};

// Reads a texture at normalised coordinates. An empty texture (a required input that is not
// connected) reads as transparent black.
LV_KERNEL_FETCH float4 sampleTexture(uint64_t texture, float u, float v) {
    if (texture == 0) return make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    return tex2D<float4>(static_cast<cudaTextureObject_t>(texture), u, v);
}

// The channel a kernel extracts from a matte texel, by the source entry's channelSelect:
// 0 red, 1 green, 2 blue, 3 luminance, anything else red.
LV_KERNEL_FETCH float routeChannel(float4 t, int channelSelect) {
    return routed(channelSelect, [&](int c) { return c == 0 ? t.x : (c == 1 ? t.y : t.z); });
}

// Routed matte of source entry `slot` at (u, v).
LV_KERNEL_FETCH float sampleMatte(const SourceConnections& sources, int slot, float u, float v) {
    const SourceConnectionEntry& e = sources.sources[slot];
    return routeChannel(sampleTexture(e.textureObject, u, v), e.channelSelect);
}

// Blur geometry for a radius given for a 1080-line frame.
struct BlurShape {
    float radius;  // R in pixels
    int taps;      // taps per side, at most 100
    float sigma;
};

LV_KERNEL_FN BlurShape blurShape(float radiusAt1080, int height) {
    BlurShape s;
    s.radius = radiusAt1080 * static_cast<float>(height) / 1080.0f;
    s.taps = static_cast<int>(fminf(ceilf(s.radius), 100.0f));
    s.sigma = fmaxf(s.radius / 3.0f, 0.001f);
    return s;
}

}  // namespace lumivane::kernels
