// Effect instances driven through the test host: construction, the render action's format
// checks and input failures, identity conditions and the alpha/matte rules, execution counts
// from parameters, the Reset Accumulation control, the help button and the default textures.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "TestSupport.h"
#include "ofx/api/OfxApi.h"
#include "ofxhost/Bundle.h"
#include "ofxhost/Host.h"
#include "ofxhost/Instance.h"
#include "ofxhost/Plugin.h"
#include "render/ExternalLinks.h"

using namespace ofxhost;

namespace {

std::string bundlePath(const std::string& word) {
    return std::string(LUMIVANE_TEST_BUNDLES) + "/" + word + ".ofx.bundle";
}

// The plug-in's diagnostic log. Error lines reach the file at once; info and debug lines are
// buffered until the plug-in's log closes (see runInChild).
class PluginLog {
public:
    explicit PluginLog(const std::string& word, pid_t pid = ::getpid()) : word_(word), pid_(pid) {}
    // Everything written since the previous call.
    std::string take() {
        std::ifstream in(pluginLogPath(word_, pid_));
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string all = ss.str();
        const std::string fresh = offset_ <= all.size() ? all.substr(offset_) : all;
        offset_ = all.size();
        return fresh;
    }
    static size_t count(const std::string& text, const std::string& needle) {
        size_t n = 0;
        for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
        return n;
    }

private:
    std::string word_;
    pid_t pid_;
    size_t offset_ = 0;
};

struct EffectFixture {
    EffectFixture(const std::string& word, HostConfig config, const std::string& context)
        : bundle(bundlePath(word)), host(std::move(config)), plugin(host, bundle), log(word) {
        log.take();
        instance = plugin.createInstance(context);
    }
    ~EffectFixture() { instance.reset(); }

    Bundle bundle;
    Host host;
    Plugin plugin;
    PluginLog log;
    std::unique_ptr<Instance> instance;
};

std::shared_ptr<Image> solid(int w, int h, float v) {
    auto img = Image::create(w, h);
    img->fill(v, v, v, 1.0f);
    return img;
}

// Runs a scenario in a child process that ends normally, which closes the plug-in's log, and
// returns what the scenario returned together with that log. The scenario's bundle must not
// be loaded by this process itself, so that the child starts a log session of its own.
struct ChildRun {
    bool exitedNormally = false;
    std::string output;
    std::string log;
};

ChildRun runInChild(const std::string& word, const std::function<std::string()>& scenario) {
    ChildRun run;
    int fds[2];
    if (::pipe(fds) != 0) return run;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        try {
            out = scenario();
        } catch (const std::exception& e) {
            out = std::string("exception: ") + e.what();
        }
        for (size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fds[1]);
        std::exit(0);
    }
    ::close(fds[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) run.output.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) run.exitedNormally = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.log = PluginLog(word, pid).take();
    return run;
}

struct FilterTest : ::testing::Test {
    EffectFixture fx{"instance_filter", HostConfig(), kOfxImageEffectContextFilter};
    Instance& inst = *fx.instance;
};

// What a careless host hands: images at the depth they come in, whatever the effect declares.
HostConfig carelessHost() {
    HostConfig config;
    config.mapPixelDepths = false;
    return config;
}

} // namespace

TEST_F(FilterTest, RendersOnlyRgbaFloatOutputs) {
    inst.connect("Source", solid(4, 3, 0.5f));
    EXPECT_EQ(inst.render().status, kOfxStatOK);
    struct Case {
        const char* components;
        const char* depth;
    };
    const Case cases[] = {{kOfxImageComponentRGB, kOfxBitDepthFloat},
                          {kOfxImageComponentRGBA, kOfxBitDepthByte},
                          {kOfxImageComponentAlpha, kOfxBitDepthShort}};
    for (const Case& c : cases) {
        inst.setOutputFormat(c.components, c.depth);
        EXPECT_EQ(inst.render().status, kOfxStatErrUnsupported) << c.components << " " << c.depth;
    }
    const std::string text = fx.log.take();
    EXPECT_EQ(PluginLog::count(text, "[ERROR] Unsupported pixel format"), 3u);
    // Only the controls the descriptor defined are fetched (this host gets no "load_preset").
    EXPECT_EQ(PluginLog::count(text, "Failed to fetch"), 0u) << text;
}

