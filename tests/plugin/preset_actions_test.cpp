// The preset controls of the product driven through the test host as a user drives them: save,
// delete and refresh by name with the list kept in step with the user preset folder, picks
// from both lists, Load Defaults, unsafe names, and on Flame the file-dialog column with its
// native dialogs (stand-in dialog programs on PATH answer for the desktop).
#include <gtest/gtest.h>

#include <ftw.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ofx/api/OfxApi.h"
#include "ofxhost/Bundle.h"
#include "ofxhost/Host.h"
#include "ofxhost/Instance.h"
#include "ofxhost/Plugin.h"

using namespace ofxhost;

namespace {

// The plug-in reads its factory presets from the bundle it was loaded from: here the build tree's.
std::string factoryFolder() { return std::string(LUMIVANE_BUNDLE) + "/Contents/Resources/presets"; }

const char* const kResolve = "DaVinciResolve";  // lists rebuilt by the instance
const char* const kFlame = "com.autodesk.flame";  // file dialogs

std::string userFolder() {
    return std::string(std::getenv("HOME")) + "/.config/tolvanevfx/presets/TVFX Lumivane v2.3";
}

bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every file below a folder (relative names), to see that nothing was written elsewhere.
std::set<std::string> g_walk;
size_t g_walkRoot = 0;
int walkEntry(const char* path, const struct stat*, int type, struct FTW*) {
    if (type == FTW_F) g_walk.insert(std::string(path).substr(g_walkRoot));
    return 0;
}
std::set<std::string> filesBelow(const std::string& folder) {
    g_walk.clear();
    g_walkRoot = folder.size();
    ::nftw(folder.c_str(), walkEntry, 16, FTW_PHYS);
    return g_walk;
}

// name -> (type, value) of the param elements of a preset file.
std::map<std::string, std::pair<std::string, std::string>> presetParams(const std::string& text) {
    std::map<std::string, std::pair<std::string, std::string>> out;
    static const std::regex param("<param name=\"([^\"]*)\" type=\"([^\"]*)\" value=\"([^\"]*)\"");
    for (std::sregex_iterator it(text.begin(), text.end(), param), end; it != end; ++it)
        out[(*it)[1]] = {(*it)[2], (*it)[3]};
    return out;
}

std::vector<double> numbersOf(const std::string& type, const std::string& text) {
    if (type == "bool") return {text == "true" ? 1.0 : 0.0};
    std::vector<double> out;
    std::stringstream ss(text);
    for (std::string piece; std::getline(ss, piece, ',');) out.push_back(std::stod(piece));
    return out;
}

// The plug-in's diagnostic log; its error lines reach the file at once.
class PluginLog {
public:
    std::string take() {
        const std::string all = readText(pluginLogPath("lumivane_v2_3"));
        const std::string fresh = offset_ <= all.size() ? all.substr(offset_) : all;
        offset_ = all.size();
        return fresh;
    }

private:
    size_t offset_ = 0;
};

// One product instance in a host of the given name.
struct Session {
    explicit Session(const std::string& hostName)
        : bundle(LUMIVANE_BUNDLE), host(HostConfig::named(hostName)), plugin(host, bundle) {
        log.take();
        inst = plugin.createInstance(kOfxImageEffectContextFilter);
    }
    ~Session() { inst.reset(); }

    std::vector<std::string> options(const std::string& list) const {
        return inst->param(list).properties().getStrings(kOfxParamPropChoiceOption);
    }
    int index(const std::string& list) const { return static_cast<int>(inst->number(list)); }
    void press(const std::string& button) { inst->notifyChanged(button); }
    void pick(const std::string& list, int index) { inst->userEdit(list, index); }

