// The CPU schedule of the glow's three processes against the per-pixel kernel functions run pass
// by pass through their pass functions and the generic launcher, as the pass loop runs them: the
// same bits on small frames with random mattes and sources, every output mode, noise on and off,
// jitter, odd sizes, values that are not finite and extreme parameters, for every instruction set
// this processor offers and any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "definition/XMLEffectDefinition.h"
#include "gpu/RuntimeSettings.h"
#include "kernel_test_images.h"
#include "gpu/DeviceRuntime.h"
#include "kernels/cpu/CpuSchedule.h"
#include "kernels/PipelineKernels.h"
#include "kernels/edge_blur.h"
#include "kernels/glow_render.h"
#include "kernels/matte_blur.h"
#include "plugin/EmbeddedDefinition.h"
#include "render/ParameterDefaults.h"

using kerneltest::Image;
using kerneltest::Rgba;
namespace cpu = lumivane::kernels::cpu;
namespace matte_slots = lumivane::kernels::matte_blur_slots;
namespace glow_slots = lumivane::kernels::glow_render_slots;
namespace edge_slots = lumivane::kernels::edge_blur_slots;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The effect's parameter defaults in their slots.
AnimatedParameters productDefaults() {
    XMLEffectDefinition definition;
    definition.parseFromEmbeddedXML(EMBEDDED_XML);
    return animatedParameterDefaults(definition);
}

// Random images: a soft matte shape with noise, or values of every kind.
enum class Fill { Shape, Wild, Negative };

std::function<Rgba(int, int)> filler(Fill fill, int width, int height, unsigned seed) {
    auto rng = std::make_shared<std::mt19937>(seed);
    return [=](int x, int y) {
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        Rgba t{unit(*rng), unit(*rng), unit(*rng), unit(*rng)};
        const float cx = (x + 0.5f) / width - 0.45f, cy = (y + 0.5f) / height - 0.55f;
        const float shape = std::max(0.0f, std::min(1.0f, 4.0f - 12.0f * std::sqrt(cx * cx + cy * cy)));
        if (fill == Fill::Shape) {
            const float m = unit(*rng) < 0.1f ? shape * unit(*rng) : shape;
            return Rgba{m, t.g * shape, t.b, t.a};
        }
        if (fill == Fill::Negative) return Rgba{shape - 0.25f * t.r, t.g - 0.5f, -t.b, t.a};
        static const float specials[] = {kNaN, kInf, -kInf, -0.0f, 0.0f, 1e30f, -1e30f, 1e-40f, 3.0e38f, 0.5f};
        t.r = unit(*rng) < 0.3f ? 0.0f : t.r * shape * 1.5f;
        if (unit(*rng) < 0.12f) t.r = specials[(*rng)() % 10];
        if (unit(*rng) < 0.05f) t.g = specials[(*rng)() % 10];
        if (unit(*rng) < 0.05f) t.a = specials[(*rng)() % 10];
        return t;
    };
}

