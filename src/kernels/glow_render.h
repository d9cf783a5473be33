#pragma once
// Glow render, the last process of the glow pipeline (one execution). Gathers the prepared
// matte (source slot 3: red = blurred matte, green = its maximum over the glow reach) along a
// golden-angle spiral around every pixel, colours the samples from the inner to the outer
// colour, applies the light wrap from the edge blur (slot 4) and composites with the source
// (slot 0) in one of five output modes.
#include "kernels/GaussianLut.h"
#include "kernels/KernelContract.h"

#if defined(__CUDACC__)
static __device__ const float GOLDEN_ANGLE = 2.39996323f;
static __device__ const float PI = 3.14159265358979f;
static __device__ const float INFINITESIMAL = 1e-8f;
#endif

namespace lumivane::kernels {

// The parameters this kernel reads (checked against every definition that names it).
constexpr KernelParam kGlowRenderParams[] = {
    {"radius", ParamArray::Float, 0},             {"overall_density", ParamArray::Float, 1},
    {"inner_density", ParamArray::Float, 2},      {"outer_density", ParamArray::Float, 3},
    {"falloff_exponent", ParamArray::Float, 4},   {"hf_noise", ParamArray::Float, 7},
    {"rand_seed", ParamArray::Float, 8},          {"foreground_dim", ParamArray::Float, 16},
    {"background_dim", ParamArray::Float, 17},    {"sample_multiplier", ParamArray::Float, 18},
    {"sample_divisor", ParamArray::Float, 19},    {"output_mode", ParamArray::Int, 0},
    {"min_samples", ParamArray::Int, 1},          {"max_samples", ParamArray::Int, 2},
    {"unpremultiply_rgb", ParamArray::Bool, 1},   {"inner_color", ParamArray::Color, 0},
    {"outer_color", ParamArray::Color, 1},
};

namespace glow_render_slots {
constexpr int kRadius = slotOf(kGlowRenderParams, "radius");  // floatParams
constexpr int kOverallDensity = slotOf(kGlowRenderParams, "overall_density");
constexpr int kInnerDensity = slotOf(kGlowRenderParams, "inner_density");
constexpr int kOuterDensity = slotOf(kGlowRenderParams, "outer_density");
constexpr int kFalloffExponent = slotOf(kGlowRenderParams, "falloff_exponent");
constexpr int kHfNoise = slotOf(kGlowRenderParams, "hf_noise");
constexpr int kRandSeed = slotOf(kGlowRenderParams, "rand_seed");
constexpr int kForegroundDim = slotOf(kGlowRenderParams, "foreground_dim");
constexpr int kBackgroundDim = slotOf(kGlowRenderParams, "background_dim");
constexpr int kSampleMultiplier = slotOf(kGlowRenderParams, "sample_multiplier");
constexpr int kSampleDivisor = slotOf(kGlowRenderParams, "sample_divisor");
constexpr int kOutputMode = slotOf(kGlowRenderParams, "output_mode");  // intParams
constexpr int kMinSamples = slotOf(kGlowRenderParams, "min_samples");
constexpr int kMaxSamples = slotOf(kGlowRenderParams, "max_samples");
constexpr int kUnpremultiplyRgb = slotOf(kGlowRenderParams, "unpremultiply_rgb");  // boolParams
constexpr int kInnerColor = slotOf(kGlowRenderParams, "inner_color");              // colorParams
constexpr int kOuterColor = slotOf(kGlowRenderParams, "outer_color");
}  // namespace glow_render_slots

// The choices of "output_mode" (intParams slot kOutputMode).
enum GlowOutputMode : int {
    kFullFrameComp = 0,         // "Full Frame Comp / Solid Alpha"
    kNoForegroundPunchout = 1,  // "No FG Punchout / Solid Alpha"
    kGlowOnly = 2,              // "Glow Only / Alpha"
    kGlowWithPunchout = 3,      // "Glow with Punchout / Alpha"
    kGlowWithSubject = 4,       // "Glow with Subject / Alpha"
};

constexpr float kTwoPi = 6.28318530717958647692f;
#if defined(__CUDACC__)
#define LV_GOLDEN_ANGLE GOLDEN_ANGLE
#define LV_INFINITESIMAL INFINITESIMAL
#else
constexpr float kGoldenAngle = 2.39996323f;
constexpr float kInfinitesimal = 1e-8f;
#define LV_GOLDEN_ANGLE ::lumivane::kernels::kGoldenAngle
#define LV_INFINITESIMAL ::lumivane::kernels::kInfinitesimal
#endif

LV_KERNEL_FN float clamp10(float z) { return clampF(z, 0.0f, 10.0f); }

// Number of spiral samples (the gather visits N + 1 of them).
LV_KERNEL_FN int glowSampleCount(const AnimatedParameters& p, int height) {
    namespace s = glow_render_slots;
    const float m = p.floatParams[s::kSampleMultiplier];
    const float lo = m * static_cast<float>(p.intParams[s::kMinSamples]);
    const float hi = m * static_cast<float>(p.intParams[s::kMaxSamples]);
    const float L = lo + (hi - lo) * fminf(p.floatParams[s::kRadius] / p.floatParams[s::kSampleDivisor], 1.0f);
    const float scaled = (static_cast<float>(height) / 1080.0f) * L + 0.5f;
    // The upper bound only keeps the conversion defined for absurd parameter values.
    if (!(scaled < 1.0e7f)) return scaled >= 1.0e7f ? 10000000 : 8;
    const int n = static_cast<int>(scaled);
    return n > 8 ? n : 8;
}

// What the spiral gather needs of the parameters, once per frame.
struct GlowSpiral {
    int samples;  // N: the gather visits samples 0 to N
    float radius;
    float hfNoise;
    float seed;
    float time;
    float falloff;
    float overall;
    float innerDensity;
    float deltaDensity;
    float inner[3];
    float delta[3];  // outer - inner colour
    float k;         // sqrt(0.5 / N)
    float tDen;      // max(N - 1, 1)
    float aspect;
    bool jitter;
};

LV_KERNEL_FN GlowSpiral glowSpiral(const SystemParameters& sys, const AnimatedParameters& p) {
    namespace s = glow_render_slots;
    GlowSpiral g;
    g.samples = glowSampleCount(p, sys.height);
    g.radius = p.floatParams[s::kRadius];
    g.hfNoise = p.floatParams[s::kHfNoise];
    g.seed = p.floatParams[s::kRandSeed];
    g.time = sys.time;
    g.falloff = p.floatParams[s::kFalloffExponent];
    g.overall = p.floatParams[s::kOverallDensity];
    g.innerDensity = p.floatParams[s::kInnerDensity];
    g.deltaDensity = p.floatParams[s::kOuterDensity] - g.innerDensity;
    for (int c = 0; c < 3; ++c) {
        g.inner[c] = p.colorParams[s::kInnerColor][c];
        g.delta[c] = p.colorParams[s::kOuterColor][c] - g.inner[c];
    }
    g.k = sqrtf(0.5f / static_cast<float>(g.samples));
    g.tDen = static_cast<float>(g.samples - 1 > 1 ? g.samples - 1 : 1);
    g.aspect = static_cast<float>(sys.width) / static_cast<float>(sys.height);
    g.jitter = g.hfNoise > 0.001f;
    return g;
}

// One sample of the spiral: its offset in texture coordinates and its colour times density.
// Nothing here depends on the pixel.
struct GlowSample {
    float du;
    float dv;
    float colour[3];
};

// Sample i; `rho` carries the running spiral radius from sample i - 1 (1 before sample 0).
LV_KERNEL_FN GlowSample glowSample(const GlowSpiral& g, int i, float& rho) {
    const float fi = static_cast<float>(i);
    rho = rho + 1.0f / fmaxf(rho, LV_INFINITESIMAL);
    const float theta = fi * LV_GOLDEN_ANGLE;
    float ox = g.radius * g.k * rho * sinf(theta);
    float oy = g.radius * g.k * rho * cosf(theta);
    if (g.jitter) {
        const float a = fi * 13.591f + (2.0f * g.seed + g.time);
        const float bb = fi * 5.382f + (g.seed + g.time) * 0.37f;
        const float u1 = fmaxf(fractF(sinf(12.9898f * a + 78.233f * bb) * 43758.5453f), 0.0001f);
        const float u2 = fractF(sinf(39.346f * a + 11.135f * bb) * 22578.5453f);
        const float gm = sqrtf(-2.0f * logf(u1));
        float jx = 0.5f * gm * cosf(kTwoPi * u2);
        float jy = 0.5f * gm * sinf(kTwoPi * u2);
        const float len = sqrtf(jx * jx + jy * jy);
        if (len > 1.0f) {
            jx /= len;
            jy /= len;
        }
        ox += g.hfNoise * jx;
        oy += g.hfNoise * jy;
    }
    const float t = fi / g.tDen;
    const float pw = powf(t, g.falloff);
    const float d = g.overall * (g.innerDensity + g.deltaDensity * pw);
    GlowSample s;
    s.du = (ox / 100.0f) / g.aspect;
    s.dv = oy / 100.0f;
    for (int c = 0; c < 3; ++c) s.colour[c] = d * (g.inner[c] + g.delta[c] * pw);
    return s;
}

LV_KERNEL_FN float4 glow_render_pixel(int x, int y, const SystemParameters& sys, const PipelineParameters&,
                                      cudaTextureObject_t, const SourceConnections& sources,
                                      const AnimatedParameters& p, const BundledResources&, const DeviceBuffers&) {
    namespace s = glow_render_slots;
    const float width = static_cast<float>(sys.width);
    const float height = static_cast<float>(sys.height);
    const float u = (static_cast<float>(x) + 0.5f) / width;
    const float v = (static_cast<float>(y) + 0.5f) / height;

    const float4 S = sampleTexture(sources.sources[0].textureObject, u, v);
    const float m = sampleMatte(sources, 1, u, v);
    const uint64_t prepTex = sources.sources[3].textureObject;
    const float4 P = sampleTexture(prepTex, u, v);
    const float E = sampleTexture(sources.sources[4].textureObject, u, v).x;

    const int mode = p.intParams[s::kOutputMode];
    const float fgDim = p.floatParams[s::kForegroundDim];
    const float bgDim = p.floatParams[s::kBackgroundDim];

    float r, g, b, alpha;
    if (P.y < 0.001f) {
        // No matte within the glow reach: no glow.
        if (mode == kGlowOnly || mode == kGlowWithPunchout) {
            r = g = b = 0.0f;
            alpha = 0.0f;
        } else if (mode == kGlowWithSubject) {
            r = clamp10(fgDim * S.x * m);
            g = clamp10(fgDim * S.y * m);
            b = clamp10(fgDim * S.z * m);
            alpha = saturateF(m);
        } else {
            r = clamp10(bgDim * S.x * (1.0f - m) + fgDim * S.x * m);
            g = clamp10(bgDim * S.y * (1.0f - m) + fgDim * S.y * m);
            b = clamp10(bgDim * S.z * (1.0f - m) + fgDim * S.z * m);
            alpha = S.w;
        }
    } else {
        const GlowSpiral spiral = glowSpiral(sys, p);
        const int N = spiral.samples;
        float rho = 1.0f;
        float gr = 0.0f, gg = 0.0f, gb = 0.0f;
        for (int i = 0; i <= N; ++i) {
            const GlowSample sample = glowSample(spiral, i, rho);
            const float su = u + sample.du;
            const float sv = v + sample.dv;
            if (!(su > 0.001f && su < 0.999f && sv > 0.001f && sv < 0.999f)) continue;
            const float q = sampleTexture(prepTex, su, sv).x;
            if (!isFiniteF(q)) continue;
            gr += sample.colour[0] * q / 100.0f;
            gg += sample.colour[1] * q / 100.0f;
            gb += sample.colour[2] * q / 100.0f;
        }
        const float fn = static_cast<float>(N);
        gr = gr / fn * 300.0f;
        gg = gg / fn * 300.0f;
        gb = gb / fn * 300.0f;

        const float W = 1.0f - E * m;
        const float wr = W * gr, wg = W * gg, wb = W * gb;
        switch (mode) {
            case kNoForegroundPunchout:
                r = clamp10(bgDim * S.x + gr);
                g = clamp10(bgDim * S.y + gg);
                b = clamp10(bgDim * S.z + gb);
                alpha = 1.0f - (1.0f - S.w) * (1.0f - saturateF(fmaxf(gr, fmaxf(gg, gb))));
                break;
            case kGlowOnly:
                r = gr;
                g = gg;
                b = gb;
                alpha = saturateF(fmaxf(gr, fmaxf(gg, gb)));
                break;
            case kGlowWithPunchout:
                r = wr;
                g = wg;
                b = wb;
                alpha = saturateF(fmaxf(wr, fmaxf(wg, wb)));
                break;
            case kGlowWithSubject:
                r = clamp10(fgDim * S.x * m + wr);
                g = clamp10(fgDim * S.y * m + wg);
                b = clamp10(fgDim * S.z * m + wb);
                alpha = 1.0f - (1.0f - saturateF(m)) * (1.0f - saturateF(fmaxf(wr, fmaxf(wg, wb))));
                break;
            default:
                r = clamp10(bgDim * S.x * (1.0f - m) + fgDim * S.x * m + wr);
                g = clamp10(bgDim * S.y * (1.0f - m) + fgDim * S.y * m + wg);
                b = clamp10(bgDim * S.z * (1.0f - m) + fgDim * S.z * m + wb);
                alpha = 1.0f - (1.0f - S.w) * (1.0f - saturateF(fmaxf(wr, fmaxf(wg, wb))));
                break;
        }
    }

    // Divide RGB by alpha for the "/ Alpha" modes.
    if (p.boolParams[s::kUnpremultiplyRgb] &&
        (mode == kGlowOnly || mode == kGlowWithPunchout || mode == kGlowWithSubject)) {
        if (alpha > 0.0f) {
            const float inv = fmaxf(alpha, 0.01f);
            r = fminf(r / inv, 10.0f);
            g = fminf(g / inv, 10.0f);
            b = fminf(b / inv, 10.0f);
        } else {
            r = g = b = 0.0f;
        }
    }
    return make_float4(r, g, b, alpha);
}

}  // namespace lumivane::kernels