    // Values that differ from the definition's defaults in every kind of parameter.
    void setLook(double radius) {
        inst->setValue("radius", radius);
        inst->setValue("inner_color", {0.2, 0.4, 0.6});
        inst->setValue("outer_color", {0.9, 0.1, 0.3});
        inst->setValue("use_advanced_noise", 0);
        inst->setValue("output_mode", 3);
        inst->setValue("noise_pos", {1.5, -2.0});
        inst->setValue("min_samples", 64);
    }

    Bundle bundle;
    Host host;
    Plugin plugin;
    PluginLog log;
    std::unique_ptr<Instance> inst;
};

// Starts every test with an empty user preset folder (the binary's HOME is its own).
class PresetActions : public ::testing::Test {
protected:
    void SetUp() override { removeTree(std::string(std::getenv("HOME")) + "/.config"); }
};

const std::string kLoadDefaults = ">> Load Defaults <<";

} // namespace

TEST_F(PresetActions, SaveDeleteAndRefreshKeepTheListInStepWithTheFolder) {
    Session s(kResolve);
    EXPECT_EQ(s.options("preset_list"), (std::vector<std::string>{"(no presets found)", kLoadDefaults}));

    s.inst->setString("preset_name", "Warm Rim");
    s.inst->setValue("radius", 7.5);
    s.press("save_preset");
    const std::string warm = userFolder() + "/Warm Rim.xml";
    ASSERT_TRUE(exists(warm));
    EXPECT_EQ(presetParams(readText(warm))["radius"], (std::pair<std::string, std::string>{"float", "7.5"}));
    EXPECT_EQ(s.options("preset_list"), (std::vector<std::string>{"Select from 1 preset", kLoadDefaults, "Warm Rim"}));
    EXPECT_EQ(s.index("preset_list"), 2);
    EXPECT_EQ(s.index("factory_preset_list"), 0);

    // A typed ".xml" is not doubled; the new preset is selected at its sorted place.
    s.inst->setString("preset_name", "Cold Rim.xml");
    s.press("save_preset");
    EXPECT_TRUE(exists(userFolder() + "/Cold Rim.xml"));
    EXPECT_FALSE(exists(userFolder() + "/Cold Rim.xml.xml"));
    EXPECT_EQ(s.options("preset_list"),
              (std::vector<std::string>{"Select from 2 presets", kLoadDefaults, "Cold Rim", "Warm Rim"}));
    EXPECT_EQ(s.index("preset_list"), 2);

    // Delete needs a user preset selected: the header and Load Defaults are refused.
    for (int refused : {0, 1}) {
        s.inst->setValue("preset_list", refused);
        s.press("delete_preset");
        EXPECT_TRUE(exists(warm)) << refused;
    }
    EXPECT_NE(s.log.take().find("No user preset selected - choose a preset from 'My Presets' dropdown first"),
              std::string::npos);
    s.pick("preset_list", 3);
    s.press("delete_preset");
    EXPECT_FALSE(exists(warm));
    EXPECT_EQ(s.options("preset_list"), (std::vector<std::string>{"Select from 1 preset", kLoadDefaults, "Cold Rim"}));
    EXPECT_EQ(s.index("preset_list"), 0);

    // Files added behind the plug-in's back appear on Refresh; the selection is kept, and
    // values edited since the pick stay (restoring the selection is not a pick).
    writeText(userFolder() + "/Amber.xml", readText(userFolder() + "/Cold Rim.xml"));
    writeText(userFolder() + "/notes.txt", "not a preset");
    s.pick("preset_list", 2);
    s.inst->setValue("radius", 99.0);
    s.press("refresh_presets");
    EXPECT_EQ(s.inst->number("radius"), 99.0);
    EXPECT_EQ(s.options("preset_list"),
              (std::vector<std::string>{"Select from 2 presets", kLoadDefaults, "Amber", "Cold Rim"}));
    EXPECT_EQ(s.index("preset_list"), 2);
}

