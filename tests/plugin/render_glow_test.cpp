// The glow rendered end to end: the product bundle loaded by the test host, images in host
// memory, one render action per frame. Every expected picture is computed here from the
// effect's formulas (glow_reference.h); small frames keep that cheap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <memory>
#include <thread>
#include <vector>
#include <string>

#include "ofxhost/Host.h"
#include "ofxhost/Bundle.h"
#include "ofxhost/Instance.h"
#include "ofxhost/Plugin.h"
#include "TestSupport.h"
#include "glow_reference.h"

namespace {

using glowref::Rgba;

constexpr int W = 32;
constexpr int H = 18;

// The source: a colour ramp with alpha 0.5 on the left half and 1 on the right.
glowref::Image makeSource(int w = W, int h = H) {
    glowref::Image s(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s.at(x, y) = {0.2 + 0.6 * x / w, 0.3 + 0.4 * y / h, 0.5, x < w / 2 ? 0.5 : 1.0};
    return s;
}

// A matte that is 1 left of column `edge` and 0 from it on, in every channel.
glowref::Image stepMatte(int edge, int w = W, int h = H) {
    glowref::Image m(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double v = x < edge ? 1.0 : 0.0;
            m.at(x, y) = {v, v, v, v};
        }
    return m;
}

// A soft disc, in every channel.
glowref::Image discMatte(double cx, double cy, double r, int w = W, int h = H) {
    glowref::Image m(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            const double v = std::clamp(r - d + 0.5, 0.0, 1.0);
            m.at(x, y) = {v, v, v, v};
        }
    return m;
}

std::shared_ptr<ofxhost::Image> toHost(const glowref::Image& img, size_t rowBytes = 0) {
    auto out = ofxhost::Image::create(img.w, img.h, rowBytes);
    out->fillBytes(0xAB);
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            const Rgba& p = img.at(x, y);
            out->setPixel(x, y, float(p[0]), float(p[1]), float(p[2]), float(p[3]));
        }
    return out;
}

glowref::Image fromHost(const ofxhost::Image& img) {
    glowref::Image out(img.width(), img.height());
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const float* p = img.pixel(img.bounds().x1 + x, img.bounds().y1 + y);
            out.at(x, y) = {p[0], p[1], p[2], p[3]};
        }
    return out;
}

// Parameters for pictures that are easy to follow: no noise, one colour and density.
glowref::Params plainParams() {
    glowref::Params p;
    p.advancedNoise = false;
    p.inner = {1.0, 0.5, 0.25};
    p.outer = {1.0, 0.5, 0.25};
    p.innerDensity = 0.1;
    p.outerDensity = 0.1;
    return p;
}

class GlowRender : public ::testing::Test {
protected:
    void SetUp() override { start(ofxhost::HostConfig(), kOfxImageEffectContextFilter); }

    void start(ofxhost::HostConfig config, const std::string& context, const std::string& bundlePath = LUMIVANE_BUNDLE) {
        instance.reset();
        plugin.reset();
        host = std::make_unique<ofxhost::Host>(config);
        bundle = std::make_unique<ofxhost::Bundle>(bundlePath);
        plugin = std::make_unique<ofxhost::Plugin>(*host, *bundle);
        instance = plugin->createInstance(context);
    }

    void apply(const glowref::Params& p) { apply(*instance, p); }
    static void apply(ofxhost::Instance& i, const glowref::Params& p) {
        i.setValue("radius", p.radius);
        i.setValue("overall_density", p.overall);
        i.setValue("inner_color", std::vector<double>(p.inner.begin(), p.inner.end()));
        i.setValue("inner_density", p.innerDensity);
        i.setValue("outer_color", std::vector<double>(p.outer.begin(), p.outer.end()));
        i.setValue("outer_density", p.outerDensity);
        i.setValue("falloff_exponent", p.falloff);
        i.setValue("glow_blur", p.glowBlur);
        i.setValue("edge_blur", p.edgeBlur);
        i.setValue("hf_noise", p.hfNoise);
        i.setValue("use_advanced_noise", p.advancedNoise ? 1.0 : 0.0);
        i.setValue("noise_in_low", p.noiseInLow);
        i.setValue("noise_in_high", p.noiseInHigh);
        i.setValue("noise_out_low", p.noiseOutLow);
        i.setValue("noise_out_high", p.noiseOutHigh);
        i.setValue("foreground_dim", p.fgDim);
        i.setValue("background_dim", p.bgDim);
        i.setValue("output_mode", p.outputMode);
        i.setValue("unpremultiply_rgb", p.unpremultiply ? 1.0 : 0.0);
        i.setValue("min_samples", p.minSamples);
        i.setValue("max_samples", p.maxSamples);
        i.setValue("sample_multiplier", p.sampleMultiplier);
        i.setValue("sample_divisor", p.sampleDivisor);
    }