bool sameValue(float a, float b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every channel of every pixel the same; a failure names the pixel, the channel and both values.
void expectSameImage(const std::vector<Rgba>& expected, const std::vector<Rgba>& actual, int width,
                     const std::string& what) {
    ASSERT_EQ(expected.size(), actual.size());
    int failures = 0;
    for (size_t i = 0; i < expected.size() && failures < 5; ++i) {
        const float* e = &expected[i].r;
        const float* a = &actual[i].r;
        for (int c = 0; c < 4; ++c)
            if (!sameValue(e[c], a[c])) {
                ADD_FAILURE() << what << ": pixel (" << i % width << ", " << i / width << ") channel " << c
                              << ": per-pixel " << e[c] << ", schedule " << a[c];
                ++failures;
                break;
            }
    }
}

// A process of the effect: its kernel's registry name, pass function and executions.
struct Process {
    const char* kernel;
    KernelPassFunction pass;
    int executions;
    int index;  // place in the pipeline
};
const Process kMatte{"matte_blur", &lumivane::kernels::cpu::call_matte_blur_kernel_Pass, 5, 0};
const Process kEdge{"edge_blur", &lumivane::kernels::cpu::call_edge_blur_kernel_Pass, 2, 1};
const Process kGlow{"glow_render", &lumivane::kernels::cpu::call_glow_render_kernel_Pass, 1, 2};

struct Frame {
    int width = 0;
    int height = 0;
    float time = 0.0f;
    AnimatedParameters params = productDefaults();
    int matteChannel = 4;
    enum { Connected, Unconnected, DefaultBlack, DefaultWhite } matteInput = Connected;
};

// The product's source table for a process of the frame.
SourceConnections sourcesFor(cudaTextureObject_t source, cudaTextureObject_t matte, int matteChannel,
                             cudaTextureObject_t prep = 0, cudaTextureObject_t edge = 0) {
    SourceConnections s = kerneltest::sourcesOf({{"Source", source},
                                                 {"Mask_Shape", matte},
                                                 {"effectOutput", 0},
                                                 {"pipelineOutput_0", prep},
                                                 {"pipelineOutput_1", edge},
                                                 {"pipelineOutput_2", 0}});
    s.sources[1].channelSelect = matteChannel;
    return s;
}

SystemParameters systemOf(const Frame& f, int pipeline, int executions) {
    SystemParameters s = kerneltest::systemFor(f.width, f.height);
    s.time = f.time;
    s.currentPipeline = pipeline;
    s.totalPipelines = 3;
    s.totalExecutions = executions;
    s.totalPasses = executions;
    return s;
}

// The pass loop: every execution of the kernel over a ping-pong pair (the last pass writes a
// when the count is odd, b when it is even).
void runPasses(const Process& process, const Frame& f, const SourceConnections& sources, const Image& a,
               const Image& b) {
    const PipelineParameters pipe{"lumivane_v2_3", "1.0"};
    const BundledResources resources{};
    const DeviceBuffers buffers{};
    for (int e = 0; e < process.executions; ++e) {
        SystemParameters s = systemOf(f, process.index, process.executions);
        s.currentExecution = e;
        s.currentPass = e;
        const Image& out = e % 2 == 0 ? a : b;
        const Image& in = e % 2 == 0 ? b : a;
        ASSERT_EQ(process.pass(nullptr, s, pipe, sources, f.params, resources, buffers, "kernel.cu",
                               e == 0 ? 0 : in.texture(), out.surface()),
                  cudaSuccess);
    }
}

// The run the frame runner hands a schedule.
lumivane::kernels::ProcessRun processRun(const Process& process, int executions, const Frame& f,
                                         const SourceConnections& sources, void* output, size_t pitch,
                                         lumivane::kernels::ProcessKernel& kernel) {
    kernel = {process.kernel, "kernel.cu", executions};
    lumivane::kernels::ProcessRun run{};
    run.processName = process.kernel;
    run.kernels = &kernel;
    run.kernelCount = 1;
    run.totalPasses = executions;
    run.system = systemOf(f, process.index, executions);
    run.pipeline = PipelineParameters{"lumivane_v2_3", "1.0"};
    run.sources = sources;
    run.animated = f.params;
    run.output = output;
    run.outputPitch = pitch;
    run.width = f.width;
    run.height = f.height;
    return run;
}

// The schedule's result of the process into rows of rowBytes (padding filled with a marker).
std::vector<Rgba> runSchedule(const Process& process, const Frame& f, const SourceConnections& sources,
                              size_t extraRowBytes = 0) {
    const size_t rowBytes = static_cast<size_t>(f.width) * sizeof(Rgba) + extraRowBytes;
    std::vector<unsigned char> rows(rowBytes * static_cast<size_t>(f.height), 0xA5);
    lumivane::kernels::ProcessKernel kernel;
    EXPECT_TRUE(cpu::runProcessSchedule(processRun(process, process.executions, f, sources, rows.data(), rowBytes, kernel)));
    std::vector<Rgba> texels(static_cast<size_t>(f.width) * static_cast<size_t>(f.height));
    for (int y = 0; y < f.height; ++y) {
        std::memcpy(&texels[static_cast<size_t>(y) * f.width], rows.data() + y * rowBytes,
                    static_cast<size_t>(f.width) * sizeof(Rgba));
        for (size_t k = static_cast<size_t>(f.width) * sizeof(Rgba); k < rowBytes; ++k)
            EXPECT_EQ(rows[y * rowBytes + k], 0xA5) << "row padding written at row " << y;
    }
    return texels;
}

// The processes as the render runs them: the matte preparation and the edge blur leave their
// results as planes, which the glow reads; written out, they are the RGBA results.
void expectHandoffMatches(const Frame& f, const SourceConnections& first, const SourceConnections& last,
                          const std::vector<Rgba>& matteRef, const std::vector<Rgba>& edgeRef,
                          const std::vector<Rgba>& glowRef, const std::string& where) {
    using lumivane::kernels::ProcessHandoff;
    const size_t pitch = static_cast<size_t>(f.width) * sizeof(Rgba);
    const size_t pixels = static_cast<size_t>(f.width) * static_cast<size_t>(f.height);
    std::vector<Rgba> prepRows(pixels), edgeRows(pixels), glowRows(pixels);
    ProcessHandoff prep, edge;
    ProcessHandoff* pending[2] = {&prep, &edge};
    auto run = [&](const Process& process, const SourceConnections& sources, std::vector<Rgba>& rows,
                   ProcessHandoff* handoff, int pendingCount) {
        lumivane::kernels::ProcessKernel kernel;
        lumivane::kernels::ProcessRun r = processRun(process, process.executions, f, sources, rows.data(), pitch, kernel);
        r.handoff = handoff;
        r.pending = pending;
        r.pendingCount = pendingCount;
        EXPECT_TRUE(cpu::runProcessSchedule(r)) << where << " " << process.kernel;
    };
    // The textures of the glow's table stand for the planes.
    prep.target(static_cast<cudaTextureObject_t>(last.sources[3].textureObject), prepRows.data(), pitch);
    edge.target(static_cast<cudaTextureObject_t>(last.sources[4].textureObject), edgeRows.data(), pitch);
    run(kMatte, first, prepRows, &prep, 0);
    run(kEdge, first, edgeRows, &edge, 1);
    EXPECT_TRUE(prep.pending()) << where;
    run(kGlow, last, glowRows, nullptr, 2);
    expectSameImage(glowRef, glowRows, f.width, where + " glow_render from planes");
    prep.materialize();
    edge.materialize();
    EXPECT_FALSE(prep.pending() || edge.pending()) << where;
    expectSameImage(matteRef, prepRows, f.width, where + " matte_blur planes written out");
    expectSameImage(edgeRef, edgeRows, f.width, where + " edge_blur planes written out");
}

std::vector<cpu::InstructionSet> instructionSets() {
    std::vector<cpu::InstructionSet> sets{cpu::InstructionSet::Baseline};
    if (cpu::availableInstructionSet() >= cpu::InstructionSet::Avx2) sets.push_back(cpu::InstructionSet::Avx2);
    if (cpu::availableInstructionSet() >= cpu::InstructionSet::Avx512) sets.push_back(cpu::InstructionSet::Avx512);
    return sets;
}

struct RestoreSettings {
    ~RestoreSettings() {
        cpu::limitInstructionSet(cpu::availableInstructionSet());
        lumivane::gpu::setWorkerThreads(0);
    }
};

// The three processes of one frame, per-pixel and scheduled with every instruction set: each
// process from the same inputs (the glow from the per-pixel results of the first two).
void expectScheduleMatches(const Frame& f, Fill sourceFill, Fill matteFill, unsigned seed, const std::string& label,
                           bool glowOnly = false) {
    RestoreSettings restore;
    const int W = f.width, H = f.height;
    const Image source(W, H, filler(sourceFill, W, H, seed));
    const Image matteImage(W, H, filler(matteFill, W, H, seed + 1));
    const Image defaultTexel(1, 1, [&](int, int) { return f.matteInput == Frame::DefaultWhite ? Rgba{1, 1, 1, 1} : Rgba{0, 0, 0, 1}; });
    const cudaTextureObject_t matte = f.matteInput == Frame::Connected     ? matteImage.texture()
                                      : f.matteInput == Frame::Unconnected ? 0
                                                                            : defaultTexel.texture();
    const Image a(W, H), b(W, H), glowA(W, H), glowB(W, H);
    Image prep(W, H), edge(W, H);

    const SourceConnections first = sourcesFor(source.texture(), matte, f.matteChannel);
    std::vector<Rgba> matteRef, edgeRef;
    if (glowOnly) {
        // The glow's inputs made up instead of prepared (whose taps are not exact on this frame).
        prep.upload(Image(W, H, filler(Fill::Shape, W, H, seed + 2)).read());
        edge.upload(Image(W, H, filler(Fill::Shape, W, H, seed + 3)).read());
    } else {
        runPasses(kMatte, f, first, a, b);
        matteRef = a.read();
        prep.upload(matteRef);
        runPasses(kEdge, f, first, a, b);
        edgeRef = b.read();
        edge.upload(edgeRef);
    }
    const SourceConnections last = sourcesFor(source.texture(), matte, f.matteChannel, prep.texture(), edge.texture());
    runPasses(kGlow, f, last, glowA, glowB);
    const std::vector<Rgba> glowRef = glowA.read();

    for (cpu::InstructionSet set : instructionSets()) {
        cpu::limitInstructionSet(set);
        const std::string where = label + " [" + cpu::instructionSetName(set) + "]";
        if (!glowOnly) {
            expectSameImage(matteRef, runSchedule(kMatte, f, first), W, where + " matte_blur");
            expectSameImage(edgeRef, runSchedule(kEdge, f, first, 32), W, where + " edge_blur");
        }
        expectSameImage(glowRef, runSchedule(kGlow, f, last, 16), W, where + " glow_render");
        if (!glowOnly) expectHandoffMatches(f, first, last, matteRef, edgeRef, glowRef, where);
    }
}

Frame frame(int width, int height, const std::function<void(Frame&)>& change = {}) {
    Frame f;
    f.width = width;
    f.height = height;
    if (change) change(f);
    return f;
}

float& F(Frame& f, int slot) { return f.params.floatParams[slot]; }

}  // namespace

