// Preset files: the written format, round trips of every parameter type, load statuses of
// damaged files, directories and the replace-on-success save.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utility>
#include <vector>
#include <unistd.h>

#include "DefinitionTestUtil.h"
#include "TestSupport.h"
#include "definition/XMLEffectDefinition.h"
#include "presets/PresetManager.h"

using deftest::LogCapture;
using ValueMap = PresetManager::ValueMap;

namespace {

// "%Y-%m-%dT%H:%M:%S", e.g. 2026-09-24T14:03:59.
bool isTimestamp(const std::string& text) {
    // Each 'd' in shape stands for one ASCII digit and every other character must match exactly.
    // The length check comes first, so text with fractional seconds fails before any character is
    // compared. A space in place of the 'T' fails at index 10.
    const std::string shape = "dddd-dd-ddTdd:dd:dd";
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool ok = shape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

// One parameter of every type the preset format knows, plus controls that are never stored.
const char* const kAllTypes =
    "<parameter name='f' type='float' default='1'/>"
    "<parameter name='d' type='double' default='2'/>"
    "<parameter name='i' type='int' default='3'/>"
    "<parameter name='c' type='choice' default='1'><option value='a'/><option value='b'/>"
    "<option value='c'/></parameter>"
    "<parameter name='b' type='bool' default='true'/>"
    "<parameter name='v2' type='vec2' default='0.5, 0.5'/>"
    "<parameter name='v3' type='vec3' default='1, 2, 3'/>"
    "<parameter name='col' type='color' default='0.616, 1.0, 0.431'/>"
    "<parameter name='rgba' type='color_rgba' default='0.1, 0.2, 0.3, 0.4'/>"
    "<parameter name='v4' type='vec4' default='1, 2, 3, 4'/>"
    "<parameter name='s' type='string' default='hello'/>"
    "<parameter name='path' type='filepath'/>"
    "<parameter name='crv' type='curve'/>"
    "<parameter name='btn' type='pushbutton'/>"
    "<parameter name='preset_file' type='string'/>"
    "<parameter name='save_preset' type='string'/>"
    "<parameter name='load_preset' type='pushbutton'/>"
    "<parameter name='unset' type='float'/>";

// Each test gets a definition parsed from kAllTypes, a log capture at Info level and a scratch
// folder of its own, so tests that write files never share paths.
class PresetManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // If parsing fails, the captured log is printed to show why, and the ASSERT inside SetUp
        // stops the test before its body runs.
        ASSERT_TRUE(def.parseFromEmbeddedXML(deftest::parametersDoc(kAllTypes).c_str())) << log.take();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder is named after the current test. The result of mkdir is not checked, so a
        // folder that already exists is simply reused.
        dir = testScratchDir() + "/pm-" + info->name();
        ::mkdir(dir.c_str(), 0755);
    }

    // Reads the whole file in binary mode so comparisons see every byte exactly. A file that
    // cannot be opened gives empty text.
    static std::string readText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Binary mode writes the text byte for byte, and any existing file at the path is overwritten.
    static void writeText(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }

    // Tests call take() before a step to drop earlier lines, so the text taken afterwards holds
    // only that step's messages.
    LogCapture log{LogLevel::Info};
    XMLEffectDefinition def;
    std::string dir;
};