    glowref::Image render(double time = 0.0, size_t outputRowBytes = 0) {
        ofxhost::RenderArgs args;
        args.time = time;
        args.outputRowBytes = outputRowBytes;
        ofxhost::RenderResult r = instance->render(args);
        EXPECT_EQ(r.status, kOfxStatOK);
        if (r.status != kOfxStatOK || !r.output) return glowref::Image();
        return fromHost(*r.output);
    }

    std::unique_ptr<ofxhost::Host> host;
    std::unique_ptr<ofxhost::Bundle> bundle;
    std::unique_ptr<ofxhost::Plugin> plugin;
    std::unique_ptr<ofxhost::Instance> instance;
};

// Compares every channel of every pixel within abs + rel × |expected|; names the first pixels
// that differ.
void expectImage(const glowref::Image& actual, const glowref::Image& expected, double abs, double rel,
                 const std::string& what = "") {
    ASSERT_EQ(actual.w, expected.w) << what;
    ASSERT_EQ(actual.h, expected.h) << what;
    int reported = 0;
    for (int y = 0; y < expected.h; ++y)
        for (int x = 0; x < expected.w; ++x)
            for (int c = 0; c < 4; ++c) {
                const double e = expected.at(x, y)[c], a = actual.at(x, y)[c];
                if (std::fabs(a - e) <= abs + rel * std::fabs(e)) continue;
                if (reported++ < 6)
                    ADD_FAILURE() << what << " pixel (" << x << "," << y << ") channel " << c << ": got " << a
                                  << ", expected " << e;
            }
    EXPECT_EQ(reported, 0) << what << ": " << reported << " channel values differ";
}

// ---------------------------------------------------------------- the passes and their wiring

// glow_render reads the matte preparation result (first process, pipelineOutput_0): with a
// radius of 0 every sample lands on the pixel, so "Glow Only" shows 3 (N+1)/N d col times the
// blurred matte there, and the maximum of one pixel to each side decides the early exit.
TEST_F(GlowRender, StepEdgeBlurOfTheFirstProcessReachesTheGlow) {
    glowref::Params p = plainParams();
    p.radius = 0.0;
    p.glowBlur = 120.0;  // R = 2 pixels at 18 lines
    p.edgeBlur = 0.0;
    p.outputMode = 2;
    const glowref::Image source = makeSource(), matte = stepMatte(16);
    instance->connect("Source", toHost(source));
    instance->connect("Mask_Shape", toHost(matte));
    apply(p);
    const glowref::Image expected = glowref::render(source, matte, p);
    // Sanity of the picture itself: a ramp across the edge, nothing far right of it.
    ASSERT_GT(expected.at(15, 5)[0], 0.05);
    ASSERT_LT(expected.at(15, 5)[0], expected.at(13, 5)[0]);
    ASSERT_EQ(expected.at(25, 5)[3], 0.0);
    expectImage(render(), expected, 2e-5, 2e-4, "step edge");
}

// The light wrap reads the edge blur result (second process, pipelineOutput_1): "Glow with
// Punchout" multiplies the glow by 1 - E m.
TEST_F(GlowRender, EdgeBlurOfTheSecondProcessShapesTheLightWrap) {
    glowref::Params p = plainParams();
    p.radius = 0.0;
    p.glowBlur = 60.0;   // R = 1
    p.edgeBlur = 240.0;  // R = 4
    p.outputMode = 3;
    const glowref::Image source = makeSource(), matte = discMatte(16, 9, 5.5);
    instance->connect("Source", toHost(source));
    instance->connect("Mask_Shape", toHost(matte));
    apply(p);
    expectImage(render(), glowref::render(source, matte, p), 2e-5, 2e-4, "light wrap");
}

