// Glow render kernel, driven through its pass function on CPU-runtime images and checked
// against the spiral gather and composites computed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "kernel_test_images.h"
#include "kernels/PipelineKernels.h"
#include "kernels/edge_blur.h"
#include "kernels/glow_render.h"
#include "kernels/matte_blur.h"

using kerneltest::Image;
using kerneltest::Rgba;

namespace {

// The slots the kernels declare they read.
namespace slots = lumivane::kernels::glow_render_slots;
constexpr int kRadius = slots::kRadius, kOverall = slots::kOverallDensity, kInnerD = slots::kInnerDensity,
              kOuterD = slots::kOuterDensity, kFalloff = slots::kFalloffExponent, kHfNoise = slots::kHfNoise,
              kSeed = slots::kRandSeed, kFgDim = slots::kForegroundDim, kBgDim = slots::kBackgroundDim,
              kMultiplier = slots::kSampleMultiplier, kDivisor = slots::kSampleDivisor;
constexpr int kMode = slots::kOutputMode, kMinSamples = slots::kMinSamples, kMaxSamples = slots::kMaxSamples;
constexpr int kUnpremultiply = slots::kUnpremultiplyRgb;
constexpr int kInner = slots::kInnerColor, kOuter = slots::kOuterColor;

using Vec3 = std::array<double, 3>;

struct GlowRender : ::testing::Test {
    AnimatedParameters params{};
    PipelineParameters pipeline{"lumivane_v2_3", "1.0"};
    BundledResources resources{};
    DeviceBuffers buffers{};
    float time = 0.0f;

    GlowRender() {
        params.floatParams[kRadius] = 4.0f;
        params.floatParams[kOverall] = 1.0f;
        params.floatParams[kInnerD] = 1.0f;
        params.floatParams[kOuterD] = 1.0f;
        params.floatParams[kFalloff] = 1.0f;
        params.floatParams[kFgDim] = 1.0f;
        params.floatParams[kBgDim] = 1.0f;
        params.floatParams[kMultiplier] = 1.0f;
        params.floatParams[kDivisor] = 30.0f;
        params.intParams[kMinSamples] = 128;
        params.intParams[kMaxSamples] = 500;
        setColors({1, 1, 1}, {1, 1, 1});
        params.floatCount = 20;
        params.intCount = 3;
        params.boolCount = 2;
        params.colorCount = 2;
    }
    void setColors(Vec3 inner, Vec3 outer) {
        for (int c = 0; c < 3; ++c) {
            params.colorParams[kInner][c] = static_cast<float>(inner[c]);
            params.colorParams[kOuter][c] = static_cast<float>(outer[c]);
        }
    }

    // Source slot layout of the effect: Source, Mask_Shape, effectOutput, then the process outputs.
    std::vector<Rgba> run(const Image& out, const Image& source, cudaTextureObject_t matte, const Image& prep,
                          const Image& edge) {
        SystemParameters sys = kerneltest::systemFor(out.width(), out.height());
        sys.time = time;
        sys.currentPipeline = 2;
        sys.totalPipelines = 3;
        const SourceConnections sources = kerneltest::sourcesOf({{"Source", source.texture()},
                                                                 {"Mask_Shape", matte},
                                                                 {"effectOutput", 0},
                                                                 {"pipelineOutput_0", prep.texture()},
                                                                 {"pipelineOutput_1", edge.texture()}});
        EXPECT_EQ(lumivane::kernels::cpu::call_glow_render_kernel_Pass(nullptr, sys, pipeline, sources, params, resources, buffers,
                                               "glow_render.cu", 0, out.surface()),
                  cudaSuccess);
        return out.read();
    }

    int sampleCount(int height) const {
        const double s = params.floatParams[kMultiplier];
        const double lo = s * params.intParams[kMinSamples], hi = s * params.intParams[kMaxSamples];
        const double L = lo + (hi - lo) * std::min(params.floatParams[kRadius] / params.floatParams[kDivisor], 1.0f);
        return std::max(static_cast<int>(height / 1080.0 * L + 0.5), 8);
    }

