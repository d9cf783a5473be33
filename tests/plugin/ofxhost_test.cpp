// The test host itself, driven with a small plug-in written against the C API
// (fixtures/ofxhost_fixture.c): bundle loading, what the host records at describe time, the
// host identity the plug-in sees, the property suite's status codes, keyframes, images with
// padded rows, render, identity, clip preferences, instance changes and the overlay.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <mutex>
#include <set>

#include "TestSupport.h"
#include "ofxhost/Bundle.h"
#include "ofxhost/Error.h"
#include "ofxhost/Host.h"
#include "ofxhost/Instance.h"
#include "ofxhost/Overlay.h"
#include "ofxhost/Plugin.h"
#include "ofx/api/OfxApi.h"

using namespace ofxhost;

namespace {

const std::string kFixture = std::string(LUMIVANE_TEST_BUNDLES) + "/ofxhost_fixture.ofx.bundle";

std::string makeDir(const std::string& path) {
    std::string cmd = path;
    for (size_t i = 1; i <= cmd.size(); ++i)
        if (i == cmd.size() || cmd[i] == '/') ::mkdir(cmd.substr(0, i).c_str(), 0755);
    return path;
}

// An input image whose pixel (x, y) holds (x + 10y, 0.5, -x, 0.25 + y), with padded rows.
std::shared_ptr<Image> rampImage(int w, int h, size_t rowBytes) {
    auto img = Image::create(w, h, rowBytes);
    img->fillBytes(0xff);  // the padding holds NaN bit patterns; nothing may read it
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img->setPixel(x, y, float(x + 10 * y), 0.5f, float(-x), 0.25f + float(y));
    return img;
}

struct FixtureTest : ::testing::Test {
    Bundle bundle{kFixture};
    Host host;
    Plugin plugin{host, bundle};
};

} // namespace

TEST(OfxhostBundle, ListsThePluginsOfABundle) {
    Bundle bundle(kFixture + "/");
    EXPECT_EQ(bundle.name(), "ofxhost_fixture");
    ASSERT_EQ(bundle.pluginCount(), 1);
    PluginInfo info = bundle.plugins().at(0);
    EXPECT_EQ(info.identifier, "org.lumivane.tests.ofxhost_fixture");
    EXPECT_EQ(info.versionMajor, 2u);
    EXPECT_EQ(info.versionMinor, 5u);
    EXPECT_EQ(info.api, kOfxImageEffectPluginApi);
    EXPECT_EQ(info.apiVersion, 1);
    EXPECT_EQ(bundle.find("org.lumivane.tests.ofxhost_fixture"), 0);
    EXPECT_EQ(bundle.find("nope"), -1);
    EXPECT_THROW(bundle.plugin(1), Error);
}