// The matte's maximum over the glow reach ((radius + noise) percent of the width and of the
// height) decides which pixels gather at all; the spiral spreads the glow inside that box.
TEST_F(GlowRender, GlowSpreadsAlongTheSpiralWithinTheMaximumReach) {
    glowref::Params p = plainParams();
    p.radius = 10.0;  // reach ceil(3.2) = 4 columns and ceil(1.8) = 2 rows
    p.glowBlur = 0.0;
    p.edgeBlur = 0.0;
    p.outputMode = 2;
    p.inner = {1.0, 0.2, 0.0};
    p.outer = {0.0, 0.4, 1.0};
    p.innerDensity = 0.5;
    p.outerDensity = 2.0;
    glowref::Image matte(W, H);
    for (int y = 8; y < 10; ++y)
        for (int x = 15; x < 17; ++x) matte.at(x, y) = {1, 1, 1, 1};
    const glowref::Image source = makeSource();
    instance->connect("Source", toHost(source));
    instance->connect("Mask_Shape", toHost(matte));
    apply(p);
    const glowref::Image actual = render();
    expectImage(actual, glowref::render(source, matte, p), 2e-3, 1e-2, "spiral");
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool inReach = x >= 15 - 4 && x < 17 + 4 && y >= 8 - 2 && y < 10 + 2;
            if (!inReach) {
                ASSERT_EQ(actual.at(x, y)[3], 0.0f) << x << "," << y;
                ASSERT_EQ(actual.at(x, y)[0], 0.0f) << x << "," << y;
            }
        }
    EXPECT_GT(actual.at(14, 7)[0], 0.0);  // glow spreads beyond the matte
}

// Advanced noise on: with noise_in_low equal to noise_in_high the multiplier is the midpoint of
// the output range whatever the noise; with a real range the pattern moves with time.
TEST_F(GlowRender, AdvancedNoiseModulatesTheMatte) {
    glowref::Params p = plainParams();
    p.radius = 0.0;
    p.glowBlur = 60.0;
    p.edgeBlur = 0.0;
    p.outputMode = 2;
    p.advancedNoise = true;
    p.noiseInLow = p.noiseInHigh = 0.5;
    p.noiseOutLow = 1.0;
    p.noiseOutHigh = 2.0;
    const glowref::Image source = makeSource(), matte = discMatte(16, 9, 6);
    instance->connect("Source", toHost(source));
    instance->connect("Mask_Shape", toHost(matte));
    apply(p);
    expectImage(render(), glowref::render(source, matte, p, 1.5), 2e-5, 2e-4, "flat remap");

    instance->setValue("noise_in_high", 1.0);
    const glowref::Image a = render(0.0), again = render(0.0), later = render(40.0);
    expectImage(again, a, 0.0, 0.0, "same frame twice");
    double change = 0;
    for (size_t i = 0; i < a.px.size(); ++i) change = std::max(change, std::fabs(a.px[i][0] - later.px[i][0]));
    EXPECT_GT(change, 1e-3) << "the noise does not move with time";
}

// ---------------------------------------------------------------- composite

TEST_F(GlowRender, EveryOutputModeWithAndWithoutDivisionByAlpha) {
    const glowref::Image source = makeSource(), matte = discMatte(16, 9, 4.5);
    instance->connect("Source", toHost(source));
    instance->connect("Mask_Shape", toHost(matte));
    for (int mode : {0, 1, 2, 3, 4, 7}) {
        for (bool divide : {false, true}) {
            glowref::Params p = plainParams();
            p.radius = 0.0;
            p.glowBlur = 60.0;
            p.edgeBlur = 120.0;
            p.innerDensity = p.outerDensity = 0.8;  // strong enough for alpha to clip
            p.fgDim = 0.7;
            p.bgDim = 0.4;
            p.outputMode = mode;
            p.unpremultiply = divide;
            apply(p);
            // Division by a small alpha (floored at 0.01) magnifies the rounding of 1 - E m.
            expectImage(render(), glowref::render(source, matte, p), divide ? 2e-3 : 2e-5, divide ? 5e-3 : 2e-4,
                        "mode " + std::to_string(mode) + (divide ? " divided" : ""));
        }
    }
}

// Without a matte the black default texture stands in: every pixel takes the early exit.
TEST_F(GlowRender, AnUnconnectedMatteTakesTheEarlyExitInEveryMode) {
    const glowref::Image source = makeSource();
    instance->connect("Source", toHost(source));
    for (int mode : {0, 1, 2, 3, 4}) {
        glowref::Params p = plainParams();
        p.outputMode = mode;
        p.fgDim = 1.5;
        p.bgDim = 0.5;
        p.unpremultiply = true;
        apply(p);
        const glowref::Image actual = render();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const Rgba& s = source.at(x, y);
                const Rgba expected = (mode == 0 || mode == 1) ? Rgba{0.5 * s[0], 0.5 * s[1], 0.5 * s[2], s[3]}
                                                               : Rgba{0, 0, 0, 0};
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR(actual.at(x, y)[c], expected[c], 1e-6) << "mode " << mode << " at " << x << "," << y;
            }
    }
}

