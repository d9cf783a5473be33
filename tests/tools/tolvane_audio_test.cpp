// tolvane_audio run as the plug-in runs it: a separate process with an argument vector, its
// progress lines, its exit status and the sidecar it leaves. The signals are made here.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "audio/AudioDataCache.h"
#include "audio/AudioSidecarFormat.h"

namespace {

using json = nlohmann::json;

const char* const kChannels[11] = {"onset_strength", "rms_energy", "beat_confidence", "sub_bass", "bass",
                                   "low_mid", "mid", "high_mid", "highs", "brilliance", "spectral_centroid"};

int channelIndex(const std::string& name) {
    for (int i = 0; i < 11; ++i)
        if (name == kChannels[i]) return i;
    return -1;
}

struct ToolRun {
    int status = -1;       // exit status, or -1 when killed by a signal
    std::string out;
    std::string err;
};

struct RunSettings {
    std::map<std::string, std::string> env;  // set in the tool's environment ("" unsets)
    rlim_t fileSizeLimit = RLIM_INFINITY;    // bytes a file may grow to
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Runs the tool with `args` as its argument vector (no shell in between).
ToolRun runTool(const std::vector<std::string>& args, const RunSettings& settings = {}) {
    const std::string outFile = testScratchDir() + "/tool.stdout";
    const std::string errFile = testScratchDir() + "/tool.stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (const auto& [name, value] : settings.env) {
            if (value.empty()) ::unsetenv(name.c_str());
            else ::setenv(name.c_str(), value.c_str(), 1);
        }
        if (settings.fileSizeLimit != RLIM_INFINITY) {
            ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
            const struct rlimit limit {settings.fileSizeLimit, settings.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv;
        std::string exe = TOLVANE_AUDIO_EXE;
        argv.push_back(exe.data());
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    ToolRun r;
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = readFile(outFile);
    r.err = readFile(errFile);
    return r;
}

// A folder of the current test's own.
std::string testDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    const std::string path = testScratchDir() + "/" + name;
    ::mkdir(path.c_str(), 0700);
    return path;
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Writes `frames` frames of `channels` channels; sample(frame, channel) gives each value.
void writeAudio(const std::string& path, int sampleRate, int channels, int64_t frames,
                const std::function<float(int64_t, int)>& sample, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<float> block;
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) block.push_back(sample(i, c));
    sf_writef_float(f, block.data(), frames);
    sf_close(f);
}

// 1 kHz bursts of 10 ms decaying quickly, every `period` seconds from `first` on.
float clickTrack(int64_t i, int sampleRate, double first, double period) {
    const double t = static_cast<double>(i) / sampleRate;
    if (t < first) return 0.0f;
    const double since = std::fmod(t - first, period);
    if (since > 0.01) return 0.0f;
    return static_cast<float>(0.8 * std::sin(2.0 * M_PI * 1000.0 * since) * std::exp(-since / 0.002));
}

float sine(int64_t i, int sampleRate, double hz, double amplitude = 0.5) {
    return static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / sampleRate));
}

// A steady tone: the sine faded in and out over 20 ms, so that neither end clicks.
float tone(int64_t i, int sampleRate, double hz, double seconds) {
    const double t = static_cast<double>(i) / sampleRate;
    const double edge = std::min(t, seconds - t) / 0.02;
    const double fade = edge >= 1.0 ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * std::max(edge, 0.0));
    return static_cast<float>(fade) * sine(i, sampleRate, hz);
}

std::string companionOf(const std::string& audio) { return sidecar::companionPath(audio); }

// The JSON text of a sidecar as the plug-in decodes it, with `key`; nullopt when it refuses.
std::optional<std::string> decodeWithKey(const std::string& path, const sidecar::SidecarKey& key,
                                         std::string* why = nullptr) {
    std::vector<uint8_t> bytes;
    std::string text, error;
    if (!sidecar::readEntireFile(path, bytes, error) || !sidecar::isTajMagic(bytes) ||
        !sidecar::decodeTajPayload(bytes, key, text, error)) {
        if (why) *why = error.empty() ? "not a container" : error;
        return std::nullopt;
    }
    return text;
}

// The analysis of `audio`, written as plain JSON next to it.
json analyseAsJson(const std::string& audio, ToolRun* run = nullptr) {
    ToolRun r = runTool({"--input", audio, "--format", "json"});
    if (run) *run = r;
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(readFile(companionOf(audio)));
}

