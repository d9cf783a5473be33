// The frame runner on frames described by hand: the argument blocks it builds from a frame (render
// state, parameter slots, resolution scaling), which image every pass reads through effect
// executions, processes and process-level executions, matte injection, the guards of the CUDA path,
// recovery from a full device, count dispatch, the pass-through without any GPU path, and the
// reports of every pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DefinitionTestUtil.h"
#include "gpu/DeviceImage.h"
#include "gpu/RuntimeSettings.h"
#include "kernels/PipelineKernel.h"
#include "render/FrameRunner.h"
#include "render/InputTextureCache.h"
#include "render/KernelRegistry.h"

namespace {

using render::FrameDescription;
using render::FrameRunner;
using render::ProcessRunPlace;

std::string param(const std::string& name, const std::string& type, const std::string& more = "") {
    return "<parameter name=\"" + name + "\" type=\"" + type + "\" " + more + "/>";
}

// "probe": every pixel becomes (working image's red + 1, pass index, process index, 1), so a
// chain of passes counts how many ran since the image it started from.
cudaError_t probePass(LUMIVANE_KERNEL_PASS_PARAMETERS) {
    (void)pipeline, (void)sources, (void)animated, (void)resources, (void)buffers, (void)kernelName;
    const lumivane::kernels::LaunchGeometry g = lumivane::kernels::passLaunchGeometry(system);
    return lumivane::kernels::launchPixelKernel(
        g.grid, g.block, stream, system.width, system.height, outputSurface, [&](int x, int y) {
            const float u = (x + 0.5f) / static_cast<float>(system.width);
            const float v = (y + 0.5f) / static_cast<float>(system.height);
            const float in = inputTexture != 0 ? tex2D<float4>(inputTexture, u, v).x : -100.0f;
            return make_float4(in + 1.0f, static_cast<float>(system.currentPass),
                               static_cast<float>(system.currentPipeline), 1.0f);
        });
}

const bool kProbeRegistered = registerKernelPassFunction("probe", &probePass);

// A frame of `definition` over host images, rendered into `output`.
class RunnerTest : public ::testing::Test {
protected:
    void load(const std::string& xml) { ASSERT_EQ(deftest::loadError(definition, xml, log), ""); }

    FrameDescription frameOf(int w, int h) {
        output.assign(static_cast<size_t>(w) * h * 4, 0.5f);
        FrameDescription frame = render::defaultFrame(definition, w, h);
        frame.output = render::FrameImage{output.data(), w * 16, render::FrameRect{0, 0, w, h}};
        return frame;
    }

    // A constant image bound under `name`.
    cudaTextureObject_t constant(const std::string& name, int w, int h, float value) {
        std::vector<float>& pixels = images[name];
        pixels.assign(static_cast<size_t>(w) * h * 4, value);
        for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 1.0f;
        return textures.bindImage(name, w, h, pixels.data(), w * 16, false);
    }