// ---------------------------------------------------------------- final pass

// "_premultiply_output" multiplies colour by alpha, then "Blend" mixes the result with the
// source, all four channels.
TEST_F(GlowRender, FinalPassPremultipliesAndBlendsWithTheSource) {
    const glowref::Image source = makeSource();
    instance->connect("Source", toHost(source));  // no matte: the glow pass returns the source
    glowref::Params p = plainParams();
    apply(p);
    struct Case {
        bool premultiply;
        double blend;
    };
    for (const Case& c : {Case{true, 1.0}, Case{false, 0.25}, Case{true, 0.25}, Case{false, 0.0}}) {
        instance->setValue("_premultiply_output", c.premultiply ? 1.0 : 0.0);
        instance->setValue("Blend", c.blend);
        const glowref::Image actual = render();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const Rgba& s = source.at(x, y);
                for (int ch = 0; ch < 4; ++ch) {
                    const double effect = c.premultiply && ch < 3 ? s[ch] * s[3] : s[ch];
                    const double expected = c.blend * effect + (1 - c.blend) * s[ch];
                    ASSERT_NEAR(actual.at(x, y)[ch], expected, 1e-6)
                        << "premultiply " << c.premultiply << " blend " << c.blend << " at " << x << "," << y;
                }
            }
    }
}

// On a host that adds a Matte clip (general context), the alpha source decides the source
// alpha the glow sees: the matte's luminance, the embedded alpha, or opaque.
TEST_F(GlowRender, MatteInjectionReplacesTheSourceAlpha) {
    start(ofxhost::HostConfig::named("DaVinciResolve"), kOfxImageEffectContextGeneral);
    const glowref::Image source = makeSource();
    glowref::Image matteClip(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) matteClip.at(x, y) = {x / double(W), 0.5, y / double(H), 0.3};
    instance->connect("Source", toHost(source));
    apply(plainParams());  // mode 0, no Mask_Shape: every pixel is the source with its alpha
    auto luminance = [&](int x, int y) {
        const Rgba& m = matteClip.at(x, y);
        return std::clamp(0.2126 * m[0] + 0.7152 * m[1] + 0.0722 * m[2], 0.0, 1.0);
    };
    struct Case {
        int alphaSource;
        bool matteConnected;
        int expectedAlpha;  // 0 embedded, 1 matte luminance, 2 opaque
    };
    for (const Case& c : {Case{0, true, 1}, Case{1, true, 0}, Case{2, true, 1}, Case{3, true, 2}, Case{3, false, 2},
                          Case{0, false, 0}, Case{2, false, 0}}) {
        if (c.matteConnected)
            instance->connect("Matte", toHost(matteClip));
        else
            instance->disconnect("Matte");
        instance->setValue("_alpha_source", c.alphaSource);
        const glowref::Image actual = render();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const Rgba& s = source.at(x, y);
                const double alpha = c.expectedAlpha == 0 ? s[3] : (c.expectedAlpha == 1 ? luminance(x, y) : 1.0);
                const Rgba expected{s[0], s[1], s[2], alpha};
                for (int ch = 0; ch < 4; ++ch)
                    ASSERT_NEAR(actual.at(x, y)[ch], expected[ch], 1e-6)
                        << "alpha source " << c.alphaSource << (c.matteConnected ? " with" : " without")
                        << " matte, channel " << ch << " at " << x << "," << y;
            }
    }

    // A Matte clip handed only over a box is transparent black, luminance 0, outside it.
    const OfxRectI box{4, 3, 20, 12};
    instance->connect("Matte", toHost(matteClip)->withBounds(box));
    instance->setValue("_alpha_source", 2);
    const glowref::Image actual = render();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool inBox = x >= box.x1 && x < box.x2 && y >= box.y1 && y < box.y2;
            ASSERT_NEAR(actual.at(x, y)[3], inBox ? luminance(x, y) : 0.0, 1e-6) << "matte box at " << x << "," << y;
        }
}