// Uses a four-parameter definition so the whole written document can be compared character by
// character.
TEST_F(PresetManagerTest, WritesTheDocumentFormatExactly) {
    XMLEffectDefinition small;
    ASSERT_TRUE(small.parseFromEmbeddedXML(deftest::parametersDoc(
        "<parameter name='radius' type='float'/>"
        "<parameter name='tint' type='color' default='0.616, 1.0, 0.431'/>"
        "<parameter name='mode' type='choice'><option value='x'/></parameter>"
        "<parameter name='go' type='pushbutton'/>").c_str()));
    // Definition parameters and framework values are mixed here. The expected text shows the
    // pushbutton "go" and the name "Blend" left out. Names starting with an underscore are written
    // with a type taken from their value's kind and appear after the definition's parameters,
    // sorted by name.
    const ValueMap values = {
        {"radius", ParameterValue(30.0)},
        {"tint", ParameterValue(0.616, 1.0, 0.431)},
        {"mode", ParameterValue(2)},
        {"go", ParameterValue(true)},
        {"_premultiply_output", ParameterValue(true)},
        {"_alpha_source", ParameterValue(1)},
        {"Blend", ParameterValue(0.5)},
        {"_note", ParameterValue(std::string("a<b"))},
        {"_offset", ParameterValue(1e-05)},
        {"_pair", ParameterValue(1.0, 2.0)},
    };
    // The arguments are the effect name, the version, the values and the definition whose order
    // and types are used.
    const std::string written = PresetManager::buildPresetXml("FX", "1.2.3", values, small);

    // "<created>" is 9 characters and the timestamp is 19, so the changing part is cut out and
    // spliced into the expected text.
    const size_t createdAt = written.find("<created>");
    ASSERT_NE(createdAt, std::string::npos) << written;
    const std::string created = written.substr(createdAt + 9, 19);
    EXPECT_TRUE(isTimestamp(created)) << created;
    // The colour is written as vec3 with digits showing single-precision rounding (0.616 becomes
    // 0.6159999967), and "<" in a text is escaped as &lt;.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<preset>\n"
        "\t<meta>\n"
        "\t\t<effect>FX</effect>\n"
        "\t\t<version>1.2.3</version>\n"
        "\t\t<created>" + created + "</created>\n"
        "\t</meta>\n"
        "\t<parameters>\n"
        "\t\t<param name=\"radius\" type=\"float\" value=\"30\" />\n"
        "\t\t<param name=\"tint\" type=\"vec3\" value=\"0.6159999967,1,0.4309999943\" />\n"
        "\t\t<param name=\"mode\" type=\"choice\" value=\"2\" />\n"
        "\t\t<param name=\"_alpha_source\" type=\"int\" value=\"1\" />\n"
        "\t\t<param name=\"_note\" type=\"string\" value=\"a&lt;b\" />\n"
        "\t\t<param name=\"_offset\" type=\"float\" value=\"1e-05\" />\n"
        "\t\t<param name=\"_pair\" type=\"vec2\" value=\"1,2\" />\n"
        "\t\t<param name=\"_premultiply_output\" type=\"bool\" value=\"true\" />\n"
        "\t</parameters>\n"
        "</preset>\n";
    EXPECT_EQ(written, expected);
}

// Formatting keeps ten significant digits, drops trailing zeros and switches to an exponent
// outside the fixed range. 0.0001 stays fixed, 1e-05 does not, and 12345678901 needs eleven
// digits, so it becomes 1.234567890e+10, trimmed to 1.23456789e+10.
TEST_F(PresetManagerTest, NumbersUseTenSignificantDigits) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0.5, "0.5"},          {1.7, "1.7"},           {30.0, "30"},
        {1e-05, "1e-05"},      {0.0001, "0.0001"},     {-2.25, "-2.25"},
        {1234567890.0, "1234567890"}, {12345678901.0, "1.23456789e+10"},
        {3.14159265358979, "3.141592654"}, {0.0, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(PresetManager::formatNumber(c.first), c.second) << c.first;
}