TEST(FilterInputs, AnInputImageThatIsNotRgbaFloatFailsTheRender) {
    EffectFixture fx{"instance_filter", carelessHost(), kOfxImageEffectContextFilter};
    Instance& inst = *fx.instance;
    inst.connect("Source", std::make_shared<Image>(OfxRectI{0, 0, 4, 3}, kOfxImageComponentRGBA, kOfxBitDepthByte));
    RenderArgs args;
    args.outputBounds = OfxRectI{0, 0, 4, 3};
    EXPECT_EQ(inst.render(args).status, kOfxStatErrUnsupported);
    inst.connect("Aux", std::make_shared<Image>(OfxRectI{0, 0, 4, 3}, kOfxImageComponentRGB, kOfxBitDepthFloat));
    inst.connect("Source", solid(4, 3, 0.5f));
    EXPECT_EQ(inst.render(args).status, kOfxStatErrUnsupported);
    inst.disconnect("Aux");
    EXPECT_EQ(inst.render(args).status, kOfxStatOK);
    EXPECT_EQ(inst.outstandingImages(), 0) << "images of the failed frames were not released";
}

TEST_F(FilterTest, AMissingRequiredInputAbortsOnlyThatFrame) {
    RenderArgs args;
    args.outputBounds = OfxRectI{0, 0, 8, 8};
    EXPECT_EQ(inst.render(args).status, kOfxStatFailed);
    const std::string text = fx.log.take();
    EXPECT_NE(text.find("fetchImage returned NULL for required input 'Source'"), std::string::npos);
    // The error that ended the action reaches the log with its text.
    EXPECT_NE(text.find("[ERROR] OpenFX action OfxImageEffectActionRender failed: Failed to fetch input image: "
                        "Source (kOfxStatFailed)"),
              std::string::npos)
        << text;
    inst.connect("Source", solid(8, 8, 0.25f));
    EXPECT_EQ(inst.render(args).status, kOfxStatOK);
    EXPECT_EQ(inst.outstandingImages(), 0);
}

// A frame that cannot run fails the render action with its reason as the instance's persistent
// error message, and leaves nothing for the host to show as a result; the next frame that
// renders clears the message.
TEST(RenderFailures, AFrameThatCannotRunFailsWithItsReasonUntilOneRenders) {
    {
        EffectFixture fx("kernel_gpu_only", HostConfig(), kOfxImageEffectContextFilter);
        Instance& inst = *fx.instance;
        inst.connect("Source", solid(8, 8, 0.5f));
        EXPECT_EQ(inst.render().status, kOfxStatFailed);
        ASSERT_TRUE(inst.persistentMessage().has_value());
        EXPECT_EQ(inst.persistentMessage()->type, kOfxMessageError);
        EXPECT_EQ(inst.persistentMessage()->text,
                  "The kernel 'fxtest_gpu_only.cu' of effect 'Kernel GPU Only' is not available on the CPU runtime");
    }

    // An allocation the runtime refuses (a cap on its memory, as on a full GPU): out of memory,
    // naming the image and its size.
    EffectFixture fx("instance_filter", HostConfig(), kOfxImageEffectContextFilter);
    Instance& inst = *fx.instance;
    inst.connect("Source", solid(64, 64, 0.5f));
    RenderArgs args;
    args.outputBounds = OfxRectI{0, 0, 64, 64};
    ::setenv("LUMIVANE_DEVICE_MEMORY_LIMIT", "100000", 1);  // the source's texture, not one image more
    const OfxStatus refused = inst.render(args).status;
    ::unsetenv("LUMIVANE_DEVICE_MEMORY_LIMIT");
    EXPECT_EQ(refused, kOfxStatErrMemory);
    ASSERT_TRUE(inst.persistentMessage().has_value());
    const std::string reason = inst.persistentMessage()->text;
    EXPECT_EQ(reason.rfind("Could not allocate ", 0), 0u) << reason;
    EXPECT_NE(reason.find("(64x64, "), std::string::npos) << reason;
    EXPECT_NE(reason.find("out of memory"), std::string::npos) << reason;

    EXPECT_EQ(inst.render(args).status, kOfxStatOK);
    EXPECT_FALSE(inst.persistentMessage().has_value()) << "a frame that renders clears the message";
    EXPECT_EQ(inst.outstandingImages(), 0);
}