    deftest::LogCapture log{LogLevel::Debug};
    XMLEffectDefinition definition;
    InputTextureCache textures;
    std::map<std::string, std::vector<float>> images;
    std::vector<float> output;
};

// ---------------------------------------------------------------- argument blocks
TEST_F(RunnerTest, SystemParametersCarryTheFrameAndThePlaceOfTheRun) {
    load(deftest::parametersDoc(param("a", "float")));
    FrameDescription frame = render::defaultFrame(definition, 64, 36);
    frame.time = 2.5;
    frame.frameRate = 25.0;
    frame.pixelAspectRatio = 2.0;
    frame.renderScaleX = 0.5;
    frame.renderScaleY = 0.25;
    frame.renderWindow = render::FrameRect{1, 2, 30, 17};
    frame.interactiveRender = true;
    frame.sequentialRender = true;
    frame.globalBlend = 0.25;
    frame.transitionProgress = 0.75;  // not a transition: not seen
    const SystemParameters s = render::systemParameters(frame, definition, ProcessRunPlace{2, 3, 1, 4, 2, 5});
    EXPECT_EQ(s.width, 64);
    EXPECT_EQ(s.height, 36);
    EXPECT_EQ(s.time, 2.5f);
    EXPECT_EQ(s.frameNumber, 60);
    EXPECT_EQ(s.frameRate, 25.0f);
    EXPECT_EQ(s.timeScale, 100.0f);
    EXPECT_EQ(s.renderScaleX, 0.5f);
    EXPECT_EQ(s.renderScaleY, 0.25f);
    EXPECT_EQ(s.renderWindowX1, 1);
    EXPECT_EQ(s.renderWindowY1, 2);
    EXPECT_EQ(s.renderWindowX2, 30);
    EXPECT_EQ(s.renderWindowY2, 17);
    EXPECT_TRUE(s.interactiveRender);
    EXPECT_TRUE(s.sequentialRender);
    EXPECT_EQ(s.pixelAspectRatio, 2.0f);
    EXPECT_FLOAT_EQ(s.aspectRatio, 2.0f * 64.0f / 36.0f);
    EXPECT_EQ(s.globalBlend, 0.25f);
    EXPECT_EQ(s.isTransition, 0);
    EXPECT_EQ(s.transitionProgress, 0.0f);
    EXPECT_EQ(s.currentPipeline, 2);
    EXPECT_EQ(s.totalPipelines, 3);
    EXPECT_EQ(s.currentPipelineExecution, 1);
    EXPECT_EQ(s.totalPipelineExecutions, 4);
    EXPECT_EQ(s.currentProcessExecution, 2);
    EXPECT_EQ(s.totalProcessExecutions, 5);
    // Per-pass fields keep their defaults; fixed values.
    EXPECT_EQ(s.currentExecution, 0);
    EXPECT_EQ(s.totalExecutions, 0);
    EXPECT_EQ(s.totalKernels, 1);
    EXPECT_EQ(s.totalPasses, 1);
    EXPECT_EQ(s.dispatchCount, 0);
    EXPECT_EQ(s.reserved2, 32);
    EXPECT_EQ(s.reserved3, 32);
    EXPECT_EQ(s.reserved4, 3);
    EXPECT_EQ(s.reserved6, 1.0f);
    EXPECT_EQ(s.reserved8, -1);
    EXPECT_EQ(s.reserved9, -1);
    EXPECT_EQ(s.premultiplyOutput, 0);
    for (int v : s.reserved10) EXPECT_EQ(v, 0);
    for (int v : s.reserved11) EXPECT_EQ(v, 0);

    // Negative times truncate toward zero.
    frame.time = -0.99;
    EXPECT_EQ(render::systemParameters(frame, definition, ProcessRunPlace{}).frameNumber, -23);
}

TEST_F(RunnerTest, ParametersTakeSlotsByTypeInDefinitionOrder) {
    load(deftest::parametersDoc(param("f0", "float") + param("i0", "int") + param("v0", "vec2") +
                                param("c0", "choice") + param("b0", "bool") + param("col0", "color") +
                                param("s0", "string") + param("f1", "double") + param("b1", "bool") +
                                param("rgba0", "color_rgba") + param("v3", "vec3") + param("col1", "color") +
                                param("lost", "vec2", "default=\"0.25, 0.75\"")));
    FrameDescription frame;
    frame.parameters = {{"f0", ParameterValue(1.5)},
                        {"i0", ParameterValue(7)},
                        {"v0", ParameterValue(2.25, -1.0)},
                        {"c0", ParameterValue(3)},
                        {"b0", ParameterValue(true)},
                        {"col0", ParameterValue(0.1, 0.2, 0.3)},
                        {"s0", ParameterValue("text")},
                        {"f1", ParameterValue(-2.25)},
                        {"b1", ParameterValue(false)},
                        {"rgba0", ParameterValue(1.0, 2.0, 3.0, 4.0)},
                        {"v3", ParameterValue(5.0, 6.0, 7.0)},
                        {"col1", ParameterValue(0.7, 0.8, 0.9)},
                        {"lost", ParameterValue()}};  // a vector whose handle could not be read
    const AnimatedParameters a = render::animatedParameters(frame, definition);
    EXPECT_EQ(a.floatCount, 2);
    EXPECT_EQ(a.floatParams[0], 1.5f);
    EXPECT_EQ(a.floatParams[1], -2.25f);
    EXPECT_EQ(a.intCount, 2);
    EXPECT_EQ(a.intParams[0], 7);
    EXPECT_EQ(a.intParams[1], 3);
    EXPECT_EQ(a.boolCount, 2);
    EXPECT_TRUE(a.boolParams[0]);
    EXPECT_FALSE(a.boolParams[1]);
    EXPECT_EQ(a.vec2Count, 2) << "a vector that could not be read keeps its slot, with its default";
    EXPECT_EQ(a.vec2Params[0][0], 2.25f);
    EXPECT_EQ(a.vec2Params[0][1], -1.0f);
    EXPECT_EQ(a.vec2Params[1][0], 0.25f);
    EXPECT_EQ(a.vec2Params[1][1], 0.75f);
    EXPECT_EQ(a.colorCount, 2);
    EXPECT_EQ(a.colorParams[0][2], 0.3f);
    EXPECT_EQ(a.colorParams[1][0], 0.7f);
    EXPECT_EQ(a.colorRGBACount, 1);
    EXPECT_EQ(a.colorRGBAParams[0][3], 4.0f);
    EXPECT_EQ(a.vec3Count, 1);
    EXPECT_EQ(a.vec3Params[0][1], 6.0f);
}

TEST_F(RunnerTest, MissingValuesKeepTheirSlotWithTheirDefaultAndFullArraysDropTheSurplus) {
    std::string params;
    FrameDescription frame;
    for (int i = 0; i < 65; ++i) {
        params += param("f" + std::to_string(i), "float", i == 3 ? "default=\"-3\" resolution_scaled=\"true\"" : "");
        frame.parameters["f" + std::to_string(i)] = ParameterValue(static_cast<double>(i));
    }
    for (int i = 0; i < 33; ++i) {
        params += param("i" + std::to_string(i), "int") + param("b" + std::to_string(i), "bool");
        frame.parameters["i" + std::to_string(i)] = ParameterValue(i);
        frame.parameters["b" + std::to_string(i)] = ParameterValue(true);
    }
    for (int i = 0; i < 17; ++i) {
        params += param("v" + std::to_string(i), "vec2");
        frame.parameters["v" + std::to_string(i)] = ParameterValue(static_cast<double>(i), 0.0);
    }
    load(deftest::parametersDoc(params));
    frame.parameters.erase("f3");  // keeps slot 3 with its default; no later float moves
    frame.parameters.erase("v5");
    frame.renderScaleX = frame.renderScaleY = 0.5;  // scaling reaches f3 in its own slot
    const AnimatedParameters a = render::animatedParameters(frame, definition);
    EXPECT_EQ(a.floatCount, 64);
    EXPECT_EQ(a.floatParams[2], 2.0f);
    EXPECT_EQ(a.floatParams[3], -1.5f);
    EXPECT_EQ(a.floatParams[4], 4.0f);
    EXPECT_EQ(a.floatParams[63], 63.0f);
    EXPECT_EQ(a.intCount, 32);
    EXPECT_EQ(a.intParams[31], 31);
    EXPECT_EQ(a.boolCount, 32);
    EXPECT_EQ(a.vec2Count, 16);
    EXPECT_EQ(a.vec2Params[5][0], 0.0f);
    EXPECT_EQ(a.vec2Params[6][0], 6.0f);
    EXPECT_EQ(a.vec2Params[15][0], 15.0f);
}

TEST_F(RunnerTest, ResolutionScaledValuesFollowTheRenderScale) {
    load(deftest::parametersDoc(param("size", "float", "resolution_scaled=\"true\"") + param("gain", "float") +
                                param("pos", "vec2", "resolution_scaled=\"true\"") + param("dir", "vec2")));
    FrameDescription frame;
    frame.parameters = {{"size", ParameterValue(10.0)},
                        {"gain", ParameterValue(10.0)},
                        {"pos", ParameterValue(4.0, 8.0)},
                        {"dir", ParameterValue(4.0, 8.0)}};
    struct Case {
        double sx, sy;
        float size, posX, posY;
    };
    for (const Case& c : {Case{0.5, 0.25, 5.0f, 2.0f, 2.0f}, Case{1.0, 1.0, 10.0f, 4.0f, 8.0f},
                          Case{1.0, 0.5, 10.0f, 4.0f, 4.0f}}) {
        frame.renderScaleX = c.sx;
        frame.renderScaleY = c.sy;
        const AnimatedParameters a = render::animatedParameters(frame, definition);
        EXPECT_EQ(a.floatParams[0], c.size) << c.sx << "x" << c.sy;
        EXPECT_EQ(a.floatParams[1], 10.0f);
        EXPECT_EQ(a.vec2Params[0][0], c.posX);
        EXPECT_EQ(a.vec2Params[0][1], c.posY);
        EXPECT_EQ(a.vec2Params[1][0], 4.0f);
        EXPECT_EQ(a.vec2Params[1][1], 8.0f);
    }
}

// ---------------------------------------------------------------- which image each pass reads
// Two effect executions of two processes: "a" (two passes), then "b" (one pass, two process-level
// executions). Each pass adds 1 to what it reads, so the output counts the passes since the source:
//   execution 1: a reads Source (10) -> 11, 12; b reads a's result -> 13, then its own -> 14;
//   execution 2: a reads the effect output (14) -> 15, 16; b -> 17, then its own -> 18.
TEST_F(RunnerTest, EveryPassReadsThePreviousResultByName) {
    load("<effect name=\"Chain\" category=\"Tests\"><inputs><source name=\"Source\"/>"
         "<source name=\"Mask\" optional=\"true\" noinput=\"black\"/></inputs>"
         "<pipeline executions=\"2\"><process name=\"a\"><cuda file=\"probe.cu\" executions=\"2\"/></process>"
         "<process name=\"b\" executions=\"2\"><cuda file=\"probe.cu\"/></process></pipeline></effect>");
    const int w = 8, h = 4;
    FrameDescription frame = frameOf(w, h);
    frame.inputs["Source"] = {constant("Source", w, h, 10.0f), true};
    frame.effectExecutions = 2;
    frame.processExecutions = {1, 2};
    std::vector<render::PassReport> reports;
    FrameRunner runner(definition, nullptr);
    runner.setPassObserver([&](const render::PassReport& r) { reports.push_back(r); });
    runner.renderFrame(frame);
    for (size_t i = 0; i < output.size(); i += 4) {
        ASSERT_EQ(output[i], 18.0f) << "pixel " << i / 4;
        ASSERT_EQ(output[i + 2], 1.0f) << "the last pass belongs to process b";
    }

    // Every pass was reported, in order, the final pass last.
    ASSERT_EQ(reports.size(), 9u);
    const char* processes[] = {"a", "a", "b", "b", "a", "a", "b", "b", "final"};
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].process, processes[i]) << i;
        EXPECT_EQ(reports[i].pass, static_cast<int>(i));
        EXPECT_EQ(reports[i].totalPasses, 9);
        EXPECT_GE(reports[i].milliseconds, 0.0);
    }
    EXPECT_EQ(reports[1].execution, 1);
    EXPECT_EQ(reports[8].kernel, "final_processing");

    // With the source's alpha replaced, the first pass reads the injected copy (same red).
    frame.alphaSource = render::kAlphaOpaque;
    runner.renderFrame(frame);
    EXPECT_EQ(output[0], 18.0f);
    ASSERT_NE(runner.bufferPool().size(), 0u);
}