// Saves one value of every definition type plus framework and control values, then loads the file
// back and checks what survives and with which kind.
TEST_F(PresetManagerTest, RoundTripOfEveryParameterType) {
    const ValueMap saved = {
        {"f", ParameterValue(3.14159265358979)},
        {"d", ParameterValue(-2.5e-07)},
        {"i", ParameterValue(-42)},
        {"c", ParameterValue(2)},
        {"b", ParameterValue(false)},
        {"v2", ParameterValue(0.25, -100.0)},
        {"v3", ParameterValue(1.5, 2.5, 3.5)},
        {"col", ParameterValue(0.616, 1.0, 0.431)},
        {"rgba", ParameterValue(0.1, 0.2, 0.3, 1.0)},
        {"v4", ParameterValue(1.0, 2.0, 3.0, 4.0)},
        {"s", ParameterValue(std::string("tab\there \"quoted\" & <angled>"))},
        {"path", ParameterValue(std::string("/tmp/x y.exr"))},
        {"crv", ParameterValue(0.5)},
        {"btn", ParameterValue(true)},
        {"preset_file", ParameterValue(std::string("x"))},
        {"save_preset", ParameterValue(std::string("x"))},
        {"load_preset", ParameterValue(true)},
        // framework values: kept by their own kind, or left out by name
        {"_alpha_source", ParameterValue(2)},
        {"_premultiply_output", ParameterValue(true)},
        {"_gain", ParameterValue(0.75)},
        {"_tag", ParameterValue(std::string("t"))},
        {"Blend", ParameterValue(0.3)},
        {"show_overlays", ParameterValue(true)},
        {"preset_list", ParameterValue(3)},
        {"audio_file", ParameterValue(std::string("/a.wav"))},
    };
    // None of these folders exist yet, so savePreset must create the whole chain before writing.
    const std::string path = dir + "/new/nested/folder/p.xml";
    ASSERT_TRUE(PresetManager::savePreset(path, "Test FX", "9.9", saved, def));
    // A successful save logs the full path at Info level.
    EXPECT_NE(log.take().find("[INFO] Preset saved: " + path), std::string::npos);

    std::string effect, version;
    // Starting from a status other than Loaded proves that loadPreset wrote the status.
    PresetManager::PresetLoadStatus status = PresetManager::NoValues;
    const ValueMap loaded = PresetManager::loadPreset(path, effect, version, &status);
    EXPECT_EQ(status, PresetManager::Loaded);
    EXPECT_EQ(effect, "Test FX");
    EXPECT_EQ(version, "9.9");

    // Written but not read back: the curve (empty value of an unknown type).
    const std::vector<std::string> absent = {"crv", "btn", "preset_file", "save_preset", "load_preset", "Blend",
                                             "show_overlays", "preset_list", "audio_file", "unset"};
    // "unset" was never saved. The other nine names are dropped by type or by name, so 25 saved
    // values less these 9 leave 16.
    for (const auto& name : absent) EXPECT_EQ(loaded.count(name), 0u) << name;
    EXPECT_EQ(loaded.size(), 16u);

    auto at = [&](const char* name) -> const ParameterValue& { return loaded.at(name); };
    // A float parameter comes back as a Double holding the ten-digit text that was written
    // (3.141592654), not the full value that was saved.
    EXPECT_EQ(at("f").getTypeEnum(), ParameterValue::Double);
    EXPECT_EQ(at("f").asDouble(), 3.141592654);
    EXPECT_EQ(at("d").asDouble(), -2.5e-07);
    // Choice values read back as plain Int, the same kind as int parameters.
    EXPECT_EQ(at("i").getTypeEnum(), ParameterValue::Int);
    EXPECT_EQ(at("i").asInt(), -42);
    EXPECT_EQ(at("c").getTypeEnum(), ParameterValue::Int);
    EXPECT_EQ(at("c").asInt(), 2);
    EXPECT_EQ(at("b").getTypeEnum(), ParameterValue::Bool);
    EXPECT_FALSE(at("b").asBool());

    // Vector components are read out as float, so they are compared in single precision.
    float x, y, z, w;
    EXPECT_EQ(at("v2").getTypeEnum(), ParameterValue::Vec2);
    at("v2").asVec2(x, y);
    EXPECT_EQ(x, 0.25f);
    EXPECT_EQ(y, -100.0f);
    EXPECT_EQ(at("v3").getTypeEnum(), ParameterValue::Vec3);
    at("v3").asVec3(x, y, z);
    EXPECT_EQ(x, 1.5f);
    EXPECT_EQ(z, 3.5f);
    // Colours travel through single precision: the float's rounding shows in the tenth digit,
    // and narrowing again gives back the very same float.
    EXPECT_EQ(at("col").getTypeEnum(), ParameterValue::Vec3);
    at("col").asVec3(x, y, z);
    EXPECT_EQ(x, 0.616f);
    EXPECT_EQ(y, 1.0f);
    EXPECT_EQ(z, 0.431f);
    EXPECT_EQ(at("rgba").getTypeEnum(), ParameterValue::Vec4);
    at("rgba").asVec4(x, y, z, w);
    EXPECT_EQ(x, 0.1f);
    EXPECT_EQ(w, 1.0f);
    at("v4").asVec4(x, y, z, w);
    EXPECT_EQ(w, 4.0f);
    EXPECT_EQ(at("s").asString(), "tab\there \"quoted\" & <angled>");
    EXPECT_EQ(at("path").asString(), "/tmp/x y.exr");

    // Framework values keep the kind they were saved with, so the int stays an Int and the text
    // stays a String.
    EXPECT_EQ(at("_alpha_source").getTypeEnum(), ParameterValue::Int);
    EXPECT_EQ(at("_alpha_source").asInt(), 2);
    EXPECT_TRUE(at("_premultiply_output").asBool());
    EXPECT_EQ(at("_gain").asDouble(), 0.75);
    EXPECT_EQ(at("_tag").asString(), "t");

    // Definition values come first, in definition order; then framework values by name.
    const std::string text = readText(path);
    // A missing name gives npos, the largest size_t, so any absent entry also makes these
    // EXPECT_LT checks fail.
    const size_t f = text.find("name=\"f\""), v4 = text.find("name=\"v4\""), gain = text.find("name=\"_gain\"");
    EXPECT_LT(f, v4);
    EXPECT_LT(v4, gain);
    // The curve is written with its own type name and an empty value, even though loading drops
    // it.
    EXPECT_NE(text.find("<param name=\"crv\" type=\"curve\" value=\"\" />"), std::string::npos);
}