TEST(OfxhostBundle, ReportsWhatIsMissing) {
    const std::string root = testScratchDir() + "/bundles";
    makeDir(root + "/empty.ofx.bundle/Contents/Linux-x86-64");
    makeDir(root + "/wrongname/Contents/Linux-x86-64");
    makeDir(root + "/garbage.ofx.bundle/Contents/Linux-x86-64");
    std::ofstream(root + "/garbage.ofx.bundle/Contents/Linux-x86-64/garbage.ofx") << "not a shared object";
    // A real shared object without the OpenFX entry points.
    Dl_info dl{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&::cos)), &dl), 0);
    makeDir(root + "/noentry.ofx.bundle/Contents/Linux-x86-64");
    ASSERT_EQ(::symlink(dl.dli_fname, (root + "/noentry.ofx.bundle/Contents/Linux-x86-64/noentry.ofx").c_str()), 0);

    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {root + "/absent.ofx.bundle", "bundle not found: " + root + "/absent.ofx.bundle"},
        {root + "/wrongname", "not an OpenFX bundle"},
        {root + "/empty.ofx.bundle", "plug-in binary not found: " + root + "/empty.ofx.bundle/Contents/Linux-x86-64/empty.ofx"},
        {root + "/garbage.ofx.bundle", "cannot load " + root + "/garbage.ofx.bundle/Contents/Linux-x86-64/garbage.ofx"},
        {root + "/noentry.ofx.bundle", "does not export OfxGetNumberOfPlugins"},
    };
    for (const auto& c : cases) {
        try {
            Bundle b(c.path);
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST_F(FixtureTest, RecordsTheEffectDescriptor) {
    const EffectDescription& d = plugin.describe();
    EXPECT_EQ(d.plugin.identifier, "org.lumivane.tests.ofxhost_fixture");
    EXPECT_EQ(d.effect.getString(kOfxPropLabel), "Fixture Gain");
    EXPECT_EQ(d.effect.getString(kOfxImageEffectPluginPropGrouping), "Lumivane Tests");
    EXPECT_EQ(d.contexts, (std::vector<std::string>{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}));
    EXPECT_EQ(d.effect.getStrings(kOfxImageEffectPropSupportedPixelDepths), std::vector<std::string>{kOfxBitDepthFloat});
    EXPECT_EQ(d.effect.getInt(kOfxImageEffectPropSupportsTiles), 0);
    EXPECT_EQ(d.effect.getInt(kOfxImageEffectPropSupportsMultiResolution), 1);  // host default, untouched
    EXPECT_EQ(d.effect.getString(kOfxImageEffectPropCudaRenderSupported), "true");
    EXPECT_EQ(d.effect.getString(kOfxPluginPropFilePath), kFixture);
    EXPECT_THROW(plugin.describeInContext(kOfxImageEffectContextTransition), Error);
}

TEST_F(FixtureTest, RecordsClipsPerContext) {
    const ContextDescription& filter = plugin.describeInContext(kOfxImageEffectContextFilter);
    const ContextDescription& general = plugin.describeInContext(kOfxImageEffectContextGeneral);
    auto names = [](const ContextDescription& c) {
        std::vector<std::string> n;
        for (const auto& clip : c.clips) n.push_back(clip.name);
        return n;
    };
    EXPECT_EQ(names(filter), (std::vector<std::string>{"Source", "Output"}));
    EXPECT_EQ(names(general), (std::vector<std::string>{"Source", "Mask", "Output"}));
    const ClipDescription* mask = general.clip("Mask");
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->properties.getInt(kOfxImageClipPropOptional), 1);
    EXPECT_EQ(mask->properties.getInt(kOfxImageClipPropIsMask), 1);
    EXPECT_EQ(mask->properties.getStrings(kOfxImageEffectPropSupportedComponents),
              (std::vector<std::string>{kOfxImageComponentAlpha, kOfxImageComponentRGBA}));
    EXPECT_EQ(filter.clip("Source")->properties.getInt(kOfxImageEffectPropSupportsTiles), 0);
    EXPECT_EQ(filter.clip("Output")->properties.getInt(kOfxImageEffectPropSupportsTiles), 1);
}

TEST_F(FixtureTest, RecordsParametersInCreationOrderWithTheirProperties) {
    const ContextDescription& c = plugin.describeInContext(kOfxImageEffectContextFilter);
    EXPECT_EQ(c.paramNames(), (std::vector<std::string>{"Controls", "Grade", "gain", "steps", "invert", "mode", "tint",
                                                        "center", "note", "reset", "curve", "changes"}));
    const PropertySet& gain = c.param("gain")->properties;
    EXPECT_EQ(c.param("gain")->type, kOfxParamTypeDouble);
    EXPECT_EQ(gain.getString(kOfxPropLabel), "Gain");
    EXPECT_EQ(gain.getString(kOfxPropShortLabel), "gain");  // not set by the plug-in: the host's default
    EXPECT_EQ(gain.getString(kOfxParamPropHint), "Multiplies the colour channels");
    EXPECT_EQ(gain.getString(kOfxParamPropParent), "Grade");
    EXPECT_DOUBLE_EQ(gain.getDouble(kOfxParamPropDefault), 1.0);
    EXPECT_DOUBLE_EQ(gain.getDouble(kOfxParamPropMin), 0.0);
    EXPECT_DOUBLE_EQ(gain.getDouble(kOfxParamPropMax), 10.0);
    EXPECT_DOUBLE_EQ(gain.getDouble(kOfxParamPropDisplayMax), 4.0);
    EXPECT_DOUBLE_EQ(gain.getDouble(kOfxParamPropIncrement), 0.1);
    EXPECT_EQ(gain.getInt(kOfxParamPropDigits), 1);
    EXPECT_EQ(gain.getString(kOfxPropType), kOfxTypeParameter);

    EXPECT_EQ(c.param("steps")->properties.getInt(kOfxParamPropDefault), 3);
    EXPECT_EQ(c.param("steps")->properties.getInt(kOfxParamPropMax), 8);
    EXPECT_EQ(c.param("mode")->properties.getStrings(kOfxParamPropChoiceOption),
              (std::vector<std::string>{"Multiply", "Add"}));
    EXPECT_EQ(c.param("mode")->properties.getInt(kOfxParamPropAnimates), 0);
    EXPECT_EQ(c.param("tint")->properties.getDoubles(kOfxParamPropDefault), (std::vector<double>{1, 1, 1, 1}));
    EXPECT_EQ(c.param("center")->properties.getString(kOfxParamPropDoubleType), kOfxParamDoubleTypeXYAbsolute);
    EXPECT_EQ(c.param("note")->properties.getString(kOfxParamPropDefault), "hello");
    EXPECT_EQ(c.param("Grade")->properties.getInt(kOfxParamPropGroupOpen), 0);
    EXPECT_EQ(c.param("changes")->properties.getInt(kOfxParamPropSecret), 1);
    EXPECT_EQ(c.param("changes")->properties.getInt(kOfxParamPropEnabled), 0);
    EXPECT_FALSE(c.param("Grade")->properties.has(kOfxParamPropDefault));
    EXPECT_FALSE(c.param("reset")->properties.has(kOfxParamPropAnimates));

    // Control points added out of order are kept sorted.
    const auto& curves = c.param("curve")->curves;
    ASSERT_EQ(curves.size(), 1u);
    ASSERT_EQ(curves[0].size(), 2u);
    EXPECT_EQ(curves[0][0].x, 0.0);
    EXPECT_EQ(curves[0][1].x, 1.0);
    EXPECT_EQ(curves[0][1].y, 1.0);

    ASSERT_EQ(c.pages.size(), 1u);
    EXPECT_EQ(c.pages[0].name, "Controls");
    EXPECT_EQ(c.pages[0].children, (std::vector<std::string>{"Grade", "gain", "steps", "invert", "mode", "tint",
                                                             "center", "note", "reset"}));
    EXPECT_EQ(c.paramSet.getStrings(kOfxPluginPropParamPageOrder), std::vector<std::string>{"Controls"});
}

TEST(OfxhostIdentity, ThePluginSeesTheConfiguredHost) {
    struct Case {
        HostConfig config;
        std::string expected;
    };
    HostConfig resolve = HostConfig::named("DaVinciResolve");
    resolve.label = "DaVinci Resolve";
    resolve.version[0] = 19;
    resolve.version[1] = 1;
    resolve.version[2] = 3;
    resolve.versionLabel = "19.1.3";
    resolve.cudaRender = resolve.cudaStream = true;
    HostConfig flame = HostConfig::named("com.autodesk.flame");
    flame.supportsOverlays = false;
    flame.metalRender = true;
    flame.apiVersion[1] = 3;
    Case cases[] = {
        {resolve, "host=DaVinciResolve label=DaVinci Resolve version=19.1.3 (19.1.3) api=1.4 overlays=1 cuda=true "
                  "cudaStream=true opencl=false metal=false"},
        {flame, "host=com.autodesk.flame label=com.autodesk.flame version=1.0.0 (1.0.0) api=1.3 overlays=0 "
                "cuda=false cudaStream=false opencl=false metal=true"},
    };
    Bundle bundle(kFixture);
    for (const auto& c : cases) {
        Host host(c.config);
        Plugin plugin(host, bundle);
        EXPECT_EQ(plugin.describe().effect.getString(kOfxPropPluginDescription), c.expected);
    }
}

TEST(OfxhostProperties, SuiteStatusCodes) {
    Host host;
    auto* ps = static_cast<const OfxPropertySuiteV1*>(host.fetchSuite(kOfxPropertySuite, 1));
    ASSERT_NE(ps, nullptr);
    EXPECT_EQ(host.fetchSuite("OfxNoSuchSuite", 1), nullptr);
    EXPECT_EQ(host.fetchSuite(kOfxPropertySuite, 2), nullptr);
    EXPECT_EQ(host.fetchSuite(kOfxMessageSuite, 2) != nullptr, true);

    PropertySet set("test");
    set.addInt("pair", {1, 2})
        .addString("list", {}, PropertySet::Variable)
        .addDouble("locked", {0.5}, PropertySet::Fixed, PropertySet::ReadOnly)
        .addPointer("ptr", {nullptr});
    OfxPropertySetHandle h = set.handle();
    int i = 0;
    double d = 0;
    char* s = nullptr;
    int dim = -1;

    EXPECT_EQ(ps->propGetInt(h, "missing", 0, &i), kOfxStatErrUnknown);
    EXPECT_EQ(ps->propSetInt(h, "missing", 0, 1), kOfxStatErrUnknown);
    EXPECT_EQ(ps->propGetDimension(h, "missing", &dim), kOfxStatErrUnknown);
    EXPECT_EQ(ps->propGetInt(h, "pair", 2, &i), kOfxStatErrBadIndex);
    EXPECT_EQ(ps->propGetInt(h, "pair", -1, &i), kOfxStatErrBadIndex);
    EXPECT_EQ(ps->propSetInt(h, "pair", 2, 7), kOfxStatErrBadIndex);  // fixed dimension
    EXPECT_EQ(ps->propGetDouble(h, "pair", 0, &d), kOfxStatErrValue);  // wrong type
    EXPECT_EQ(ps->propSetDouble(h, "locked", 0, 1.0), kOfxStatErrValue);  // read-only
    EXPECT_EQ(ps->propGetInt(nullptr, "pair", 0, &i), kOfxStatErrBadHandle);
    EXPECT_EQ(ps->propGetInt(reinterpret_cast<OfxPropertySetHandle>(&d), "pair", 0, &i), kOfxStatErrBadHandle);

    // Variable dimensions grow one index at a time, or all at once with the N setters.
    EXPECT_EQ(ps->propGetString(h, "list", 0, &s), kOfxStatErrBadIndex);
    EXPECT_EQ(ps->propSetString(h, "list", 0, "a"), kOfxStatOK);
    EXPECT_EQ(ps->propSetString(h, "list", 1, "b"), kOfxStatOK);
    EXPECT_EQ(ps->propGetDimension(h, "list", &dim), kOfxStatOK);
    EXPECT_EQ(dim, 2);
    ASSERT_EQ(ps->propGetString(h, "list", 1, &s), kOfxStatOK);
    EXPECT_STREQ(s, "b");
    const char* three[] = {"x", "y", "z"};
    EXPECT_EQ(ps->propSetStringN(h, "list", 3, three), kOfxStatOK);
    char* got[3] = {};
    EXPECT_EQ(ps->propGetStringN(h, "list", 3, got), kOfxStatOK);
    EXPECT_STREQ(got[2], "z");
    EXPECT_EQ(ps->propGetStringN(h, "list", 4, got), kOfxStatErrBadIndex);

    int pair[2] = {5, 6};
    EXPECT_EQ(ps->propSetIntN(h, "pair", 2, pair), kOfxStatOK);
    EXPECT_EQ(ps->propSetIntN(h, "pair", 3, pair), kOfxStatErrBadIndex);
    EXPECT_EQ(set.getInts("pair"), (std::vector<int>{5, 6}));
    EXPECT_EQ(ps->propReset(h, "pair"), kOfxStatOK);
    EXPECT_EQ(set.getInts("pair"), (std::vector<int>{1, 2}));
    EXPECT_EQ(ps->propReset(h, "list"), kOfxStatOK);
    EXPECT_EQ(set.dimension("list"), 0);

    void* p = &i;
    EXPECT_EQ(ps->propSetPointer(h, "ptr", 0, p), kOfxStatOK);
    void* back = nullptr;
    EXPECT_EQ(ps->propGetPointer(h, "ptr", 0, &back), kOfxStatOK);
    EXPECT_EQ(back, p);

    // The host's own properties are not the plug-in's to change.
    EXPECT_EQ(ps->propSetString(host.properties().handle(), kOfxPropName, 0, "x"), kOfxStatErrValue);
}

TEST_F(FixtureTest, WithheldPropertiesAreUnknownToThePlugin) {
    HostConfig config;
    config.withheldProperties = {kOfxImageEffectPropNoSpatialAwareness};
    Host old(config);
    Plugin p(old, bundle);
    EXPECT_FALSE(p.describe().effect.has(kOfxImageEffectPropNoSpatialAwareness));
    EXPECT_TRUE(plugin.describe().effect.has(kOfxImageEffectPropNoSpatialAwareness));
}

TEST_F(FixtureTest, KeyframedDoublesInterpolateLinearly) {
    auto inst = plugin.createInstance(kOfxImageEffectContextFilter);
    inst->setValueAtTime("gain", 0.0, 1.0);
    inst->setValueAtTime("gain", 10.0, 3.0);
    inst->setValueAtTime("steps", 0.0, 1.0);
    inst->setValueAtTime("steps", 4.0, 4.0);

    auto* ps = static_cast<const OfxParameterSuiteV1*>(host.fetchSuite(kOfxParameterSuite, 1));
    OfxParamHandle gain = inst->param("gain").handle();
    struct {
        double time, expected;
    } cases[] = {{-5, 1.0}, {0, 1.0}, {2.5, 1.5}, {5, 2.0}, {10, 3.0}, {25, 3.0}};
    for (const auto& c : cases) {
        double v = -1;
        ASSERT_EQ(ps->paramGetValueAtTime(gain, c.time, &v), kOfxStatOK);
        EXPECT_DOUBLE_EQ(v, c.expected) << "at " << c.time;
    }
    int steps = 0;
    ps->paramGetValueAtTime(inst->param("steps").handle(), 1.0, &steps);
    EXPECT_EQ(steps, 2);  // 1.75 rounded

    unsigned int keys = 0;
    EXPECT_EQ(ps->paramGetNumKeys(gain, &keys), kOfxStatOK);
    EXPECT_EQ(keys, 2u);
    double t = 0;
    EXPECT_EQ(ps->paramGetKeyTime(gain, 1, &t), kOfxStatOK);
    EXPECT_EQ(t, 10.0);
    EXPECT_EQ(ps->paramGetKeyTime(gain, 2, &t), kOfxStatErrBadIndex);
    int index = -1;
    EXPECT_EQ(ps->paramGetKeyIndex(gain, 5.0, -1, &index), kOfxStatOK);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(ps->paramGetKeyIndex(gain, 5.0, 0, &index), kOfxStatFailed);
    double area = 0, slope = 0;
    EXPECT_EQ(ps->paramGetIntegral(gain, 0.0, 10.0, &area), kOfxStatOK);
    EXPECT_DOUBLE_EQ(area, 20.0);
    EXPECT_EQ(ps->paramGetDerivative(gain, 5.0, &slope), kOfxStatOK);
    EXPECT_DOUBLE_EQ(slope, 0.2);
    EXPECT_EQ(inst->param("gain").properties().getInt(kOfxParamPropIsAnimating), 1);

    // The plug-in reads the interpolated value when it renders at time 5.
    auto src = rampImage(2, 1, 0);
    inst->connect("Source", src);
    RenderArgs args;
    args.time = 5.0;
    RenderResult r = inst->render(args);
    ASSERT_EQ(r.status, kOfxStatOK);
    EXPECT_FLOAT_EQ(r.output->pixel(1, 0)[0], 2.0f);
}

TEST_F(FixtureTest, RendersImagesWithPaddedRowsAndARenderWindow) {
    auto inst = plugin.createInstance(kOfxImageEffectContextFilter);
    const int w = 5, h = 4;
    auto src = rampImage(w, h, w * 16 + 24);
    ASSERT_GT(src->rowBytes(), size_t(w * 16));
    inst->connect("Source", src);
    inst->setValue("gain", 2.0);

    RenderArgs args;
    args.outputRowBytes = w * 16 + 40;
    args.outputFill = -7.0f;
    args.renderWindow = OfxRectI{1, 1, 4, 3};
    RenderResult r = inst->render(args);
    ASSERT_EQ(r.status, kOfxStatOK);
    ASSERT_EQ(r.output->rowBytes(), size_t(w * 16 + 40));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float* p = r.output->pixel(x, y);
            bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
            if (!inside) {
                EXPECT_EQ(p[0], -7.0f) << x << "," << y;
                continue;
            }
            EXPECT_FLOAT_EQ(p[0], 2.0f * float(x + 10 * y)) << x << "," << y;
            EXPECT_FLOAT_EQ(p[1], 1.0f);
            EXPECT_FLOAT_EQ(p[2], -2.0f * float(x));
            EXPECT_FLOAT_EQ(p[3], 0.25f + float(y));  // alpha passes through
        }
    }
    EXPECT_EQ(inst->outstandingImages(), 0);

    // Inverted, over the whole image.
    inst->setValue("invert", 1.0);
    r = inst->render();
    ASSERT_EQ(r.status, kOfxStatOK);
    EXPECT_FLOAT_EQ(r.output->pixel(4, 3)[0], 1.0f - 2.0f * 34.0f);
}