    // The spiral gather at (u, v): the glow G before the light wrap. q(su, sv) is the prepared matte.
    Vec3 referenceGlow(float u, float v, int width, int height, const std::function<double(double, double)>& q) const {
        auto fract = [](float a) { return a - std::floor(a); };
        const int N = sampleCount(height);
        const float aspect = static_cast<float>(width) / static_cast<float>(height);
        const float radius = params.floatParams[kRadius], hf = params.floatParams[kHfNoise];
        const float seed = params.floatParams[kSeed];
        const float k = std::sqrt(0.5f / N);
        Vec3 G{0, 0, 0};
        float rho = 1.0f;
        for (int i = 0; i <= N; ++i) {
            rho += 1.0f / rho;
            const float theta = i * 2.3999631f;
            float ox = radius * k * rho * std::sin(theta), oy = radius * k * rho * std::cos(theta);
            if (hf > 0.001f) {
                const float a = i * 13.591f + (2.0f * seed + time), b = i * 5.382f + (seed + time) * 0.37f;
                const float u1 = std::max(fract(std::sin(12.9898f * a + 78.233f * b) * 43758.5453f), 0.0001f);
                const float u2 = fract(std::sin(39.346f * a + 11.135f * b) * 22578.5453f);
                const double g = std::sqrt(-2.0 * std::log(u1));
                double jx = 0.5 * g * std::cos(2.0 * M_PI * u2), jy = 0.5 * g * std::sin(2.0 * M_PI * u2);
                const double len = std::hypot(jx, jy);
                if (len > 1.0) jx /= len, jy /= len;
                ox += static_cast<float>(hf * jx);
                oy += static_cast<float>(hf * jy);
            }
            const double su = u + (ox / 100.0) / aspect, sv = v + oy / 100.0;
            if (su <= 0.001 || su >= 0.999 || sv <= 0.001 || sv >= 0.999) continue;
            const double p = std::pow(static_cast<double>(i) / std::max(N - 1, 1), params.floatParams[kFalloff]);
            const double d = params.floatParams[kOverall] *
                             (params.floatParams[kInnerD] + (params.floatParams[kOuterD] - params.floatParams[kInnerD]) * p);
            for (int c = 0; c < 3; ++c) {
                const double col = params.colorParams[kInner][c] + (params.colorParams[kOuter][c] - params.colorParams[kInner][c]) * p;
                G[c] += d * col * q(su, sv) / 100.0;
            }
        }
        for (double& g : G) g = g / N * 300.0;
        return G;
    }
};

double sat(double z) { return std::clamp(z, 0.0, 1.0); }
double clamp10(double z) { return std::clamp(z, 0.0, 10.0); }

// Composite of the output modes from the source S, matte m, edge value E and glow G.
std::array<double, 4> composite(int mode, const Rgba& S, double m, double E, const Vec3& G, double fg, double bg,
                                bool unpremultiply) {
    const double W = 1.0 - E * m;
    const Vec3 s{S.r, S.g, S.b};
    const double maxG = std::max({G[0], G[1], G[2]});
    std::array<double, 4> out{};
    for (int c = 0; c < 3; ++c) {
        switch (mode) {
            case 1: out[c] = clamp10(bg * s[c] + G[c]); break;
            case 2: out[c] = G[c]; break;
            case 3: out[c] = W * G[c]; break;
            case 4: out[c] = clamp10(fg * s[c] * m + W * G[c]); break;
            default: out[c] = clamp10(bg * s[c] * (1 - m) + fg * s[c] * m + W * G[c]); break;
        }
    }
    switch (mode) {
        case 1: out[3] = 1 - (1 - S.a) * (1 - sat(maxG)); break;
        case 2: out[3] = sat(maxG); break;
        case 3: out[3] = sat(W * maxG); break;
        case 4: out[3] = 1 - (1 - sat(m)) * (1 - sat(W * maxG)); break;
        default: out[3] = 1 - (1 - S.a) * (1 - sat(W * maxG)); break;
    }
    if (unpremultiply && mode >= 2 && mode <= 4)
        for (int c = 0; c < 3; ++c) out[c] = out[3] > 0 ? std::min(out[c] / std::max(out[3], 0.01), 10.0) : 0.0;
    return out;
}

void expectPixel(const Rgba& p, const std::array<double, 4>& e, double tolerance, const std::string& what) {
    EXPECT_NEAR(p.r, e[0], tolerance) << what;
    EXPECT_NEAR(p.g, e[1], tolerance) << what;
    EXPECT_NEAR(p.b, e[2], tolerance) << what;
    EXPECT_NEAR(p.a, e[3], tolerance) << what;
}

}  // namespace

