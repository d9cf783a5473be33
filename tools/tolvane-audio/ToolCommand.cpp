#include "ToolCommand.h"

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "AudioAnalyzer.h"
#include "AudioSource.h"
#include "SidecarWriter.h"
#include "ToolError.h"
#include "ToolVersion.h"

namespace tolvane {

namespace {

constexpr int kProgressTotal = 100;
constexpr int kProgressAnalysed = 90;   // reading and analysing take the steps up to here
constexpr int kProgressEncoded = 95;
constexpr size_t kBlockFrames = 65536;

class Progress {
public:
    explicit Progress(std::FILE* out) : out_(out) {}
    void report(int current) {
        if (current <= last_) return;
        last_ = current;
        std::fprintf(out_, "PROGRESS:%d/%d\n", current, kProgressTotal);
        std::fflush(out_);
    }

private:
    std::FILE* out_;
    int last_ = -1;
};

std::string fileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

ToolOptions parseToolOptions(const std::vector<std::string>& args) {
    ToolOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string inlineValue;
        bool hasInline = false;
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg.resize(eq);
                hasInline = true;
            }
        }
        auto value = [&]() -> std::string {
            if (hasInline) return inlineValue;
            if (i + 1 >= args.size()) throw ToolError(arg + " needs a value", kExitUsage);
            return args[++i];
        };
        auto flag = [&]() {
            if (hasInline) throw ToolError(arg + " takes no value", kExitUsage);
            return true;
        };
        if (arg == "--help" || arg == "-h") o.help = flag();
        else if (arg == "--version") o.version = flag();
        else if (arg == "--input" || arg == "-i") o.input = value();
        else if (arg == "--output" || arg == "-o") o.output = value();
        else if (arg == "--format") {
            const std::string f = value();
            if (f == "json") o.json = true;
            else if (f == "taj") o.json = false;
            else throw ToolError("unknown --format '" + f + "' (taj or json)", kExitUsage);
        } else if (arg == "--stems") o.stems = flag();
        else if (arg == "--model") o.model = value();
        else if (arg == "--analyze-stems") o.analyzeStems = flag();
        else if (arg == "--incremental") o.incremental = flag();
        else if (arg.rfind("-", 0) == 0) throw ToolError("unknown option '" + arg + "'", kExitUsage);
        else throw ToolError("unexpected argument '" + arg + "' (the audio file goes after --input)", kExitUsage);
    }
    if (o.help || o.version) return o;
    if (!o.model.empty() && !o.stems) throw ToolError("--model is only used with --stems", kExitUsage);
    if (o.incremental && !o.analyzeStems)
        throw ToolError("--incremental is only used with --analyze-stems", kExitUsage);
    if (o.input.empty()) throw ToolError("no audio file given (--input PATH)", kExitUsage);
    return o;
}

std::string toolUsage() {
    return std::string("tolvane_audio ") + kToolVersion + R"( - audio analysis for audio-reactive effects

Usage:
  tolvane_audio --input AUDIO [--format taj|json] [--output PATH]
  tolvane_audio --input AUDIO --stems --model NAME
  tolvane_audio --input AUDIO --analyze-stems --incremental
  tolvane_audio --help | --version

Analyses AUDIO (WAV, FLAC, OGG/Vorbis, Opus, MP3 and the other formats of libsndfile; any
number of channels, mixed to one; any sample rate from 8000 Hz) and writes the analysis next to
it: the path up to its last "." followed by ".tolvane_audio" (song.wav -> song.tolvane_audio),
where the plug-in looks for it. The file is written through a temporary file and a rename, so
it is never left half-written.

Options:
  --input, -i AUDIO   the audio file to analyse (required)
  --format taj        the sidecar container the plug-in reads (default): compressed, scrambled
                      with the shared key, CRC-32 checked
  --format json       plain JSON text instead, for inspection (the plug-in reads it too)
  --output, -o PATH   write the analysis to PATH instead of next to the audio file
  --stems --model NAME
                      stem separation (models htdemucs_6s, htdemucs_ft); it needs a neural
                      separation model that is not part of this tool, so it fails with a
                      message naming what is missing
  --analyze-stems --incremental
                      analysis of separated stems; fails the same way, as there are none
  --help, -h          this text
  --version           the version

Analysis: about 86 frames per second (the exact rate is stored in the file), one stem "mix"
with eleven channels, each between 0 and 1:
  onset_strength      spectral flux, divided by its peak over the file
  rms_energy          RMS level, divided by its peak over the file
  beat_confidence     how clearly the music repeats at the beat period there (0..1)
  sub_bass 20-60 Hz, bass 60-250, low_mid 250-500, mid 500-2000, high_mid 2000-4000,
  highs 4000-6000, brilliance 6000-20000
                      RMS amplitude of the band, divided by the band's peak over the file but
                      never by less than the loudest band's peak 50 dB down
  spectral_centroid   centroid frequency, divided by its peak over the file; 0 in frames more
                      than 60 dB below the loudest
A file whose loudest frame is more than 70 dB below full scale counts as silence: all zeros.
Beat times (seconds): a band-weighted spectral-flux onset envelope (the kick counts more than
off-beat hi-hats), the local tempo from its autocorrelation (tempi near 120 BPM preferred, the
beat level fitting the bar), the beats by dynamic programming over the whole file; only where
there is a pulse, so pads, steady tones and silence get none. "tempo_bpm" in "metadata" is the
median tempo where there are beats.

Progress: lines "PROGRESS:current/total" on standard output while it works.
Exit status: 0 success; 1 the audio could not be read or analysed, or the sidecar not written;
2 wrong command line; 3 the request needs something that is not installed. Errors are one line
on standard error; an existing sidecar is left as it was.
Damaged files: a file that ends before the length its header states (cut short, or a decoder
that loses its way) is an error (status 1, no sidecar): a partial analysis would pass for the
whole song. An MP3 whose length is only estimated may fall 2% short. Only regular files are
read: a FIFO or a device is refused at once rather than waited on. Samples that are not numbers
read as 0, and values beyond 16 times full scale are limited.

Environment: TOLVANE_AUDIO_KEY (32 hex digits) replaces the built-in scrambling key; the
plug-in must see the same value.

Install for the plug-in (it looks for $HOME/.config/tolvanevfx/tools/tolvane_audio):
  cmake --install build --component tolvane_audio_user
)";
}