// A frame buffer handed by the caller is rendered into as it is, outside the window too; one that
// does not fit the output is not used.
TEST_F(FixtureTest, RendersIntoAHandedOutputImageThatFits) {
    auto inst = plugin.createInstance(kOfxImageEffectContextFilter);
    inst->connect("Source", rampImage(3, 2, 0));
    inst->setValue("gain", 2.0);
    auto buffer = Image::create(3, 2);
    buffer->fill(5.0f, 5.0f, 5.0f, 5.0f);
    RenderArgs args;
    args.outputImage = buffer;
    args.renderWindow = OfxRectI{1, 0, 3, 2};
    RenderResult r = inst->render(args);
    ASSERT_EQ(r.status, kOfxStatOK);
    EXPECT_EQ(r.output, buffer);
    EXPECT_EQ(buffer->pixel(0, 1)[0], 5.0f);  // outside the window: as handed
    EXPECT_FLOAT_EQ(buffer->pixel(2, 1)[0], 2.0f * 12.0f);

    for (auto misfit : {Image::create(4, 2), std::make_shared<Image>(OfxRectI{0, 0, 3, 2}, kOfxImageComponentRGBA,
                                                                      kOfxBitDepthShort)}) {
        args.outputImage = misfit;
        r = inst->render(args);
        ASSERT_EQ(r.status, kOfxStatOK);
        EXPECT_NE(r.output, misfit);
        EXPECT_EQ(r.output->pixel(0, 1)[0], 0.0f);  // a new image starts as zeros
    }
}

