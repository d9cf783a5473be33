// Matte preparation kernel, driven through its pass function on CPU-runtime images and checked
// against values computed here from the kernel's formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernel_test_images.h"
#include "kernels/PipelineKernels.h"
#include "kernels/matte_blur.h"

using kerneltest::Image;
using kerneltest::Rgba;

namespace {

// The slots the kernel declares it reads.
namespace slots = lumivane::kernels::matte_blur_slots;
constexpr int kRadius = slots::kRadius, kGlowBlur = slots::kGlowBlur, kHfNoise = slots::kHfNoise,
              kRandSeed = slots::kRandSeed, kNoiseSpeed = slots::kNoiseSpeed, kNoiseOffset = slots::kNoiseOffset,
              kNoiseScale = slots::kNoiseScale, kInLow = slots::kNoiseInLow, kInHigh = slots::kNoiseInHigh,
              kOutLow = slots::kNoiseOutLow, kOutHigh = slots::kNoiseOutHigh, kAdvanced = slots::kUseAdvancedNoise,
              kNoisePos = slots::kNoisePos;

struct MatteBlur : ::testing::Test {
    AnimatedParameters params{};
    PipelineParameters pipeline{"lumivane_v2_3", "1.0"};
    BundledResources resources{};
    DeviceBuffers buffers{};

    MatteBlur() {
        params.floatCount = 16;
        params.floatParams[kNoiseScale] = 1.0f;
    }

    // Runs one execution; `input` is the pass input (0 for the first pass), slot 1 the matte.
    std::vector<Rgba> run(int execution, const Image& out, cudaTextureObject_t input, cudaTextureObject_t matte,
                          int channelSelect = 4, float time = 0.0f) {
        SystemParameters sys = kerneltest::systemFor(out.width(), out.height(), execution);
        sys.time = time;
        sys.totalExecutions = 5;
        SourceConnections sources = kerneltest::sourcesOf({{"Source", 0}, {"Mask_Shape", matte}});
        sources.sources[1].channelSelect = channelSelect;
        EXPECT_EQ(lumivane::kernels::cpu::call_matte_blur_kernel_Pass(nullptr, sys, pipeline, sources, params, resources, buffers,
                                              "matte_blur.cu", input, out.surface()),
                  cudaSuccess);
        return out.read();
    }
};

}  // namespace

TEST_F(MatteBlur, FirstExecutionRoutesTheMatteChannelIntoAllFour) {
    const int W = 32, H = 18;
    Image matte(W, H, [&](int x, int y) { return Rgba{x / 32.0f, y / 18.0f, 0.5f, 0.3f}; });
    Image out(W, H);
    struct Case {
        int channelSelect;
        std::function<float(float, float, float)> expected;
    };
    const Case cases[] = {
        {0, [](float r, float, float) { return r; }},
        {1, [](float, float g, float) { return g; }},
        {2, [](float, float, float b) { return b; }},
        {3, [](float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }},
        {4, [](float r, float, float) { return r; }},
        {5, [](float r, float, float) { return r; }},
    };
    for (const Case& c : cases) {
        const auto result = run(0, out, 0, matte.texture(), c.channelSelect);
        for (int y = 0; y < H; y += 5)
            for (int x = 0; x < W; x += 3) {
                const float m = c.expected(x / 32.0f, y / 18.0f, 0.5f);
                const Rgba p = out.at(result, x, y);
                EXPECT_NEAR(p.r, m, 1e-5) << "channelSelect " << c.channelSelect << " at " << x << "," << y;
                EXPECT_NEAR(p.g, m, 1e-5);
                EXPECT_NEAR(p.b, m, 1e-5);
                EXPECT_NEAR(p.a, m, 1e-5);
            }
    }
}