// A host that drops a list's options (as some do when a project is reopened) gets them back at
// the next render.
TEST_F(PresetActions, RenderRebuildsListsTheHostWiped) {
    Session s(kResolve);
    s.inst->setString("preset_name", "Only");
    s.press("save_preset");
    const std::vector<std::string> user = s.options("preset_list"), factory = s.options("factory_preset_list");
    ASSERT_EQ(user.size(), 3u);
    ASSERT_GT(factory.size(), 1u);
    for (const char* list : {"preset_list", "factory_preset_list"})
        s.inst->param(list).properties().setStrings(kOfxParamPropChoiceOption, {});

    auto image = Image::create(8, 8);
    image->fill(0.5f, 0.5f, 0.5f, 1.0f);
    s.inst->connect("Source", image);
    s.inst->connect("Mask_Shape", image);
    ASSERT_EQ(s.inst->render().status, kOfxStatOK);
    EXPECT_EQ(s.options("preset_list"), user);
    EXPECT_EQ(s.options("factory_preset_list"), factory);
}

TEST_F(PresetActions, PickingAUserPresetAppliesItsValues) {
    Session s(kResolve);
    s.setLook(12.0);
    s.inst->setString("preset_name", "Look A");
    s.press("save_preset");
    ASSERT_TRUE(exists(userFolder() + "/Look A.xml"));

    // Everything changed again, Blend too; picking the preset brings its values back.
    s.setLook(3.0);
    s.inst->setValue("inner_color", {1.0, 1.0, 1.0});
    s.inst->setValue("use_advanced_noise", 1);
    s.inst->setValue("output_mode", 1);
    s.inst->setValue("noise_pos", {0.0, 0.0});
    s.inst->setValue("min_samples", 200);
    s.inst->setValue("Blend", 0.3);
    s.pick("preset_list", 2);

    EXPECT_EQ(s.inst->number("radius"), 12.0);
    const std::vector<double> inner = s.inst->value("inner_color");
    ASSERT_EQ(inner.size(), 3u);
    // Colours travel as single-precision components.
    EXPECT_EQ(inner[0], static_cast<double>(0.2f));
    EXPECT_EQ(inner[1], static_cast<double>(0.4f));
    EXPECT_EQ(inner[2], static_cast<double>(0.6f));
    EXPECT_EQ(s.inst->number("use_advanced_noise"), 0);
    EXPECT_EQ(s.inst->number("output_mode"), 3);
    EXPECT_EQ(s.inst->value("noise_pos"), (std::vector<double>{1.5, -2.0}));
    EXPECT_EQ(s.inst->number("min_samples"), 64);
    EXPECT_EQ(s.inst->number("Blend"), 0.3);  // never part of a preset
    EXPECT_EQ(s.index("factory_preset_list"), 0);
}

