#pragma once
// Matte preparation, the first process of the glow pipeline (five executions):
//   0  noise-modulated matte of source slot 1        -> (m, m, m, m)
//   1  horizontal Gaussian blur of the pass input     -> (blurred, 0, 0, 1)
//   2  vertical Gaussian blur                         -> (blurred, 0, 0, 1)
//   3  horizontal maximum over the glow reach (red)   -> (red, max, 0, 1)
//   4  vertical maximum of the horizontal maxima      -> (red, max, 0, 1)
//   other: copy of the pass input.
#include "kernels/GaussianLut.h"

#if defined(__CUDACC__)
static __device__ const float PI_MATTE = 3.14159265358979f;
#endif

namespace lumivane::kernels {

// Parameter slots read by this kernel.
namespace matte_blur_slots {
constexpr int kRadius = 0;          // floatParams
constexpr int kGlowBlur = 5;
constexpr int kHfNoise = 7;
constexpr int kRandSeed = 8;
constexpr int kNoiseSpeed = 9;
constexpr int kNoiseOffset = 10;
constexpr int kNoiseScale = 11;
constexpr int kNoiseInLow = 12;
constexpr int kNoiseInHigh = 13;
constexpr int kNoiseOutLow = 14;
constexpr int kNoiseOutHigh = 15;
constexpr int kUseAdvancedNoise = 0;  // boolParams
constexpr int kNoisePos = 0;          // vec2Params
}  // namespace matte_blur_slots

// The noise value at (px, py) for lattice offset s, from the hash of the lattice numbers.
LV_KERNEL_FN float matteNoise(float s, float px, float py) {
    return noiseValue<ScalarLanes>(s, px, py, [](int, float ix, float iy, float& a, float& b, float& c, float& d) {
        const float q = latticeNumber(ix, iy);
        a = noiseHash(q);
        b = noiseHash(q + 1.0f);
        c = noiseHash(q + 1024.0f);
        d = noiseHash(q + 1025.0f);
    });
}

// Offset of the noise lattice for the frame: it depends on the parameters and the time only.
LV_KERNEL_FN float noiseSeedOffset(const SystemParameters& sys, const AnimatedParameters& p) {
    namespace s = matte_blur_slots;
    const float T = p.floatParams[s::kNoiseSpeed] * (sys.time * 0.05f) + p.floatParams[s::kNoiseOffset];
    return (noiseHash(p.floatParams[s::kRandSeed]) * 2.0f - 1.0f) * 30.0f + T;
}

// The remap of the noise to the matte's multiplier, as the parameters set it.
LV_KERNEL_FN NoiseRemap noiseRemap(const AnimatedParameters& p) {
    namespace s = matte_blur_slots;
    NoiseRemap r;
    r.inLow = p.floatParams[s::kNoiseInLow];
    r.range = p.floatParams[s::kNoiseInHigh] - r.inLow;
    r.outLow = p.floatParams[s::kNoiseOutLow];
    r.outHigh = p.floatParams[s::kNoiseOutHigh];
    return r;
}

// The finite matte value m at (u, v) modulated by the noise with lattice offset S.
LV_KERNEL_FN float noiseModulate(float m, float u, float v, float aspect, float S, const AnimatedParameters& p) {
    namespace s = matte_blur_slots;
    const float scale = p.floatParams[s::kNoiseScale];
    const float px = noiseX(u, aspect, scale, p.vec2Params[s::kNoisePos][0]);
    const float py = noiseY(v, scale, p.vec2Params[s::kNoisePos][1]);
    const float n = matteNoise(S, px, py);
    return noiseModulated<ScalarLanes>(m, noiseMultiplier<ScalarLanes>(n, noiseRemap(p)));
}

// Execution 0: the routed matte, modulated by the advanced noise when it is on.
LV_KERNEL_FN float matteNoiseModulation(float u, float v, const SystemParameters& sys,
                                        const SourceConnections& sources, const AnimatedParameters& p) {
    float m = sampleMatte(sources, 1, u, v);
    if (!isFiniteF(m)) m = 0.0f;
    if (!p.boolParams[matte_blur_slots::kUseAdvancedNoise]) return m;
    const float aspect = static_cast<float>(sys.width) / static_cast<float>(sys.height);
    return noiseModulate(m, u, v, aspect, noiseSeedOffset(sys, p), p);
}

// Taps on each side of the separable maximum along an axis of `extent` pixels. Taps past the
// frame edge all read the edge texel, so the reach never needs to exceed the frame extent.
LV_KERNEL_FN int maximumTaps(float reach, float extent) {
    return static_cast<int>(fminf(fmaxf(ceilf(reach * extent / 100.0f), 1.0f), extent));
}

LV_KERNEL_FN float4 matte_blur_pixel(int x, int y, const SystemParameters& sys, const PipelineParameters&,
                                     cudaTextureObject_t input, const SourceConnections& sources,
                                     const AnimatedParameters& p, const BundledResources&, const DeviceBuffers&) {
    namespace s = matte_blur_slots;
    const float w = static_cast<float>(sys.width);
    const float h = static_cast<float>(sys.height);
    const float u = (static_cast<float>(x) + 0.5f) / w;
    const float v = (static_cast<float>(y) + 0.5f) / h;

    switch (sys.currentExecution) {
        case 0: {
            const float m = matteNoiseModulation(u, v, sys, sources, p);
            return make_float4(m, m, m, m);
        }
        case 1:
        case 2: {
            const bool horizontal = sys.currentExecution == 1;
            const BlurShape shape = blurShape(p.floatParams[s::kGlowBlur], sys.height);
            const float c = sampleTexture(input, u, v).x;
            if (shape.radius < 0.5f) return make_float4(c, 0.0f, 0.0f, 1.0f);
            float sum = 0.0f;
            float wsum = 0.0f;
            if (isFiniteF(c)) {
                const float w0 = gaussianWeight(0.0f, shape.sigma);
                sum = c * w0;
                wsum = w0;
            }
            for (int i = 1; i <= shape.taps; ++i) {
                const float wi = gaussianWeight(static_cast<float>(i), shape.sigma);
                if (wi < 0.0001f) break;
                float a, b;
                if (horizontal) {
                    const float step = static_cast<float>(i) / w;
                    a = sampleTexture(input, saturateF(u - step), v).x;
                    b = sampleTexture(input, saturateF(u + step), v).x;
                } else {
                    const float step = static_cast<float>(i) / h;
                    a = sampleTexture(input, u, saturateF(v - step)).x;
                    b = sampleTexture(input, u, saturateF(v + step)).x;
                }
                if (isFiniteF(a)) {
                    sum += wi * a;
                    wsum += wi;
                }
                if (isFiniteF(b)) {
                    sum += wi * b;
                    wsum += wi;
                }
            }
            const float result = blurResult<ScalarLanes>(false, sum, wsum, c);
            return make_float4(result, 0.0f, 0.0f, 1.0f);
        }
        case 3:
        case 4: {
            const bool horizontal = sys.currentExecution == 3;
            const float reach = p.floatParams[s::kRadius] + p.floatParams[s::kHfNoise];
            const float extent = horizontal ? w : h;
            const int K = maximumTaps(reach, extent);
            float best = 0.0f;
            for (int j = -K; j <= K; ++j) {
                const float step = static_cast<float>(j) / extent;
                const float4 t = horizontal ? sampleTexture(input, saturateF(u + step), v)
                                            : sampleTexture(input, u, saturateF(v + step));
                const float value = horizontal ? t.x : t.y;
                if (isFiniteF(value)) best = fmaxf(best, value);
            }
            return make_float4(sampleTexture(input, u, v).x, best, 0.0f, 1.0f);
        }
        default:
            return sampleTexture(input, u, v);
    }
}

}  // namespace lumivane::kernels