TEST_F(FixtureTest, RenderFailsOnAnUnsupportedOutputFormat) {
    auto inst = plugin.createInstance(kOfxImageEffectContextFilter);
    inst->connect("Source", rampImage(2, 2, 0));
    inst->setOutputFormat(kOfxImageComponentRGBA, kOfxBitDepthByte);
    RenderResult r = inst->render();
    EXPECT_EQ(r.status, kOfxStatErrUnsupported);
    EXPECT_EQ(r.output->pixelDepth(), kOfxBitDepthByte);
    EXPECT_EQ(inst->outstandingImages(), 0);
}

TEST_F(FixtureTest, IdentityAndClipPreferences) {
    auto inst = plugin.createInstance(kOfxImageEffectContextGeneral);
    RenderArgs args;
    args.time = 4.0;
    IdentityResult id = inst->isIdentity(args);
    EXPECT_TRUE(id.identity);
    EXPECT_EQ(id.clip, "Source");
    EXPECT_EQ(id.time, 4.0);
    inst->setValue("gain", 1.5);
    id = inst->isIdentity(args);
    EXPECT_FALSE(id.identity);
    EXPECT_EQ(id.status, kOfxStatReplyDefault);

    ClipPreferences prefs = inst->getClipPreferences();
    ASSERT_EQ(prefs.status, kOfxStatOK);
    EXPECT_EQ(prefs.values.getInt(kOfxImageEffectFrameVarying), 1);
    EXPECT_TRUE(prefs.values.has("OfxImageClipPropDepth_Mask"));
    EXPECT_EQ(inst->clip("Output").properties().getString(kOfxImageEffectPropPreMultiplication),
              kOfxImageUnPreMultiplied);
}