TEST(InstanceLog, DefaultTexturesAreMadeOnceAndUnconnectedOptionalInputsStayUnbound) {
    const ChildRun run = runInChild("instance_logged", [] {
        EffectFixture fx("instance_logged", HostConfig(), kOfxImageEffectContextFilter);
        Instance& inst = *fx.instance;
        inst.connect("Source", solid(4, 4, 0.5f));
        std::string statuses = std::to_string(inst.render().status);
        statuses += " " + std::to_string(inst.render().status);
        inst.connect("Aux", solid(4, 4, 1.0f));
        statuses += " " + std::to_string(inst.render().status);
        return statuses;
    });
    ASSERT_TRUE(run.exitedNormally);
    EXPECT_EQ(run.output, "0 0 0");
    EXPECT_EQ(PluginLog::count(run.log, "Creating default textures for noinput feature"), 1u);
    EXPECT_EQ(PluginLog::count(run.log, "Created default textures (black, white, transparent)"), 1u);
    EXPECT_EQ(PluginLog::count(run.log, "Optional input Aux not connected"), 2u);
    EXPECT_EQ(PluginLog::count(run.log, "Images: 2, Textures: 1 (base inputs only)"), 2u);
    EXPECT_EQ(PluginLog::count(run.log, "Images: 3, Textures: 2 (base inputs only)"), 1u);
}

