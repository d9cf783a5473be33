// What the plug-in tells a host at describe time, seen through the test host impersonating
// each host profile: effect properties, clips, the effect's parameters with their settings,
// groups, pages and the framework's own controls in their order. The product bundle and three
// small test effects (tests/effects/describe_*.xml) are described.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "gpu/Runtime.h"
#include "ofx/api/OfxApi.h"
#include "ofxhost/Bundle.h"
#include "ofxhost/Error.h"
#include "ofxhost/Host.h"
#include "ofxhost/Plugin.h"

using namespace ofxhost;

namespace {

const std::string kProduct = LUMIVANE_BUNDLE;
const std::string kKinds = std::string(LUMIVANE_TEST_BUNDLES) + "/describe_kinds.ofx.bundle";
const std::string kPages = std::string(LUMIVANE_TEST_BUNDLES) + "/describe_pages.ofx.bundle";
const std::string kTransition = std::string(LUMIVANE_TEST_BUNDLES) + "/describe_transition.ofx.bundle";

const char* const kResolve = "DaVinciResolve";
const char* const kFlame = "com.autodesk.flame";
const char* const kNuke = "uk.co.thefoundry.nuke";
const char* const kFusion = "com.blackmagicdesign.Fusion";
const char* const kUnknown = "org.example.SomeCompositor";
const std::vector<std::string> kAllHosts = {kResolve, kFlame, kNuke, kFusion, kUnknown};

const std::string kFilter = kOfxImageEffectContextFilter;
const std::string kGeneral = kOfxImageEffectContextGeneral;
const std::string kTransitionContext = kOfxImageEffectContextTransition;

// The flags of the profiles this file relies on.
bool richTextHints(const std::string& host) { return host == kResolve || host == kFlame; }
bool presetPrePop(const std::string& host) { return !(host == kResolve || host == kFusion); }

// One plug-in of a bundle, loaded into a host that calls itself `hostName`.
struct Session {
    Session(const std::string& bundlePath, const std::string& hostName)
        : bundle(bundlePath), host(HostConfig::named(hostName)), plugin(host, bundle) {}
    Bundle bundle;
    Host host;
    Plugin plugin;
};

std::vector<std::string> namesOf(const ContextDescription& c) { return c.paramNames(); }

// Values of a numeric property as doubles, whatever its type.
std::vector<double> numbers(const PropertySet& props, const char* name) {
    if (props.type(name) == PropType::Int) {
        std::vector<double> out;
        for (int v : props.getInts(name)) out.push_back(v);
        return out;
    }
    return props.getDoubles(name);
}

const ParamDescription& param(const ContextDescription& c, const std::string& name) {
    const ParamDescription* p = c.param(name);
    if (!p) throw std::runtime_error("no parameter " + name);
    return *p;
}

std::string str(const ContextDescription& c, const std::string& name, const char* prop, int index = 0) {
    return param(c, name).properties.getString(prop, index);
}
int integer(const ContextDescription& c, const std::string& name, const char* prop) {
    return param(c, name).properties.getInt(prop);
}

std::vector<std::string> pageChildren(const ContextDescription& c, const std::string& page) {
    for (const auto& p : c.pages)
        if (p.name == page) return p.children;
    throw std::runtime_error("no page " + page);
}

std::vector<std::string> pageNames(const ContextDescription& c) {
    std::vector<std::string> out;
    for (const auto& p : c.pages) out.push_back(p.name);
    return out;
}

std::string richText(const std::string& text) { return text.empty() ? text : "<qt>" + text + "</qt>"; }

// ---------------------------------------------------------------- the product's parameters

struct ExpectedParam {
    const char* name;
    const char* type;
    const char* label;
    const char* hint;
    const char* group;
    std::vector<double> def;
    std::vector<double> min, max, displayMin, displayMax;  // empty: not checked (colours, booleans)
};

const std::vector<ExpectedParam> kProductParams = {
    {"radius", kOfxParamTypeDouble, "Radius", "How far out from the matte edge the glow radiates", "Main", {4.0}, {0}, {100}, {0}, {20}},
    {"overall_density", kOfxParamTypeDouble, "Overall Density", "Overall brightness of the glow", "Main", {1.0}, {0}, {10}, {0}, {3}},
    {"inner_color", kOfxParamTypeRGB, "Inner Color", "The color towards the matte edge", "Inner Color", {0.616, 1.0, 0.431}, {}, {}, {}, {}},
    {"inner_density", kOfxParamTypeDouble, "Inner Density", "Intensity of the inner color", "Inner Color", {1.0}, {0}, {10}, {0}, {3}},
    {"outer_color", kOfxParamTypeRGB, "Outer Color", "The color away from the matte edge", "Outer Color", {1.0, 0.133, 0.133}, {}, {}, {}, {}},
    {"outer_density", kOfxParamTypeDouble, "Outer Density", "Intensity of the outer color", "Outer Color", {1.7}, {0}, {10}, {0}, {3}},
    {"falloff_exponent", kOfxParamTypeDouble, "Falloff", "Controls inner/outer color transition. Higher = more inner color", "Outer Color", {0.5}, {0.001}, {10}, {0.1}, {3}},
    {"glow_blur", kOfxParamTypeDouble, "Glow Blur", "Blur applied to the matte before glow calculation", "Filtering", {30}, {0}, {200}, {0}, {100}},
    {"edge_blur", kOfxParamTypeDouble, "Edge Blur", "Blur for light-wrap effect where glow meets foreground", "Filtering", {60}, {0}, {200}, {0}, {100}},
    {"hf_noise", kOfxParamTypeDouble, "Simple Noise", "High frequency noise jitter on sample positions (like OG Glint)", "Simple Noise", {0}, {0}, {100}, {0}, {20}},
    {"rand_seed", kOfxParamTypeDouble, "Random Seed", "Seed for noise randomization", "Simple Noise", {0}, {-1000}, {1000}, {-1000}, {1000}},
    {"use_advanced_noise", kOfxParamTypeBoolean, "Advanced Noise", "Enable animated procedural noise modulation", "Advanced Noise", {1}, {}, {}, {}, {}},
    {"noise_speed", kOfxParamTypeDouble, "Noise Speed", "How fast the animated noise moves", "Advanced Noise", {1}, {-100}, {100}, {0}, {5}},
    {"noise_offset", kOfxParamTypeDouble, "Noise Time Offset", "Manual animation offset", "Advanced Noise", {0}, {-1000}, {1000}, {-1000}, {1000}},
    {"noise_scale", kOfxParamTypeDouble, "Noise Scale", "The size of the noise pattern", "Advanced Noise", {10}, {0.1}, {100}, {1}, {50}},
    {"noise_pos", kOfxParamTypeDouble2D, "Noise Position", "Position offset for noise animation with keyframes", "Advanced Noise", {0.5, 0.5}, {-100, 0}, {100, 1}, {-100, 0}, {100, 1}},
    {"noise_in_low", kOfxParamTypeDouble, "Noise In Low", "Input remap low point (noise values at or below map to Out Low)", "Advanced Noise", {0}, {-1}, {1}, {0}, {1}},
    {"noise_in_high", kOfxParamTypeDouble, "Noise In High", "Input remap high point (noise values at or above map to Out High)", "Advanced Noise", {1}, {0}, {2}, {0}, {1}},
    {"noise_out_low", kOfxParamTypeDouble, "Noise Out Low", "Output remap low point (minimum glow multiplier)", "Advanced Noise", {0.2}, {-1}, {10}, {0}, {2}},
    {"noise_out_high", kOfxParamTypeDouble, "Noise Out High", "Output remap high point (maximum glow multiplier)", "Advanced Noise", {2}, {-1}, {10}, {0}, {3}},
    {"foreground_dim", kOfxParamTypeDouble, "Foreground Dim", "Darken or brighten the foreground (matte area)", "FG/BG Dimming", {1}, {0}, {2}, {0}, {2}},
    {"background_dim", kOfxParamTypeDouble, "Background Dim", "Darken or brighten the background (non-matte area)", "FG/BG Dimming", {1}, {0}, {2}, {0}, {2}},
    {"output_mode", kOfxParamTypeChoice, "Output",
     "Full Frame Comp and No FG Punchout give the finished picture. The / Alpha modes give an element whose colour is the light the glow adds (with Subject: plus the dimmed subject) and whose alpha is its coverage, already premultiplied: add it onto the source (Plus), or merge it Over as premultiplied. Leave Premultiply Output off for them unless Divide RGB by Alpha is on.",
     "Output", {0}, {}, {}, {}, {}},
    {"unpremultiply_rgb", kOfxParamTypeBoolean, "Divide RGB by Alpha", "Divide RGB by alpha for hosts that composite with straight (unassociated) RGB, such as Premiere. Alpha is unchanged. Affects the / Alpha element modes only.", "Output", {0}, {}, {}, {}, {}},
    {"min_samples", kOfxParamTypeInteger, "Min Samples", "Minimum samples (used for small radii)", "Sampling", {128}, {32}, {256}, {32}, {256}},
    {"max_samples", kOfxParamTypeInteger, "Max Samples", "Maximum samples (used for large radii)", "Sampling", {500}, {256}, {1024}, {256}, {1024}},
    {"sample_multiplier", kOfxParamTypeDouble, "Sample Multiplier", "Quality multiplier (1.0=normal, 2.0=double samples)", "Sampling", {1}, {0.5}, {4}, {0.5}, {4}},
    {"sample_divisor", kOfxParamTypeDouble, "Reference Radius", "Radius at which max samples are used (linear scaling reference point)", "Sampling", {30}, {5}, {100}, {10}, {50}},
};

const std::vector<std::string> kProductGroups = {"Main",         "Inner Color",    "Outer Color",
                                                 "Filtering",    "Simple Noise",   "Advanced Noise",
                                                 "FG/BG Dimming", "Output",        "Sampling"};

std::vector<std::string> productParamNames() {
    std::vector<std::string> out;
    for (const auto& p : kProductParams) out.push_back(p.name);
    return out;
}

std::vector<std::string> productGroupNames() {
    std::vector<std::string> out;
    for (const auto& g : kProductGroups) out.push_back("_grp_" + g);
    return out;
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Padding group n with its five rows.
std::vector<std::string> padding(int first, int count) {
    std::vector<std::string> out;
    for (int n = first; n < first + count; ++n) {
        out.push_back("_pad_" + std::to_string(n));
        for (int row = 0; row < 5; ++row) out.push_back("_pad_" + std::to_string(n) + "_" + std::to_string(row));
    }
    return out;
}
std::vector<std::string> padGroups(int first, int count) {
    std::vector<std::string> out;
    for (int n = first; n < first + count; ++n) out.push_back("_pad_" + std::to_string(n));
    return out;
}

} // namespace

// ---------------------------------------------------------------- effect properties

TEST(DescribeProduct, EffectPropertiesFlagsAndGpuDeclaration) {
    for (const std::string& hostName : kAllHosts) {
        SCOPED_TRACE(hostName);
        Session s(kProduct, hostName);
        const EffectDescription& d = s.plugin.describe();
        const PropertySet& e = d.effect;
        EXPECT_EQ(e.getString(kOfxPropLabel), "TVFX Lumivane");
        EXPECT_EQ(e.getString(kOfxPropShortLabel), "TVFX Lumivane");
        EXPECT_EQ(e.getString(kOfxPropLongLabel), "TVFX Lumivane");
        EXPECT_EQ(e.getString(kOfxImageEffectPluginPropGrouping), "Tolvane VFX");
        EXPECT_EQ(e.getString(kOfxPropPluginDescription).rfind(
                      "Edge glow effect with inner/outer color gradients and adaptive sampling.", 0),
                  0u);
        EXPECT_EQ(d.contexts, (std::vector<std::string>{kFilter, kGeneral}));
        EXPECT_EQ(e.getStrings(kOfxImageEffectPropSupportedPixelDepths), std::vector<std::string>{kOfxBitDepthFloat});
        for (const char* flag :
             {kOfxImageEffectPluginPropSingleInstance, kOfxImageEffectPluginPropHostFrameThreading,
              kOfxImageEffectPropSupportsMultiResolution, kOfxImageEffectPropSupportsTiles,
              kOfxImageEffectPropTemporalClipAccess, kOfxImageEffectPluginPropFieldRenderTwiceAlways,
              kOfxImageEffectPropSupportsMultipleClipPARs})
            EXPECT_EQ(e.getInt(flag), 0) << flag;
        EXPECT_EQ(e.getString(kOfxImageEffectPluginRenderThreadSafety), kOfxImageEffectRenderInstanceSafe);
        EXPECT_EQ(e.getString(kOfxImageEffectPropNoSpatialAwareness), "false");
        // No accumulation buffers: the sequential-render preference stays the host's.
        EXPECT_EQ(e.getInt(kOfxImageEffectInstancePropSequentialRender), 0);
        // The CPU runtime cannot read device memory: CUDA images only on the CUDA runtime, which
        // this process chooses as the plug-in does (same machine, same environment).
        const bool cuda = lumivane::gpu::activeRuntime() == lumivane::gpu::Runtime::Cuda;
        EXPECT_EQ(e.getString(kOfxImageEffectPropCudaRenderSupported) == "true", cuda);
        EXPECT_EQ(e.getString(kOfxImageEffectPropCudaStreamSupported) == "true", cuda);
        EXPECT_NE(e.getString(kOfxImageEffectPropOpenCLRenderSupported), "true");  // cuda and metal kernels only
        EXPECT_NE(e.getString(kOfxImageEffectPropMetalRenderSupported), "true");
        // No overlays, no "center" parameter, no audio: no viewer interact.
        EXPECT_EQ(e.getPointer(kOfxImageEffectPluginPropOverlayInteractV1), nullptr);
    }
}

// ---------------------------------------------------------------- clips

TEST(DescribeProduct, ClipsPerProfileAndContext) {
    for (const std::string& hostName : kAllHosts) {
        Session s(kProduct, hostName);
        for (const std::string& context : {kFilter, kGeneral}) {
            SCOPED_TRACE(hostName + " " + context);
            const ContextDescription& c = s.plugin.describeInContext(context);
            const bool matte = hostName == kResolve && context == kGeneral;
            std::vector<std::string> names;
            for (const auto& clip : c.clips) names.push_back(clip.name);
            const std::vector<std::string> expected =
                matte ? std::vector<std::string>{"Source", "Mask_Shape", "Output", "Matte"}
                      : std::vector<std::string>{"Source", "Mask_Shape", "Output"};
            EXPECT_EQ(names, expected);
            for (const auto& clip : c.clips) {
                SCOPED_TRACE(clip.name);
                const PropertySet& p = clip.properties;
                EXPECT_EQ(p.getStrings(kOfxImageEffectPropSupportedComponents),
                          std::vector<std::string>{kOfxImageComponentRGBA});
                EXPECT_EQ(p.getInt(kOfxImageClipPropOptional), clip.name == "Mask_Shape" || clip.name == "Matte");
                EXPECT_EQ(p.getInt(kOfxImageClipPropIsMask), 0);  // Mask_Shape says is_mask="false"
                EXPECT_EQ(p.getInt(kOfxImageEffectPropSupportsTiles), 1);
                EXPECT_EQ(p.getInt(kOfxImageEffectPropTemporalClipAccess), 0);
            }
        }
    }
}

// ---------------------------------------------------------------- the effect's own parameters

TEST(DescribeProduct, TwentyEightParametersWithTheirSettingsOnEveryProfile) {
    for (const std::string& hostName : kAllHosts) {
        Session s(kProduct, hostName);
        const ContextDescription& c = s.plugin.describeInContext(kGeneral);
        for (const ExpectedParam& e : kProductParams) {
            SCOPED_TRACE(hostName + " " + e.name);
            const ParamDescription* p = c.param(e.name);
            ASSERT_NE(p, nullptr);
            const PropertySet& props = p->properties;
            EXPECT_EQ(p->type, e.type);
            EXPECT_EQ(props.getString(kOfxPropLabel), e.label);
            EXPECT_EQ(props.getString(kOfxPropShortLabel), e.label);
            EXPECT_EQ(props.getString(kOfxPropLongLabel), e.label);
            EXPECT_EQ(props.getString(kOfxParamPropHint), richTextHints(hostName) ? richText(e.hint) : e.hint);
            EXPECT_EQ(props.getString(kOfxParamPropParent), std::string("_grp_") + e.group);
            EXPECT_EQ(numbers(props, kOfxParamPropDefault), e.def);
            if (!e.min.empty()) {
                EXPECT_EQ(numbers(props, kOfxParamPropMin), e.min);
                EXPECT_EQ(numbers(props, kOfxParamPropMax), e.max);
                EXPECT_EQ(numbers(props, kOfxParamPropDisplayMin), e.displayMin);
                EXPECT_EQ(numbers(props, kOfxParamPropDisplayMax), e.displayMax);
            }
            if (std::string(e.type) == kOfxParamTypeDouble || std::string(e.type) == kOfxParamTypeDouble2D) {
                EXPECT_DOUBLE_EQ(props.getDouble(kOfxParamPropIncrement), 0.05);
                EXPECT_EQ(props.getInt(kOfxParamPropDigits), 2);  // ceil(-log10(0.05))
                EXPECT_EQ(props.getString(kOfxParamPropDoubleType), kOfxParamDoubleTypePlain);
            }
            EXPECT_EQ(props.getInt(kOfxParamPropSecret), 0);
            EXPECT_EQ(props.getInt(kOfxParamPropEnabled), 1);
        }
        EXPECT_EQ(str(c, "output_mode", kOfxParamPropChoiceOption, 4), "Glow with Subject / Alpha");
        EXPECT_EQ(param(c, "output_mode").properties.getStrings(kOfxParamPropChoiceOption),
                  (std::vector<std::string>{"Full Frame Comp / Solid Alpha", "No FG Punchout / Solid Alpha",
                                            "Glow Only / Alpha", "Glow with Punchout / Alpha",
                                            "Glow with Subject / Alpha"}));
    }
}

TEST(DescribeProduct, NineClosedGroups) {
    for (const std::string& hostName : kAllHosts) {
        SCOPED_TRACE(hostName);
        Session s(kProduct, hostName);
        const ContextDescription& c = s.plugin.describeInContext(kFilter);
        std::vector<std::string> groups;
        for (const auto& p : c.params)
            if (p.name.rfind("_grp_", 0) == 0 && p.name != "_grp_alpha_matte" && p.name != "_grp_aux_routing")
                groups.push_back(p.name);
        // Definition order on one page; page order (Main, Noise, Output) on a page host.
        const std::vector<std::string> expected =
            hostName == kFlame
                ? std::vector<std::string>{"_grp_Main", "_grp_Inner Color", "_grp_Outer Color",
                                           "_grp_Simple Noise", "_grp_Advanced Noise", "_grp_Filtering",
                                           "_grp_FG/BG Dimming", "_grp_Output", "_grp_Sampling"}
                : productGroupNames();
        EXPECT_EQ(groups, expected);
        for (const std::string& name : groups) {
            const ParamDescription& g = param(c, name);
            EXPECT_EQ(g.type, kOfxParamTypeGroup);
            EXPECT_EQ(g.properties.getString(kOfxPropLabel), name.substr(5));
            EXPECT_EQ(g.properties.getInt(kOfxParamPropGroupOpen), 0);
        }
    }
}

// ---------------------------------------------------------------- framework controls, one page

TEST(DescribeProduct, SinglePageLayoutCreationOrder) {
    for (const std::string& hostName : std::vector<std::string>{kResolve, kNuke, kFusion, kUnknown}) {
        Session s(kProduct, hostName);
        for (const std::string& context : {kFilter, kGeneral}) {
            SCOPED_TRACE(hostName + " " + context);
            const ContextDescription& c = s.plugin.describeInContext(context);
            std::vector<std::string> presets = {"presetsHelp", "factory_preset_list", "preset_list",
                                                "delete_preset", "preset_name",         "save_preset"};
            if (!presetPrePop(hostName)) presets.push_back("refresh_presets");
            presets.push_back("tutorialsButton");
            std::vector<std::string> tail;
            const bool resolveGeneral = hostName == kResolve && context == kGeneral;
            if (resolveGeneral) tail = {"_grp_aux_routing", "_aux_input2_feeds", "_grp_alpha_matte", "_alpha_source"};
            else tail = {"_grp_alpha_matte"};
            tail.insert(tail.end(), {"_premultiply_output", "Global Blend", "Blend"});
            EXPECT_EQ(namesOf(c), concat({presets, {"Main"}, productParamNames(), productGroupNames(), tail}));

            // One page, holding the nine groups; the framework groups stand outside it.
            EXPECT_EQ(pageNames(c), std::vector<std::string>{"Main"});
            EXPECT_EQ(pageChildren(c, "Main"), productGroupNames());
            for (const std::string& name : presets) {
                if (name != "presetsHelp") {
                    EXPECT_EQ(str(c, name, kOfxParamPropParent), "presetsHelp") << name;
                }
            }
            EXPECT_EQ(str(c, "_premultiply_output", kOfxParamPropParent), "_grp_alpha_matte");
            EXPECT_EQ(str(c, "Blend", kOfxParamPropParent), "Global Blend");
        }
    }
}

TEST(DescribeProduct, FrameworkControlSettings) {
    Session s(kProduct, kResolve);
    const ContextDescription& c = s.plugin.describeInContext(kGeneral);
    struct Control {
        const char* name;
        const char* type;
        const char* label;
        const char* hint;
    };
    const std::vector<Control> controls = {
        {"presetsHelp", kOfxParamTypeGroup, "Presets & Help", "Save and load effect presets, access documentation"},
        {"factory_preset_list", kOfxParamTypeChoice, "Factory Presets", "Select a factory preset to apply it immediately"},
        {"preset_list", kOfxParamTypeChoice, "My Presets", "Select a user preset to apply it immediately"},
        {"delete_preset", kOfxParamTypePushButton, "Delete", "Delete the selected preset"},
        {"preset_name", kOfxParamTypeString, "Save As", "Enter name for new preset (e.g., frosted_glass)"},
        {"save_preset", kOfxParamTypePushButton, "Save", "Save current parameters with the given name"},
        {"refresh_presets", kOfxParamTypePushButton, "Refresh", "Rebuild the preset and stem dropdowns if they appear empty"},
        {"tutorialsButton", kOfxParamTypePushButton, "Tutorials & Documentation", "View tutorials, guides, and documentation for this effect"},
        {"_grp_aux_routing", kOfxParamTypeGroup, "Resolve Color Page: Input 2 Routing", "Color page has only 1 extra input (Input 2). In Fusion, use the default."},
        {"_aux_input2_feeds", kOfxParamTypeChoice, "Use Input 2 As", "'None' = all aux inputs off. In Fusion, use the default."},
        {"_grp_alpha_matte", kOfxParamTypeGroup, "Alpha / Matte", "What is used as alpha, and how it's output."},
        {"_alpha_source", kOfxParamTypeChoice, "Alpha Source", "Matte = the Matte input. Color page: also set 'Use Input 2 As' to Matte Input."},
        {"_premultiply_output", kOfxParamTypeBoolean, "Premultiply Output", "ON for merge-node workflows."},
        {"Global Blend", kOfxParamTypeGroup, "Global Blend", "Blend the effect with the original image"},
        {"Blend", kOfxParamTypeDouble, "Blend", "Amount of effect to apply (0.0 = original image, 1.0 = full effect)"},
    };
    for (const Control& k : controls) {
        SCOPED_TRACE(k.name);
        const ParamDescription& p = param(c, k.name);
        EXPECT_EQ(p.type, k.type);
        EXPECT_EQ(p.properties.getString(kOfxPropLabel), k.label);
        EXPECT_EQ(p.properties.getString(kOfxPropLongLabel), k.label);
        EXPECT_EQ(p.properties.getString(kOfxParamPropHint), k.hint);  // never rich text
    }
    for (const char* closed : {"presetsHelp", "_grp_aux_routing", "_grp_alpha_matte"})
        EXPECT_EQ(integer(c, closed, kOfxParamPropGroupOpen), 0) << closed;
    EXPECT_EQ(integer(c, "Global Blend", kOfxParamPropGroupOpen), 1);

    const PropertySet& blend = param(c, "Blend").properties;
    EXPECT_EQ(blend.getDouble(kOfxParamPropDefault), 1.0);
    EXPECT_EQ(numbers(blend, kOfxParamPropMin), std::vector<double>{0.0});
    EXPECT_EQ(numbers(blend, kOfxParamPropMax), std::vector<double>{1.0});
    EXPECT_EQ(numbers(blend, kOfxParamPropDisplayMin), std::vector<double>{0.0});
    EXPECT_EQ(numbers(blend, kOfxParamPropDisplayMax), std::vector<double>{1.0});
    EXPECT_DOUBLE_EQ(blend.getDouble(kOfxParamPropIncrement), 0.01);

    // Mask_Shape and the synthesized Matte are two aux inputs behind one Input 2.
    const PropertySet& feeds = param(c, "_aux_input2_feeds").properties;
    EXPECT_EQ(feeds.getStrings(kOfxParamPropChoiceOption), (std::vector<std::string>{"None", "Mask Shape", "Matte Input"}));
    EXPECT_EQ(feeds.getInt(kOfxParamPropDefault), 1);
    EXPECT_EQ(str(c, "_aux_input2_feeds", kOfxParamPropParent), "_grp_aux_routing");

    const PropertySet& alpha = param(c, "_alpha_source").properties;
    EXPECT_EQ(alpha.getStrings(kOfxParamPropChoiceOption),
              (std::vector<std::string>{"Auto", "Source's Embedded Alpha", "Matte Input's Luminance", "Opaque (Alpha = 1)"}));
    EXPECT_EQ(alpha.getInt(kOfxParamPropDefault), 0);
    EXPECT_EQ(alpha.getInt(kOfxParamPropAnimates), 0);
    EXPECT_EQ(integer(c, "_premultiply_output", kOfxParamPropDefault), 0);
    EXPECT_EQ(integer(c, "_premultiply_output", kOfxParamPropAnimates), 0);
    EXPECT_EQ(integer(c, "factory_preset_list", kOfxParamPropDefault), 0);
    EXPECT_EQ(integer(c, "preset_list", kOfxParamPropDefault), 0);
    EXPECT_EQ(str(c, "preset_name", kOfxParamPropDefault), "");
    // Both preset lists always hold at least their header option.
    EXPECT_GE(param(c, "factory_preset_list").properties.dimension(kOfxParamPropChoiceOption), 1);
    EXPECT_GE(param(c, "preset_list").properties.dimension(kOfxParamPropChoiceOption), 1);
}

// ---------------------------------------------------------------- the page layout (Flame)

TEST(DescribeProduct, FlamePagesEachFillOneTabThenGlobal) {
    Session s(kProduct, kFlame);
    for (const std::string& context : {kFilter, kGeneral}) {
        SCOPED_TRACE(context);
        const ContextDescription& c = s.plugin.describeInContext(context);
        EXPECT_EQ(pageNames(c), (std::vector<std::string>{"Main", "Noise", "Output", "Global"}));
        // Column 0 of page 1: the preset column; then 3 one-column groups, 2 pad columns.
        EXPECT_EQ(pageChildren(c, "Main"),
                  concat({{"presetsFileDialog", "_grp_Main", "_grp_Inner Color", "_grp_Outer Color"}, padGroups(0, 2)}));
        // 1 + 3 + 1 columns (Advanced Noise needs 3: four rows, the vec2 opens a column, ...).
        EXPECT_EQ(pageChildren(c, "Noise"),
                  concat({{"_grp_Simple Noise", "_grp_Advanced Noise", "_grp_Filtering"}, padGroups(2, 1)}));
        EXPECT_EQ(pageChildren(c, "Output"),
                  concat({{"_grp_FG/BG Dimming", "_grp_Output", "_grp_Sampling"}, padGroups(3, 3)}));
        EXPECT_EQ(pageChildren(c, "Global"), (std::vector<std::string>{"blendHelpGroup", "_grp_alpha_matte"}));

        const std::vector<std::string> expected = concat({
            {"Main", "presetsFileDialog", "factory_preset_list", "save_preset_file", "load_preset_file",
             "_grp_Main", "radius", "overall_density", "_grp_Inner Color", "inner_color", "inner_density",
             "_grp_Outer Color", "outer_color", "outer_density", "falloff_exponent"},
            padding(0, 2),
            {"Noise", "_grp_Simple Noise", "hf_noise", "rand_seed", "_grp_Advanced Noise", "use_advanced_noise",
             "noise_speed", "noise_offset", "noise_scale", "noise_pos", "noise_in_low", "noise_in_high",
             "noise_out_low", "noise_out_high", "_grp_Filtering", "glow_blur", "edge_blur"},
            padding(2, 1),
            {"Output", "_grp_FG/BG Dimming", "foreground_dim", "background_dim", "_grp_Output", "output_mode",
             "unpremultiply_rgb", "_grp_Sampling", "min_samples", "max_samples", "sample_multiplier",
             "sample_divisor"},
            padding(3, 3),
            {"Global", "blendHelpGroup", "Blend", "getHelp", "show_overlays", "_grp_alpha_matte",
             "_premultiply_output"},
        });
        EXPECT_EQ(namesOf(c), expected);

        for (int n = 0; n < 6; ++n) {
            const std::string pad = "_pad_" + std::to_string(n);
            SCOPED_TRACE(pad);
            EXPECT_EQ(param(c, pad).type, kOfxParamTypeGroup);
            EXPECT_EQ(str(c, pad, kOfxPropLabel), " ");
            EXPECT_EQ(integer(c, pad, kOfxParamPropGroupOpen), 0);
            EXPECT_EQ(integer(c, pad, kOfxParamPropEnabled), 0);
            for (int row = 0; row < 5; ++row) {
                const std::string cell = pad + "_" + std::to_string(row);
                EXPECT_EQ(param(c, cell).type, kOfxParamTypeBoolean);
                EXPECT_EQ(str(c, cell, kOfxParamPropParent), pad);
                EXPECT_EQ(str(c, cell, kOfxPropLabel), " ");
                EXPECT_EQ(integer(c, cell, kOfxParamPropDefault), 0);
                EXPECT_EQ(integer(c, cell, kOfxParamPropEnabled), 0);
            }
        }

        // The preset column (file-dialog host) and the Global page's own controls.
        EXPECT_EQ(str(c, "presetsFileDialog", kOfxPropLabel), "Presets");
        EXPECT_EQ(integer(c, "presetsFileDialog", kOfxParamPropGroupOpen), 1);
        for (const char* child : {"factory_preset_list", "save_preset_file", "load_preset_file"})
            EXPECT_EQ(str(c, child, kOfxParamPropParent), "presetsFileDialog") << child;
        EXPECT_EQ(str(c, "blendHelpGroup", kOfxPropLabel), "Blend & Help");
        EXPECT_EQ(integer(c, "blendHelpGroup", kOfxParamPropGroupOpen), 1);
        for (const char* child : {"Blend", "getHelp", "show_overlays"})
            EXPECT_EQ(str(c, child, kOfxParamPropParent), "blendHelpGroup") << child;
        EXPECT_EQ(str(c, "getHelp", kOfxPropLabel), "Tutorials & Documentation");
        EXPECT_EQ(str(c, "show_overlays", kOfxPropLabel), "Show Overlays");
        EXPECT_EQ(str(c, "show_overlays", kOfxParamPropHint), "Show or hide interactive overlays in the viewport");
        EXPECT_EQ(integer(c, "show_overlays", kOfxParamPropDefault), 1);
        EXPECT_EQ(str(c, "_premultiply_output", kOfxParamPropParent), "_grp_alpha_matte");
    }
}

// ---------------------------------------------------------------- parameter kinds

TEST(DescribeKinds, EveryParameterKindWithItsSettings) {
    for (const std::string& hostName : std::vector<std::string>{kNuke, kResolve}) {
        SCOPED_TRACE(hostName);
        const bool rich = richTextHints(hostName);
        auto hint = [&](const std::string& text) { return rich ? richText(text) : text; };
        Session s(kKinds, hostName);
        const ContextDescription& c = s.plugin.describeInContext(kGeneral);

        const PropertySet& amount = param(c, "amount").properties;
        EXPECT_EQ(amount.getString(kOfxParamPropHint),
                  rich ? "<qt>Line one<br>x&lt;y &amp; z&gt;w (width-dependent)</qt>"
                       : "Line one\nx<y & z>w (width-dependent)");
        EXPECT_EQ(amount.getDouble(kOfxParamPropDefault), 0.25);
        EXPECT_EQ(numbers(amount, kOfxParamPropMin), std::vector<double>{-1});
        EXPECT_EQ(numbers(amount, kOfxParamPropDisplayMax), std::vector<double>{1});
        EXPECT_DOUBLE_EQ(amount.getDouble(kOfxParamPropIncrement), 0.001);
        EXPECT_EQ(amount.getInt(kOfxParamPropDigits), 3);

        // Integers: every number truncated toward zero.
        const PropertySet& steps = param(c, "steps").properties;
        EXPECT_EQ(param(c, "steps").type, kOfxParamTypeInteger);
        EXPECT_EQ(steps.getInt(kOfxParamPropDefault), 7);
        EXPECT_EQ(steps.getInts(kOfxParamPropMin), std::vector<int>{-3});
        EXPECT_EQ(steps.getInts(kOfxParamPropMax), std::vector<int>{20});
        EXPECT_EQ(steps.getInts(kOfxParamPropDisplayMin), std::vector<int>{0});
        EXPECT_EQ(steps.getInts(kOfxParamPropDisplayMax), std::vector<int>{10});
        EXPECT_EQ(steps.getString(kOfxParamPropHint), hint("Step count (height-dependent)"));

        EXPECT_EQ(integer(c, "enabled", kOfxParamPropDefault), 1);
        EXPECT_EQ(param(c, "mode").properties.getStrings(kOfxParamPropChoiceOption),
                  (std::vector<std::string>{"First", "Second", "third"}));
        EXPECT_EQ(integer(c, "mode", kOfxParamPropDefault), 2);
        EXPECT_EQ(str(c, "mode", kOfxParamPropHint), hint("Pick one"));

        // Colours: the default text, then named components.
        EXPECT_EQ(param(c, "tint").properties.getDoubles(kOfxParamPropDefault), (std::vector<double>{0.1, 0.2, 0.3}));
        EXPECT_EQ(param(c, "short_tint").properties.getDoubles(kOfxParamPropDefault),
                  (std::vector<double>{0.5, 0.5, 0.0}));
        EXPECT_EQ(param(c, "picked").properties.getDoubles(kOfxParamPropDefault), (std::vector<double>{0.0, 0.75, 0.0}));
        EXPECT_EQ(param(c, "glow").type, kOfxParamTypeRGBA);
        EXPECT_EQ(param(c, "glow").properties.getDoubles(kOfxParamPropDefault),
                  (std::vector<double>{0.2, 0.4, 0.6, 0.5}));

        // vec2 from named components: ranges and display ranges per axis, one increment.
        const PropertySet& offset = param(c, "offset").properties;
        EXPECT_EQ(param(c, "offset").type, kOfxParamTypeDouble2D);
        EXPECT_EQ(offset.getDoubles(kOfxParamPropDefault), (std::vector<double>{0.25, 0.75}));
        EXPECT_EQ(offset.getDoubles(kOfxParamPropMin), (std::vector<double>{-1, 0}));
        EXPECT_EQ(offset.getDoubles(kOfxParamPropMax), (std::vector<double>{1, 2}));
        EXPECT_EQ(offset.getDoubles(kOfxParamPropDisplayMin), (std::vector<double>{-1, 0}));
        EXPECT_EQ(offset.getDoubles(kOfxParamPropDisplayMax), (std::vector<double>{1, 2}));
        EXPECT_DOUBLE_EQ(offset.getDouble(kOfxParamPropIncrement), 0.02);
        EXPECT_EQ(offset.getInt(kOfxParamPropDigits), 2);
        EXPECT_EQ(offset.getString(kOfxParamPropHint), hint("Shift (dimension-dependent)"));

        // vec3 whose default text gives the three axes.
        const PropertySet& position = param(c, "position").properties;
        EXPECT_EQ(param(c, "position").type, kOfxParamTypeDouble3D);
        EXPECT_EQ(position.getDoubles(kOfxParamPropDefault), (std::vector<double>{0.1, 0.2, 0.3}));
        EXPECT_EQ(position.getDoubles(kOfxParamPropMin), (std::vector<double>{0, 0, 0}));
        EXPECT_EQ(position.getDoubles(kOfxParamPropMax), (std::vector<double>{1, 1, 1}));

        EXPECT_EQ(str(c, "title", kOfxParamPropDefault), "hello");
        EXPECT_EQ(str(c, "title", kOfxParamPropStringMode), kOfxParamStringIsSingleLine);
        EXPECT_EQ(str(c, "lut_file", kOfxParamPropDefault), "/tmp/none.cube");
        EXPECT_EQ(str(c, "lut_file", kOfxParamPropStringMode), kOfxParamStringIsFilePath);
        EXPECT_EQ(integer(c, "lut_file", kOfxParamPropStringFilePathExists), 0);
        EXPECT_EQ(param(c, "go").type, kOfxParamTypePushButton);
        EXPECT_EQ(str(c, "go", kOfxParamPropHint), hint("Press"));

        const ParamDescription& response = param(c, "response");
        EXPECT_EQ(response.type, kOfxParamTypeParametric);
        EXPECT_EQ(response.properties.getInt(kOfxParamPropParametricDimension), 1);
        EXPECT_EQ(response.properties.getDoubles(kOfxParamPropParametricRange), (std::vector<double>{0, 1}));
        ASSERT_EQ(response.curves.size(), 1u);
        std::vector<std::pair<double, double>> points;
        for (const auto& pt : response.curves[0]) points.emplace_back(pt.x, pt.y);
        EXPECT_EQ(points, (std::vector<std::pair<double, double>>{{0, 0}, {0.25, 0.1}, {0.5, 0.5}, {0.75, 0.9}, {1, 1}}));

        // A type the descriptors do not know is left out; the rest are grouped as written.
        EXPECT_EQ(c.param("extra"), nullptr);
        EXPECT_EQ(str(c, "tint", kOfxParamPropParent), "_grp_Colours");
        EXPECT_EQ(str(c, "glow", kOfxParamPropParent), "_grp_Colours");
        EXPECT_EQ(str(c, "position", kOfxParamPropParent), "");
        EXPECT_EQ(str(c, "_grp_Basics", kOfxParamPropHint), hint("The basics"));
        EXPECT_EQ(integer(c, "_grp_Colours", kOfxParamPropGroupOpen), 0);
        EXPECT_EQ(integer(c, "_grp_Basics", kOfxParamPropGroupOpen), 1);
    }
}

TEST(DescribeKinds, ClipsMaskMarkingAuxRoutingAndAccumulation) {
    Session s(kKinds, kResolve);
    const EffectDescription& d = s.plugin.describe();
    EXPECT_EQ(d.effect.getString(kOfxImageEffectPropOpenCLRenderSupported), "true");
    EXPECT_EQ(d.effect.getInt(kOfxImageEffectInstancePropSequentialRender), 2);  // accumulation buffers

    const ContextDescription& c = s.plugin.describeInContext(kGeneral);
    struct ClipRow {
        const char* name;
        int optional, mask;
    };
    const std::vector<ClipRow> clips = {{"Source", 0, 0},    {"Matte_Key", 1, 1}, {"Shape", 1, 0},
                                        {"Hold_Mask", 1, 0}, {"Output", 0, 0},    {"Matte", 1, 0}};
    ASSERT_EQ(c.clips.size(), clips.size());
    for (size_t i = 0; i < clips.size(); ++i) {
        SCOPED_TRACE(clips[i].name);
        EXPECT_EQ(c.clips[i].name, clips[i].name);
        EXPECT_EQ(c.clips[i].properties.getInt(kOfxImageClipPropOptional), clips[i].optional);
        EXPECT_EQ(c.clips[i].properties.getInt(kOfxImageClipPropIsMask), clips[i].mask);
    }

    // Three aux inputs of its own plus the synthesized Matte; blanks for underscores.
    EXPECT_EQ(param(c, "_aux_input2_feeds").properties.getStrings(kOfxParamPropChoiceOption),
              (std::vector<std::string>{"None", "Matte Key", "Shape", "Hold Mask", "Matte Input"}));

    // Reset Accumulation sits at top level, after the presets and before any user parameter.
    const std::vector<std::string> names = namesOf(c);
    const auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_EQ(at("flush_cache"), at("tutorialsButton") + 1);
    EXPECT_EQ(at("_flush_cache_counter"), at("flush_cache") + 1);
    EXPECT_LT(at("_flush_cache_counter"), at("amount"));
    EXPECT_EQ(str(c, "flush_cache", kOfxPropLabel), "Reset Accumulation");
    EXPECT_EQ(str(c, "flush_cache", kOfxParamPropParent), "");
    const PropertySet& counter = param(c, "_flush_cache_counter").properties;
    EXPECT_EQ(param(c, "_flush_cache_counter").type, kOfxParamTypeInteger);
    EXPECT_EQ(counter.getInts(kOfxParamPropMin), std::vector<int>{0});
    EXPECT_EQ(counter.getInts(kOfxParamPropMax), std::vector<int>{999999});
    EXPECT_EQ(counter.getInt(kOfxParamPropDefault), 0);
    EXPECT_EQ(counter.getInt(kOfxParamPropAnimates), 0);
    EXPECT_EQ(counter.getInt(kOfxParamPropSecret), 1);
    EXPECT_EQ(counter.getInt(kOfxParamPropEnabled), 0);
}

TEST(DescribeKinds, FlameSynthesizesAPageAfterThePresetColumn) {
    Session s(kKinds, kFlame);
    const ContextDescription& c = s.plugin.describeInContext(kFilter);
    EXPECT_EQ(pageNames(c), (std::vector<std::string>{"Page 1", "Global"}));
    // 1 preset column + top level 1 + Basics 1 + Colours 1 + Other 2 = one full tab.
    EXPECT_EQ(pageChildren(c, "Page 1"),
              (std::vector<std::string>{"presetsFileDialog", "position", "_grp_Basics", "_grp_Colours", "_grp_Other"}));
    // With file dialogs the Reset Accumulation pair lives in the preset column.
    EXPECT_EQ(str(c, "flush_cache", kOfxParamPropParent), "presetsFileDialog");
    EXPECT_EQ(str(c, "_flush_cache_counter", kOfxParamPropParent), "presetsFileDialog");
    EXPECT_EQ(pageChildren(c, "Global"), (std::vector<std::string>{"blendHelpGroup", "_grp_alpha_matte"}));
    for (const char* absent : {"factoryPresets", "myPresets", "preset_list", "presetsHelp", "refresh_presets"})
        EXPECT_EQ(c.param(absent), nullptr) << absent;
}

TEST(DescribeKinds, PresetListsAreFilledFromThePresetFolders) {
    // User presets of this effect (persistent name "Describe Kinds"); its factory folder,
    // under the installed bundle path, does not exist.
    const std::string userDir = std::string(std::getenv("HOME")) + "/.config/tolvanevfx/presets/Describe Kinds";
    ASSERT_EQ(std::system(("mkdir -p '" + userDir + "'").c_str()), 0);
    for (const char* file : {"zeta.xml", "alpha.xml", "notes.txt"}) std::ofstream(userDir + "/" + file) << "<preset/>";

    {
        Session s(kKinds, kResolve);
        const ContextDescription& c = s.plugin.describeInContext(kFilter);
        EXPECT_EQ(param(c, "preset_list").properties.getStrings(kOfxParamPropChoiceOption),
                  (std::vector<std::string>{"Select from 2 presets", ">> Load Defaults <<", "alpha", "zeta"}));
        EXPECT_EQ(param(c, "factory_preset_list").properties.getStrings(kOfxParamPropChoiceOption),
                  std::vector<std::string>{"(no factory presets)"});
        EXPECT_EQ(integer(c, "factory_preset_list", kOfxParamPropSecret), 1);  // nothing to pick: hidden
    }
    {
        Session s(kKinds, kFlame);
        const ContextDescription& c = s.plugin.describeInContext(kFilter);
        EXPECT_EQ(param(c, "factory_preset_list").properties.getStrings(kOfxParamPropChoiceOption),
                  (std::vector<std::string>{"(no factory presets)", "Defaults"}));
        EXPECT_EQ(integer(c, "factory_preset_list", kOfxParamPropSecret), 0);
    }
    removeTree(userDir);
}

// ---------------------------------------------------------------- page layout arithmetic

TEST(DescribePages, FlamePadsPagesToWholeTabsWithOverflowPages) {
    Session s(kPages, kFlame);
    const ContextDescription& c = s.plugin.describeInContext(kGeneral);
    EXPECT_EQ(pageNames(c), (std::vector<std::string>{"Main", "Main (2)", "Extra", "Extra (2)", "Wide", "Wide (2)",
                                                      "Global"}));
    // 1 preset column + 2 + 3 + 1 = 7 columns: padded to 12.
    EXPECT_EQ(pageChildren(c, "Main"),
              concat({{"presetsFileDialog", "_grp_Two", "_grp_Three", "_grp_One"}, padGroups(0, 5)}));
    // Top level 1 + 3 = 4; a 3-wide group at column 4 moves to the next tab (2 pads); 9 -> 12.
    EXPECT_EQ(pageChildren(c, "Extra"),
              concat({{"t1", "t2", "_grp_ThreeMore"}, padGroups(5, 2), {"_grp_Shifted"}, padGroups(7, 3)}));
    // A group wider than a tab is not padded before; it splits.
    EXPECT_EQ(pageChildren(c, "Wide"), concat({{"_grp_Wide"}, padGroups(10, 5)}));
    for (const char* overflow : {"Main (2)", "Extra (2)", "Wide (2)"}) {
        EXPECT_TRUE(pageChildren(c, overflow).empty()) << overflow;
        EXPECT_EQ(str(c, overflow, kOfxPropLabel), overflow);
    }

    // Created once at the first reference, parented by the last one.
    EXPECT_EQ(str(c, "f1", kOfxParamPropParent), "_grp_ThreeMore");
    EXPECT_EQ(str(c, "f4", kOfxParamPropParent), "_grp_Shifted");
    EXPECT_EQ(str(c, "c1", kOfxParamPropParent), "_grp_Wide");
    const std::vector<std::string> names = namesOf(c);
    EXPECT_EQ(std::count(names.begin(), names.end(), "f1"), 1);
    // A parameter no group or page references is not created in the page layout.
    EXPECT_EQ(c.param("orphan"), nullptr);
    // The definition has its own premultiply control: no framework alpha/matte group.
    EXPECT_EQ(c.param("_grp_alpha_matte"), nullptr);
    EXPECT_EQ(c.param("_premultiply_output"), nullptr);
    EXPECT_EQ(pageChildren(c, "Global"), std::vector<std::string>{"blendHelpGroup"});
}

TEST(DescribePages, OwnMatteInputAndPremultiplyOnResolve) {
    Session s(kPages, kResolve);
    const ContextDescription& c = s.plugin.describeInContext(kGeneral);
    std::vector<std::string> clips;
    for (const auto& clip : c.clips) clips.push_back(clip.name);
    EXPECT_EQ(clips, (std::vector<std::string>{"Source", "Matte", "Output"}));  // no synthesized Matte
    EXPECT_EQ(c.param("_grp_aux_routing"), nullptr);  // one aux input only
    EXPECT_EQ(c.param("_grp_alpha_matte"), nullptr);
    EXPECT_EQ(c.param("_premultiply_output"), nullptr);
    // The single-page layout creates every parameter; unreferenced ones stay ungrouped.
    EXPECT_EQ(str(c, "orphan", kOfxParamPropParent), "");
    EXPECT_EQ(pageNames(c), std::vector<std::string>{"Main"});
    EXPECT_EQ(pageChildren(c, "Main"), (std::vector<std::string>{"_grp_Two", "_grp_Three", "_grp_One",
                                                                  "_grp_ThreeMore", "_grp_Shifted", "_grp_Wide"}));
}

// ---------------------------------------------------------------- transitions

TEST(DescribeTransition, OnlyTheTransitionContextWithItsClipsAndParameter) {
    for (const std::string& hostName : std::vector<std::string>{kResolve, kFlame, kUnknown}) {
        SCOPED_TRACE(hostName);
        Session s(kTransition, hostName);
        EXPECT_EQ(s.plugin.describe().contexts, std::vector<std::string>{kTransitionContext});
        EXPECT_THROW(s.plugin.describeInContext(kFilter), Error);
        const ContextDescription& c = s.plugin.describeInContext(kTransitionContext);
        std::vector<std::string> clips;
        for (const auto& clip : c.clips) {
            clips.push_back(clip.name);
            EXPECT_EQ(clip.properties.getStrings(kOfxImageEffectPropSupportedComponents),
                      std::vector<std::string>{kOfxImageComponentRGBA});
            EXPECT_EQ(clip.properties.getInt(kOfxImageEffectPropSupportsTiles), 0);
        }
        EXPECT_EQ(clips, (std::vector<std::string>{"SourceFrom", "SourceTo", "Output"}));

        ASSERT_FALSE(c.params.empty());
        EXPECT_EQ(c.params.front().name, "Transition");
        const PropertySet& t = param(c, "Transition").properties;
        EXPECT_EQ(param(c, "Transition").type, kOfxParamTypeDouble);
        EXPECT_EQ(t.getString(kOfxPropLabel), "Transition");
        EXPECT_EQ(t.getString(kOfxPropShortLabel), "Transition");
        EXPECT_EQ(t.getString(kOfxParamPropHint), "Transition progress (controlled by host)");
        EXPECT_EQ(t.getDouble(kOfxParamPropDefault), 0.0);
        EXPECT_EQ(numbers(t, kOfxParamPropMin), std::vector<double>{0});
        EXPECT_EQ(numbers(t, kOfxParamPropMax), std::vector<double>{1});
        EXPECT_EQ(numbers(t, kOfxParamPropDisplayMin), std::vector<double>{0});
        EXPECT_EQ(numbers(t, kOfxParamPropDisplayMax), std::vector<double>{1});
        EXPECT_EQ(t.getString(kOfxParamPropDoubleType), kOfxParamDoubleTypeScale);

        // The effect's own parameter is there; the alpha/matte controls are not.
        EXPECT_NE(c.param("softness"), nullptr);
        EXPECT_NE(c.param("Blend"), nullptr);
        EXPECT_EQ(c.param("_grp_alpha_matte"), nullptr);
        EXPECT_EQ(c.param("_premultiply_output"), nullptr);
        EXPECT_EQ(c.param("_alpha_source"), nullptr);
    }
}