TEST_F(MatteBlur, NonFiniteOrMissingMatteBecomesZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Image matte(8, 8, [&](int x, int y) { return x == 3 && y == 3 ? Rgba{nan, 0, 0, 1} : Rgba{0.5f, 0, 0, 1}; });
    Image out(8, 8);
    const auto result = run(0, out, 0, matte.texture());
    EXPECT_EQ(out.at(result, 3, 3).r, 0.0f);
    EXPECT_EQ(out.at(result, 3, 3).a, 0.0f);
    EXPECT_NEAR(out.at(result, 0, 7).r, 0.5f, 1e-6);

    params.boolParams[kAdvanced] = true;  // noise on: the unconnected matte still gives 0
    const auto none = run(0, out, 0, 0);
    for (const Rgba& p : none) EXPECT_EQ(p.r + p.g + p.b + p.a, 0.0f);
}

TEST_F(MatteBlur, FlatNoiseInputRangeGivesTheMidpointMultiplier) {
    Image matte(16, 9, [](int x, int) { return Rgba{0.1f + 0.05f * x, 0, 0, 1}; });
    Image out(16, 9);
    params.boolParams[kAdvanced] = true;
    params.floatParams[kInLow] = 0.3f;
    params.floatParams[kInHigh] = 0.3f;
    struct Case {
        float outLow, outHigh, multiplier;
    };
    for (const Case& c : {Case{0.2f, 1.0f, 0.6f}, Case{0.0f, 3.0f, 1.5f}, Case{-2.0f, 1.0f, 0.0f}}) {
        params.floatParams[kOutLow] = c.outLow;
        params.floatParams[kOutHigh] = c.outHigh;
        const auto result = run(0, out, 0, matte.texture());
        for (int x = 0; x < 16; ++x) {
            const float m = (0.1f + 0.05f * x) * c.multiplier;
            EXPECT_NEAR(out.at(result, x, 4).r, m, 1e-5) << "out " << c.outLow << ".." << c.outHigh;
            EXPECT_NEAR(out.at(result, x, 4).a, m, 1e-5);
        }
    }
}

namespace {
// Nine octaves of value noise as the matte preparation describes it, in single precision.
float referenceNoiseMultiplier(float u, float v, int W, int H, float time, const AnimatedParameters& p) {
    auto fract = [](float a) { return a - std::floor(a); };
    auto hash = [&](float z) { return fract(std::sin(z) * 43758.5453f); };
    const float T = p.floatParams[kNoiseSpeed] * (time * 0.05f) + p.floatParams[kNoiseOffset];
    const float S = (fract(std::sin(p.floatParams[kRandSeed]) * 43758.5453f) * 2.0f - 1.0f) * 30.0f + T;
    const float scale = p.floatParams[kNoiseScale];
    float px = u * (static_cast<float>(W) / static_cast<float>(H)) * 1080.0f * scale / 1000.0f - p.vec2Params[kNoisePos][0];
    float py = v * 1080.0f * scale / 1000.0f - p.vec2Params[kNoisePos][1];
    float A = 0.5f, N = 0.0f, Dx = 0.0f, Dy = 0.0f;
    for (int octave = 0; octave < 9; ++octave) {
        const float X = S + px, Y = S + py;
        const float ix = std::floor(X), iy = std::floor(Y);
        const float fx = X - ix, fy = Y - iy;
        const float q = iy * 1024.0f + ix;
        const float a = hash(q), b = hash(q + 1.0f), c = hash(q + 1024.0f), d = hash(q + 1025.0f);
        const float ux = fx * fx * (3.0f - 2.0f * fx), uy = fy * fy * (3.0f - 2.0f * fy);
        const float V = a + (b - a) * ux + (c - a) * uy + (a - b - c + d) * ux * uy;
        Dx += 30.0f * fx * fx * (fx * (fx - 2.0f) + 1.0f) * ((b - a) + (a - b - c + d) * uy);
        Dy += 30.0f * fy * fy * (fy * (fy - 2.0f) + 1.0f) * ((c - a) + (a - b - c + d) * ux);
        N += A * V / (1.0f + Dx * Dx + Dy * Dy);
        const float nx = 0.5f * px + py, ny = 0.5f * py - px;
        px = nx;
        py = ny;
        A *= -1.25f;
    }
    const float n = N * 0.5f + 0.2f;
    const float r = p.floatParams[kInHigh] - p.floatParams[kInLow];
    const float t = r <= 0.0001f ? 0.5f : ((std::isfinite(n) ? n : 0.5f) - p.floatParams[kInLow]) / r;
    return std::max(p.floatParams[kOutLow] + (p.floatParams[kOutHigh] - p.floatParams[kOutLow]) * t, 0.0f);
}
}  // namespace