// Every value the writer keeps reads back as it was, whatever its name: vectors of names the
// definition does not know are written with their own kind (no longer as an empty value, which
// made a file of nothing else read as holding no values), and texts keep line breaks.
TEST_F(PresetManagerTest, ValuesOfAnyNameRoundTrip) {
    // Pairs a parameter name with the value to save under it.
    struct Case {
        std::string name;
        ParameterValue value;
    };
    const std::vector<Case> cases = {
        {"_offset", ParameterValue(0.25, -100.0)},
        {"_tint", ParameterValue(0.616, 1.0, 1e-07)},
        {"_rect", ParameterValue(0.1, 0.2, 0.3, 16384.0)},
        {"v3", ParameterValue(1.5, 2.5, 3.5)},
        {"_note", ParameterValue(std::string("two\nlines\r\tand \"more\""))},
        {"s", ParameterValue(std::string("caf\xc3\xa9\n"))},
    };
    // Each case goes through buildPresetXml and loadPresetFromString only, so no file is touched.
    for (const Case& c : cases) {
        const ValueMap saved = {{c.name, c.value}};
        std::string effect, version;
        PresetManager::PresetLoadStatus status = PresetManager::NoValues;
        const ValueMap loaded =
            PresetManager::loadPresetFromString(PresetManager::buildPresetXml("FX", "1", saved, def), effect, version, &status);
        ASSERT_EQ(status, PresetManager::Loaded) << c.name;
        ASSERT_EQ(loaded.count(c.name), 1u) << c.name;
        const ParameterValue& back = loaded.at(c.name);
        EXPECT_EQ(back.getTypeEnum(), c.value.getTypeEnum()) << c.name;
        // Both arrays start at zero, so for non-vector kinds the component loop compares zeros and
        // only the text check counts. The tiny 1e-07 and the large 16384 exercise exponent and
        // integer formatting of components.
        float a[4] = {0, 0, 0, 0}, b[4] = {0, 0, 0, 0};
        switch (c.value.getTypeEnum()) {
        case ParameterValue::Vec2: c.value.asVec2(a[0], a[1]); back.asVec2(b[0], b[1]); break;
        case ParameterValue::Vec3: c.value.asVec3(a[0], a[1], a[2]); back.asVec3(b[0], b[1], b[2]); break;
        case ParameterValue::Vec4: c.value.asVec4(a[0], a[1], a[2], a[3]); back.asVec4(b[0], b[1], b[2], b[3]); break;
        default: EXPECT_EQ(back.asString(), c.value.asString()) << c.name;
        }
        for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], b[i]) << c.name << " component " << i;
    }
}

