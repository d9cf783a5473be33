#pragma once
// Command line of lumivane-render. One mode per run (--info, --describe, ...); the options
// that follow apply to it. Every option is one row of the option table (Options.cpp): its
// name, its value, its --help text and what it sets, with the checks of its value. --help and
// the usage errors come from that table.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lumivane_render {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    enum class Mode { Help, Version, Info, Describe, ListPresets, Render };
    Mode mode = Mode::Help;
    std::string bundle;        // --bundle PATH (default: the build tree's bundle)
    std::string plugin;        // --plugin ID (default: the first plug-in of the bundle)
    std::string hostName;      // --host-name NAME
    std::string hostLabel;     // --host-label LABEL
    std::string context;       // --context filter|general|transition|generator

    // Render mode (chosen by --render or by any of these options).
    std::string source;              // --source IMG (default: the built-in demo scene)
    std::string matte;               // --matte IMG
    // --clip NAME=IMG: any input clip by name, in the order given.
    std::vector<std::pair<std::string, std::string>> clips;
    std::string matteChannel = "auto";  // --matte-channel auto|r|g|b|a|luminance
    std::string colorspace = "auto"; // --colorspace auto|linear|srgb
    std::string compression;         // --compression NAME (OpenEXR, TIFF)
    std::vector<std::string> outs;   // --out IMG (.exr or .png; %04d numbers frames), repeatable
    std::vector<std::string> sets;   // --set name=value, in order
    std::string preset;              // --preset FILE or NAME
    std::string savePreset;          // --save-preset FILE
    bool savePresetGiven = false;
    double time = 0.0;               // --time T
    bool timeGiven = false;
    bool framesGiven = false;        // --frames A-B
    long firstFrame = 0;
    long lastFrame = 0;
    bool sizeGiven = false;          // --size WxH (demo scene, generators; default 1920x1080)
    int width = 1920;
    int height = 1080;
    int threads = 0;                 // --threads N (0: every core)
    bool skipExisting = false;       // --skip-existing: frames whose output files all exist are not rendered
    bool timing = false;             // --timing
    int pngBits = 8;                 // --png-bits 8|16
    bool half = false;               // --half (OpenEXR half floats)
    std::string overlays;            // --overlays IMG: the frame with the effect's overlay drawn over it
    struct Drag {                    // --drag X1,Y1,X2,Y2: a pen drag in the viewer before rendering
        double x1, y1, x2, y2;
    };
    std::vector<Drag> drags;

    // Throws UsageError for unknown options, missing values or conflicting modes.
    static Options parse(const std::vector<std::string>& args);
    // The OpenFX context string for a short context name; throws UsageError when unknown.
    static std::string contextFromName(const std::string& name);
};

// One row of the option table.
struct OptionSpec {
    // Where --help lists the option. A Mode option chooses `mode`; a Render option chooses the
    // render mode as well as setting its value.
    enum class Group { Mode, Host, Render };
    const char* name;      // "--out"
    const char* alias;     // a second spelling ("-h"), or nullptr
    const char* value;     // the value's name in --help ("IMG"); nullptr: the option takes none
    Group group;
    Options::Mode mode;    // Mode options: the mode chosen
    const char* help;      // --help text; lines after the first are indented under it
    // Takes the value into the options (the empty string for options without one); throws
    // UsageError when the value is not fit. nullptr for the mode options.
    void (*apply)(Options& options, const std::string& value);
};

// Every option, in the order --help lists them.
const std::vector<OptionSpec>& optionTable();

// The usage text printed by --help.
const char* usageText();

// Exit statuses, for scripts and farm managers: 1 and 2 fail alike on every retry, 3 may not.
enum ExitStatus : int {
    kExitDone = 0,
    kExitError = 1,        // an error found before the first frame renders: input, value, target
    kExitUsage = 2,        // a wrong command line
    kExitFrameFailed = 3,  // a frame failed to render or to be written (memory, a full disk, ...)
};

// The largest frame number (either sign): frame numbers travel to the plug-in as times, which
// hold whole numbers exactly up to here.
constexpr long kMaxFrameNumber = 9007199254740992L;  // 2^53

} // namespace lumivane_render