TEST_F(MatteBlur, AdvancedNoiseModulatesTheMatte) {
    const int W = 64, H = 36;
    Image matte(W, H, [](int, int) { return Rgba{0.8f, 0, 0, 1}; });
    Image out(W, H);
    params.boolParams[kAdvanced] = true;
    params.floatParams[kRandSeed] = 7.0f;
    params.floatParams[kNoiseSpeed] = 2.0f;
    params.floatParams[kNoiseOffset] = 0.25f;
    params.floatParams[kNoiseScale] = 40.0f;
    params.floatParams[kInLow] = 0.1f;  // narrow input range: values outside it extrapolate
    params.floatParams[kInHigh] = 0.4f;
    params.floatParams[kOutLow] = 0.0f;
    params.floatParams[kOutHigh] = 2.0f;
    params.vec2Params[kNoisePos][0] = 3.5f;
    params.vec2Params[kNoisePos][1] = -1.25f;
    const float time = 12.0f;

    const auto result = run(0, out, 0, matte.texture(), 4, time);
    int zeros = 0, above = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float u = (x + 0.5f) / W, v = (y + 0.5f) / H;
            const float expected = 0.8f * referenceNoiseMultiplier(u, v, W, H, time, params);
            EXPECT_NEAR(out.at(result, x, y).r, expected, 1e-4) << "at " << x << "," << y;
            zeros += expected == 0.0f;
            above += expected > 0.8f;
        }
    // The field really varies: some pixels are cut to 0, some are boosted above the matte.
    EXPECT_GT(zeros, 0);
    EXPECT_GT(above, 0);
}

namespace {
// Separable blur of one line with the kernel's tap rule: taps stop once a weight is below 0.0001.
double referenceBlur(const std::function<double(int)>& line, int count, int at, double R) {
    const int n = std::min(static_cast<int>(std::ceil(R)), 100);
    const double sigma = std::max(R / 3.0, 0.001);
    double sum = line(at), wsum = 1.0;
    for (int i = 1; i <= n; ++i) {
        const double w = kerneltest::gauss(i, sigma);
        if (w < 0.0001) break;
        sum += w * (line(std::max(at - i, 0)) + line(std::min(at + i, count - 1)));
        wsum += 2.0 * w;
    }
    return sum / wsum;
}
}  // namespace

TEST_F(MatteBlur, GaussianBlurOfAStepEdgeInBothDirections) {
    const int W = 64, H = 36;
    const double R = 3.3;  // pixels at this height
    params.floatParams[kGlowBlur] = static_cast<float>(R * 1080.0 / H);
    Image stepX(W, H, [](int x, int) { return Rgba{x < 32 ? 0.0f : 1.0f, 0.7f, 0.7f, 0.2f}; });
    Image stepY(W, H, [](int, int y) { return Rgba{y < 12 ? 0.25f : 1.0f, 0.7f, 0.7f, 0.2f}; });
    Image out(W, H);

    const auto h = run(1, out, stepX.texture(), 0);
    for (int x = 0; x < W; ++x) {
        const double expected = referenceBlur([](int i) { return i < 32 ? 0.0 : 1.0; }, W, x, R);
        for (int y : {0, 17, 35}) {
            const Rgba p = out.at(h, x, y);
            EXPECT_NEAR(p.r, expected, 1e-3) << "x=" << x;
            EXPECT_EQ(p.g, 0.0f);
            EXPECT_EQ(p.b, 0.0f);
            EXPECT_EQ(p.a, 1.0f);
        }
    }
    const auto v = run(2, out, stepY.texture(), 0);
    for (int y = 0; y < H; ++y) {
        const double expected = referenceBlur([](int i) { return i < 12 ? 0.25 : 1.0; }, H, y, R);
        EXPECT_NEAR(out.at(v, 5, y).r, expected, 1e-3) << "y=" << y;
    }
}