std::vector<float> channel(const json& doc, const std::string& name) {
    std::vector<float> values;
    const int c = channelIndex(name);
    for (const json& frame : doc["frames"]["mix"]) values.push_back(frame[static_cast<size_t>(c)].get<float>());
    return values;
}

// The PROGRESS lines of the output, as (current, total).
std::vector<std::pair<int, int>> progressLines(const std::string& out) {
    std::vector<std::pair<int, int>> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        int cur = 0, total = 0;
        if (std::sscanf(line.c_str(), "PROGRESS:%d/%d", &cur, &total) == 2) lines.emplace_back(cur, total);
    }
    return lines;
}

// ---------------------------------------------------------------------------------------------

TEST(TolvaneAudioAnalysis, ClickTrackGivesBeatsHalfASecondApartAndAnOnsetAtEveryClick) {
    const int sr = 44100;
    // Long enough for the analysis to drop the samples it has consumed (after ~24 s here).
    const double first = 0.25, period = 0.5, seconds = 30.0;
    const std::string audio = testDir() + "/clicks.wav";
    writeAudio(audio, sr, 2, static_cast<int64_t>(seconds * sr),
               [&](int64_t i, int) { return clickTrack(i, sr, first, period); });
    ToolRun run;
    const json doc = analyseAsJson(audio, &run);

    const double rate = doc["timing"]["analysis_rate"].get<double>();
    const double frame = 1.0 / rate;
    const std::vector<double> beats = doc["beat_times"].get<std::vector<double>>();
    std::vector<double> clicks;
    for (double t = first; t < seconds; t += period) clicks.push_back(t);

    // A beat at every click, none elsewhere, 0.5 s apart within one analysis frame.
    ASSERT_EQ(beats.size(), clicks.size());
    for (size_t i = 0; i < beats.size(); ++i) {
        EXPECT_NEAR(beats[i], clicks[i], 2 * frame) << "beat " << i;
        if (i > 0) {
            EXPECT_NEAR(beats[i] - beats[i - 1], period, frame) << "interval before beat " << i;
        }
    }
    EXPECT_NEAR(doc["metadata"]["tempo_bpm"].get<double>(), 120.0, 2.0);

    // The onset strength peaks at each click and is quiet between them.
    const std::vector<float> onset = channel(doc, "onset_strength");
    for (double c : clicks) {
        const long at = std::lround(c * rate);
        float peak = 0.0f;
        for (long f = at - 1; f <= at + 1; ++f) peak = std::max(peak, onset[static_cast<size_t>(f)]);
        EXPECT_GT(peak, 0.5f) << "click at " << c;
        const long between = std::lround((c + period / 2) * rate);
        EXPECT_LT(onset[static_cast<size_t>(between)], 0.05f) << "between clicks after " << c;
    }

    // Progress: rising lines out of 100, ending at 100/100.
    const auto progress = progressLines(run.out);
    ASSERT_GE(progress.size(), 3u);
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].second, 100);
        if (i > 0) {
            EXPECT_GT(progress[i].first, progress[i - 1].first);
        }
    }
    EXPECT_EQ(progress.front().first, 0);
    EXPECT_EQ(progress.back().first, 100);
}

struct ToneCase {
    const char* name;
    int sampleRate;
    int channels;
    int format;
    std::function<float(int64_t, int, int)> sample;   // (frame, channel, sample rate), 3 s long
    std::vector<const char*> lit;                       // bands at full level
    std::vector<const char*> dark;                      // bands near 0
    double centroidHz;                                  // 0: not checked
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.name; }

class TolvaneAudioTones : public ::testing::TestWithParam<ToneCase> {};