TEST(CpuSchedule, MatchesThePerPixelFunctions) {
    struct Case {
        const char* name;
        Frame f;
        Fill source;
        Fill matte;
    };
    const Case cases[] = {
        {"defaults, odd size", frame(37, 23), Fill::Shape, Fill::Shape},
        {"defaults, wider frame", frame(320, 180), Fill::Shape, Fill::Shape},
        {"values not finite in both inputs", frame(64, 48), Fill::Wild, Fill::Wild},
        {"negative matte and source", frame(45, 31), Fill::Negative, Fill::Negative},
        {"noise off", frame(41, 29, [](Frame& f) { f.params.boolParams[matte_slots::kUseAdvancedNoise] = false; }),
         Fill::Shape, Fill::Wild},
        {"flat noise range", frame(33, 27, [](Frame& f) { F(f, matte_slots::kNoiseInHigh) = F(f, matte_slots::kNoiseInLow); }),
         Fill::Shape, Fill::Shape},
        {"noise animated far out (no hash tables)",
         frame(29, 21, [](Frame& f) { F(f, matte_slots::kNoiseOffset) = 3.0e6f; f.time = 11.0f; }), Fill::Shape, Fill::Shape},
        {"noise scale, speed and position at their limits",
         frame(48, 36, [](Frame& f) {
             F(f, matte_slots::kNoiseScale) = 100.0f;
             F(f, matte_slots::kNoiseSpeed) = -100.0f;
             f.params.vec2Params[matte_slots::kNoisePos][0] = 100.0f;
             f.params.vec2Params[matte_slots::kNoisePos][1] = -100.0f;
             f.time = 250.0f;
         }),
         Fill::Shape, Fill::Shape},
        {"jitter", frame(50, 34, [](Frame& f) { F(f, glow_slots::kHfNoise) = 2.5f; F(f, glow_slots::kRandSeed) = 7.25f; f.time = 3.0f; }),
         Fill::Shape, Fill::Shape},
        {"reach of the whole frame", frame(40, 30, [](Frame& f) { F(f, glow_slots::kRadius) = 100.0f; F(f, glow_slots::kHfNoise) = 60.0f; }),
         Fill::Shape, Fill::Wild},
        {"no radius, no blur",
         frame(31, 17, [](Frame& f) {
             F(f, glow_slots::kRadius) = 0.0f;
             F(f, matte_slots::kGlowBlur) = 0.0f;
             F(f, edge_slots::kEdgeBlur) = 0.0f;
         }),
         Fill::Wild, Fill::Wild},
        {"largest blurs and samples",
         frame(52, 44, [](Frame& f) {
             F(f, matte_slots::kGlowBlur) = 200.0f;
             F(f, edge_slots::kEdgeBlur) = 200.0f;
             F(f, glow_slots::kSampleMultiplier) = 4.0f;
             f.params.intParams[glow_slots::kMaxSamples] = 1024;
             F(f, glow_slots::kFalloffExponent) = 10.0f;
         }),
         Fill::Shape, Fill::Shape},
        {"extreme densities and colours",
         frame(36, 28, [](Frame& f) {
             F(f, glow_slots::kOverallDensity) = 10.0f;
             F(f, glow_slots::kOuterDensity) = 1e30f;
             F(f, glow_slots::kFalloffExponent) = 0.001f;
             f.params.colorParams[glow_slots::kInnerColor][1] = -3.0f;
             f.params.colorParams[glow_slots::kOuterColor][2] = 1e-30f;
         }),
         Fill::Shape, Fill::Shape},
        {"tiny colours", frame(30, 20, [](Frame& f) {
             for (int c = 0; c < 3; ++c) f.params.colorParams[glow_slots::kInnerColor][c] = 1e-38f;
         }),
         Fill::Shape, Fill::Shape},
        {"matte from luminance", frame(27, 19, [](Frame& f) { f.matteChannel = 3; }), Fill::Shape, Fill::Wild},
        {"matte from green", frame(27, 19, [](Frame& f) { f.matteChannel = 1; }), Fill::Shape, Fill::Shape},
        {"matte not connected", frame(26, 18, [](Frame& f) { f.matteInput = Frame::Unconnected; }), Fill::Shape, Fill::Shape},
        {"matte from the black default", frame(26, 18, [](Frame& f) { f.matteInput = Frame::DefaultBlack; }), Fill::Wild,
         Fill::Shape},
        {"matte from the white default", frame(26, 18, [](Frame& f) { f.matteInput = Frame::DefaultWhite; }), Fill::Shape,
         Fill::Shape},
        {"wide and short: pixels whose own rounding moves a sample's footprint",
         frame(4000, 40, [](Frame& f) {
             F(f, glow_slots::kRadius) = 2.0f;
             F(f, glow_slots::kHfNoise) = 0.3f;
             F(f, glow_slots::kSampleMultiplier) = 4.0f;
             F(f, glow_slots::kSampleDivisor) = 5.0f;
             f.params.intParams[glow_slots::kMaxSamples] = 1024;
         }),
         Fill::Shape, Fill::Shape},
        {"one pixel", frame(1, 1), Fill::Shape, Fill::Wild},
        {"one column", frame(1, 23), Fill::Shape, Fill::Shape},
        {"one row", frame(97, 1), Fill::Wild, Fill::Shape},
        {"two by two", frame(2, 2), Fill::Shape, Fill::Shape},
    };
    for (const Case& c : cases) expectScheduleMatches(c.f, c.source, c.matte, 17, c.name);
}