// Values from a preset file get the limits their parameters declare: a preset written elsewhere
// (or by hand) cannot hang the render with huge sample counts, write NaN pixels or pick an
// option that does not exist. Single numbers outside the range are clamped, non-finite and
// malformed values not applied, each with a line in the log naming the parameter.
TEST_F(PresetActions, PresetValuesAreKeptWithinTheDeclaredRanges) {
    Session s(kResolve);
    std::string folder;
    for (const char* part : {"/.config", "/tolvanevfx", "/presets", "/TVFX Lumivane v2.3"})
        ::mkdir((folder += (folder.empty() ? std::string(std::getenv("HOME")) : "") + part).c_str(), 0755);
    ASSERT_EQ(folder, userFolder());
    writeText(userFolder() + "/Wild.xml",
              "<?xml version=\"1.0\"?><preset><meta><effect>TVFX Lumivane</effect><version>2.3.2</version></meta>"
              "<parameters>"
              "<param name=\"min_samples\" type=\"int\" value=\"2000000000\"/>"
              "<param name=\"max_samples\" type=\"int\" value=\"-7\"/>"
              "<param name=\"sample_multiplier\" type=\"float\" value=\"1e6\"/>"
              "<param name=\"inner_density\" type=\"float\" value=\"1e38\"/>"
              "<param name=\"radius\" type=\"float\" value=\"nan\"/>"
              "<param name=\"glow_blur\" type=\"float\" value=\"inf\"/>"
              "<param name=\"edge_blur\" type=\"float\" value=\"5abc\"/>"
              "<param name=\"noise_pos\" type=\"vec2\" value=\"500,-0.5\"/>"
              "<param name=\"outer_color\" type=\"vec3\" value=\"nan,0,0\"/>"
              "<param name=\"output_mode\" type=\"choice\" value=\"99\"/>"
              "<param name=\"Blend\" type=\"float\" value=\"50\"/>"
              "<param name=\"overall_density\" type=\"float\" value=\"2.5\"/>"
              "</parameters></preset>");
    const double radius = s.inst->number("radius"), glowBlur = s.inst->number("glow_blur"),
                 edgeBlur = s.inst->number("edge_blur");
    const std::vector<double> outer = s.inst->value("outer_color");
    s.inst->setValue("Blend", 0.3);
    s.press("refresh_presets");
    ASSERT_EQ(s.options("preset_list")[2], "Wild");
    s.log.take();
    s.pick("preset_list", 2);

    // The limits as the plug-in declared them to this host.
    auto limit = [&](const char* name, const char* which, int index = 0) {
        const PropertySet& p = s.inst->param(name).properties();
        return p.type(which) == PropType::Int ? double(p.getInt(which, index)) : p.getDouble(which, index);
    };
    EXPECT_EQ(s.inst->number("min_samples"), limit("min_samples", kOfxParamPropMax));
    EXPECT_EQ(s.inst->number("max_samples"), limit("max_samples", kOfxParamPropMin));
    EXPECT_EQ(s.inst->number("sample_multiplier"), limit("sample_multiplier", kOfxParamPropMax));
    EXPECT_EQ(s.inst->number("inner_density"), limit("inner_density", kOfxParamPropMax));
    EXPECT_EQ(s.inst->value("noise_pos"), (std::vector<double>{500.0, -0.5}));  // finite vectors as saved
    EXPECT_EQ(s.inst->number("output_mode"), double(s.options("output_mode").size() - 1));
    EXPECT_EQ(s.inst->number("Blend"), 0.3);  // framework controls are not taken from presets
    EXPECT_EQ(s.inst->number("overall_density"), 2.5);  // within its range: as written
    // Not applied: the parameters keep what they had.
    EXPECT_EQ(s.inst->number("radius"), radius);
    EXPECT_EQ(s.inst->number("glow_blur"), glowBlur);
    EXPECT_EQ(s.inst->number("edge_blur"), edgeBlur);
    EXPECT_EQ(s.inst->value("outer_color"), outer);

    const std::string log = s.log.take();
    for (const char* name : {"min_samples", "max_samples", "sample_multiplier", "inner_density", "output_mode",
                             "radius", "glow_blur", "outer_color"})
        EXPECT_NE(log.find("[ERROR] Preset value for '" + std::string(name) + "'"), std::string::npos) << name << log;
    EXPECT_EQ(log.find("'overall_density'"), std::string::npos) << log;
}