TEST_P(TolvaneAudioTones, LightTheirBandsAndNotTheOthers) {
    const ToneCase& tc = GetParam();
    const double seconds = 3.0;
    const int64_t frames = static_cast<int64_t>(seconds * tc.sampleRate);
    const std::string ext = (tc.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? ".flac" : ".wav";
    const std::string audio = testDir() + "/tone" + ext;
    writeAudio(audio, tc.sampleRate, tc.channels, frames,
               [&](int64_t i, int c) { return tc.sample(i, c, tc.sampleRate); }, tc.format);
    const json doc = analyseAsJson(audio);

    // Timing from the sample rate: one frame per round(rate / 86) samples.
    const int hop = static_cast<int>(std::lround(tc.sampleRate / 86.0));
    EXPECT_DOUBLE_EQ(doc["timing"]["analysis_rate"].get<double>(), static_cast<double>(tc.sampleRate) / hop);
    EXPECT_EQ(doc["timing"]["total_frames"].get<int64_t>(), (frames + hop - 1) / hop);
    EXPECT_DOUBLE_EQ(doc["timing"]["duration_seconds"].get<double>(), seconds);
    EXPECT_EQ(doc["metadata"]["sample_rate"].get<int>(), tc.sampleRate);
    EXPECT_EQ(doc["metadata"]["channels"].get<int>(), tc.channels);

    // Away from the edges, where the tone switches on and off.
    const size_t n = doc["frames"]["mix"].size();
    for (const char* band : tc.lit) {
        const std::vector<float> v = channel(doc, band);
        for (size_t f = n / 4; f < 3 * n / 4; ++f) ASSERT_GT(v[f], 0.9f) << band << " frame " << f;
    }
    for (const char* band : tc.dark) {
        const std::vector<float> v = channel(doc, band);
        for (size_t f = n / 4; f < 3 * n / 4; ++f) ASSERT_LT(v[f], 0.05f) << band << " frame " << f;
    }
    const std::vector<float> rms = channel(doc, "rms_energy");
    EXPECT_GT(rms[n / 2], 0.9f);
    if (tc.centroidHz > 0) {
        // The centroid of a pure tone is its frequency; the value times the stored divisor
        // gives it back in Hz.
        const double hz = channel(doc, "spectral_centroid")[n / 2] *
                          doc["normalization"]["divisors"]["spectral_centroid"].get<double>();
        EXPECT_NEAR(hz, tc.centroidHz, 0.05 * tc.centroidHz);
    }
    EXPECT_TRUE(doc["beat_times"].empty()) << "a steady tone has no beats";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TolvaneAudioTones,
    ::testing::Values(
        ToneCase {"sine50HzStereo", 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                  [](int64_t i, int, int sr) { return tone(i, sr, 50.0, 3.0); },
                  {"sub_bass"}, {"mid", "high_mid", "highs", "brilliance"}, 0},
        ToneCase {"sine8kHz", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                  [](int64_t i, int, int sr) { return tone(i, sr, 8000.0, 3.0); },
                  {"brilliance"}, {"sub_bass", "bass", "low_mid", "mid", "high_mid"}, 8000.0},
        ToneCase {"sine1kHzFlac48k", 48000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
                  [](int64_t i, int, int sr) { return tone(i, sr, 1000.0, 3.0); },
                  {"mid"}, {"sub_bass", "bass", "highs", "brilliance"}, 1000.0},
        ToneCase {"sine8kHz22k", 22050, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                  [](int64_t i, int, int sr) { return tone(i, sr, 8000.0, 3.0); },
                  {"brilliance"}, {"sub_bass", "bass", "low_mid", "mid"}, 8000.0},
        // Four channels mixed into one: 50 Hz on the first, 8 kHz on the second.
        ToneCase {"fourChannelsMixed", 44100, 4, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                  [](int64_t i, int c, int sr) { return c == 0 ? tone(i, sr, 50.0, 3.0) : c == 1 ? tone(i, sr, 8000.0, 3.0) : 0.0f; },
                  {"sub_bass", "brilliance"}, {"mid", "high_mid"}, 0}),
    [](const ::testing::TestParamInfo<ToneCase>& info) { return std::string(info.param.name); });

TEST(TolvaneAudioAnalysis, SilenceGivesZerosAndNoBeats) {
    const std::string audio = testDir() + "/silence.wav";
    writeAudio(audio, 44100, 2, 44100 * 2, [](int64_t, int) { return 0.0f; });
    const json doc = analyseAsJson(audio);
    ASSERT_EQ(doc["frames"]["mix"].size(), static_cast<size_t>((44100 * 2 + 512) / 513));
    for (const json& frame : doc["frames"]["mix"]) {
        ASSERT_EQ(frame.size(), 11u);
        for (const json& v : frame) ASSERT_EQ(v.get<double>(), 0.0);
    }
    EXPECT_TRUE(doc["beat_times"].empty());
    EXPECT_TRUE(doc["normalization"]["silent"].get<bool>());
}

// ---- Beats on drum material ------------------------------------------------------------------

// A small drum machine: kicks (a falling sine), snares and hi-hats (noise) at given beat
// fractions of a steady tempo, optionally over a bass and a chord pad.
struct DrumPattern {
    double bpm;
    std::vector<double> kicks, snares, hats;  // positions within a four-beat bar, in beats
    bool pads = false;
    bool offBeatBass = false;  // a 55 Hz note on every off-beat, as much dance music has
};

// Whole bars from `first` on; `beats` receives the time of every beat played.
std::vector<float> drums(const DrumPattern& p, int sr, double seconds, double first, unsigned seed,
                         std::vector<double>* beats = nullptr) {
    std::vector<float> out(static_cast<size_t>(seconds * sr), 0.0f);
    uint32_t noise = seed;
    auto white = [&]() {
        noise = noise * 1664525u + 1013904223u;
        return (noise >> 8) / 8388608.0 - 1.0;
    };
    auto add = [&](double start, double length, const std::function<double(double)>& f) {
        for (long k = 0; k < std::lround(length * sr); ++k) {
            const long i = std::lround(start * sr) + k;
            if (i >= 0 && i < static_cast<long>(out.size())) out[static_cast<size_t>(i)] += static_cast<float>(f(static_cast<double>(k) / sr));
        }
    };
    const double beat = 60.0 / p.bpm;
    for (double bar = first; bar + 4 * beat < seconds - 0.5; bar += 4 * beat) {
        for (int k = 0; k < 4 && beats; ++k) beats->push_back(bar + k * beat);
        for (double k : p.kicks)
            add(bar + k * beat, 0.4, [](double x) {
                return 0.7 * std::sin(2 * M_PI * (50 * x + 100 * (1 - std::exp(-x * 35)) / 35)) * std::exp(-x * 9);
            });
        for (double s : p.snares) add(bar + s * beat, 0.25, [&](double x) { return 0.35 * white() * std::exp(-x * 22); });
        double previous = 0.0;
        for (double h : p.hats)
            add(bar + h * beat, 0.08, [&](double x) {
                const double w = white(), v = w - previous;
                previous = w;
                return 0.12 * v * std::exp(-x * 70);
            });
        for (int k = 0; p.offBeatBass && k < 4; ++k)
            add(bar + (k + 0.5) * beat, beat / 2, [&](double x) {
                return 0.3 * std::sin(2 * M_PI * 55 * x) * std::min(1.0, x / 0.01) * std::min(1.0, (beat / 2 - x) / 0.02);
            });
    }
    if (p.pads)
        for (size_t i = 0; i < out.size(); ++i) {
            const double t = static_cast<double>(i) / sr;
            out[i] += static_cast<float>(0.05 * (std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 277.2 * t) +
                                                 std::sin(2 * M_PI * 329.6 * t)) +
                                         0.1 * std::sin(2 * M_PI * 55 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * p.bpm / 60 * t)));
        }
    return out;
}