TEST(CpuSchedule, EveryOutputModeMatches) {
    for (int mode = 0; mode <= 5; ++mode)
        for (bool unpremultiply : {false, true}) {
            Frame f = frame(43, 25, [&](Frame& fr) {
                fr.params.intParams[glow_slots::kOutputMode] = mode;
                fr.params.boolParams[glow_slots::kUnpremultiplyRgb] = unpremultiply;
                F(fr, glow_slots::kForegroundDim) = 0.7f;
                F(fr, glow_slots::kBackgroundDim) = 1.6f;
            });
            expectScheduleMatches(f, mode % 2 ? Fill::Wild : Fill::Shape, Fill::Shape, 5 + mode,
                                  "output mode " + std::to_string(mode) + (unpremultiply ? ", divided by alpha" : ""));
        }
}

// Past kExactExtent pixels the blur and maximum taps may fall between texels for the texture
// unit (the schedule reads texels there), but the glow's footprints stay exact: on a frame this
// wide the coordinates' own rounding moves most of them, and every pixel's is computed.
TEST(CpuSchedule, GlowMatchesOnAVeryWideFrame) {
    Frame f = frame(20000, 8, [](Frame& fr) { F(fr, glow_slots::kRadius) = 30.0f; });
    expectScheduleMatches(f, Fill::Shape, Fill::Shape, 9, "20000 x 8", true);
}