TEST(InstanceLog, ExecutionCountsFromADoubleParameterAreTruncatedAndAtLeastOne) {
    const std::vector<double> values = {2.9, 3.0, 0.0, -3.0, 0.99};
    const std::vector<std::string> expected = {"2", "3", "1", "1", "1"};
    const ChildRun run = runInChild("instance_logged", [&values] {
        EffectFixture fx("instance_logged", HostConfig(), kOfxImageEffectContextFilter);
        Instance& inst = *fx.instance;
        inst.connect("Source", solid(2, 2, 0.5f));
        std::string statuses;
        for (double v : values) {
            inst.setValue("passes", v);
            statuses += std::to_string(inst.render().status);
        }
        return statuses;
    });
    ASSERT_TRUE(run.exitedNormally);
    EXPECT_EQ(run.output, "00000");
    const std::string prefix = "Dynamic effect executions from parameter 'passes': ";
    std::vector<std::string> seen;
    for (size_t p = run.log.find(prefix); p != std::string::npos; p = run.log.find(prefix, p + 1)) {
        const size_t start = p + prefix.size();
        seen.push_back(run.log.substr(start, run.log.find('\n', start) - start));
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(PluginLog::count(run.log, "Parameter passes has value"), 3u) << "one clamping line per value below 1";
}

TEST_F(FilterTest, TheHelpButtonHandsItsAddressToTheUrlOpener) {
    const std::string bin = testScratchDir() + "/help-bin";
    ::mkdir(bin.c_str(), 0700);
    const std::string record = testScratchDir() + "/help-args.txt";
    {
        std::ofstream script(bin + "/" + links::kUrlOpener);
        script << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > '" << record << ".tmp'\nmv '" << record << ".tmp' '"
               << record << "'\n";
    }
    ::chmod((bin + "/" + links::kUrlOpener).c_str(), 0700);
    const char* oldPath = std::getenv("PATH");
    const std::string saved = oldPath ? oldPath : "";

    ::setenv("PATH", (testScratchDir() + "/nothing-here").c_str(), 1);
    EXPECT_EQ(inst.notifyChanged("tutorialsButton"), kOfxStatOK) << "no opener: nothing happens";

    ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    EXPECT_EQ(inst.notifyChanged("tutorialsButton"), kOfxStatOK);
    ::setenv("PATH", saved.c_str(), 1);
    std::string line;
    for (int i = 0; i < 500 && line.empty(); ++i) {
        std::ifstream in(record);
        std::getline(in, line);
        if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(line, std::string("1|") + links::kTutorialsUrl);
}

TEST(InstanceTransition, BindsBothSidesAndChecksTheirFormats) {
    EffectFixture fx("instance_transition", carelessHost(), kOfxImageEffectContextTransition);
    Instance& inst = *fx.instance;
    RenderArgs args;
    args.outputBounds = OfxRectI{0, 0, 4, 2};
    inst.connect("SourceFrom", solid(4, 2, 0.0f));
    inst.connect("SourceTo", solid(4, 2, 1.0f));
    EXPECT_EQ(inst.render(args).status, kOfxStatOK);
    inst.connect("SourceTo", std::make_shared<Image>(OfxRectI{0, 0, 4, 2}, kOfxImageComponentRGBA, kOfxBitDepthByte));
    EXPECT_EQ(inst.render(args).status, kOfxStatErrUnsupported);
    inst.disconnect("SourceTo");
    EXPECT_EQ(inst.render(args).status, kOfxStatOK) << "an unconnected side is no failure";
    EXPECT_EQ(inst.outstandingImages(), 0);
}

TEST(InstanceClipPreferences, DeclareFrameVaryingOnlyWhenTheDefinitionSaysSo) {
    {
        EffectFixture fx("instance_filter", HostConfig(), kOfxImageEffectContextFilter);
        const ClipPreferences prefs = fx.instance->getClipPreferences();
        EXPECT_EQ(prefs.status, kOfxStatOK);
        EXPECT_EQ(prefs.values.getInt(kOfxImageEffectFrameVarying), 1);
    }
    EffectFixture fx("instance_general", HostConfig(), kOfxImageEffectContextFilter);
    const ClipPreferences prefs = fx.instance->getClipPreferences();
    EXPECT_FALSE(prefs.values.has(kOfxImageEffectFrameVarying) && prefs.values.getInt(kOfxImageEffectFrameVarying) == 1);
}

TEST_F(FilterTest, IdentityConditionsPerOperator) {
    // Hosts ask before the first render: the conditions must read the real values even then.
    EXPECT_FALSE(inst.isIdentity().identity) << "no condition holds at the defaults";
    const double nan = std::nan("");
    struct Case {
        const char* param;
        double value;
        bool identity;
    };
    const Case cases[] = {
        {"p_le", 0.5, true},   {"p_le", 0.25, true},  {"p_le", 0.75, false},
        {"p_eq", 0.5, true},   {"p_eq", 0.49, false}, {"p_eq", nan, false},
        {"p_lt", 0.25, true},  {"p_lt", 0.5, false},
        {"p_gt", 0.75, true},  {"p_gt", 0.5, false},
        {"p_ge", 0.5, true},   {"p_ge", 0.25, false},
        {"p_ne", 0.25, true},  {"p_ne", 0.5, false},  {"p_ne", nan, true},
    };
    for (const Case& c : cases) {
        const double before = inst.number(c.param);
        inst.setValue(c.param, c.value);
        if (std::isnan(c.value)) {
            ASSERT_TRUE(std::isnan(inst.number(c.param))) << "the host changed the value";
        }
        RenderArgs args;
        args.time = 7;
        const IdentityResult r = inst.isIdentity(args);
        EXPECT_EQ(r.identity, c.identity) << c.param << " = " << c.value;
        if (r.identity) {
            EXPECT_EQ(r.clip, "Source");
            EXPECT_EQ(r.time, 7.0);
        }
        inst.setValue(c.param, before);
    }
}

TEST_F(FilterTest, EachResetAccumulationPressBumpsTheCounterByOne) {
    ASSERT_EQ(inst.number("_flush_cache_counter"), 0.0);
    for (int press = 1; press <= 3; ++press) {
        ASSERT_EQ(inst.notifyChanged("flush_cache"), kOfxStatOK);
        EXPECT_EQ(inst.number("_flush_cache_counter"), double(press));
    }
}

// On a host that synthesizes the Matte clip (general context), the alpha/matte state decides
// before the identity conditions (which hold at the defaults here).
TEST(InstanceAlphaMatte, ReplacedOrPremultipliedAlphaIsNeverAnIdentity) {
    EffectFixture fx("instance_general", HostConfig::named("DaVinciResolve"), kOfxImageEffectContextGeneral);
    Instance& inst = *fx.instance;
    struct Case {
        int alphaSource;
        bool matte;
        bool premultiply;
        bool identity;
    };
    const Case cases[] = {
        {0, false, false, true},  {0, true, false, false}, {1, true, false, true}, {2, true, false, false},
        {2, false, false, true},  {3, false, false, false}, {1, false, true, false},
    };
    for (const Case& c : cases) {
        inst.setValue("_alpha_source", c.alphaSource);
        inst.setValue("_premultiply_output", c.premultiply ? 1.0 : 0.0);
        if (c.matte)
            inst.connect("Matte", solid(2, 2, 1.0f));
        else
            inst.disconnect("Matte");
        EXPECT_EQ(inst.isIdentity().identity, c.identity)
            << "alpha source " << c.alphaSource << " matte " << c.matte << " premultiply " << c.premultiply;
    }
}
