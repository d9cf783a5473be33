/*
 * Turns the renderer's command line into an Options value. One table of option rows (name, alias,
 * value placeholder, help group, mode, help text, setter) drives both the parsing and the --help
 * text, so a row added there is parsed and listed alike. parse walks the arguments in order, finds
 * each row, fixes the mode, and hands the following argument to the row's setter when the row
 * names a value. Setters check their value and throw UsageError with a one-line message. Rules
 * that span options are checked after the whole line is read.
 */
#include "Options.h"

#include <cctype>
#include <cmath>
#include <exception>
#include <string>

#include "ImageIO.h"
#include "ofx/api/ofxImageEffect.h"

namespace lumivane_render {

std::string Options::contextFromName(const std::string& name) {
    if (name == "filter") return kOfxImageEffectContextFilter;
    if (name == "general") return kOfxImageEffectContextGeneral;
    if (name == "transition") return kOfxImageEffectContextTransition;
    if (name == "generator") return kOfxImageEffectContextGenerator;
    if (name == "paint") return kOfxImageEffectContextPaint;
    if (name == "retimer") return kOfxImageEffectContextRetimer;
    throw UsageError("unknown context '" + name + "' (filter, general, transition, generator)");
}

namespace {

// ---- values ----------------------------------------------------------------------------------------

long parseInteger(const std::string& option, const std::string& text) {
    // std::stol skips leading blanks and takes a sign, so " 7" and "-3" pass. Requiring the whole
    // text to be used refuses trailing text such as "12a". An empty or out-of-range text makes
    // stol throw; that is mapped to used = 0, so the user gets the same message in every case.
    size_t used = 0;
    long value = 0;
    try {
        value = std::stol(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size()) throw UsageError(option + " needs an integer, not '" + text + "'");
    return value;
}

// A finite number taking the whole text.
bool parseFinite(const std::string& text, double& value) {
    // Same whole-text rule as parseInteger, plus isfinite, because stod also accepts "inf" and
    // "nan". `value` may already be written when this returns false.
    size_t used = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    return used != 0 && used == text.size() && std::isfinite(value);
}

std::string frameRangeText() {
    return "-" + std::to_string(kMaxFrameNumber) + " to " + std::to_string(kMaxFrameNumber);
}

// Lower-cases first, so "RED", "Red" and "r" all end as "r". Colour names shrink to one letter;
// "luminance" and "auto" stay spelled out, and those six forms are what matteChannel can hold.
void setMatteChannel(Options& o, const std::string& v) {
    std::string c = v;
    for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (c == "red") c = "r";
    if (c == "green") c = "g";
    if (c == "blue") c = "b";
    if (c == "alpha") c = "a";
    if (c != "auto" && c != "r" && c != "g" && c != "b" && c != "a" && c != "luminance")
        throw UsageError("--matte-channel is auto, r, g, b, a or luminance");
    o.matteChannel = c;
}

void setClip(Options& o, const std::string& v) {
    // Splits at the first '=', so the image may itself hold '=': "SourceFrom=a=b.exr" gives the
    // clip SourceFrom and the image "a=b.exr". Both sides must be non-empty, so "=a.png" and
    // "src=" are refused. Repeats are appended in order, duplicates included.
    const size_t eq = v.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
        throw UsageError("--clip needs NAME=IMAGE, not '" + v + "'");
    o.clips.emplace_back(v.substr(0, eq), v.substr(eq + 1));
}

void setTime(Options& o, const std::string& v) {
    if (!parseFinite(v, o.time)) throw UsageError("--time needs a finite number, not '" + v + "'");
    // The bound is inclusive, so a time of exactly ±kMaxFrameNumber frames is accepted.
    if (std::fabs(o.time) > static_cast<double>(kMaxFrameNumber))
        throw UsageError("--time " + v + ": times run from " + frameRangeText());
    o.timeGiven = true;
}

void setFrames(Options& o, const std::string& v) {
    // Searching from index 1 lets the first number carry a sign. "-5-10" splits at index 2 into
    // "-5" and "10", and "-10--5" splits into "-10" and "-5". "3--2" parses as 3 to -2 and is
    // refused below as backwards.
    const size_t dash = v.find('-', 1);
    if (dash == std::string::npos) throw UsageError("--frames needs a range A-B, not '" + v + "'");
    o.firstFrame = parseInteger("--frames", v.substr(0, dash));
    o.lastFrame = parseInteger("--frames", v.substr(dash + 1));
    if (o.lastFrame < o.firstFrame) throw UsageError("--frames " + v + ": the last frame comes before the first");
    // Given first <= last, checking only the outer ends keeps both frames inside the range.
    if (o.firstFrame < -kMaxFrameNumber || o.lastFrame > kMaxFrameNumber)
        throw UsageError("--frames " + v + ": frame numbers run from " + frameRangeText());
    o.framesGiven = true;
}

void setSize(Options& o, const std::string& v) {
    // Splits at the first 'x'. "1920x" or "x1080" leaves an empty side, which parseInteger
    // refuses.
    const size_t x = v.find('x');
    if (x == std::string::npos) throw UsageError("--size needs WxH, not '" + v + "'");
    const long w = parseInteger("--size", v.substr(0, x)), h = parseInteger("--size", v.substr(x + 1));
    // Range is checked on the long values before the casts below, so a huge number cannot wrap
    // into a small int.
    if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide)
        throw UsageError("--size " + v + ": 1 to " + std::to_string(kMaxImageSide) + " pixels each way");
    o.width = static_cast<int>(w);
    o.height = static_cast<int>(h);
    o.sizeGiven = true;
}

void setThreads(Options& o, const std::string& v) {
    const long n = parseInteger("--threads", v);
    if (n < 1 || n > 1024) throw UsageError("--threads needs a count from 1 to 1024");
    o.threads = static_cast<int>(n);
}

void setPngBits(Options& o, const std::string& v) {
    const long n = parseInteger("--png-bits", v);
    if (n != 8 && n != 16) throw UsageError("--png-bits is 8 or 16");
    o.pngBits = static_cast<int>(n);
}

void addDrag(Options& o, const std::string& v) {
    // Exactly four finite numbers. For the first three parts a comma must follow; for the fourth
    // none may remain. "1,2,3,4,5" fails at k = 3 because a comma is still found. "1,2,3" fails at
    // k = 2 because no comma follows the third part.
    double p[4] = {0, 0, 0, 0};
    size_t start = 0;
    for (int k = 0; k < 4; ++k) {
        const size_t comma = v.find(',', start);
        const std::string part = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!parseFinite(part, p[k]) || (k < 3) != (comma != std::string::npos))
            throw UsageError("--drag needs X1,Y1,X2,Y2, not '" + v + "'");
        // After the last part comma is npos and start wraps to 0, but the loop ends there, so it
        // is never used.
        start = comma + 1;
    }
    o.drags.push_back({p[0], p[1], p[2], p[3]});
}

// ---- the table ----------------------------------------------------------------------------------------

using Group = OptionSpec::Group;
using Mode = Options::Mode;
constexpr Mode kRender = Mode::Render;

// Row order is the order of --help within each group. Mode rows have no setter; they only choose
// the mode. Host rows carry kRender, but parse never takes a mode from the Host group. Every
// Render-group row implies the Render mode.
const std::vector<OptionSpec> kOptions = {
    {"--info", nullptr, nullptr, Group::Mode, Mode::Info, "list the plug-ins of the bundle", nullptr},
    {"--describe", nullptr, nullptr, Group::Mode, Mode::Describe, "print, as JSON, what the plug-in describes to a host", nullptr},
    {"--list-presets", nullptr, nullptr, Group::Mode, Mode::ListPresets, "list the factory presets of the bundle and the user presets", nullptr},
    {"--render", nullptr, nullptr, Group::Mode, kRender, "render images (also chosen by any render option below)", nullptr},
    {"--version", nullptr, nullptr, Group::Mode, Mode::Version, "the renderer's version", nullptr},
    {"--help", "-h", nullptr, Group::Mode, Mode::Help, "this text", nullptr},

    {"--bundle", nullptr, "PATH", Group::Host, kRender, "the OpenFX bundle (default: the one in the build tree)",
     [](Options& o, const std::string& v) { o.bundle = v; }},
    {"--plugin", nullptr, "ID", Group::Host, kRender, "the plug-in identifier (default: the bundle's first plug-in)",
     [](Options& o, const std::string& v) { o.plugin = v; }},
    {"--host-name", nullptr, "NAME", Group::Host, kRender, "the host name the plug-in sees (e.g. DaVinciResolve)",
     [](Options& o, const std::string& v) { o.hostName = v; }},
    {"--host-label", nullptr, "LABEL", Group::Host, kRender, "the host label the plug-in sees (default: the host name)",
     [](Options& o, const std::string& v) { o.hostLabel = v; }},
    {"--context", nullptr, "NAME", Group::Host, kRender,
     "filter, general, transition or generator (default: filter\nwhen the plug-in has it, else the first it declares)",
     [](Options& o, const std::string& v) { o.context = Options::contextFromName(v); }},

    {"--source", nullptr, "IMG", Group::Render, kRender,
     "source image (default: the built-in demo scene); any format\nOpenImageIO reads: .exr, .tif, .dpx, .png, .jpg, ...",
     [](Options& o, const std::string& v) { o.source = v; }},
    {"--matte", nullptr, "IMG", Group::Render, kRender, "matte image for Mask_Shape, same frame size as the source",
     [](Options& o, const std::string& v) { o.matte = v; }},
    {"--clip", nullptr, "NAME=IMG", Group::Render, kRender,
     "an image for the input clip NAME (e.g. SourceFrom, SourceTo)\nIMG may hold %04d or #### for the frame number (--frames)",
     setClip},
    {"--matte-channel", nullptr, "C", Group::Render, kRender,
     "the matte channel the plug-in gets: r, g, b, a, luminance\nor auto (default: red when the matte has any red, else\nits alpha)",
     setMatteChannel},
    {"--colorspace", nullptr, "RULE", Group::Render, kRender,
     "auto: 8/16-bit files are sRGB, float files linear (default);\nlinear or srgb: every file is taken as that",
     [](Options& o, const std::string& v) {
         if (v != "auto" && v != "linear" && v != "srgb") throw UsageError("--colorspace is auto, linear or srgb");
         o.colorspace = v;
     }},
    {"--out", nullptr, "IMG", Group::Render, kRender,
     "output image (default: lumivane.png); the extension picks\nthe format; %04d or #### is replaced by the frame number;\n"
     "repeat to write each frame to several files",
     [](Options& o, const std::string& v) { o.outs.push_back(v); }},
    {"--compression", nullptr, "NAME", Group::Render, kRender,
     "OpenEXR: none, rle, zip, zips, piz, pxr24, b44, b44a, dwaa,\ndwab (default zip); TIFF: none, lzw, zip, packbits",
     [](Options& o, const std::string& v) {
         // Only emptiness is checked here; whether the name suits the output format is left to
         // outputFormatOf when the output path is known.
         if (v.empty()) throw UsageError("--compression needs a name");
         o.compression = v;
     }},
    {"--png-bits", nullptr, "8|16", Group::Render, kRender, "PNG output depth (default 8)", setPngBits},
    {"--half", nullptr, nullptr, Group::Render, kRender, "OpenEXR output as 16-bit half floats (default 32-bit float)",
     [](Options& o, const std::string&) { o.half = true; }},
    {"--set", nullptr, "NAME=VALUE", Group::Render, kRender,
     "a parameter value: a number, true/false, a choice index or\nlabel, or a comma list for colours and vectors (repeatable)",
     [](Options& o, const std::string& v) { o.sets.push_back(v); }},
    {"--preset", nullptr, "FILE|NAME", Group::Render, kRender,
     "parameter values from a preset file, or a factory or user\npreset by name (before any --set)",
     [](Options& o, const std::string& v) { o.preset = v; }},
    {"--save-preset", nullptr, "FILE", Group::Render, kRender,
     "write the values (after --preset and --set) as a preset\nfile; without --out nothing is rendered",
     [](Options& o, const std::string& v) {
         o.savePreset = v;
         // The flag records that the option was given at all, apart from the path's value.
         o.savePresetGiven = true;
     }},
    {"--time", nullptr, "T", Group::Render, kRender, "render time in frames (default 0)", setTime},
    {"--frames", nullptr, "A-B", Group::Render, kRender, "render frames A to B (progress bar on a terminal)", setFrames},
    {"--size", nullptr, "WxH", Group::Render, kRender,
     "frame size of the demo scene and of generators (default\n1920x1080)", setSize},
    {"--threads", nullptr, "N", Group::Render, kRender, "CPUs the host offers the plug-in (default: all)", setThreads},
    {"--skip-existing", nullptr, nullptr, Group::Render, kRender,
     "render only the frames whose output files are not all there\n(a farm task run again redoes only what is missing)",
     [](Options& o, const std::string&) { o.skipExisting = true; }},
    {"--timing", nullptr, nullptr, Group::Render, kRender,
     "print render and write times per frame and the time of\nevery pass of the first frame",
     [](Options& o, const std::string&) { o.timing = true; }},
    {"--overlays", nullptr, "IMG", Group::Render, kRender,
     "write the frame with the effect's on-screen overlay (handles,\nlabels) drawn over it; %04d as for --out; without --out\n"
     "only this picture is written",
     [](Options& o, const std::string& v) { o.overlays = v; }},
    {"--drag", nullptr, "X1,Y1,X2,Y2", Group::Render, kRender,
     "drag the overlay from X1,Y1 to X2,Y2 (image pixels, y up\nfrom the bottom row) before rendering, as in a viewer\n"
     "(repeatable, in order)",
     addDrag},
};

// Linear search; the alias is compared only when the row has one. nullptr means an unknown option.
const OptionSpec* findOption(const std::string& arg) {
    for (const OptionSpec& spec : kOptions)
        if (arg == spec.name || (spec.alias && arg == spec.alias)) return &spec;
    return nullptr;
}

// The rows of one group as --help lists them: the option and its value, the text from column 25.
std::string helpRows(Group group) {
    // Name and value are padded to column 25. A row of 24 characters or more would run into the
    // text, so the text moves to the next line instead. For example, "  --frames A-B" is 14
    // characters and gets 11 spaces. A '\n' in the help text continues at the same column.
    constexpr size_t kColumn = 25;
    std::string text;
    for (const OptionSpec& spec : kOptions) {
        if (spec.group != group) continue;
        std::string row = std::string("  ") + spec.name + (spec.value ? std::string(" ") + spec.value : "");
        row += row.size() < kColumn - 1 ? std::string(kColumn - row.size(), ' ') : "\n" + std::string(kColumn, ' ');
        for (const char* c = spec.help; *c; ++c) row += *c == '\n' ? "\n" + std::string(kColumn, ' ') : std::string(1, *c);
        text += row + "\n";
    }
    return text;
}

}  // namespace