TEST_F(PresetActions, LoadDefaultsResetsDefinitionValuesOnly) {
    Session s(kResolve);
    s.setLook(50.0);
    s.inst->setValue("Blend", 0.4);
    s.inst->setValue("_premultiply_output", 1 - s.inst->number("_premultiply_output"));
    const double premultiply = s.inst->number("_premultiply_output");
    s.pick("preset_list", 1);

    // The definition's defaults: radius 4, inner "0.616, 1.0, 0.431", outer "1.0, 0.133, 0.133".
    EXPECT_EQ(s.inst->number("radius"), 4.0);
    EXPECT_EQ(s.inst->value("inner_color"),
              (std::vector<double>{static_cast<double>(0.616f), 1.0, static_cast<double>(0.431f)}));
    EXPECT_EQ(s.inst->value("outer_color"),
              (std::vector<double>{1.0, static_cast<double>(0.133f), static_cast<double>(0.133f)}));
    EXPECT_EQ(s.inst->number("use_advanced_noise"), 1);
    EXPECT_EQ(s.inst->number("output_mode"), 0);
    EXPECT_EQ(s.inst->value("noise_pos"), (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(s.inst->number("min_samples"), 128);
    // Framework controls stay as they are.
    EXPECT_EQ(s.inst->number("Blend"), 0.4);
    EXPECT_EQ(s.inst->number("_premultiply_output"), premultiply);
    EXPECT_EQ(s.index("preset_list"), 0);
    EXPECT_EQ(s.index("factory_preset_list"), 0);
}

// Every shipped preset, picked from the factory list, gives the instance the file's values.
TEST_F(PresetActions, FactoryPicksApplyTheShippedValues) {
    std::vector<std::string> names;
    for (const std::string& file : filesBelow(factoryFolder()))
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".xml") == 0) names.push_back(file.substr(1, file.size() - 5));
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 4u);

    struct Profile {
        const char* name;
        int firstPreset;  // index of the first preset in the factory list
        const char* listBackToZero;
    };
    for (const Profile& h : {Profile{kResolve, 1, "preset_list"}, Profile{kFlame, 2, "factory_preset_list"}}) {
        SCOPED_TRACE(h.name);
        Session s(h.name);
        const std::vector<std::string> options = s.options("factory_preset_list");
        ASSERT_EQ(options.size(), names.size() + static_cast<size_t>(h.firstPreset));
        EXPECT_EQ(options[0], "Select from " + std::to_string(names.size()) + " presets");
        if (h.firstPreset == 2) {
            EXPECT_EQ(options[1], "Defaults");
        }
        EXPECT_EQ(std::vector<std::string>(options.begin() + h.firstPreset, options.end()), names);

        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            s.pick("factory_preset_list", h.firstPreset + static_cast<int>(i));
            for (const auto& [name, typed] : presetParams(readText(factoryFolder() + "/" + names[i] + ".xml"))) {
                const std::vector<double> expected = numbersOf(typed.first, typed.second);
                const std::vector<double> actual = s.inst->value(name);
                ASSERT_EQ(actual.size(), expected.size()) << name;
                for (size_t c = 0; c < expected.size(); ++c)
                    EXPECT_NEAR(actual[c], expected[c], 1e-6 * (1.0 + std::fabs(expected[c]))) << name << " " << c;
            }
            EXPECT_EQ(s.index(h.listBackToZero), 0);
        }
    }
}