TEST_F(FixtureTest, InstanceChangesEditBlocksAndPluginEdits) {
    auto inst = plugin.createInstance(kOfxImageEffectContextFilter);
    EXPECT_EQ(inst->number("steps"), 3.0);
    EXPECT_EQ(inst->stringValue("note"), "hello");
    inst->setValue("gain", 5.0);
    inst->setValue("steps", 7.0);

    ASSERT_EQ(inst->notifyChanged("reset"), kOfxStatOK);
    EXPECT_EQ(inst->number("gain"), 1.0);
    EXPECT_EQ(inst->number("steps"), 3.0);
    std::vector<EditBlock> blocks = inst->editBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].name, "Reset");
    EXPECT_TRUE(blocks[0].closed);
    EXPECT_EQ(blocks[0].changedParams, (std::vector<std::string>{"gain", "steps"}));
    ASSERT_TRUE(inst->persistentMessage().has_value());
    EXPECT_EQ(inst->persistentMessage()->text, "controls reset to 2 defaults");
    EXPECT_EQ(inst->persistentMessage()->type, kOfxMessageWarning);
    // The host reported the plug-in's own edits back with the plug-in-edited reason.
    EXPECT_EQ(inst->stringValue("changes"),
              "reset:OfxChangeUserEdited;gain:OfxChangePluginEdited;steps:OfxChangePluginEdited;");

    HostConfig quiet;
    quiet.notifyPluginEdits = false;
    Host quietHost(quiet);
    Plugin quietPlugin(quietHost, bundle);
    auto other = quietPlugin.createInstance(kOfxImageEffectContextFilter);
    other->userEdit("gain", 2.0);
    EXPECT_EQ(other->stringValue("changes"), "gain:OfxChangeUserEdited;");
}