TEST_F(MatteBlur, SmallRadiusCopiesRedAndLargeRadiusStopsAtHundredTaps) {
    // R < 0.5: red copied, green and blue 0, alpha 1.
    Image input(16, 9, [](int x, int y) { return Rgba{0.1f * x, 0.9f, 0.9f, 0.5f + 0.01f * y}; });
    Image small(16, 9);
    params.floatParams[kGlowBlur] = 0.4f * 1080.0f / 9.0f;
    const auto copied = run(1, small, input.texture(), 0);
    for (int x = 0; x < 16; ++x) {
        const Rgba p = small.at(copied, x, 4);
        EXPECT_NEAR(p.r, 0.1f * x, 1e-6);
        EXPECT_EQ(p.g, 0.0f);
        EXPECT_EQ(p.b, 0.0f);
        EXPECT_EQ(p.a, 1.0f);
    }

    // R = 150 pixels: an impulse 100 pixels away still counts, one 101 pixels away does not.
    const int W = 256, H = 4;
    params.floatParams[kGlowBlur] = 150.0f * 1080.0f / H;
    Image impulse(W, H, [](int x, int) { return Rgba{x == 200 ? 1.0f : 0.0f, 0, 0, 1}; });
    Image out(W, H);
    const auto result = run(1, out, impulse.texture(), 0);
    double wsum = 1.0;
    for (int i = 1; i <= 100; ++i) wsum += 2.0 * kerneltest::gauss(i, 50.0);
    EXPECT_NEAR(out.at(result, 100, 1).r, kerneltest::gauss(100, 50.0) / wsum, 1e-6);
    EXPECT_EQ(out.at(result, 99, 1).r, 0.0f);
}

TEST_F(MatteBlur, MaximumCoversTheGlowReach) {
    const int W = 64, H = 36;
    auto red = [](int x, int y) { return (x == 40 && y == 20) ? 1.0f : (x == 10 && y == 5) ? 0.5f : 0.0f; };
    Image input(W, H, [&](int x, int y) { return Rgba{red(x, y), 0.3f, 0.3f, 0.3f}; });
    Image horizontal(W, H);
    Image out(W, H);
    struct Case {
        float radius, hfNoise;
        int Kx, Ky;
    };
    for (const Case& c : {Case{5.0f, 1.25f, 4, 3}, Case{0.0f, 0.0f, 1, 1}, Case{2.0f, 0.5f, 2, 1}}) {
        params.floatParams[kRadius] = c.radius;
        params.floatParams[kHfNoise] = c.hfNoise;
        const auto h = run(3, horizontal, input.texture(), 0);
        const auto v = run(4, out, horizontal.texture(), 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                float rowMax = 0.0f, boxMax = 0.0f;
                for (int dx = -c.Kx; dx <= c.Kx; ++dx) {
                    const int sx = std::clamp(x + dx, 0, W - 1);
                    rowMax = std::max(rowMax, red(sx, y));
                    for (int dy = -c.Ky; dy <= c.Ky; ++dy) boxMax = std::max(boxMax, red(sx, std::clamp(y + dy, 0, H - 1)));
                }
                ASSERT_EQ(horizontal.at(h, x, y).g, rowMax) << "K " << c.Kx << " at " << x << "," << y;
                ASSERT_EQ(out.at(v, x, y).g, boxMax) << "K " << c.Kx << "x" << c.Ky << " at " << x << "," << y;
                ASSERT_EQ(out.at(v, x, y).r, red(x, y));
                ASSERT_EQ(out.at(v, x, y).b, 0.0f);
                ASSERT_EQ(out.at(v, x, y).a, 1.0f);
            }
    }
}

TEST_F(MatteBlur, OtherExecutionsCopyThePassInput) {
    Image input(8, 8, [](int x, int y) { return Rgba{0.1f * x, 0.1f * y, 0.25f, 0.75f}; });
    Image out(8, 8);
    const auto result = run(5, out, input.texture(), 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const Rgba p = out.at(result, x, y);
            EXPECT_NEAR(p.r, 0.1f * x, 1e-6);
            EXPECT_NEAR(p.g, 0.1f * y, 1e-6);
            EXPECT_EQ(p.b, 0.25f);
            EXPECT_EQ(p.a, 0.75f);
        }
}