// A process with no kernels for the platform is skipped and the chain goes on.
TEST_F(RunnerTest, AProcessWithoutKernelsForThePlatformIsSkipped) {
    load("<effect name=\"Chain\" category=\"Tests\"><inputs><source name=\"Source\"/></inputs>"
         "<pipeline><process name=\"a\"><cuda file=\"probe.cu\"/></process>"
         "<process name=\"m\"><metal file=\"m.metal\"/></process>"
         "<process name=\"b\"><cuda file=\"probe.cu\"/></process></pipeline></effect>");
    const int w = 4, h = 2;
    FrameDescription frame = frameOf(w, h);
    frame.inputs["Source"] = {constant("Source", w, h, 1.0f), true};
    frame.processExecutions = {1, 1, 1};
    FrameRunner runner(definition, nullptr);
    log.take();
    runner.renderFrame(frame);
    EXPECT_NE(log.take().find("[ERROR] Phase 3a.4: Pipeline 1 'm' has no kernels for cuda - skipping"),
              std::string::npos);
    EXPECT_EQ(output[2], 2.0f) << "process b wrote the output";
}

// ---------------------------------------------------------------- paths and failures
TEST_F(RunnerTest, PaddedHostRowsAreReportedButIntermediateRowsAreNot) {
    load(deftest::effectDoc("<inputs><source name=\"Source\"/></inputs>",
                            "<pipeline><process name=\"a\"><cuda file=\"probe.cu\"/></process>"
                            "<process name=\"b\"><cuda file=\"probe.cu\"/></process></pipeline>"));
    const int w = 8, h = 4;
    FrameDescription frame = frameOf(w, h);
    std::vector<float> padded(9 * h * 4, 0.5f);  // rows of 9 pixels for an 8-pixel image
    frame.output = render::FrameImage{padded.data(), 9 * 16, render::FrameRect{0, 0, w, h}};
    frame.inputs["Source"] = {constant("Source", w, h, 3.0f), true};
    frame.processExecutions = {1, 1};
    FrameRunner runner(definition, nullptr);
    log.take();
    runner.renderFrame(frame);
    const std::string text = log.take();
    EXPECT_EQ(deftest::LogCapture::count(text, "[ERROR] ⚠️  ROW STRIDE MISMATCH DETECTED!"), 1u) << text;
    EXPECT_NE(text.find("uses 16 bytes padding per row"), std::string::npos) << text;
    for (int y = 0; y < h; ++y) {
        EXPECT_EQ(padded[static_cast<size_t>(y) * 9 * 4], 5.0f) << "row " << y;
        EXPECT_EQ(padded[static_cast<size_t>(y) * 9 * 4 + 8 * 4], 0.5f) << "padding of row " << y;
    }
}

