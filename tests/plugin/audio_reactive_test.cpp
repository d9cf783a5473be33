// Audio reactivity through the test host: the controls a host is shown (full with the analysis
// tool installed under HOME, minimal without), the sidecar driving a target parameter frame by
// frame, the analysis tool launched by edits and renders.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "TestSupport.h"
#include "ofx/api/OfxApi.h"
#include "ofxhost/Bundle.h"
#include "ofxhost/Host.h"
#include "ofxhost/Instance.h"
#include "ofxhost/Plugin.h"
#include "audio/AudioSidecarFormat.h"

using namespace ofxhost;

namespace {

const std::string kProduct = LUMIVANE_BUNDLE;
const std::string kAudio = std::string(LUMIVANE_TEST_BUNDLES) + "/audio_routes.ofx.bundle";

std::string home() { return std::getenv("HOME"); }
std::string toolPath() { return home() + "/.config/tolvanevfx/tools/tolvane_audio"; }

void installTool(const std::string& script) {
    for (const std::string& dir : {home() + "/.config", home() + "/.config/tolvanevfx", home() + "/.config/tolvanevfx/tools"})
        ::mkdir(dir.c_str(), 0700);
    std::ofstream(toolPath()) << "#!/bin/sh\n" << script;
    ::chmod(toolPath().c_str(), 0700);
}
void removeTool() { ::unlink(toolPath().c_str()); }

struct Session {
    Session(const std::string& bundlePath, const std::string& hostName = "uk.co.thefoundry.nuke")
        : bundle(bundlePath), host(HostConfig::named(hostName)), plugin(host, bundle) {}
    Bundle bundle;
    Host host;
    Plugin plugin;
};

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Waits (without a deadline of its own: ctest's timeout is the limit) until `done` holds.
template <class F>
void waitUntil(F done) {
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A sidecar with the given stems, three analysis frames per stem at 10 per second.
std::string sidecarJson(const std::vector<std::string>& stems, double rms = 0.5) {
    std::string json = R"({"format": "tolvane_vfx_audio_analysis", "timing": {"analysis_rate": 10}, "stems": [)";
    for (size_t i = 0; i < stems.size(); ++i) json += (i ? ",\"" : "\"") + stems[i] + "\"";
    json += R"(], "frames": {)";
    for (size_t i = 0; i < stems.size(); ++i)
        json += (i ? ",\"" : "\"") + stems[i] + "\": [[0, " + std::to_string(rms) + "], [0, 0], [0, 0]]";
    return json + "}}";
}

std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = testScratchDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The plug-in's diagnostic log for the audio test effect.
std::string pluginLog() { return readText(pluginLogPath("audio_routes")); }

// An instance of the audio test effect (tool installed by the caller when wanted).
struct AudioSession {
    AudioSession() : bundle(kAudio), host(HostConfig::named("uk.co.thefoundry.nuke")), plugin(host, bundle) {
        inst = plugin.createInstance(kOfxImageEffectContextFilter);
    }
    std::vector<std::string> options(const std::string& name) const {
        return inst->param(name).properties().getStrings(kOfxParamPropChoiceOption);
    }
    std::string status() const { return inst->stringValue("audio_status"); }
    Bundle bundle;
    Host host;
    Plugin plugin;
    std::unique_ptr<Instance> inst;
};

const ParamDescription& param(const ContextDescription& c, const std::string& name) {
    const ParamDescription* p = c.param(name);
    if (!p) throw std::runtime_error("no parameter " + name);
    return *p;
}

// The parameters below the top audio group, in creation order.
std::vector<std::string> audioControls(const ContextDescription& c) {
    std::vector<std::string> names;
    bool inside = false;
    for (const auto& p : c.params) {
        if (p.name == "_grp_audio_reactive") inside = true;
        if (inside) names.push_back(p.name);
    }
    return names;
}

TEST(AudioDescribe, MinimalSetWithoutTheTool) {
    removeTool();
    Session s(kAudio);
    const ContextDescription& c = s.plugin.describeInContext(kOfxImageEffectContextFilter);
    std::vector<std::string> children;
    for (const auto& p : c.params)
        if (p.properties.getString(kOfxParamPropParent) == "_grp_audio_reactive") children.push_back(p.name);
    EXPECT_EQ(children, (std::vector<std::string>{"audio_status", "download_audio_tool"}));
    EXPECT_EQ(c.param("audio_file"), nullptr);
    EXPECT_EQ(c.param("audio_source_1"), nullptr);
    const PropertySet& status = param(c, "audio_status").properties;
    EXPECT_EQ(status.getString(kOfxParamPropDefault),
              "Tolvane Audio required (free) — restart Resolve after installing");
    EXPECT_EQ(status.getString(kOfxParamPropParent), "_grp_audio_reactive");
    EXPECT_EQ(param(c, "download_audio_tool").properties.getString(kOfxPropLabel), "Download Tolvane Audio");
}

TEST(AudioDescribe, FullSetWithTheTool) {
    installTool("exit 0\n");
    Session s(kAudio);
    const ContextDescription& c = s.plugin.describeInContext(kOfxImageEffectContextFilter);
    std::vector<std::string> expected{"_grp_audio_reactive",      "audio_show_monitor",     "audio_show_dimmed_effect",
                                      "audio_mute_all",           "audio_timeline_offset",  "_grp_audio_analysis",
                                      "audio_file",               "browse_audio_file",      "audio_pulses_per_measure",
                                      "audio_beat_offset",        "stem_model",             "extract_stems",
                                      "analyze_audio",            "audio_status",           "_grp_audio_events",
                                      "audio_tap_track_1",        "audio_tap_track_2",      "audio_tap_track_3",
                                      "audio_tap_track_4",        "audio_tap_latency"};
    for (int n = 1; n <= 4; ++n)
        for (const char* base :
             {"_grp_audio_slot", "audio_mute", "_grp_audio_assign", "audio_stem", "audio_source", "audio_target",
              "audio_operator", "_grp_audio_params", "audio_amplitude", "audio_offset", "audio_delay",
              "audio_threshold", "audio_smoothing", "audio_autolevel", "audio_autolevel_window",
              "_grp_audio_dynamics", "audio_envelope", "audio_attack", "audio_decay", "audio_spring_enable",
              "audio_spring", "audio_damping"})
            expected.push_back(std::string(base) + "_" + std::to_string(n));
    std::vector<std::string> names = audioControls(c);
    names.resize(std::min(names.size(), expected.size()));
    EXPECT_EQ(names, expected);

    auto props = [&](const std::string& name) -> const PropertySet& { return param(c, name).properties; };
    // Routes 1 and 2 default to targets 1 and 2, routes 3 and 4 to the last target.
    const int targets[] = {0, 1, 1, 1};
    for (int n = 1; n <= 4; ++n) {
        const std::string suffix = "_" + std::to_string(n);
        EXPECT_EQ(props("audio_target" + suffix).getInt(kOfxParamPropDefault), targets[n - 1]) << n;
        EXPECT_EQ(props("audio_target" + suffix).getStrings(kOfxParamPropChoiceOption),
                  (std::vector<std::string>{"glow", "size"}));
        EXPECT_EQ(props("_grp_audio_slot" + suffix).getString(kOfxPropLabel), "Route " + std::to_string(n));
        EXPECT_EQ(props("_grp_audio_slot" + suffix).getString(kOfxParamPropParent), "_grp_audio_reactive");
        EXPECT_EQ(props("audio_amplitude" + suffix).getString(kOfxParamPropParent), "_grp_audio_params" + suffix);
        EXPECT_EQ(props("_grp_audio_params" + suffix).getInt(kOfxParamPropGroupOpen), 1);
        EXPECT_EQ(props("_grp_audio_dynamics" + suffix).getInt(kOfxParamPropGroupOpen), 0);
    }
    const std::vector<std::string> stems = props("audio_stem_1").getStrings(kOfxParamPropChoiceOption);
    ASSERT_EQ(stems.size(), 16u);
    EXPECT_EQ(stems[0], "Mix");
    EXPECT_EQ(stems[15], "Stem 15");
    const std::vector<std::string> sources = props("audio_source_2").getStrings(kOfxParamPropChoiceOption);
    ASSERT_EQ(sources.size(), 25u);
    EXPECT_EQ(sources[0], "None");
    EXPECT_EQ(sources[13], "Downbeat");
    EXPECT_EQ(sources[24], "Tap F4");
    EXPECT_EQ(props("audio_file").getString(kOfxParamPropStringMode), kOfxParamStringIsFilePath);
    EXPECT_EQ(props("audio_file").getInt(kOfxParamPropStringFilePathExists), 1);
    EXPECT_EQ(props("audio_spring_3").getDoubles(kOfxParamPropDefault), std::vector<double>{850});
    EXPECT_EQ(props("audio_spring_3").getDoubles(kOfxParamPropDisplayMin), std::vector<double>{10});
    EXPECT_EQ(props("audio_beat_offset").getInts(kOfxParamPropMin), std::vector<int>{-11});
    EXPECT_EQ(props("audio_tap_track_4").getString(kOfxPropLabel), "Tap F4");
    removeTool();
}

TEST(AudioEdits, AudioFileLoadsAnalysisAndStemListsFollowNames) {
    installTool("exit 0\n");
    AudioSession s;
    s.inst->setValue("audio_stem_1", 2);  // the second placeholder stem
    const std::string first = writeFile("first.json", sidecarJson({"drums", "bass", "vocals", "other"}));
    s.inst->userEditString("audio_file", first + "\n");
    EXPECT_EQ(s.status(), "Loaded: 4 stems x 11 channels, 0.3s");
    EXPECT_EQ(s.options("audio_stem_1"), (std::vector<std::string>{"drums", "bass", "vocals", "other"}));
    EXPECT_EQ(s.inst->number("audio_stem_1"), 2);  // no names remembered yet: the index stays

    // Another order: the route follows "vocals", not the index.
    const auto bytes = sidecar::encodeTajContainer(sidecarJson({"vocals", "drums", "bass"}),
                                                   sidecar::kTajModeScrambledCompressed, sidecar::kDefaultSidecarKey);
    const std::string second = writeFile("second.tolvane_audio", std::string(bytes.begin(), bytes.end()));
    s.inst->userEditString("audio_file", second);
    EXPECT_EQ(s.options("audio_stem_1"), (std::vector<std::string>{"vocals", "drums", "bass"}));
    EXPECT_EQ(s.inst->number("audio_stem_1"), 0);
    EXPECT_EQ(s.status(), "Loaded: 3 stems x 11 channels, 0.3s");

    // Clearing drops the analysis and leaves the lists as they are.
    s.inst->userEditString("audio_file", "");
    EXPECT_EQ(s.options("audio_stem_1"), (std::vector<std::string>{"vocals", "drums", "bass"}));

    // A damaged container says why in the status.
    std::vector<uint8_t> damaged = bytes;
    damaged.back() ^= 0xFF;
    s.inst->userEditString("audio_file", writeFile("damaged.tolvane_audio", std::string(damaged.begin(), damaged.end())));
    EXPECT_EQ(s.status(), "Audio analysis unreadable: Failed to load sidecar: sidecar CRC32 mismatch (file corrupted "
                          "or tampered)");
    // An audio file that is not there is not sent to the tool.
    s.inst->userEditString("audio_file", testScratchDir() + "/missing.wav");
    EXPECT_EQ(s.status(), "Audio file not found: " + testScratchDir() + "/missing.wav");
    removeTool();
}

// The tool is started with an argument vector: a hostile file name reaches it as one argument.
TEST(AudioEdits, ButtonsStartTheToolWithTheirArguments) {
    const std::string argsFile = testScratchDir() + "/args.txt";
    installTool("printf '%s\\n' \"$@\" > '" + argsFile + ".tmp'\nmv '" + argsFile + ".tmp' '" + argsFile + "'\nexit 1\n");
    AudioSession s;
    const std::string wav = writeFile("-my song's \"best\" $HOME `id`.wav", "RIFF");
    s.inst->setString("audio_file", wav);
    s.inst->setValue("stem_model", 1);
    for (const auto& [button, args] : {std::pair<std::string, std::string>{"extract_stems", "--stems\n--model\nhtdemucs_ft\n"},
                                       {"analyze_audio", "--analyze-stems\n--incremental\n"}}) {
        ::unlink(argsFile.c_str());
        s.inst->notifyChanged(button);
        waitUntil([&] { return exists(argsFile); });
        EXPECT_EQ(readText(argsFile), "--input\n" + wav + "\n" + args) << button;
        waitUntil([&] { return pluginLog().find("AudioToolManager: failed (exit 1)") != std::string::npos; });
        // Let the worker finish before the next press (a press during a run is refused).
        s.inst.reset();
        s.inst = s.plugin.createInstance(kOfxImageEffectContextFilter);
        s.inst->setString("audio_file", wav);
        s.inst->setValue("stem_model", 1);
    }
    // Without a file nothing starts.
    ::unlink(argsFile.c_str());
    s.inst->setString("audio_file", "");
    s.inst->notifyChanged("analyze_audio");
    s.inst.reset();
    EXPECT_FALSE(exists(argsFile));
    removeTool();
}

// A second press while the tool runs only says so; destroying the instance stops the tool.
TEST(AudioEdits, OneRunAtATimeAndDestroyStopsTheTool) {
    const std::string pidFile = testScratchDir() + "/tool.pid";
    installTool("echo $$ > '" + pidFile + ".tmp'\nmv '" + pidFile + ".tmp' '" + pidFile + "'\n"
                "echo PROGRESS:1/4\nwhile :; do sleep 1; done\n");
    AudioSession s;
    s.inst->setString("audio_file", writeFile("song.wav", "RIFF"));
    s.inst->notifyChanged("analyze_audio");
    waitUntil([&] { return exists(pidFile); });
    s.inst->notifyChanged("analyze_audio");
    EXPECT_EQ(s.status(), "Analysis already running — please wait...");
    const pid_t pid = std::stoi(readText(pidFile));
    s.inst.reset();
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);

    // Unloading the plug-in stops a run too.
    ::unlink(pidFile.c_str());
    s.inst = s.plugin.createInstance(kOfxImageEffectContextFilter);
    s.inst->setString("audio_file", testScratchDir() + "/song.wav");
    s.inst->notifyChanged("analyze_audio");
    waitUntil([&] { return exists(pidFile); });
    const pid_t second = std::stoi(readText(pidFile));
    s.plugin.unload();
    EXPECT_TRUE(::kill(second, 0) != 0 && errno == ESRCH);
    s.inst.reset();
    removeTool();
}

// The product's definition has no audio section, and hosts whose profile cannot carry audio
// reactivity never see the controls of an effect that has one. (Last in this file: such a host
// takes audio reactivity out of the plug-in's definition for the rest of the process.)
TEST(AudioHosts, NoControlsWhereNotWanted) {
    installTool("exit 0\n");
    for (const auto& [bundle, host] : {std::pair<std::string, std::string>{kProduct, "uk.co.thefoundry.nuke"},
                                       {kAudio, "com.autodesk.flame"}}) {
        Session s(bundle, host);
        const ContextDescription& c = s.plugin.describeInContext(kOfxImageEffectContextGeneral);
        for (const auto& p : c.params) EXPECT_EQ(p.name.find("audio"), std::string::npos) << p.name << " " << host;
        for (const auto& p : c.pages) EXPECT_NE(p.name, "Audio");
    }
    removeTool();
}

} // namespace