// Each damaged file must map to one status, an empty result, a cleared version and a specific log
// line.
TEST_F(PresetManagerTest, LoadStatusesOfDamagedFiles) {
    const std::string goodParam = "<parameters><param name='r' type='float' value='1'/></parameters>";
    struct Case {
        const char* what;
        const char* content;  // nullptr: no file at all
        PresetManager::PresetLoadStatus status;
        // Number of values the load must return.
        size_t values;
        // Substring expected somewhere in the captured log.
        const char* logLine;
    };
    const std::string good = "<preset>" + goodParam + "</preset>";
    // In "only bad params", 'a' fails to parse as a number, the nameless param is skipped, the
    // two-part vec3 is too short and the curve has no readable type. Nothing remains, giving
    // NoValues, yet only 'a' is logged.
    const std::vector<Case> cases = {
        {"missing file", nullptr, PresetManager::ReadFailed, 0, "[ERROR] Failed to load preset file: "},
        {"empty file", "", PresetManager::NotXml, 0, "[ERROR] Failed to parse preset XML (from memory)"},
        {"truncated", "<?xml version='1.0'?><preset><parameters><param name='r' type='fl",
         PresetManager::NotXml, 0, "[ERROR] Failed to parse preset XML (from memory)"},
        {"binary junk", "\x89PNG\r\n\x1a\n", PresetManager::NotXml, 0, "Failed to parse preset XML"},
        {"other XML", "<effect><parameters/></effect>", PresetManager::NotPreset, 0,
         "[ERROR] Invalid preset XML (no <preset> root)"},
        {"no parameters", "<preset><meta><effect>E</effect></meta></preset>", PresetManager::NoValues, 0,
         "(0 parameters)"},
        {"only bad params",
         "<preset><parameters><param name='a' type='float' value='x'/><param type='int' value='1'/>"
         "<param name='v' type='vec3' value='1,2'/><param name='k' type='curve' value='1'/></parameters></preset>",
         PresetManager::NoValues, 0, "[INFO] Failed to parse preset param 'a': stod"},
        {"good", good.c_str(), PresetManager::Loaded, 1, "(1 parameters)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case uses its own file, named after its description.
        const std::string path = dir + "/" + c.what + ".xml";
        // A null content writes no file, which is how the missing-file case is produced.
        if (c.content) writeText(path, c.content);
        log.take();
        // Seeding "stale" shows that version is reset on every path. Effect is not checked,
        // because the no-parameters case holds one.
        std::string effect = "stale", version = "stale";
        // -1 matches no status, so each case proves the function wrote one.
        PresetManager::PresetLoadStatus status = PresetManager::PresetLoadStatus(-1);
        const ValueMap values = PresetManager::loadPreset(path, effect, version, &status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(values.size(), c.values);
        EXPECT_EQ(version, "");
        // Only a substring is required, because the logged path or parser detail follows the fixed
        // text.
        EXPECT_NE(log.take().find(c.logLine), std::string::npos);
    }

    // A folder where a file was expected cannot be read.
    PresetManager::PresetLoadStatus status = PresetManager::Loaded;
    std::string effect, version;
    // A directory opens as no readable file, so it yields ReadFailed and no values.
    EXPECT_TRUE(PresetManager::loadPreset(dir, effect, version, &status).empty());
    EXPECT_EQ(status, PresetManager::ReadFailed);

    // The status pointer is optional.
    EXPECT_TRUE(PresetManager::loadPreset(dir + "/missing.xml", effect, version).empty());

    // The message lookup takes a plain int: 0 to 4 follow the statuses in order, and any other
    // number, negative ones included, gets the generic text.
    const std::vector<std::pair<int, std::string>> messages = {
        {0, "Preset loaded."},
        {1, "The preset file could not be read."},
        {2, "The file is not valid preset XML."},
        {3, "The file is XML but not a preset (no <preset> root)."},
        {4, "The preset contains no parameter values."},
        {5, "Unknown preset load error."},
        {-1, "Unknown preset load error."},
    };
    // Checks each code against its message.
    for (const auto& m : messages) EXPECT_EQ(PresetManager::presetLoadStatusMessage(m.first), m.second);
}

// One document covers the conversions the reader applies to each param, including the ones it
// rejects.
TEST_F(PresetManagerTest, ParamConversionsWhenReading) {
    const std::string text =
        "<preset><meta><effect>E</effect><version>2</version></meta><parameters>"
        "<param name='ch' type='choice' value='2'/>"
        "<param name='b1' type='bool' value='1'/>"
        "<param name='byes' type='bool' value='yes'/>"
        "<param name='bTrue' type='bool' value='True'/>"
        "<param name='short3' type='vec3' value='1,2'/>"
        "<param name='trailing' type='vec3' value='1,2,'/>"
        "<param name='words3' type='vec3' value='a,b,c'/>"
        "<param name='long2' type='vec2' value='1,2,3'/>"
        "<param name='col' type='color' value='0.5,0.25,1'/>"
        "<param name='rgba' type='color_rgba' value='1,2,3,4,5'/>"
        "<param name='dbl' type='double' value=' 7.5'/>"
        "<param name='fp' type='filepath' value='/x'/>"
        "<param name='crv' type='curve' value='0.5'/>"
        "<param name='notype' value='3'/>"
        "<param name='' type='int' value='1'/>"
        "<param name='dup' type='int' value='1'/>"
        "<param name='dup' type='string' value='second'/>"
        "<param name='big' type='int' value='99999999999'/>"
        "</parameters></preset>";
    std::string effect, version;
    PresetManager::PresetLoadStatus status;
    log.take();
    // Loading from a string goes through the same parsing as loading a file, so meta and status
    // are filled the same way.
    const ValueMap v = PresetManager::loadPresetFromString(text, effect, version, &status);
    const std::string lines = log.take();
    EXPECT_EQ(status, PresetManager::Loaded);
    EXPECT_EQ(effect, "E");
    EXPECT_EQ(version, "2");

    // A choice is stored as its index in an Int.
    EXPECT_EQ(v.at("ch").getTypeEnum(), ParameterValue::Int);
    EXPECT_EQ(v.at("ch").asInt(), 2);
    // Only "1" counts as true here. "yes" and "True" both read as false, so the match is
    // case-sensitive and does not accept other words.
    EXPECT_TRUE(v.at("b1").asBool());
    EXPECT_FALSE(v.at("byes").asBool());
    EXPECT_FALSE(v.at("bTrue").asBool());
    // Vectors with too few components are dropped. "1,2," has only two parts because the split
    // drops a trailing empty piece.
    EXPECT_EQ(v.count("short3"), 0u);
    EXPECT_EQ(v.count("trailing"), 0u);
    EXPECT_EQ(v.count("words3"), 0u);
    // Extra components are ignored, so "1,2,3" still gives a Vec2, and the five-part rgba keeps
    // its first four with w = 4.
    EXPECT_EQ(v.at("long2").getTypeEnum(), ParameterValue::Vec2);
    EXPECT_EQ(v.at("col").getTypeEnum(), ParameterValue::Vec3);
    EXPECT_EQ(v.at("rgba").getTypeEnum(), ParameterValue::Vec4);
    float x, y, z, w;
    v.at("rgba").asVec4(x, y, z, w);
    EXPECT_EQ(w, 4.0f);
    // The leading space in ' 7.5' is accepted, because the number parser skips leading whitespace.
    EXPECT_EQ(v.at("dbl").asDouble(), 7.5);
    EXPECT_EQ(v.at("fp").getTypeEnum(), ParameterValue::String);
    // Curves are never read back. Params with no type or an empty name are dropped, and for the
    // duplicate name the later entry wins.
    EXPECT_EQ(v.count("crv"), 0u);
    EXPECT_EQ(v.count("notype"), 0u);
    EXPECT_EQ(v.count(""), 0u);
    EXPECT_EQ(v.at("dup").asString(), "second");
    // 99999999999 is out of int range, so the int parse fails and the param is dropped with a
    // 'stoi' message.
    EXPECT_EQ(v.count("big"), 0u);

    // Only numbers that do not parse are reported; short vectors go silently.
    EXPECT_NE(lines.find("[INFO] Failed to parse preset param 'words3': stod"), std::string::npos);
    // The failing parse call's name ends the log line, which tells whether the number was read as
    // an int or as a double.
    EXPECT_NE(lines.find("[INFO] Failed to parse preset param 'big': stoi"), std::string::npos);
    EXPECT_EQ(lines.find("short3"), std::string::npos);
    EXPECT_EQ(lines.find("trailing"), std::string::npos);
}

// The user folder is built from HOME plus a fixed config subpath and the effect name, with /tmp as
// the fallback root.
TEST_F(PresetManagerTest, UserAndFactoryDirectories) {
    // HOME is kept so it can be restored after the fallback checks change it.
    const std::string home = std::getenv("HOME");
    EXPECT_EQ(PresetManager::getUserPresetDirectory("TVFX Lumivane v2.3"),
              home + "/.config/tolvanevfx/presets/TVFX Lumivane v2.3");

    ::unsetenv("HOME");
    // With HOME unset, /tmp takes its place.
    EXPECT_EQ(PresetManager::getUserPresetDirectory("FX"), "/tmp/.config/tolvanevfx/presets/FX");
    ::setenv("HOME", "", 1);
    // An empty HOME is treated the same as an unset one.
    EXPECT_EQ(PresetManager::getUserPresetDirectory("FX"), "/tmp/.config/tolvanevfx/presets/FX");
    ::setenv("HOME", home.c_str(), 1);

    // Code that is not a bundle's binary (this test) falls back to the installed bundle.
    EXPECT_EQ(PresetManager::getFactoryPresetDirectory("lumivane_v2_3"),
              "/usr/OFX/Plugins/lumivane_v2_3.ofx.bundle/Contents/Resources/presets");

    // A binary inside <name>.ofx.bundle/Contents/<arch>/ maps to Contents/Resources/presets of
    // that bundle, and relative paths stay relative. Any other layout gives an empty string.
    const std::pair<const char*, const char*> binaries[] = {
        {"/opt/fx/lumivane_v2_3.ofx.bundle/Contents/Linux-x86-64/lumivane_v2_3.ofx",
         "/opt/fx/lumivane_v2_3.ofx.bundle/Contents/Resources/presets"},
        {"build/other.ofx.bundle/Contents/Linux-x86-64/x.ofx", "build/other.ofx.bundle/Contents/Resources/presets"},
        {"/usr/lib/lumivane_v2_3.ofx", ""},
        {"/opt/fx/plain/Contents/Linux-x86-64/fx.ofx", ""},           // not a bundle
        {"/opt/fx/a.ofx.bundle/Linux-x86-64/fx.ofx", ""},             // no Contents
        {"fx.ofx", ""},
    };
    // Each binary path is checked against its expected presets folder.
    for (const auto& [binary, presets] : binaries)
        EXPECT_EQ(PresetManager::bundlePresetDirectoryOf(binary), presets) << binary;
}

// Covers recursive creation, paths blocked by a regular file, and listing.
TEST_F(PresetManagerTest, DirectoriesAndListing) {
    const std::string deep = dir + "/a/b/c/";
    // A trailing slash is accepted, and all three missing levels are created.
    EXPECT_TRUE(PresetManager::createDirectoryRecursive(deep));
    // An existing directory counts as success.
    EXPECT_TRUE(PresetManager::ensureDirectoryExists(dir + "/a/b/c"));  // already there
    // fileExists is true for a directory as well as for a file.
    EXPECT_TRUE(PresetManager::fileExists(dir + "/a/b/c"));

    writeText(dir + "/a/file", "x");
    // A regular file in the middle of the path blocks creation, and so does a regular file at the
    // target path itself.
    EXPECT_FALSE(PresetManager::createDirectoryRecursive(dir + "/a/file/sub"));
    EXPECT_FALSE(PresetManager::createDirectoryRecursive(dir + "/a/file"));
    log.take();
    // When the folder for a save cannot be made, the save fails and logs the directory part of the
    // path.
    EXPECT_FALSE(PresetManager::savePreset(dir + "/a/file/sub/p.xml", "E", "1", {{"f", ParameterValue(1.0)}}, def));
    EXPECT_NE(log.take().find("[ERROR] Failed to create preset directory: " + dir + "/a/file/sub"),
              std::string::npos);

    // Entry names come back without "." and "..", in no promised order, so they are sorted before
    // comparing.
    std::vector<std::string> names = PresetManager::listDirectory(dir + "/a");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b", "file"}));
    EXPECT_TRUE(PresetManager::listDirectory(dir + "/nope").empty());
}

TEST_F(PresetManagerTest, ReplacingSaveKeepsTheOldPresetWhenTheDiskIsFull) {
    // A 64 KiB filesystem lets the test run out of space on purpose. If it cannot be mounted, the
    // test is skipped.
    SmallFilesystem disk(dir + "/disk", 64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    const std::string path = dir + "/disk/look.xml";
    // The first save has room, and its bytes become the reference.
    ASSERT_TRUE(PresetManager::savePresetReplacing(path, "E", "1", {{"f", ParameterValue(1.0)}}, def));
    const std::string before = readText(path);

    // A preset much larger than the space left: the save fails with the system's reason, the
    // old preset stays as it was and no temporary file is left behind.
    disk.fill(1024);
    PresetManager::ValueMap big;
    // 2000 values of 20 characters are 40,000 bytes of text before each line's markup, well beyond
    // the space left.
    for (int i = 0; i < 2000; ++i) big["value_" + std::to_string(i)] = ParameterValue(std::string(20, 'x'));
    std::string error;
    EXPECT_FALSE(PresetManager::savePresetReplacing(path, "E", "1", big, def, &error));
    // The error string is the system's message for a full device.
    EXPECT_EQ(error, "No space left on device");
    EXPECT_EQ(readText(path), before);
    // Only the filler and the preset remain, so the failed save removed its temporary file.
    std::vector<std::string> names = PresetManager::listDirectory(dir + "/disk");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"filler", "look.xml"}));

    // With room again, a save replaces the old content completely.
    ::unlink((dir + "/disk/filler").c_str());
    // This save must fully replace the file, which the reloaded f = 2 confirms.
    ASSERT_TRUE(PresetManager::savePresetReplacing(path, "E", "1", {{"f", ParameterValue(2.0)}}, def));
    std::string effect, version;
    EXPECT_EQ(PresetManager::loadPreset(path, effect, version).at("f").asDouble(), 2.0);
}