// A preset name becomes a file name inside the user preset folder and nothing else.
TEST_F(PresetActions, UnsafePresetNamesAreRefusedWithAMessage) {
    Session s(kResolve);
    const std::string home = std::getenv("HOME");
    s.inst->setString("preset_name", "Kept");
    s.press("save_preset");
    const std::set<std::string> before = filesBelow(home);
    ASSERT_EQ(before.size(), 1u);

    struct Case {
        std::string name;
        std::string message;
    };
    const std::string separator = "' contains a path separator ('/' or '\\') - use a plain name";
    const std::string unusable = "' cannot be used as a file name - choose another name";
    const std::string empty = "No preset name specified - enter a name in 'Preset Name' field";
    const std::vector<Case> cases = {
        {"../Escaped", "Preset name '../Escaped" + separator},
        {"../../../../../../tmp/lumivane-escape", "Preset name '../../../../../../tmp/lumivane-escape" + separator},
        {"sub/dir", "Preset name 'sub/dir" + separator},
        {"back\\slash", "Preset name 'back\\slash" + separator},
        {"..", "Preset name '.." + unusable},
        {" . ", "Preset name '." + unusable},
        {"...xml", "Preset name '...xml" + unusable},
        {".xml", "Preset name '.xml" + unusable},
        {" \t ", empty},
        {"", empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.inst->setString("preset_name", c.name);
        s.press("save_preset");
        EXPECT_NE(s.log.take().find("[ERROR] " + c.message), std::string::npos);
        EXPECT_EQ(filesBelow(home), before);
        EXPECT_EQ(s.options("preset_list"), (std::vector<std::string>{"Select from 1 preset", kLoadDefaults, "Kept"}));
    }
    EXPECT_FALSE(exists("/tmp/lumivane-escape.xml"));

    // Blanks around a usable name are dropped.
    s.inst->setString("preset_name", "  Spaced Out  ");
    s.press("save_preset");
    EXPECT_TRUE(exists(userFolder() + "/Spaced Out.xml"));
}

// ---- Flame: the file-dialog column -------------------------------------------------------------

namespace {

// A stand-in for the desktop's dialog program: records every call (arguments, NUL-separated,
// one record per call), answers a file dialog with the path in "answer" (cancel when there is
// none) and a question with the exit status in "reply" (0 Yes, 1 No).
class FakeDesktop {
public:
    FakeDesktop() {
        bin_ = testScratchDir() + "/bin-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ::mkdir(bin_.c_str(), 0755);
        writeText(bin_ + "/zenity",
                  "#!/bin/sh\n"
                  "d=\"${0%/*}\"\n"
                  "printf '%s\\0' \"$@\" >> \"$d/calls\"\n"
                  "printf '\\036\\0' >> \"$d/calls\"\n"
                  "case \"$1\" in\n"
                  "  --file-selection) [ -s \"$d/answer\" ] || exit 1; cat \"$d/answer\"; exit 0 ;;\n"
                  "  --question) exit \"$(cat \"$d/reply\")\" ;;\n"
                  "esac\n"
                  "exit 0\n");
        ::chmod((bin_ + "/zenity").c_str(), 0755);
        replyNo();
        for (const char* name : {"PATH", "DISPLAY", "WAYLAND_DISPLAY"}) {
            const char* v = std::getenv(name);
            saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
        }
        ::setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);
        ::setenv("DISPLAY", ":77", 1);
        ::unsetenv("WAYLAND_DISPLAY");
    }
    ~FakeDesktop() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    void answer(const std::string& path) { writeText(bin_ + "/answer", path + "\n"); }
    void cancel() { writeText(bin_ + "/answer", ""); }
    void replyYes() { writeText(bin_ + "/reply", "0"); }
    void replyNo() { writeText(bin_ + "/reply", "1"); }

    // The calls since the previous take.
    std::vector<std::vector<std::string>> take() {
        const std::string all = readText(bin_ + "/calls");
        std::remove((bin_ + "/calls").c_str());
        std::vector<std::vector<std::string>> calls(1);
        size_t start = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i] != '\0') continue;
            const std::string arg = all.substr(start, i - start);
            start = i + 1;
            if (arg == "\036")
                calls.emplace_back();
            else
                calls.back().push_back(arg);
        }
        calls.pop_back();
        return calls;
    }

private:
    std::string bin_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

bool has(const std::vector<std::string>& args, const std::string& arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
}

} // namespace