// Out of device memory for the ping-pong images: the pool is flushed down to the manager in use
// and the allocation retried once.
TEST_F(RunnerTest, BufferAllocationFailureRetriesOnceAfterThePoolFlush) {
    load(deftest::effectDoc("<inputs><source name=\"Source\"/></inputs>",
                            "<pipeline><process name=\"a\"><cuda file=\"probe.cu\" executions=\"2\"/></process>"
                            "</pipeline>"));
    const int w = 16, h = 8;
    const size_t imageBytes = size_t(w) * h * 16;
    struct Case {
        bool otherEntryFreesEnough;
        bool written;
        const char* line;
    };
    for (const Case& c : {Case{true, true, "[INFO] Pool flush recovery succeeded — render proceeding"},
                          Case{false, false,
                               "[ERROR] CUDA buffer initialization failed; pool flush recovery also failed — truly OOM, "
                               "aborting render"}}) {
        FrameRunner runner(definition, nullptr);
        FrameDescription frame = frameOf(w, h);
        frame.inputs["Source"] = {constant("Source", w, h, 3.0f), true};
        frame.processExecutions = {1};
        // Another output buffer's pool entry may hold the images of a larger frame.
        int other = 0;
        RenderBufferManager* old = runner.bufferPool().getOrCreateBufferMgr(&other, 64, 64, 0, false);
        if (c.otherEntryFreesEnough) {
            ASSERT_TRUE(old->initializeCUDA(64, 64, nullptr, &other, 1));
        }
        runner.beginFrame(frame);  // the intermediate buffers, before the cap
        lumivane::gpu::setMemoryLimit(lumivane::gpu::deviceMemoryInUse() + imageBytes);  // room for one image
        log.take();
        runner.runProcess(frame, runner.processKernels(frame, 0), output.data(), w * 16,
                          ProcessRunPlace{0, 1, 0, 1, 0, 1});
        const std::string text = log.take();
        lumivane::gpu::setMemoryLimit(lumivane::gpu::kNoMemoryLimit);
        cudaGetLastError();
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_EQ(runner.bufferPool().size(), 1u) << "the other entry was flushed";
        EXPECT_EQ(output[0], c.written ? 5.0f : 0.5f) << c.line;
    }
}