TEST_F(GlowRender, NoMatteInReachTakesTheEarlyExit) {
    const int W = 32, H = 18;
    const Rgba S{0.6f, 0.4f, 0.2f, 0.7f};
    const float m = 0.3f;
    Image source(W, H, [&](int, int) { return S; });
    Image matte(W, H, [&](int, int) { return kerneltest::grey(m); });
    Image prep(W, H, [](int, int) { return Rgba{0.9f, 0.0005f, 0, 1}; });  // green below 0.001
    Image edge(W, H, [](int, int) { return kerneltest::grey(0.5f); });
    Image out(W, H);
    params.floatParams[kFgDim] = 0.8f;
    params.floatParams[kBgDim] = 0.5f;
    const double fg = 0.8, bg = 0.5;
    struct Case {
        int mode;
        bool unpremultiply;
        std::array<double, 4> expected;
    };
    const Case cases[] = {
        {0, false, {0.6 * (bg * 0.7 + fg * 0.3), 0.4 * (bg * 0.7 + fg * 0.3), 0.2 * (bg * 0.7 + fg * 0.3), 0.7}},
        {1, false, {0.6 * (bg * 0.7 + fg * 0.3), 0.4 * (bg * 0.7 + fg * 0.3), 0.2 * (bg * 0.7 + fg * 0.3), 0.7}},
        {7, false, {0.6 * (bg * 0.7 + fg * 0.3), 0.4 * (bg * 0.7 + fg * 0.3), 0.2 * (bg * 0.7 + fg * 0.3), 0.7}},
        {2, false, {0, 0, 0, 0}},
        {3, true, {0, 0, 0, 0}},
        {4, false, {fg * 0.6 * m, fg * 0.4 * m, fg * 0.2 * m, m}},
        {4, true, {fg * 0.6, fg * 0.4, fg * 0.2, m}},
    };
    for (const Case& c : cases) {
        params.intParams[kMode] = c.mode;
        params.boolParams[kUnpremultiply] = c.unpremultiply;
        const auto result = run(out, source, matte.texture(), prep, edge);
        for (int y = 0; y < H; y += 4)
            for (int x = 0; x < W; x += 5)
                expectPixel(out.at(result, x, y), c.expected, 1e-5, "mode " + std::to_string(c.mode));
    }
}

TEST_F(GlowRender, EachOutputModeComposesTheGlow) {
    // Radius 0 without jitter: every sample lands on the pixel itself.
    const int W = 32, H = 18;
    const Rgba S{0.2f, 0.3f, 0.4f, 0.5f};
    const double m = 0.6, E = 0.5, q = 0.4;
    Image source(W, H, [&](int, int) { return S; });
    Image matte(W, H, [&](int, int) { return Rgba{static_cast<float>(m), 0, 0, 1}; });
    Image prep(W, H, [&](int, int) { return Rgba{static_cast<float>(q), 1.0f, 0, 1}; });
    Image edge(W, H, [&](int, int) { return kerneltest::grey(static_cast<float>(E)); });
    Image out(W, H);
    params.floatParams[kRadius] = 0.0f;
    params.floatParams[kOverall] = 0.9f;
    params.floatParams[kInnerD] = 1.2f;
    params.floatParams[kOuterD] = 0.4f;
    params.floatParams[kFalloff] = 1.7f;
    params.floatParams[kFgDim] = 0.7f;
    params.floatParams[kBgDim] = 0.4f;
    setColors({1.0, 0.5, 0.25}, {0.2, 0.4, 1.0});

    const Vec3 G = referenceGlow(0.5f, 0.5f, W, H, [&](double, double) { return q; });
    for (int mode : {0, 1, 2, 3, 4, 9})
        for (bool unpremultiply : {false, true}) {
            params.intParams[kMode] = mode;
            params.boolParams[kUnpremultiply] = unpremultiply;
            const auto result = run(out, source, matte.texture(), prep, edge);
            const auto expected = composite(mode, S, m, E, G, 0.7, 0.4, unpremultiply);
            const std::string what = "mode " + std::to_string(mode) + (unpremultiply ? " unpremultiplied" : "");
            expectPixel(out.at(result, 0, 0), expected, 1e-5, what);
            expectPixel(out.at(result, 17, 9), expected, 1e-5, what);
        }
}