const std::vector<OptionSpec>& optionTable() { return kOptions; }

const char* usageText() {
    // Built once in a function-local static, so the returned pointer stays valid for the rest of
    // the program. The synopsis and exit-status lines are written by hand; the option rows come
    // from the table.
    static const std::string text =
        "usage: lumivane-render MODE [options]\n"
        "       lumivane-render [--source IMG] [--matte IMG] [--clip NAME=IMG]... [--out IMG]...\n"
        "                       [--set name=value]... [--preset FILE|NAME] [--save-preset FILE]\n"
        "                       [--time T | --frames A-B] [--size WxH] [--threads N] [--timing]\n"
        "                       [--skip-existing] [--overlays IMG] [--drag X1,Y1,X2,Y2]...\n"
        "\nmodes:\n" +
        helpRows(Group::Mode) + "\noptions:\n" + helpRows(Group::Host) + "\nrender options:\n" + helpRows(Group::Render) +
        "\nexit status:\n"
        "  0                      done\n"
        "  1                      an error found before the first frame renders (an input that\n"
        "                         is missing or cannot be read, a value, an output folder): a\n"
        "                         retry fails alike\n"
        "  2                      a wrong command line: a retry fails alike\n"
        "  3                      a frame failed to render or to be written (memory, a full\n"
        "                         disk): a retry may succeed (with --skip-existing it redoes\n"
        "                         only the frames missing)\n";
    return text.c_str();
}

Options Options::parse(const std::vector<std::string>& args) {
    Options o;
    bool modeSet = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const OptionSpec* spec = findOption(a);
        if (!spec) throw UsageError("unknown option '" + a + "'");
        // Host options go with any mode. Repeating the same mode is allowed ("--render --out
        // x.png"), but mixing modes is refused ("--info --out x.png").
        if (spec->group != Group::Host) {
            const Mode m = spec->group == Group::Mode ? spec->mode : Mode::Render;
            if (modeSet && o.mode != m) throw UsageError("only one mode may be given (" + a + ")");
            o.mode = m;
            modeSet = true;
        }
        // Flags without a value fall through with an empty string.
        if (!spec->apply) continue;
        // The next argument is taken as the value even when it starts with "--", so "--out --half"
        // writes to a file named "--half".
        if (spec->value && i + 1 >= args.size()) throw UsageError(a + " needs a value");
        spec->apply(o, spec->value ? args[++i] : std::string());
    }
    // An empty command line ends here.
    if (!modeSet) throw UsageError("no mode given");
    // Checked after the loop so the order of the two options does not matter.
    if (o.timeGiven && o.framesGiven) throw UsageError("--time and --frames exclude each other");
    return o;
}

} // namespace lumivane_render