// How many of `truth` have a beat within 70 ms, and how many beats are near none.
struct BeatMatch {
    size_t hits = 0, extra = 0;
};
BeatMatch match(const std::vector<double>& truth, const std::vector<double>& beats) {
    BeatMatch m;
    for (double t : truth)
        m.hits += std::any_of(beats.begin(), beats.end(), [&](double b) { return std::fabs(b - t) < 0.07; });
    for (double b : beats)
        m.extra += std::none_of(truth.begin(), truth.end(), [&](double t) { return std::fabs(b - t) < 0.07; });
    return m;
}

std::vector<double> beatsOf(const std::string& audio) { return analyseAsJson(audio)["beat_times"].get<std::vector<double>>(); }

struct DrumCase {
    const char* name;
    DrumPattern pattern;
    int sampleRate;
};

void PrintTo(const DrumCase& c, std::ostream* os) { *os << c.name; }

class TolvaneAudioDrums : public ::testing::TestWithParam<DrumCase> {};

// Every beat found, on the beat (not the off-beat hats, not twice or half the tempo), within a
// few milliseconds of the hit; the reported tempo is the pattern's.
TEST_P(TolvaneAudioDrums, BeatsOnEveryBeatAndNowhereElse) {
    const DrumCase& dc = GetParam();
    const double seconds = 20.0, first = 0.3;
    std::vector<double> truth;
    const std::vector<float> samples = drums(dc.pattern, dc.sampleRate, seconds, first, 7, &truth);
    const std::string audio = testDir() + "/drums.wav";
    writeAudio(audio, dc.sampleRate, 1, static_cast<int64_t>(samples.size()),
               [&](int64_t i, int) { return samples[static_cast<size_t>(i)]; });
    const json doc = analyseAsJson(audio);
    const std::vector<double> beats = doc["beat_times"].get<std::vector<double>>();

    const BeatMatch m = match(truth, beats);
    EXPECT_GE(m.hits, truth.size() - 1) << "of " << truth.size();
    EXPECT_LE(m.extra, 1u);
    double worst = 0.0;
    for (double t : truth)
        for (double b : beats)
            if (std::fabs(b - t) < 0.07) worst = std::max(worst, std::fabs(b - t));
    EXPECT_LT(worst, 0.015);
    EXPECT_NEAR(doc["metadata"]["tempo_bpm"].get<double>(), dc.pattern.bpm, 0.03 * dc.pattern.bpm);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, TolvaneAudioDrums,
    ::testing::Values(
        // Kick on every beat, hi-hat on every off-beat.
        DrumCase {"fourOnTheFloor128", {128.0, {0, 1, 2, 3}, {}, {0.5, 1.5, 2.5, 3.5}}, 44100},
        // Kicks and snares on the beats, hats on every eighth: still 70, not 140.
        DrumCase {"slow70NotDoubled", {70.0, {0, 2}, {1, 3}, {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5}}, 44100},
        // Kick on 1 and the "and" of 3, snares on 2 and 4, bass on every off-beat: the off-beat
        // has as much in the kick's band as the beat, the snare backbeat tells them apart.
        DrumCase {"breaksOffBeatBass90", {90.0, {0, 2.5}, {1, 3}, {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5}, false, true}, 44100},
        DrumCase {"mix95At48k", {95.0, {0, 1, 2, 3}, {1, 3}, {0.5, 1.5, 2.5, 3.5}, true}, 48000}),
    [](const ::testing::TestParamInfo<DrumCase>& info) { return std::string(info.param.name); });