// A "count" dispatch without its device buffer is reported and the pass runs over the image.
TEST_F(RunnerTest, ACountDispatchWithoutItsBufferRunsOverTheImage) {
    load(deftest::effectDoc("<inputs><source name=\"Source\"/></inputs>",
                            "<pipeline><process name=\"a\"><cuda file=\"probe.cu\" dispatch=\"count\" "
                            "buffer=\"points\"/></process></pipeline>"));
    const int w = 16, h = 8;
    FrameDescription frame = frameOf(w, h);
    frame.inputs["Source"] = {constant("Source", w, h, 3.0f), true};
    frame.processExecutions = {1};
    FrameRunner runner(definition, nullptr);
    log.take();
    runner.renderFrame(frame);
    EXPECT_NE(log.take().find("[ERROR] dispatch=\"count\" buffer=\"points\" not found in device buffers"),
              std::string::npos);
    EXPECT_TRUE(std::all_of(output.begin(), output.begin() + w * h * 4, [&](float v) { return v != 0.5f; }));
}

// Without any GPU path the first required input passes through, inside the render window.
TEST_F(RunnerTest, WithoutAnyGpuPathTheFirstRequiredInputPassesThroughTheWindow) {
    load("<effect name=\"T\" category=\"Tests\"><inputs><source name=\"Aux\" optional=\"true\"/>"
         "<source name=\"Source\"/></inputs><pipeline><process name=\"p\"><opencl file=\"p.cl\"/></process>"
         "</pipeline></effect>");
    const int w = 6, h = 4;
    FrameDescription frame = frameOf(w, h);
    std::fill(output.begin(), output.end(), 0.0f);
    std::vector<float> src(static_cast<size_t>(w) * h * 4), aux(src.size(), -1.0f);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i);
    frame.platform = KernelPlatform::OpenCL;
    frame.hostPaths = render::HostRenderPaths{};
    frame.renderWindow = render::FrameRect{1, 1, 5, 3};
    frame.inputImages["Source"] = render::FrameImage{src.data(), w * 16, render::FrameRect{0, 0, w, h}};
    frame.inputImages["Aux"] = render::FrameImage{aux.data(), w * 16, render::FrameRect{0, 0, w, h}};
    frame.processExecutions = {1};
    FrameRunner runner(definition, nullptr);
    runner.renderFrame(frame);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                const size_t i = (static_cast<size_t>(y) * w + x) * 4 + c;
                const bool inside = x >= 1 && x < 5 && y >= 1 && y < 3;
                EXPECT_EQ(output[i], inside ? src[i] : 0.0f) << x << "," << y;
            }

    frame.inputImages.clear();
    log.take();
    runner.renderFrame(frame);
    EXPECT_NE(log.take().find("[ERROR] Missing source or destination image for CPU processing"), std::string::npos);
}