void runTool(const ToolOptions& options, std::FILE* out) {
    if (options.stems) {
        const std::string model = options.model.empty() ? "a neural separation model" : "the model '" + options.model + "'";
        throw ToolError("stem separation is not available: it needs " + model +
                            ", which is not installed with this tool (plain analysis works without --stems)",
                        kExitUnavailable);
    }
    if (options.analyzeStems) {
        throw ToolError("stem analysis is not available: there are no separated stems of '" + options.input +
                            "', as stem separation needs a neural separation model that is not installed "
                            "with this tool (plain analysis works without --analyze-stems)",
                        kExitUnavailable);
    }
    const std::string output = options.output.empty() ? sidecar::companionPath(options.input) : options.output;
    if (output == options.input || sameFile(output, options.input))
        throw ToolError("the sidecar '" + output + "' would replace the audio file itself");

    std::string keyWarning;
    const sidecar::SidecarKey key = sidecar::resolveSidecarKey(std::getenv(sidecar::kSidecarKeyEnvVar), &keyWarning);
    if (!keyWarning.empty() && !options.json) std::fprintf(stderr, "tolvane_audio: warning: %s\n", keyWarning.c_str());

    Progress progress(out);
    progress.report(0);
    AudioSource source(options.input);
    AudioAnalyzer analyzer(source.sampleRate());
    std::vector<float> block(kBlockFrames);
    int64_t done = 0;
    const int64_t expected = source.frameCount() > 0 ? source.frameCount() : 0;
    while (size_t n = source.readMono(block.data(), block.size())) {
        analyzer.push(block.data(), n);
        done += static_cast<int64_t>(n);
        if (expected > 0)
            progress.report(static_cast<int>(std::min<int64_t>(done, expected) * kProgressAnalysed / expected));
    }
    if (done == 0) throw ToolError("'" + options.input + "' contains no audio samples");
    if (source.endsEarly(done))
        throw ToolError("'" + options.input + "' is damaged or cut short: it ends after " + std::to_string(done) +
                        " of the " + std::to_string(source.frameCount()) + " sample frames its header states");
    const AnalysisResult analysis = analyzer.finish();
    progress.report(kProgressAnalysed);

    const SourceInfo info {fileNameOf(options.input), source.sampleRate(), source.channels()};
    const std::string json = buildSidecarJson(analysis, info);
    const std::vector<uint8_t> bytes = sidecarBytes(json, options.json, key);
    progress.report(kProgressEncoded);
    writeFileAtomically(output, bytes);
    progress.report(kProgressTotal);
    std::fprintf(out, "tolvane_audio: wrote %s (%zu frames at %.3f per second, %zu beats, %.2f s)\n", output.c_str(),
                 analysis.frames.size(), analysis.settings.frameRate(), analysis.beatTimes.size(),
                 analysis.durationSeconds);
    std::fflush(out);
}

} // namespace tolvane