// The same music at 44.1 and 48 kHz gives the same beats.
TEST(TolvaneAudioAnalysis, BeatsDoNotDependOnTheSampleRate) {
    const DrumPattern mix {95.0, {0, 1, 2, 3}, {1, 3}, {0.5, 1.5, 2.5, 3.5}, true};
    std::vector<std::vector<double>> beats;
    for (int sr : {44100, 48000}) {
        const std::vector<float> samples = drums(mix, sr, 15.0, 0.4, 3);
        const std::string audio = testDir() + "/mix" + std::to_string(sr) + ".wav";
        writeAudio(audio, sr, 2, static_cast<int64_t>(samples.size()),
                   [&](int64_t i, int) { return samples[static_cast<size_t>(i)]; });
        beats.push_back(beatsOf(audio));
    }
    ASSERT_EQ(beats[0].size(), beats[1].size());
    for (size_t i = 0; i < beats[0].size(); ++i) EXPECT_NEAR(beats[0][i], beats[1][i], 0.005) << "beat " << i;
}

// Chords that change now and then, with slow attacks: no pulse, at most a few beats.
TEST(TolvaneAudioAnalysis, BeatlessPadsGetAtMostAFewBeats) {
    const int sr = 44100;
    const double seconds = 40.0;
    const double changes[] = {0.0, 3.1, 5.9, 10.4, 12.2, 16.8, 21.5, 23.9, 28.7, 33.0, 36.4};
    const double roots[] = {110.0, 146.8, 123.5, 98.0, 130.8, 87.3, 110.0, 146.8, 123.5, 98.0, 130.8};
    const std::string audio = testDir() + "/pads.wav";
    writeAudio(audio, sr, 2, static_cast<int64_t>(seconds * sr), [&](int64_t i, int) {
        const double t = static_cast<double>(i) / sr;
        size_t c = 0;
        while (c + 1 < std::size(changes) && changes[c + 1] <= t) ++c;
        const double attack = std::min(1.0, (t - changes[c]) / 0.6);
        double v = 0.0;
        for (double ratio : {1.0, 1.26, 1.5, 2.0}) v += std::sin(2 * M_PI * roots[c] * ratio * t);
        return static_cast<float>(0.1 * attack * v);
    });
    EXPECT_LE(beatsOf(audio).size(), 4u);
}

TEST(TolvaneAudioSidecar, DocumentHasTheLayoutThePluginReads) {
    const std::string audio = testDir() + "/song.final.wav";  // two dots: the last one counts
    writeAudio(audio, 44100, 1, 44100, [](int64_t i, int) { return clickTrack(i, 44100, 0.1, 0.25); });
    const json doc = analyseAsJson(audio);
    EXPECT_EQ(doc["format"], "tolvane_vfx_audio_analysis");
    EXPECT_EQ(doc["metadata"]["source_file"], "song.final.wav");
    ASSERT_EQ(doc["channel_order"].size(), 11u);
    for (int c = 0; c < 11; ++c) EXPECT_EQ(doc["channel_order"][static_cast<size_t>(c)], kChannels[c]);
    EXPECT_EQ(doc["stems"], json::array({"mix"}));
    ASSERT_TRUE(doc["frames"].is_object());
    EXPECT_EQ(doc["frames"]["mix"].size(), doc["timing"]["total_frames"].get<size_t>());
    for (const json& frame : doc["frames"]["mix"])
        for (const json& v : frame) ASSERT_TRUE(v.get<double>() >= 0.0 && v.get<double>() <= 1.0);
    const std::vector<double> beats = doc["beat_times"].get<std::vector<double>>();
    EXPECT_TRUE(std::is_sorted(beats.begin(), beats.end()));
}