TEST_F(FixtureTest, OverlayDrawsAndEditsParameters) {
    auto inst = plugin.createInstance(kOfxImageEffectContextFilter);
    ASSERT_TRUE(inst->hasOverlay());
    Overlay& overlay = inst->overlay();
    inst->setValue("center", std::vector<double>{20.0, 30.0});
    ASSERT_EQ(overlay.draw(), kOfxStatOK);
    const auto& cmds = overlay.drawCommands();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].kind, DrawCommand::Kind::Primitive);
    EXPECT_EQ(cmds[0].primitive, kOfxDrawPrimitiveLines);
    ASSERT_EQ(cmds[0].points.size(), 4u);
    EXPECT_EQ(cmds[0].points[0].x, 15.0);
    EXPECT_EQ(cmds[0].points[3].y, 35.0);
    EXPECT_EQ(cmds[0].colour.r, 1.0f);
    EXPECT_EQ(cmds[0].colour.g, 0.0f);
    EXPECT_EQ(cmds[0].lineWidth, 2.0f);
    EXPECT_EQ(cmds[1].kind, DrawCommand::Kind::Text);
    EXPECT_EQ(cmds[1].text, "center");
    EXPECT_EQ(cmds[1].alignment, kOfxDrawTextAlignmentCenterH);

    EXPECT_EQ(overlay.penDown(100.0, 50.0), kOfxStatOK);
    EXPECT_EQ(inst->value("center"), (std::vector<double>{100.0, 50.0}));
    EXPECT_EQ(overlay.redrawRequests(), 1);
    ASSERT_EQ(inst->editBlocks().size(), 1u);
    EXPECT_EQ(inst->editBlocks()[0].name, "Move center");
    EXPECT_EQ(inst->stringValue("changes"), "center:OfxChangePluginEdited;");
    EXPECT_EQ(overlay.keyDown(kOfxKey_1, "1"), kOfxStatReplyDefault);
}