// The schedule reads blur and maximum taps and pixel centres as texels of its planes. Up to
// kExactExtent pixels in a direction the texture unit reads exactly those texels: a one-row
// texture whose texels hold their own index shows which texel (or blend) each tap returns.
TEST(CpuSchedule, TapsOfFramesUpToTheExactExtentLandOnTexels) {
    using lumivane::kernels::saturateF;
    std::mt19937 rng(3);
    for (int extent : {1, 2, 3, 17, 640, 1080, 1920, 2160, 3840, 4096, 7680, 8192, cpu::kExactExtent}) {
        const Image row(extent, 1, [](int x, int) { return Rgba{static_cast<float>(x), 0, 0, 0}; });
        const float e = static_cast<float>(extent);
        std::vector<int> taps;
        for (int j = -150; j <= 150; ++j) taps.push_back(j);
        for (int k = 0; k < 150; ++k) taps.push_back(static_cast<int>(rng() % (2 * extent + 1)) - extent);
        taps.push_back(extent);
        taps.push_back(-extent);
        int wrong = 0;
        for (int x = 0; x < extent && wrong < 3; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / e;
            for (int j : taps) {
                const float got = tex2D<float4>(row.texture(), saturateF(u + static_cast<float>(j) / e), 0.5f).x;
                const float texel = static_cast<float>(std::min(std::max(x + j, 0), extent - 1));
                if (got != texel && ++wrong <= 3)
                    ADD_FAILURE() << "extent " << extent << ", pixel " << x << ", tap " << j << ": " << got;
            }
        }
    }
}