TEST_F(GlowRender, DivideByAlphaOfAGlowOnlyResult) {
    // A glow of (0.5, 0.25, 0) in "Glow Only": alpha 0.5 and rgb (1, 0.5, 0) once divided.
    const int W = 16, H = 9;
    const int N = 8;  // the floor at this height
    const double q = 0.5 * N / (3.0 * (N + 1));
    Image source(W, H, [](int, int) { return Rgba{0.3f, 0.3f, 0.3f, 1}; });
    Image matte(W, H);
    Image prep(W, H, [&](int, int) { return Rgba{static_cast<float>(q), 1.0f, 0, 1}; });
    Image edge(W, H);
    Image out(W, H);
    params.floatParams[kRadius] = 0.0f;
    setColors({1.0, 0.5, 0.0}, {1.0, 0.5, 0.0});
    params.intParams[kMode] = 2;
    params.boolParams[kUnpremultiply] = false;
    auto result = run(out, source, matte.texture(), prep, edge);
    expectPixel(out.at(result, 3, 3), {0.5, 0.25, 0.0, 0.5}, 1e-5, "glow only");
    params.boolParams[kUnpremultiply] = true;
    result = run(out, source, matte.texture(), prep, edge);
    expectPixel(out.at(result, 3, 3), {1.0, 0.5, 0.0, 0.5}, 1e-5, "divided by alpha");
}

TEST_F(GlowRender, SpiralGatherWithAndWithoutJitter) {
    // The prepared matte is a ramp along u (bilinear filtering reproduces it between the first
    // and last texel centres), so every sample position shows in the result.
    const int W = 64, H = 36;
    auto ramp = [&](double su, double) { return std::clamp(su, 0.5 / W, 1.0 - 0.5 / W); };
    Image source(W, H, [](int, int) { return Rgba{0, 0, 0, 0}; });
    Image matte(W, H);
    Image prep(W, H, [&](int x, int) { return Rgba{(x + 0.5f) / W, 1.0f, 0, 1}; });
    Image edge(W, H);
    Image out(W, H);
    params.intParams[kMode] = 2;
    params.floatParams[kRadius] = 20.0f;
    params.floatParams[kFalloff] = 0.6f;
    params.floatParams[kInnerD] = 1.0f;
    params.floatParams[kOuterD] = 0.3f;
    params.floatParams[kSeed] = 3.0f;
    setColors({1.0, 0.8, 0.1}, {0.1, 0.2, 1.0});

    std::vector<Rgba> previous;
    for (float hf : {0.0f, 4.0f}) {
        for (float t : {5.0f, 6.0f}) {
            params.floatParams[kHfNoise] = hf;
            time = t;
            const auto result = run(out, source, matte.texture(), prep, edge);
            // Centre, near the left border (samples dropped there) and a corner.
            for (auto [x, y] : {std::pair{32, 18}, std::pair{2, 18}, std::pair{60, 33}}) {
                const Vec3 G = referenceGlow((x + 0.5f) / W, (y + 0.5f) / H, W, H, ramp);
                expectPixel(out.at(result, x, y), {G[0], G[1], G[2], sat(std::max({G[0], G[1], G[2]}))}, 5e-5,
                            "hf " + std::to_string(hf) + " time " + std::to_string(t) + " at " + std::to_string(x) +
                                "," + std::to_string(y));
            }
            if (t == 6.0f) {
                // Without jitter the spiral is the same in every frame; with it, it changes.
                const Rgba a = out.at(previous, 32, 18), b = out.at(result, 32, 18);
                if (hf == 0.0f)
                    EXPECT_EQ(a.r, b.r);
                else
                    EXPECT_NE(a.r, b.r);
            }
            previous = result;
        }
    }
}