TEST_F(PresetActions, FlameSavesAndLoadsThroughTheFileDialogs) {
    FakeDesktop desktop;
    Session s(kFlame);
    const std::string chosen = testScratchDir() + "/flame look";  // the dialog's answer, no ending
    const std::string file = chosen + ".xml";

    // Save: the dialog starts in the user preset folder; ".xml" is added.
    s.inst->setValue("radius", 21.0);
    desktop.answer(chosen);
    s.press("save_preset_file");
    auto calls = desktop.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(has(calls[0], "--save"));
    EXPECT_TRUE(has(calls[0], "--title=Save Preset"));
    EXPECT_TRUE(has(calls[0], "--filename=" + userFolder() + "/"));
    ASSERT_TRUE(exists(file));
    EXPECT_EQ(presetParams(readText(file))["radius"].second, "21");

    // The same answer again: the added ending names an existing file, so the user is asked.
    s.inst->setValue("radius", 33.0);
    for (bool yes : {false, true}) {
        yes ? desktop.replyYes() : desktop.replyNo();
        s.press("save_preset_file");
        calls = desktop.take();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1][0], "--question");
        EXPECT_TRUE(has(calls[1], "--text=flame look.xml already exists.\nReplace it?"));
        EXPECT_TRUE(has(calls[1], "--default-cancel"));
        EXPECT_EQ(presetParams(readText(file))["radius"].second, yes ? "33" : "21");
    }
    EXPECT_FALSE(exists(file + ".tmp"));

    // Load: the values arrive in one undo step named "Load Preset".
    s.inst->setValue("radius", 5.0);
    s.inst->setValue("output_mode", 4);
    const size_t blocksBefore = s.inst->editBlocks().size();
    desktop.answer(file);
    s.press("load_preset_file");
    calls = desktop.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(has(calls[0], "--title=Load Preset"));
    EXPECT_FALSE(has(calls[0], "--save"));
    EXPECT_EQ(s.inst->number("radius"), 33.0);
    EXPECT_EQ(s.inst->number("output_mode"), 0);
    const std::vector<EditBlock> blocks = s.inst->editBlocks();
    ASSERT_EQ(blocks.size(), blocksBefore + 1);
    EXPECT_EQ(blocks.back().name, "Load Preset");
    EXPECT_TRUE(blocks.back().closed);
    EXPECT_TRUE(has(blocks.back().changedParams, "radius"));

    // Files that must not be applied: a message box says why, and nothing changes.
    const std::string other = testScratchDir() + "/other.xml";
    const std::string damaged = testScratchDir() + "/damaged.xml";
    writeText(other, "<?xml version=\"1.0\"?>\n<preset><meta><effect>Chroma Smear</effect></meta><parameters>"
                     "<param name=\"radius\" type=\"float\" value=\"77\"/></parameters></preset>\n");
    writeText(damaged, "<preset><parameters>");
    struct Refusal {
        std::string path;
        const char* kind;
        std::string message;
    };
    const std::vector<Refusal> refusals = {
        {other, "--warning", "This preset was saved from Chroma Smear, not from TVFX Lumivane.\nNothing was applied."},
        {damaged, "--error", "The file is not valid preset XML.\n" + damaged},
        {testScratchDir() + "/missing.xml", "--error",
         "The preset file could not be read.\n" + testScratchDir() + "/missing.xml"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.path);
        desktop.answer(r.path);
        s.press("load_preset_file");
        calls = desktop.take();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1][0], r.kind);
        EXPECT_TRUE(has(calls[1], "--title=Load Preset"));
        EXPECT_TRUE(has(calls[1], "--text=" + r.message));
        EXPECT_EQ(s.inst->number("radius"), 33.0);
    }
    EXPECT_EQ(s.inst->editBlocks().size(), blocksBefore + 1);

    // Cancelled dialogs, and button changes that are not user edits, do nothing.
    desktop.cancel();
    s.inst->setValue("radius", 9.0);
    s.press("load_preset_file");
    EXPECT_EQ(desktop.take().size(), 1u);
    s.inst->notifyChanged("save_preset_file", kOfxChangePluginEdited);
    s.inst->notifyChanged("load_preset_file", kOfxChangePluginEdited);
    EXPECT_TRUE(desktop.take().empty());
    EXPECT_EQ(s.inst->number("radius"), 9.0);

    // "Defaults" in the factory list resets the values; the list returns to its header.
    s.pick("factory_preset_list", 1);
    EXPECT_EQ(s.inst->number("radius"), 4.0);
    EXPECT_EQ(s.index("factory_preset_list"), 0);
}