// ---------------------------------------------------------------- geometry and errors

TEST_F(GlowRender, PaddedRowsGiveTheSamePicture) {
    glowref::Params p = plainParams();
    p.radius = 6.0;
    p.glowBlur = 60.0;
    p.edgeBlur = 120.0;
    p.outputMode = 0;
    const glowref::Image source = makeSource(), matte = discMatte(16, 9, 4.5);
    const size_t padded = W * 16 + 48;
    instance->connect("Source", toHost(source, padded));
    instance->connect("Mask_Shape", toHost(matte, padded + 16));
    apply(p);
    const glowref::Image tight = [&] {
        glowref::Image out = render(0.0, padded + 32);
        return out;
    }();
    expectImage(tight, glowref::render(source, matte, p), 2e-3, 1e-2, "padded rows");
}

// A test effect: effect executions from an integer parameter (3), a process without a kernel
// for this platform in the middle, and the edge blur as the last process, run twice per
// effect execution. The picture is the blurred matte; the log tells what ran.
TEST_F(GlowRender, EffectExecutionsFromAParameterAndAProcessWithoutKernels) {
    start(ofxhost::HostConfig(), kOfxImageEffectContextFilter,
          std::string(LUMIVANE_TEST_BUNDLES) + "/render_chain.ofx.bundle");
    const std::string logPath = pluginLogPath("render_chain");  // once the plug-in has started its log
    const glowref::Image source = makeSource(), matte = discMatte(16, 9, 5.5);
    instance->connect("Source", toHost(source));
    instance->connect("Mask_Shape", toHost(matte));
    const std::streamoff logStart = [&] {
        std::ifstream in(logPath, std::ios::ate);
        return in ? std::streamoff(in.tellg()) : std::streamoff(0);
    }();
    glowref::Params p;
    p.edgeBlur = 120.0;  // the "edge_blur" parameter: R = 2
    expectImage(render(), glowref::edgeBlur(matte, p), 2e-5, 2e-4, "chain");
    // Debug lines are left to the log's buffering; unloading the plug-in writes them out.
    instance.reset();
    plugin.reset();
    bundle.reset();

    std::ifstream in(logPath);
    ASSERT_TRUE(in) << logPath;
    in.seekg(logStart);
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    auto count = [&](const std::string& needle) {
        size_t n = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Dynamic effect executions from parameter 'loops': 3"), 1u);
    EXPECT_EQ(count("Effect execution 3/3 starting"), 1u);
    EXPECT_EQ(count("[ERROR] Phase 3a.4: Pipeline 1 'metal_only' has no kernels for cuda - skipping"), 3u);
    EXPECT_EQ(count("Pipeline 'last' iteration 2/2 (effect iter 3/3)"), 1u);
    EXPECT_EQ(count("✅ Feedback: Copied pipeline 2 output to effectOutput"), 2u);
    EXPECT_EQ(count("CUDA Pipeline 2: Writing to _dstImg (final output)"), 1u);
}

// The intermediate buffers are kept across frames and made again when the frame size changes:
// every frame, whatever came before, is the picture of its own inputs. Odd widths give rows
// whose bytes are no multiple of the device's pitch alignment: the buffers pad them.
TEST_F(GlowRender, FramesOfChangingSizeEachGetTheirOwnPicture) {
    glowref::Params p = plainParams();
    p.radius = 0.0;
    p.glowBlur = 60.0;
    p.edgeBlur = 120.0;
    p.outputMode = 3;
    apply(p);
    struct Frame {
        int w, h;
        double cx, r;
    };
    for (const Frame& f : {Frame{32, 18, 16, 5.5}, Frame{33, 18, 16, 5.5}, Frame{64, 36, 20, 9.0},
                           Frame{63, 36, 30, 9.0}, Frame{32, 18, 12, 4.0}}) {
        const glowref::Image source = makeSource(f.w, f.h), matte = discMatte(f.cx, f.h / 2.0, f.r, f.w, f.h);
        instance->connect("Source", toHost(source));
        instance->connect("Mask_Shape", toHost(matte));
        expectImage(render(), glowref::render(source, matte, p), 2e-5, 2e-4,
                    std::to_string(f.w) + "x" + std::to_string(f.h));
    }
}

// ---------------------------------------------------------------- inputs with their own bounds
// Hosts hand images whose bounds are not the output's: a matte given only as its subject's box,
// a source larger than the frame or offset in it, a frame away from the origin. The effect sees
// every input in the output's pixel space, transparent black outside the input's bounds.

// A host image of `bounds` (absolute pixels) holding `frame` (pixel (x, y) of the frame at
// (x0 + x, y0 + y)) where the two meet, and `beyond` elsewhere.
std::shared_ptr<ofxhost::Image> toHostAt(const glowref::Image& frame, const OfxRectI& bounds, int x0 = 0, int y0 = 0,
                                         Rgba beyond = {9, 9, 9, 9}) {
    auto out = std::make_shared<ofxhost::Image>(bounds);
    for (int y = bounds.y1; y < bounds.y2; ++y)
        for (int x = bounds.x1; x < bounds.x2; ++x) {
            const int fx = x - x0, fy = y - y0;
            const bool inFrame = fx >= 0 && fx < frame.w && fy >= 0 && fy < frame.h;
            const Rgba& v = inFrame ? frame.at(fx, fy) : beyond;
            out->setPixel(x, y, float(v[0]), float(v[1]), float(v[2]), float(v[3]));
        }
    return out;
}

// The frame as the effect must see an input of `bounds`: transparent black outside them.
glowref::Image seenThrough(const glowref::Image& frame, const OfxRectI& bounds) {
    glowref::Image out(frame.w, frame.h);
    for (int y = std::max(0, bounds.y1); y < std::min(frame.h, bounds.y2); ++y)
        for (int x = std::max(0, bounds.x1); x < std::min(frame.w, bounds.x2); ++x) out.at(x, y) = frame.at(x, y);
    return out;
}

glowref::Params boundsParams() {
    glowref::Params p = plainParams();
    p.radius = 6.0;
    p.glowBlur = 60.0;
    p.edgeBlur = 120.0;
    p.outputMode = 0;
    return p;
}

// The glow of a matte handed only as its subject's box is the glow of the whole matte: the
// spiral and the blurs reach past the box and find nothing there.
TEST_F(GlowRender, AMatteCutToItsSubjectsBoxGlowsLikeTheWholeMatte) {
    const glowref::Params p = boundsParams();
    const glowref::Image source = makeSource(), matte = discMatte(16, 9, 4.5);
    OfxRectI box{W, H, 0, 0};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (matte.at(x, y)[3] > 0) box = {std::min(box.x1, x), std::min(box.y1, y), std::max(box.x2, x + 1),
                                              std::max(box.y2, y + 1)};
    ASSERT_GT(box.x1, 6);  // the glow reaches well past the box
    ASSERT_LT(box.x2, W - 6);
    apply(p);
    instance->connect("Source", toHost(source));
    instance->connect("Mask_Shape", toHost(matte));
    const glowref::Image whole = render();
    instance->connect("Mask_Shape", toHostAt(matte, box));
    const glowref::Image cut = render();
    const glowref::Image expected = glowref::render(source, matte, p);
    expectImage(whole, expected, 2e-3, 1e-2, "whole matte");
    expectImage(cut, expected, 2e-3, 1e-2, "matte cut to its box");
    ASSERT_GT(cut.at(box.x1 - 2, 9)[3], 0.01);  // glow outside the box
}

// A source larger than the frame, a source offset in it and a matte partly outside it give what
// the same scene gives in one frame space, the blend with the source included.
TEST_F(GlowRender, InputsLargerOffsetOrPartlyOutsideArePlacedInTheFrame) {
    const glowref::Params p = boundsParams();
    apply(p);
    instance->setValue("_premultiply_output", 0.0);
    instance->setValue("Blend", 0.5);
    const glowref::Image source = makeSource(), matte = discMatte(16, 9, 4.5), corner = discMatte(5, 4, 6.0);
    const OfxRectI frame{0, 0, W, H};
    struct Case {
        const char* what;
        OfxRectI sourceBounds;
        const glowref::Image* matte;
        OfxRectI matteBounds;
    };
    const Case cases[] = {
        {"source larger than the frame", {-5, -3, W + 7, H + 4}, &matte, frame},
        {"source offset in the frame", {4, 2, W + 4, H + 2}, &matte, frame},
        {"matte partly outside the frame", frame, &corner, {-8, -6, W - 12, H - 7}},
        {"both", {-2, 3, W - 3, H + 5}, &corner, {-8, -6, W - 12, H - 7}},
    };
    for (const Case& c : cases) {
        instance->connect("Source", toHostAt(source, c.sourceBounds));
        instance->connect("Mask_Shape", toHostAt(*c.matte, c.matteBounds));
        ofxhost::RenderArgs args;
        args.outputBounds = frame;
        ofxhost::RenderResult r = instance->render(args);
        ASSERT_EQ(r.status, kOfxStatOK) << c.what;
        const glowref::Image seenSource = seenThrough(source, c.sourceBounds);
        const glowref::Image glow = glowref::render(seenSource, seenThrough(*c.matte, c.matteBounds), p);
        glowref::Image expected(W, H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int ch = 0; ch < 4; ++ch)
                    expected.at(x, y)[ch] = 0.5 * glow.at(x, y)[ch] + 0.5 * seenSource.at(x, y)[ch];
        expectImage(fromHost(*r.output), expected, 2e-3, 1e-2, c.what);
    }
}

// A frame whose bounds do not start at (0, 0), its inputs with the same bounds: the picture of
// the same scene at the origin.
TEST_F(GlowRender, AFrameAwayFromTheOriginRendersTheSameScene) {
    const glowref::Params p = boundsParams();
    apply(p);
    const glowref::Image source = makeSource(), matte = discMatte(16, 9, 4.5);
    const OfxRectI away{100, 50, 100 + W, 50 + H};
    instance->connect("Source", toHostAt(source, away, 100, 50));
    instance->connect("Mask_Shape", toHostAt(matte, away, 100, 50));
    ofxhost::RenderArgs args;
    args.outputBounds = away;
    ofxhost::RenderResult r = instance->render(args);
    ASSERT_EQ(r.status, kOfxStatOK);
    EXPECT_EQ(r.output->bounds().x1, 100);
    const glowref::Image expected = glowref::render(source, matte, p);
    expectImage(fromHost(*r.output), expected, 2e-3, 1e-2, "frame at (100, 50)");

    // The same frame asked for through a render window inside it, the source larger than the
    // frame and the matte only its subject's box, both in the frame's coordinates: the window
    // holds the same picture.
    OfxRectI box{W, H, 0, 0};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (matte.at(x, y)[3] > 0) box = {std::min(box.x1, x), std::min(box.y1, y), std::max(box.x2, x + 1),
                                              std::max(box.y2, y + 1)};
    const OfxRectI window{100 + 5, 50 + 3, 100 + W - 4, 50 + H - 2};
    instance->connect("Source", toHostAt(source, {100 - 6, 50 - 4, 100 + W + 3, 50 + H + 5}, 100, 50));
    instance->connect("Mask_Shape", toHostAt(matte, {100 + box.x1, 50 + box.y1, 100 + box.x2, 50 + box.y2}, 100, 50));
    args.renderWindow = window;
    r = instance->render(args);
    ASSERT_EQ(r.status, kOfxStatOK);
    const glowref::Image inWindow = fromHost(*r.output);
    int differing = 0;
    for (int y = window.y1 - 50; y < window.y2 - 50; ++y)
        for (int x = window.x1 - 100; x < window.x2 - 100; ++x)
            for (int c = 0; c < 4; ++c) {
                const double e = expected.at(x, y)[c], a = inWindow.at(x, y)[c];
                if (std::fabs(a - e) > 2e-3 + 1e-2 * std::fabs(e) && differing++ < 6)
                    ADD_FAILURE() << "render window pixel (" << x << "," << y << ") channel " << c << ": got " << a
                                  << ", expected " << e;
            }
    EXPECT_EQ(differing, 0);
}

TEST_F(GlowRender, OutputsOtherThanRgbaFloatAreRefused) {
    instance->connect("Source", toHost(makeSource()));
    for (const auto& format : {std::pair<std::string, std::string>{kOfxImageComponentRGB, kOfxBitDepthFloat},
                               {kOfxImageComponentRGBA, kOfxBitDepthByte},
                               {kOfxImageComponentAlpha, kOfxBitDepthFloat}}) {
        instance->setOutputFormat(format.first, format.second);
        ofxhost::RenderResult r = instance->render(ofxhost::RenderArgs());
        EXPECT_EQ(r.status, kOfxStatErrUnsupported) << format.first << " " << format.second;
    }
}

// ---------------------------------------------------------------- threads

// Renders `frames` frames of an instance; what each frame showed.
std::vector<glowref::Image> renderFrames(ofxhost::Instance& instance, int frames) {
    std::vector<glowref::Image> pictures;
    for (int f = 0; f < frames; ++f) {
        ofxhost::RenderResult r = instance.render(ofxhost::RenderArgs());
        pictures.push_back(r.status == kOfxStatOK && r.output ? fromHost(*r.output) : glowref::Image());
    }
    return pictures;
}

// Renders of two instances of the effect run at the same time on two threads; each instance
// keeps its own buffers, textures and frame, so each shows its own matte's glow.
TEST_F(GlowRender, TwoInstancesRenderAtTheSameTime) {
    std::unique_ptr<ofxhost::Instance> other = plugin->createInstance(kOfxImageEffectContextFilter);
    const glowref::Image source = makeSource();
    const glowref::Image step = stepMatte(12), disc = discMatte(16, 9, 4.5);
    glowref::Params p = plainParams();
    p.outputMode = 2;
    apply(*instance, p);
    apply(*other, p);
    instance->connect("Source", toHost(source));
    instance->connect("Mask_Shape", toHost(step));
    other->connect("Source", toHost(source));
    other->connect("Mask_Shape", toHost(disc));

    std::vector<glowref::Image> first, second;
    std::thread a([&] { first = renderFrames(*instance, 4); });
    std::thread b([&] { second = renderFrames(*other, 4); });
    a.join();
    b.join();
    const glowref::Image stepGlow = glowref::render(source, step, p), discGlow = glowref::render(source, disc, p);
    for (size_t f = 0; f < 4; ++f) {
        expectImage(first[f], stepGlow, 2e-5, 2e-4, "step, frame " + std::to_string(f));
        expectImage(second[f], discGlow, 2e-5, 2e-4, "disc, frame " + std::to_string(f));
    }
}

// While a render thread renders, the host's main thread asks for identity, presses the preset
// Refresh and Reset Accumulation buttons and edits a parameter that does not change the picture:
// every frame still shows the glow of the values it was rendered with.
TEST_F(GlowRender, IdentityAndParameterChangesDuringRenders) {
    const glowref::Image source = makeSource(), matte = discMatte(12, 9, 4.0);
    glowref::Params p = plainParams();
    p.outputMode = 3;
    apply(p);
    instance->connect("Source", toHost(source));
    instance->connect("Mask_Shape", toHost(matte));

    std::vector<glowref::Image> pictures;
    std::thread renderer([&] { pictures = renderFrames(*instance, 6); });
    int identities = 0;
    for (int round = 0; round < 40; ++round) {
        identities += instance->isIdentity().identity ? 1 : 0;
        instance->notifyChanged("refresh_presets");
        instance->notifyChanged("flush_cache");
        instance->userEdit("sample_divisor", p.sampleDivisor);
    }
    renderer.join();
    EXPECT_EQ(identities, 0);
    const glowref::Image expected = glowref::render(source, matte, p);
    for (size_t f = 0; f < pictures.size(); ++f)
        expectImage(pictures[f], expected, 2e-5, 2e-4, "frame " + std::to_string(f));
    EXPECT_EQ(pictures.size(), 6u);
}

}  // namespace