TEST_F(GlowRender, SampleCountFollowsRadiusAndFrameHeight) {
    using lumivane::kernels::glowSampleCount;
    struct Case {
        float radius, multiplier;
        int height, expected;
    };
    const Case cases[] = {
        {4.0f, 1.0f, 1080, 178},  // 128 + 372 * 4/30 = 177.6
        {4.0f, 1.0f, 540, 89},    // a proxy render halves the count
        {4.0f, 1.0f, 2160, 355},
        {45.0f, 1.0f, 1080, 500},  // past the reference radius
        {0.0f, 2.0f, 1080, 256},
        {4.0f, 1.0f, 18, 8},  // the floor
    };
    for (const Case& c : cases) {
        params.floatParams[kRadius] = c.radius;
        params.floatParams[kMultiplier] = c.multiplier;
        EXPECT_EQ(glowSampleCount(params, c.height), c.expected) << "radius " << c.radius << " height " << c.height;
        EXPECT_EQ(sampleCount(c.height), c.expected);
    }
}

// The three processes in a row, as the render runs them: five matte passes, two edge passes and
// the glow pass over ping-pong images, each process's result kept for the later ones.
TEST_F(GlowRender, WholePipelineWithUnconnectedAndConnectedMatte) {
    const int W = 64, H = 36;
    params.floatParams[lumivane::kernels::matte_blur_slots::kGlowBlur] = 20.0f;
    params.floatParams[lumivane::kernels::edge_blur_slots::kEdgeBlur] = 30.0f;
    params.floatParams[kRadius] = 10.0f;
    params.floatParams[kBgDim] = 0.5f;
    params.floatParams[kFgDim] = 1.0f;
    params.intParams[kMode] = 0;
    const Rgba S{0.4f, 0.5f, 0.6f, 0.8f};
    Image source(W, H, [&](int, int) { return S; });
    Image black(W, H);
    Image disc(W, H, [](int x, int y) { return kerneltest::grey(std::hypot(x - 16.0, y - 18.0) < 4 ? 1.0f : 0.0f); });
    Image pingA(W, H), pingB(W, H), prep(W, H), edge(W, H), out(W, H);

    auto runPipeline = [&](cudaTextureObject_t matte) {
        SourceConnections sources = kerneltest::sourcesOf({{"Source", source.texture()},
                                                           {"Mask_Shape", matte},
                                                           {"effectOutput", out.texture()},
                                                           {"pipelineOutput_0", prep.texture()},
                                                           {"pipelineOutput_1", edge.texture()},
                                                           {"pipelineOutput_2", out.texture()}});
        auto passes = [&](KernelPassFunction pass, int count, int pipelineIndex, const Image& result) {
            for (int p = 0; p < count; ++p) {
                SystemParameters sys = kerneltest::systemFor(W, H, p);
                sys.totalExecutions = count;
                sys.currentPass = p;
                sys.totalPasses = count;
                sys.currentPipeline = pipelineIndex;
                sys.totalPipelines = 3;
                const Image& target = p + 1 == count ? result : (p % 2 == 0 ? pingA : pingB);
                const cudaTextureObject_t input = p == 0 ? 0 : (p % 2 == 1 ? pingA.texture() : pingB.texture());
                ASSERT_EQ(pass(nullptr, sys, pipeline, sources, params, resources, buffers, "k.cu", input,
                               target.surface()),
                          cudaSuccess);
            }
        };
        passes(&lumivane::kernels::cpu::call_matte_blur_kernel_Pass, 5, 0, prep);
        passes(&lumivane::kernels::cpu::call_edge_blur_kernel_Pass, 2, 1, edge);
        passes(&lumivane::kernels::cpu::call_glow_render_kernel_Pass, 1, 2, out);
        return out.read();
    };

    // Unconnected matte: the source dimmed by background_dim everywhere, with its own alpha.
    const auto dark = runPipeline(black.texture());
    for (const Rgba& p : dark) {
        ASSERT_NEAR(p.r, 0.5 * S.r, 1e-6);
        ASSERT_NEAR(p.g, 0.5 * S.g, 1e-6);
        ASSERT_NEAR(p.b, 0.5 * S.b, 1e-6);
        ASSERT_NEAR(p.a, S.a, 1e-6);
    }

    // A small disc: glow just outside it, none beyond the glow reach.
    const auto lit = runPipeline(disc.texture());
    EXPECT_GT(out.at(lit, 22, 18).r, 0.5f * S.r + 0.01f);
    EXPECT_GT(out.at(lit, 22, 18).a, S.a);
    EXPECT_NEAR(out.at(lit, 60, 18).r, 0.5 * S.r, 1e-6);
    EXPECT_NEAR(out.at(lit, 60, 18).a, S.a, 1e-6);
}