TEST(TolvaneAudioSidecar, ContainerLoadsInThePluginWithTheSameValuesAndTheSharedKey) {
    const std::string dir = testDir();
    const std::string audio = dir + "/beat.wav";
    writeAudio(audio, 44100, 2, 44100 * 2, [](int64_t i, int) { return clickTrack(i, 44100, 0.1, 0.4); });
    const std::string plainPath = dir + "/plain.json";
    ASSERT_EQ(runTool({"--input", audio, "--format", "json", "--output", plainPath}).status, 0);
    const std::string plain = readFile(plainPath);

    // Default: the container, next to the audio file, with the built-in key; the plug-in's
    // decoder gives back the same text.
    const std::string sidecarPath = dir + "/beat.tolvane_audio";
    ToolRun r = runTool({"--input", audio}, {{{"TOLVANE_AUDIO_KEY", ""}}});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string why;
    const auto decoded = decodeWithKey(sidecarPath, sidecar::kDefaultSidecarKey, &why);
    ASSERT_TRUE(decoded) << why;
    EXPECT_EQ(*decoded, plain);
    ::unsetenv("TOLVANE_AUDIO_KEY");
    std::string viaPath, error;
    ASSERT_TRUE(sidecar::decodeSidecarToJsonString(sidecarPath, viaPath, error)) << error;
    EXPECT_EQ(viaPath, plain);

    // The plug-in's cache loads it with the same values: every frame of every channel, the
    // timing and the beats.
    const json doc = json::parse(plain);
    AudioDataCache cache;
    ASSERT_TRUE(cache.loadFromJSON(sidecarPath)) << cache.getLastError();
    EXPECT_EQ(cache.getStemNames(), std::vector<std::string> {"mix"});
    EXPECT_EQ(cache.getChannelNames(), doc["channel_order"].get<std::vector<std::string>>());
    EXPECT_DOUBLE_EQ(cache.getAnalysisRate(), doc["timing"]["analysis_rate"].get<double>());
    EXPECT_DOUBLE_EQ(cache.getDurationSeconds(), 2.0);
    const json& frames = doc["frames"]["mix"];
    ASSERT_EQ(cache.getTotalFrames(), static_cast<int32_t>(frames.size()));
    for (size_t f = 0; f < frames.size(); ++f)
        for (int c = 0; c < 11; ++c)
            ASSERT_EQ(cache.getStemRawValue(0, static_cast<int>(f), c), frames[f][static_cast<size_t>(c)].get<float>())
                << "frame " << f << " channel " << kChannels[c];
    EXPECT_EQ(cache.getBeatTimes(), doc["beat_times"].get<std::vector<double>>());
    EXPECT_FALSE(cache.getBeatTimes().empty());

    // A key from the environment replaces the built-in one.
    const char* otherText = "00112233445566778899aabbCCDDEEFF";
    const sidecar::SidecarKey other = sidecar::resolveSidecarKey(otherText, nullptr);
    r = runTool({"--input", audio}, {{{"TOLVANE_AUDIO_KEY", otherText}}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(decodeWithKey(sidecarPath, other).value_or(""), plain);
    EXPECT_FALSE(decodeWithKey(sidecarPath, sidecar::kDefaultSidecarKey));

    // A malformed key: a warning, and the built-in key.
    r = runTool({"--input", audio}, {{{"TOLVANE_AUDIO_KEY", "not-a-key"}}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("TOLVANE_AUDIO_KEY"), std::string::npos);
    EXPECT_EQ(decodeWithKey(sidecarPath, sidecar::kDefaultSidecarKey).value_or(""), plain);
}

TEST(TolvaneAudioSidecar, PathWithSpacesQuotesAndDollarReachesTheToolUnchanged) {
    const std::string dir = testDir() + "/it's a \"dir\" $HOME";
    ::mkdir(dir.c_str(), 0700);
    const std::string audio = dir + "/my song's \"best\" $(take).wav";
    writeAudio(audio, 44100, 1, 22050, [](int64_t i, int) { return sine(i, 44100, 440.0); });
    const ToolRun r = runTool({"--input", audio});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(decodeWithKey(companionOf(audio), sidecar::kDefaultSidecarKey));
    EXPECT_EQ(filesIn(dir), (std::vector<std::string> {"my song's \"best\" $(take).tolvane_audio",
                                                       "my song's \"best\" $(take).wav"}));
}

// ---------------------------------------------------------------------------------------------
// Failures: one line on standard error, a non-zero status, nothing left behind.

struct BadInputCase {
    const char* name;
    std::function<std::string(const std::string& dir)> make;   // returns the input path
    const char* reasonPart;
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

class TolvaneAudioBadInput : public ::testing::TestWithParam<BadInputCase> {};

// Three seconds of a tone in `format`, then only the first half of the file's bytes kept.
std::string cutShort(const std::string& path, int format) {
    writeAudio(path, 44100, 2, 3 * 44100, [](int64_t i, int) { return sine(i, 44100, 440.0); }, format);
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(::truncate(path.c_str(), st.st_size / 2), 0);
    return path;
}

TEST_P(TolvaneAudioBadInput, FailsWithOneLineAndWritesNothing) {
    const std::string dir = testDir();
    const std::string input = GetParam().make(dir);
    const std::vector<std::string> before = filesIn(dir);
    const ToolRun r = runTool({"--input", input});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("tolvane_audio: error: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(GetParam().reasonPart), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, TolvaneAudioBadInput,
    ::testing::Values(
        BadInputCase {"missingFile", [](const std::string& d) { return d + "/nothing here.wav"; }, "not found"},
        BadInputCase {"textFile",
                      [](const std::string& d) {
                          std::ofstream(d + "/notes.mp3") << "these are not the samples you are looking for\n";
                          return d + "/notes.mp3";
                      },
                      "as audio"},
        BadInputCase {"zeroLengthWav",
                      [](const std::string& d) {
                          writeAudio(d + "/empty.wav", 44100, 2, 0, [](int64_t, int) { return 0.0f; });
                          return d + "/empty.wav";
                      },
                      "no audio samples"},
        BadInputCase {"emptyFile",
                      [](const std::string& d) {
                          std::ofstream(d + "/zero.wav");
                          return d + "/zero.wav";
                      },
                      "as audio"},
        BadInputCase {"folder",
                      [](const std::string& d) {
                          ::mkdir((d + "/album.wav").c_str(), 0700);
                          return d + "/album.wav";
                      },
                      "folder"},
        BadInputCase {"fifo",
                      [](const std::string& d) {
                          ::mkfifo((d + "/live.wav").c_str(), 0600);  // no writer: opening it would wait
                          return d + "/live.wav";
                      },
                      "not a regular file"},
        BadInputCase {"wavCutShort",
                      [](const std::string& d) { return cutShort(d + "/cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16); },
                      "cut short"},
        BadInputCase {"flacCutShort",
                      [](const std::string& d) { return cutShort(d + "/cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16); },
                      "cut short"},
        BadInputCase {"oggCutShort",
                      [](const std::string& d) { return cutShort(d + "/cut.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS); },
                      "cut short"},
        BadInputCase {"sampleRateTooLow",
                      [](const std::string& d) {
                          writeAudio(d + "/low.wav", 4000, 1, 4000, [](int64_t i, int) { return sine(i, 4000, 300.0); });
                          return d + "/low.wav";
                      },
                      "too low"}),
    [](const ::testing::TestParamInfo<BadInputCase>& info) { return std::string(info.param.name); });

// A damaged float file with samples of 1e30, infinities and NaN: the analysis still succeeds and
// every value in the document is a number between 0 and 1.
TEST(TolvaneAudioAnalysis, AbsurdSamplesGiveNumbersOnly) {
    const std::string audio = testDir() + "/absurd.wav";
    writeAudio(audio, 44100, 2, 2 * 44100, [](int64_t i, int c) {
        if (i % 1000 == 7) return c ? INFINITY : NAN;
        return (i / 2000) % 2 ? (i % 2 ? 1e30f : -1e30f) : sine(i, 44100, 440.0);
    }, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const json doc = analyseAsJson(audio);
    EXPECT_EQ(readFile(companionOf(audio)).find("null"), std::string::npos);
    for (const json& frame : doc["frames"]["mix"])
        for (const json& v : frame) {
            ASSERT_TRUE(v.is_number()) << frame.dump();
            EXPECT_GE(v.get<double>(), 0.0);
            EXPECT_LE(v.get<double>(), 1.0);
        }
    for (const auto& [name, divisor] : doc["normalization"]["divisors"].items()) EXPECT_TRUE(divisor.is_number()) << name;
}

TEST(TolvaneAudioFailures, SidecarThatCannotBeWrittenLeavesNoPartialFile) {
    const std::string dir = testDir();
    const std::string audio = dir + "/take.wav";
    writeAudio(audio, 44100, 2, 44100 * 4, [](int64_t i, int) { return clickTrack(i, 44100, 0.0, 0.3); });
    const std::string sidecar = dir + "/take.tolvane_audio";

    // The write stops part-way (a file size limit below the sidecar's size): the old sidecar
    // stays as it was and no temporary file remains.
    std::ofstream(sidecar) << "previous analysis";
    ToolRun r = runTool({"--input", audio, "--format", "json"}, {{}, 4096});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write sidecar"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(readFile(sidecar), "previous analysis");
    EXPECT_EQ(filesIn(dir), (std::vector<std::string> {"take.tolvane_audio", "take.wav"}));

    // The sidecar's name is taken by a folder: the rename fails after the whole file is written.
    ::unlink(sidecar.c_str());
    ::mkdir(sidecar.c_str(), 0700);
    std::ofstream(sidecar + "/keep") << "x";
    r = runTool({"--input", audio});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write sidecar"), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(dir), (std::vector<std::string> {"take.tolvane_audio", "take.wav"}));

    // An output folder that does not exist.
    r = runTool({"--input", audio, "--output", dir + "/missing/take.tolvane_audio"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing"), std::string::npos) << r.err;

    // A folder the user may not write to (root may write anywhere, so only as another user).
    if (::geteuid() != 0) {
        const std::string locked = dir + "/locked";
        ::mkdir(locked.c_str(), 0700);
        writeAudio(locked + "/a.wav", 44100, 1, 4410, [](int64_t i, int) { return sine(i, 44100, 440.0); });
        ::chmod(locked.c_str(), 0500);
        r = runTool({"--input", locked + "/a.wav"});
        ::chmod(locked.c_str(), 0700);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
        EXPECT_EQ(filesIn(locked), std::vector<std::string> {"a.wav"});
    }

    // The output would replace the input.
    r = runTool({"--input", audio, "--output", audio});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("replace the audio file"), std::string::npos) << r.err;
    EXPECT_TRUE(exists(audio));
}

TEST(TolvaneAudioFailures, StemRequestsNameWhatIsMissing) {
    const std::string dir = testDir();
    const std::string audio = dir + "/mix.wav";
    writeAudio(audio, 44100, 1, 4410, [](int64_t i, int) { return sine(i, 44100, 440.0); });
    const struct {
        std::vector<std::string> args;
        const char* named;
    } cases[] = {
        {{"--input", audio, "--stems", "--model", "htdemucs_6s"}, "htdemucs_6s"},
        {{"--input", audio, "--stems", "--model", "htdemucs_ft"}, "htdemucs_ft"},
        {{"--input", audio, "--analyze-stems", "--incremental"}, "separated stems"},
    };
    for (const auto& c : cases) {
        const ToolRun r = runTool(c.args);
        EXPECT_EQ(r.status, 3) << c.named;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("not installed"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(filesIn(dir), std::vector<std::string> {"mix.wav"});
}

TEST(TolvaneAudioFailures, CommandLineErrorsAndHelp) {
    const struct {
        std::vector<std::string> args;
        const char* reasonPart;
    } cases[] = {
        {{}, "no audio file"},
        {{"--input"}, "needs a value"},
        {{"--input", "a.wav", "--fast"}, "unknown option '--fast'"},
        {{"--input", "a.wav", "--format", "xml"}, "unknown --format"},
        {{"a.wav"}, "unexpected argument"},
        {{"--input", "a.wav", "--model", "htdemucs_6s"}, "--model is only used with --stems"},
    };
    for (const auto& c : cases) {
        const ToolRun r = runTool(c.args);
        EXPECT_EQ(r.status, 2) << c.reasonPart;
        EXPECT_NE(r.err.find(c.reasonPart), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    const ToolRun help = runTool({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"--input", "--format", "--output", "--stems", "--model", "--analyze-stems",
                             "--incremental", "PROGRESS:", "TOLVANE_AUDIO_KEY", "Exit status"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    for (const char* name : kChannels) EXPECT_NE(help.out.find(name), std::string::npos) << name;
}

} // namespace