// A host that offers the progress suite hears how far each frame has come: one update per pass,
// in order, ending at the whole frame, and told at once through the instance's handler.
TEST_F(GlowRender, ProgressThroughTheFrameIsReportedPassByPass) {
    const glowref::Image source = makeSource(), matte = discMatte(16, 9, 5.5);
    instance->connect("Source", toHost(source));
    instance->connect("Mask_Shape", toHost(matte));
    std::vector<double> heard;
    instance->setProgressHandler([&heard](double p) { heard.push_back(p); });
    const ofxhost::RenderResult r = instance->render();
    ASSERT_EQ(r.status, kOfxStatOK);
    ASSERT_FALSE(r.passes.empty());
    ASSERT_EQ(r.progress.size(), r.passes.size());
    // A process run as one schedule reports once for all its passes, so the share follows the
    // pass index each report carries; it rises and ends at the whole frame.
    for (size_t i = 0; i < r.progress.size(); ++i) {
        const ofxhost::PassTime& pass = r.passes[i];
        EXPECT_DOUBLE_EQ(r.progress[i], double(pass.pass + 1) / double(pass.totalPasses)) << i;
        if (i > 0) {
            EXPECT_GT(r.progress[i], r.progress[i - 1]) << i;
        }
    }
    EXPECT_DOUBLE_EQ(r.progress.back(), 1.0);
    EXPECT_EQ(heard, r.progress);
}