// Two processes save the same preset over and over (into a folder neither has created yet)
// while this one reads it: every read finds one whole preset, the one or the other.
TEST_F(PresetManagerTest, ConcurrentSavesFromTwoProcessesNeverMix) {
    // Neither child has created this folder, so both race to create it while saving.
    const std::string path = dir + "/new/folder/look.xml";
    constexpr int kSaves = 200;
    // Writer 0 saves f = 0 with 4000 'a's and writer 1 saves f = 1 with 4000 'b's, so a read
    // mixing two saves shows a mismatched text.
    auto valuesOf = [](int writer) {
        return PresetManager::ValueMap{{"f", ParameterValue(static_cast<double>(writer))},
                                       {"s", ParameterValue(std::string(4000, static_cast<char>('a' + writer)))}};
    };
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        // In the child, fork returns 0 and the child runs the save loop. _exit ends it without
        // running exit handlers or flushing inherited buffers.
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            bool ok = true;
            // The save call sits left of &&, so it still runs after an earlier failure.
            for (int i = 0; i < kSaves; ++i) ok = PresetManager::savePreset(path, "E", "1", valuesOf(w), def) && ok;
            ::_exit(ok ? 0 : 1);
        }
    }
    // running counts the children not yet reaped.
    int reads = 0, running = 2;
    while (running > 0) {
        for (pid_t& pid : writers) {
            int status = 0;
            // WNOHANG makes this a non-blocking poll, and zeroing pid stops a reaped child from
            // being waited on twice.
            if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
                pid = 0;
                --running;
            }
        }
        struct stat st;
        // Until the first save completes the file does not exist, so the loop just polls again.
        if (::stat(path.c_str(), &st) != 0) continue;
        std::string effect, version;
        PresetManager::PresetLoadStatus status = PresetManager::ReadFailed;
        const PresetManager::ValueMap read = PresetManager::loadPreset(path, effect, version, &status);
        // A file caught half-written would fail to parse or hold no values, so the status must be
        // Loaded on every read.
        ASSERT_EQ(status, PresetManager::Loaded) << "read " << reads;
        // f carries the writer's index as a double.
        const int writer = static_cast<int>(read.at("f").asDouble());
        ASSERT_TRUE(writer == 0 || writer == 1);
        ASSERT_EQ(read.at("s").asString(), valuesOf(writer).at("s").asString());
        ++reads;
    }
    // At least one read must have happened between the saves.
    EXPECT_GT(reads, 0);
    // Only the preset remains, so no temporary file from either process is left.
    EXPECT_EQ(PresetManager::listDirectory(dir + "/new/folder"), std::vector<std::string>{"look.xml"})
        << "no temporary file is left";
}