TEST(CpuSchedule, SameResultForAnyThreadCount) {
    RestoreSettings restore;
    Frame f = frame(301, 173, [](Frame& fr) { F(fr, glow_slots::kHfNoise) = 1.5f; fr.time = 2.0f; });
    const Image source(f.width, f.height, filler(Fill::Wild, f.width, f.height, 3));
    const Image matte(f.width, f.height, filler(Fill::Shape, f.width, f.height, 4));
    const Image prep(f.width, f.height, filler(Fill::Shape, f.width, f.height, 5));
    const Image edge(f.width, f.height, filler(Fill::Shape, f.width, f.height, 6));
    const SourceConnections sources = sourcesFor(source.texture(), matte.texture(), 4, prep.texture(), edge.texture());
    std::vector<std::vector<Rgba>> one;
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
        lumivane::gpu::setWorkerThreads(threads);
        std::vector<std::vector<Rgba>> results{runSchedule(kMatte, f, sources), runSchedule(kEdge, f, sources),
                                               runSchedule(kGlow, f, sources)};
        if (one.empty()) {
            one = results;
            continue;
        }
        for (size_t p = 0; p < results.size(); ++p)
            expectSameImage(one[p], results[p], f.width, "process " + std::to_string(p) + " on " + std::to_string(threads) + " threads");
    }
}

TEST(CpuSchedule, LeavesWhatItDoesNotCoverToThePassLoop) {
    Frame f = frame(16, 12);
    const Image source(16, 12, filler(Fill::Shape, 16, 12, 1));
    const Image other(8, 6, filler(Fill::Shape, 8, 6, 2));
    std::vector<Rgba> out(16 * 12);
    auto attempt = [&](const Process& process, int executions, const SourceConnections& sources, size_t pitch) {
        lumivane::kernels::ProcessKernel kernel;
        return cpu::runProcessSchedule(processRun(process, executions, f, sources, out.data(), pitch, kernel));
    };
    const SourceConnections ok = sourcesFor(source.texture(), source.texture(), 4, source.texture(), source.texture());
    const SourceConnections smallMatte = sourcesFor(source.texture(), other.texture(), 4, source.texture(), source.texture());
    const Process testKernel{"test_gain", nullptr, 1, 0};
    EXPECT_TRUE(attempt(kMatte, 5, ok, 16 * 16));
    EXPECT_FALSE(attempt(kMatte, 4, ok, 16 * 16)) << "another execution count";
    EXPECT_FALSE(attempt(kMatte, 5, smallMatte, 16 * 16)) << "a matte of another size";
    EXPECT_FALSE(attempt(kGlow, 1, smallMatte, 16 * 16)) << "a matte of another size";
    EXPECT_FALSE(attempt(kEdge, 2, ok, 16 * 15)) << "rows too short for the frame";
    EXPECT_FALSE(attempt(testKernel, 1, ok, 16 * 16)) << "a kernel of its own";
    lumivane::kernels::ProcessKernel two[2] = {{"matte_blur", "matte_blur.cu", 5}, {"edge_blur", "edge_blur.cu", 2}};
    lumivane::kernels::ProcessKernel one;
    lumivane::kernels::ProcessRun run = processRun(kMatte, 5, f, ok, out.data(), 16 * 16, one);
    run.kernels = two;
    run.kernelCount = 2;
    EXPECT_FALSE(cpu::runProcessSchedule(run)) << "two kernels in one process";
}