TEST(OfxhostServices, MultiThreadAndMemorySuites) {
    Host host;
    auto* mt = static_cast<const OfxMultiThreadSuiteV1*>(host.fetchSuite(kOfxMultiThreadSuite, 1));
    auto* mem = static_cast<const OfxMemorySuiteV1*>(host.fetchSuite(kOfxMemorySuite, 1));
    ASSERT_TRUE(mt && mem);

    struct Seen {
        std::mutex m;
        std::set<unsigned int> indices;
        int spawned = 0;
    } seen;
    auto fn = [](unsigned int index, unsigned int max, void* arg) {
        auto* s = static_cast<Seen*>(arg);
        unsigned int self = 99;
        const auto* suite = static_cast<const OfxMultiThreadSuiteV1*>(Host::current()->fetchSuite(kOfxMultiThreadSuite, 1));
        suite->multiThreadIndex(&self);
        std::lock_guard<std::mutex> lock(s->m);
        if (self == index && max == 4) s->indices.insert(index);
        s->spawned += suite->multiThreadIsSpawnedThread();
    };
    ASSERT_EQ(mt->multiThread(fn, 4, &seen), kOfxStatOK);
    EXPECT_EQ(seen.indices, (std::set<unsigned int>{0, 1, 2, 3}));
    EXPECT_EQ(seen.spawned, 4);
    unsigned int index = 7;
    EXPECT_EQ(mt->multiThreadIndex(&index), kOfxStatFailed);  // not a spawned thread
    EXPECT_EQ(mt->multiThreadIsSpawnedThread(), 0);

    OfxMutexHandle m = nullptr;
    ASSERT_EQ(mt->mutexCreate(&m, 1), kOfxStatOK);  // created locked once by this thread
    EXPECT_EQ(mt->mutexUnLock(m), kOfxStatOK);
    EXPECT_EQ(mt->mutexTryLock(m), kOfxStatOK);
    EXPECT_EQ(mt->mutexUnLock(m), kOfxStatOK);
    EXPECT_EQ(mt->mutexDestroy(m), kOfxStatOK);

    void* block = nullptr;
    ASSERT_EQ(mem->memoryAlloc(nullptr, 64, &block), kOfxStatOK);
    EXPECT_EQ(mem->memoryFree(block), kOfxStatOK);
    EXPECT_EQ(mem->memoryFree(block), kOfxStatErrBadHandle);  // twice
}
