#pragma once
// Matte preparation, the first process of the glow pipeline (five executions):
//   0  noise-modulated matte of source slot 1        -> (m, m, m, m)
//   1  horizontal Gaussian blur of the pass input     -> (blurred, 0, 0, 1)
//   2  vertical Gaussian blur                         -> (blurred, 0, 0, 1)
//   3  horizontal maximum over the glow reach (red)   -> (red, max, 0, 1)
//   4  vertical maximum of the horizontal maxima      -> (red, max, 0, 1)
//   other: copy of the pass input.
#include "kernels/GaussianLut.h"
#include "kernels/KernelContract.h"

#if defined(__CUDACC__)
static __device__ const float PI_MATTE = 3.14159265358979f;
#endif

namespace lumivane::kernels {

// The parameters this kernel reads (checked against every definition that names it).
constexpr KernelParam kMatteBlurParams[] = {
    {"radius", ParamArray::Float, 0},          {"glow_blur", ParamArray::Float, 5},
    {"hf_noise", ParamArray::Float, 7},        {"rand_seed", ParamArray::Float, 8},
    {"noise_speed", ParamArray::Float, 9},     {"noise_offset", ParamArray::Float, 10},
    {"noise_scale", ParamArray::Float, 11},    {"noise_in_low", ParamArray::Float, 12},
    {"noise_in_high", ParamArray::Float, 13},  {"noise_out_low", ParamArray::Float, 14},
    {"noise_out_high", ParamArray::Float, 15}, {"use_advanced_noise", ParamArray::Bool, 0},
    {"noise_pos", ParamArray::Vec2, 0},
};

namespace matte_blur_slots {
constexpr int kRadius = slotOf(kMatteBlurParams, "radius");  // floatParams
constexpr int kGlowBlur = slotOf(kMatteBlurParams, "glow_blur");
constexpr int kHfNoise = slotOf(kMatteBlurParams, "hf_noise");
constexpr int kRandSeed = slotOf(kMatteBlurParams, "rand_seed");
constexpr int kNoiseSpeed = slotOf(kMatteBlurParams, "noise_speed");
constexpr int kNoiseOffset = slotOf(kMatteBlurParams, "noise_offset");
constexpr int kNoiseScale = slotOf(kMatteBlurParams, "noise_scale");
constexpr int kNoiseInLow = slotOf(kMatteBlurParams, "noise_in_low");
constexpr int kNoiseInHigh = slotOf(kMatteBlurParams, "noise_in_high");
constexpr int kNoiseOutLow = slotOf(kMatteBlurParams, "noise_out_low");
constexpr int kNoiseOutHigh = slotOf(kMatteBlurParams, "noise_out_high");
constexpr int kUseAdvancedNoise = slotOf(kMatteBlurParams, "use_advanced_noise");  // boolParams
constexpr int kNoisePos = slotOf(kMatteBlurParams, "noise_pos");                   // vec2Params
}  // namespace matte_blur_slots

LV_KERNEL_FN float noiseHash(float z) { return fractF(sinf(z) * 43758.5453f); }

// Nine octaves of value noise with slope damping at position (px, py), seed offset s.
LV_KERNEL_FN float matteNoise(float s, float px, float py) {
    float amplitude = 0.5f;
    float sum = 0.0f;
    float dx = 0.0f;
    float dy = 0.0f;
    for (int octave = 0; octave < 9; ++octave) {
        const float X = s + px;
        const float Y = s + py;
        const float ix = floorf(X);
        const float iy = floorf(Y);
        const float fx = X - ix;
        const float fy = Y - iy;
        const float q = iy * 1024.0f + ix;
        const float a = noiseHash(q);
        const float b = noiseHash(q + 1.0f);
        const float c = noiseHash(q + 1024.0f);
        const float d = noiseHash(q + 1025.0f);
        const float ux = fx * fx * (3.0f - 2.0f * fx);
        const float uy = fy * fy * (3.0f - 2.0f * fy);
        const float k = a - b - c + d;
        const float value = a + (b - a) * ux + (c - a) * uy + k * ux * uy;
        const float sx = 30.0f * fx * fx * (fx * (fx - 2.0f) + 1.0f);
        const float sy = 30.0f * fy * fy * (fy * (fy - 2.0f) + 1.0f);
        dx += sx * ((b - a) + k * uy);
        dy += sy * ((c - a) + k * ux);
        sum += amplitude * value / (1.0f + dx * dx + dy * dy);
        const float npx = 0.5f * px + py;
        const float npy = 0.5f * py - px;
        px = npx;
        py = npy;
        amplitude *= -1.25f;
    }
    return sum;
}

// Offset of the noise lattice for the frame: it depends on the parameters and the time only.
LV_KERNEL_FN float noiseSeedOffset(const SystemParameters& sys, const AnimatedParameters& p) {
    namespace s = matte_blur_slots;
    const float T = p.floatParams[s::kNoiseSpeed] * (sys.time * 0.05f) + p.floatParams[s::kNoiseOffset];
    return (fractF(sinf(p.floatParams[s::kRandSeed]) * 43758.5453f) * 2.0f - 1.0f) * 30.0f + T;
}

// Multiplier of the matte for the noise value n: the remap from the input to the output range,
// not below 0.
LV_KERNEL_FN float noiseMultiplier(float n, const AnimatedParameters& p) {
    namespace s = matte_blur_slots;
    const float inLow = p.floatParams[s::kNoiseInLow];
    const float range = p.floatParams[s::kNoiseInHigh] - inLow;
    float t;
    if (range <= 0.0001f) {
        t = 0.5f;
    } else {
        if (!isFiniteF(n)) n = 0.5f;
        t = (n - inLow) / range;
    }
    const float outLow = p.floatParams[s::kNoiseOutLow];
    const float outHigh = p.floatParams[s::kNoiseOutHigh];
    return fmaxf(outLow + (outHigh - outLow) * t, 0.0f);
}

// The finite matte value m at (u, v) modulated by the noise with lattice offset S.
LV_KERNEL_FN float noiseModulate(float m, float u, float v, float aspect, float S, const AnimatedParameters& p) {
    namespace s = matte_blur_slots;
    const float scale = p.floatParams[s::kNoiseScale];
    const float px = u * aspect * 1080.0f * scale / 1000.0f - p.vec2Params[s::kNoisePos][0];
    const float py = v * 1080.0f * scale / 1000.0f - p.vec2Params[s::kNoisePos][1];
    const float n = matteNoise(S, px, py) * 0.5f + 0.2f;
    m *= noiseMultiplier(n, p);
    return isFiniteF(m) ? m : 0.0f;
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
            float result = wsum > 0.001f ? sum / wsum : 0.0f;
            if (!isFiniteF(result)) result = 0.0f;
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