TEST(PresetManagerHelpers, SmallHelpers) {
    using V = std::vector<std::string>;
    // Empty pieces in the middle and at the start are kept, but a trailing empty piece is dropped,
    // and empty input yields no pieces.
    EXPECT_EQ(PresetManager::splitString("a,,b", ','), (V{"a", "", "b"}));
    EXPECT_EQ(PresetManager::splitString(",a", ','), (V{"", "a"}));
    EXPECT_EQ(PresetManager::splitString("a,", ','), (V{"a"}));
    EXPECT_EQ(PresetManager::splitString("", ','), V{});

    // Definition types are mapped to their written names, and an unmapped type such as curve
    // passes through unchanged.
    EXPECT_EQ(PresetManager::getTypeString("double"), "float");
    EXPECT_EQ(PresetManager::getTypeString("color"), "vec3");
    EXPECT_EQ(PresetManager::getTypeString("color_rgba"), "vec4");
    EXPECT_EQ(PresetManager::getTypeString("curve"), "curve");

    // True when the name equals either candidate, case-sensitively. An empty name never matches,
    // even against empty candidates.
    EXPECT_TRUE(PresetManager::effectNameMatches("A", "A", "B"));
    EXPECT_TRUE(PresetManager::effectNameMatches("B", "A", "B"));
    EXPECT_FALSE(PresetManager::effectNameMatches("a", "A", "B"));
    EXPECT_FALSE(PresetManager::effectNameMatches("", "", ""));

    // A string shorter than the suffix is never a match.
    EXPECT_TRUE(PresetManager::endsWith("x.xml", ".xml"));
    EXPECT_FALSE(PresetManager::endsWith("xml", ".xml"));
    // The current timestamp has the same shape that buildPresetXml writes into created.
    EXPECT_TRUE(isTimestamp(PresetManager::getCurrentTimestamp()));
    EXPECT_FALSE(isTimestamp("2026-09-24 14:03:59"));
}

} // namespace