// A host that offers OpenCL alongside CUDA gets the (unsupported) OpenCL path; a host that enables
// no GPU path runs the CUDA kernels on a stream of the instance's own.
TEST_F(RunnerTest, TheHostsPathsDecideHowAProcessRuns) {
    load(deftest::effectDoc("<inputs><source name=\"Source\"/></inputs>",
                            "<pipeline><process name=\"a\"><cuda file=\"probe.cu\"/></process></pipeline>"));
    const int w = 4, h = 2;
    FrameRunner runner(definition, nullptr);
    FrameDescription frame = frameOf(w, h);
    frame.inputs["Source"] = {constant("Source", w, h, 3.0f), true};
    frame.processExecutions = {1};

    frame.hostPaths = render::HostRenderPaths{true, true, false};
    log.take();
    runner.renderFrame(frame);
    EXPECT_NE(log.take().find("[ERROR] OpenCL no longer supported - use CUDA or Metal"), std::string::npos);
    EXPECT_EQ(output[0], 0.5f);
    EXPECT_EQ(runner.ownStream(), nullptr);

    frame.hostPaths = render::HostRenderPaths{};
    runner.renderFrame(frame);
    const std::string text = log.take();
    EXPECT_NE(text.find("[INFO] Created plugin-owned CUDA stream"), std::string::npos) << text;
    EXPECT_NE(runner.ownStream(), nullptr);
    EXPECT_EQ(output[0], 4.0f);
    runner.releaseStream();
    EXPECT_NE(log.take().find("Destroyed plugin-owned CUDA stream"), std::string::npos);
}

}  // namespace
