// Beat-tracking accuracy of tolvane_audio on synthetic material with exact beat times.
//
//   tolvane_audio_bench_beats --set tune|heldout --dir DIR [--librosa] TOOL [TOOL...]
//
// Writes the material of the set into DIR (WAV files and their true beats), runs each TOOL
// (a tolvane_audio executable) on every file, and, with --librosa, librosa's beat_track with its
// default settings (through tolvane_audio_bench_librosa.py next to this file; needs python3 with
// librosa). Prints per file and on average:
//   F      F-measure, a detected beat within 70 ms of a true one counts (one-to-one)
//   F2     the best F-measure against the true beats, twice as many (midpoints added) or half
//          as many (every other one, either phase): double or half tempo on the beat is right
//   CMLt   continuity: the fraction of true beats matched by a detected beat within 17.5% of
//          the beat interval whose interval to the previous detection is within 17.5% too
//   AMLt   the same, also accepting double, half and off-beat
//   off    the detections fit the off-beat (between the true beats) better than the beat
// Beatless files (pads, tones) report the number of beats instead.
//
// The "tune" set is what the tracker's constants were chosen on; "heldout" has other seeds,
// tempi, two patterns of its own and different mixes, and is kept for checking only.
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Rng = std::mt19937;

// Each call builds a new distribution over the shared engine, so the order of calls alone fixes
// every value drawn for a given seed.
double uniform(Rng& rng, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

// One generated test file: mono samples at its own rate and, unless beatless, the exact beat times
// in seconds that scoring compares detections against.
struct Track {
    std::string name;
    int sampleRate = 44100;
    std::vector<float> samples;     // mono
    std::vector<double> beats;      // truth; empty for beatless material
    bool beatless = false;
};

// ---- Sounds ------------------------------------------------------------------------------------

struct Voice {
    std::vector<float>& out;
    int sr;
    // Mixes f, called with the time since start in seconds, into out sample by sample; samples
    // before zero or past the buffer's end are skipped, so a sound near an edge is cut rather than
    // growing the buffer. For example, a 0.45 s kick at 29.9 s in a 30 s buffer at 44100 Hz keeps
    // only its first 4410 samples.
    void add(double start, double seconds, const std::function<double(double)>& f) {
        const long s = std::lround(start * sr);
        const long len = std::lround(seconds * sr);
        for (long k = 0; k < len; ++k) {
            const long i = s + k;
            if (i < 0 || i >= static_cast<long>(out.size())) continue;
            out[static_cast<size_t>(i)] += static_cast<float>(f(static_cast<double>(k) / sr));
        }
    }
};

// Drawn once per track in declaration order from the track's engine, so one seed always gives one
// kit; the kick values are Hz and the decays are rates per second.
struct Kit {
    double kickLevel, kickHigh, kickLow, kickDecay, snareLevel, snareTone, hatLevel, hatDecay;
    explicit Kit(Rng& rng)
        : kickLevel(uniform(rng, 0.6, 0.9)), kickHigh(uniform(rng, 110, 190)), kickLow(uniform(rng, 42, 62)),
          kickDecay(uniform(rng, 6, 14)), snareLevel(uniform(rng, 0.3, 0.6)), snareTone(uniform(rng, 160, 240)),
          hatLevel(uniform(rng, 0.12, 0.35)), hatDecay(uniform(rng, 40, 120)) {}
};

void kick(Voice& v, const Kit& k, double t, double gain = 1.0) {
    double phase = 0.0;
    const double dt = 1.0 / v.sr;
    v.add(t, 0.45, [&, phase](double x) mutable {
        const double f = k.kickLow + (k.kickHigh - k.kickLow) * std::exp(-x * 35.0);
        phase += 2 * M_PI * f * dt;
        return gain * k.kickLevel * std::sin(phase) * std::exp(-x * k.kickDecay);
    });
}

void snare(Voice& v, const Kit& k, Rng& rng, double t, double gain = 1.0) {
    std::uniform_real_distribution<double> n(-1, 1);
    // The noise is drawn from the track's engine, so every snare advances the sequence that later
    // hits and the final level also use.
    v.add(t, 0.3, [&](double x) {
        return gain * k.snareLevel * (0.7 * n(rng) * std::exp(-x * 22) + 0.5 * std::sin(2 * M_PI * k.snareTone * x) * std::exp(-x * 18));
    });
}

void hat(Voice& v, const Kit& k, Rng& rng, double t, double gain = 1.0) {
    std::uniform_real_distribution<double> n(-1, 1);
    double prev = 0.0;
    // prev is captured by value and kept between calls, so each sample is the difference of two
    // successive noise values.
    v.add(t, 0.12, [&, prev](double x) mutable {
        const double white = n(rng);
        const double high = white - prev;  // first difference: mostly highs
        prev = white;
        return gain * k.hatLevel * 0.6 * high * std::exp(-x * k.hatDecay);
    });
}

// A chord of slightly detuned partials with a slow attack, changing at the given times.
void pads(std::vector<float>& out, int sr, Rng& rng, double from, double to, const std::vector<double>& changes,
          double level) {
    // Roots in Hz; the first chord keeps roots[0] until the first change.
    static const double roots[] = {110.0, 123.5, 130.8, 146.8, 98.0, 87.3};
    size_t c = 0;
    double root = roots[0];
    double startOfChord = from;
    for (long i = std::lround(from * sr); i < std::lround(to * sr) && i < static_cast<long>(out.size()); ++i) {
        const double t = static_cast<double>(i) / sr;
        // Takes every change up to t, each drawing a new root, so only the last one reached
        // counts.
        while (c < changes.size() && changes[c] <= t) {
            root = roots[std::uniform_int_distribution<int>(0, 5)(rng)];
            startOfChord = changes[c];
            ++c;
        }
        // A 0.6 s linear attack after each change and a 0.5 s fade before `to`: 0.3 s after a
        // change and far from the end, env is 0.5.
        const double env = std::min(1.0, (t - startOfChord) / 0.6) * std::min(1.0, (to - t) / 0.5);
        double v = 0.0;
        // Eight partials, four ratios at two detunings, each offset in phase by its ratio;
        // dividing by 8 keeps the sum within level.
        for (double ratio : {1.0, 1.26, 1.5, 2.0})
            for (double detune : {0.997, 1.003}) v += std::sin(2 * M_PI * root * ratio * detune * t + ratio);
        out[static_cast<size_t>(i)] += static_cast<float>(level * env * v / 8.0);
    }
}

// One note per beat interval, none after the last beat: it starts halfway through and lasts half
// the interval, with a 10 ms fade-in and a 20 ms fade-out. At 120 BPM a note runs from 0.25 s to
// 0.5 s after its beat.
void bassLine(Voice& v, Rng& rng, const std::vector<double>& beats, double level) {
    static const double notes[] = {41.2, 49.0, 55.0, 61.7, 65.4};
    for (size_t b = 0; b + 1 < beats.size(); ++b) {
        const double f = notes[std::uniform_int_distribution<int>(0, 4)(rng)];
        const double len = beats[b + 1] - beats[b];
        const double start = beats[b] + len / 2;  // off-beat bass, as in much dance music
        v.add(start, len / 2, [&, f, len](double x) {
            return level * std::sin(2 * M_PI * f * x) * std::min(1.0, x / 0.01) * std::min(1.0, (len / 2 - x) / 0.02);
        });
    }
}

// ---- Patterns ----------------------------------------------------------------------------------

std::vector<double> beatGrid(double first, double end, double bpmStart, double bpmEnd) {
    // The tempo is interpolated linearly in time from bpmStart at first to bpmEnd at end, and each
    // step uses the tempo at the current beat. With first 0.5, end 39.5 and 100 to 140 BPM, the
    // beat at 20.0 s has f 0.5 and tempo 120, so the next follows 0.5 s later.
    std::vector<double> beats;
    double t = first;
    while (t < end) {
        beats.push_back(t);
        const double f = (t - first) / std::max(1e-9, end - first);
        t += 60.0 / (bpmStart + (bpmEnd - bpmStart) * f);
    }
    return beats;
}

// For the last beat the next one is extrapolated from the previous interval, which needs at least
// two beats.
double mid(const std::vector<double>& beats, size_t b, double fraction) {
    const double next = b + 1 < beats.size() ? beats[b + 1] : beats[b] + (beats[b] - beats[b - 1]);
    return beats[b] + fraction * (next - beats[b]);
}

// The seed alone fixes the kit, first beat, sounds and level, and any added or removed draw shifts
// everything after it. The name takes the rounded BPM and the rate in whole kHz, as in
// four_127_44k_s11.
Track makeTrack(const std::string& pattern, double bpm, int sr, unsigned seed, double seconds) {
    Rng rng(seed);
    Track tr;
    tr.sampleRate = sr;
    std::ostringstream name;
    name << pattern << "_" << std::lround(bpm) << "_" << sr / 1000 << "k_s" << seed;
    tr.name = name.str();
    tr.samples.assign(static_cast<size_t>(seconds * sr), 0.0f);
    Voice v {tr.samples, sr};
    Kit kit(rng);
    const double first = uniform(rng, 0.1, 1.0);
    // Beats stop half a second before the end so the last hits still sound inside the buffer.
    const double end = seconds - 0.5;
    std::vector<double> beats = beatGrid(first, end, bpm, pattern == "ramp" ? 140.0 : bpm);
    // For ramp the grid is built from 100 to 140 BPM, so the drawn bpm only enters the name.
    if (pattern == "ramp") beats = beatGrid(first, end, 100.0, 140.0);

    if (pattern == "pads" || pattern == "tones") {
        // tr.beats stays empty, so scoring reports only the number of detections.
        tr.beatless = true;
        if (pattern == "pads") {
            std::vector<double> changes;
            // Chords change every 1.5 to 5 s, the first after 1.5 to 4 s.
            for (double t = uniform(rng, 1.5, 4.0); t < seconds; t += uniform(rng, 1.5, 5.0)) changes.push_back(t);
            pads(tr.samples, sr, rng, 0.0, seconds, changes, uniform(rng, 0.2, 0.6));
        } else {
            const double f0 = uniform(rng, 60, 400);
            for (size_t i = 0; i < tr.samples.size(); ++i) {
                const double t = static_cast<double>(i) / sr;
                // The tone swells slowly between 0.28 and 0.4 at 0.07 Hz, with a weaker partial
                // just above twice f0.
                const double f = f0 * (1.0 + 0.01 * std::sin(2 * M_PI * 0.2 * t));  // slow vibrato
                tr.samples[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * f * t) * (0.7 + 0.3 * std::sin(2 * M_PI * 0.07 * t)) +
                                                   0.2 * std::sin(2 * M_PI * 2.01 * f0 * t));
            }
        }
    } else {
        for (size_t b = 0; b < beats.size(); ++b) {
            const double t = beats[b];
            // Position in a four-beat bar counted from the first beat, so inBar 0 is the downbeat.
            const int inBar = static_cast<int>(b % 4);
            // A kick on every beat with a hat halfway between beats; house adds a softer snare on
            // the second and fourth beats.
            if (pattern == "four" || pattern == "ramp" || pattern == "gap" || pattern == "mix" || pattern == "house") {
                kick(v, kit, t);
                hat(v, kit, rng, mid(beats, b, 0.5));
                if (pattern == "house" && (inBar == 1 || inBar == 3)) snare(v, kit, rng, t, 0.8);
            } else if (pattern == "alt") {
                // Kick and a louder hat alternate, so only every other beat has a kick.
                if (b % 2 == 0) kick(v, kit, t);
                else hat(v, kit, rng, t, 1.8);
            } else if (pattern == "swing") {
                if (inBar == 0 || inBar == 2) kick(v, kit, t);
                else snare(v, kit, rng, t);
                hat(v, kit, rng, t, 0.7);
                // The second hat lands two thirds of the way to the next beat, giving the swung
                // feel.
                hat(v, kit, rng, mid(beats, b, 2.0 / 3.0), 0.9);
            } else if (pattern == "slow" || pattern == "dnb") {
                // Both have snares on the second and fourth beats and hats on and between beats;
                // slow kicks on the first and third, dnb on the first and half a beat after the
                // third.
                if (inBar == 0 || (pattern == "slow" && inBar == 2)) kick(v, kit, t);
                if (pattern == "dnb" && inBar == 2) kick(v, kit, mid(beats, b, 0.5));
                if (inBar == 1 || inBar == 3) snare(v, kit, rng, t);
                hat(v, kit, rng, t, 0.8);
                hat(v, kit, rng, mid(beats, b, 0.5), 0.8);
            } else if (pattern == "breaks") {
                if (inBar == 0) kick(v, kit, t);
                if (inBar == 1 || inBar == 3) snare(v, kit, rng, t);
                if (inBar == 2) kick(v, kit, mid(beats, b, 0.5));
                hat(v, kit, rng, t, 0.9);
                hat(v, kit, rng, mid(beats, b, 0.5), 0.6);
            }
        }
        // For 30 s the gap runs from 15 to 19 s; beats from 50 ms before it until its end leave
        // the truth, so a beat whose hit the silence cuts counts as absent.
        if (pattern == "gap") {
            // Four seconds of silence in the middle: no beats there.
            const double g0 = seconds * 0.5, g1 = g0 + 4.0;
            for (long i = std::lround(g0 * sr); i < std::lround(g1 * sr); ++i) tr.samples[static_cast<size_t>(i)] = 0.0f;
            beats.erase(std::remove_if(beats.begin(), beats.end(), [&](double t) { return t >= g0 - 0.05 && t < g1; }),
                        beats.end());
        }
        if (pattern == "mix" || pattern == "house" || pattern == "breaks") {
            // Coming after the gap step, the bass follows the beats left in the truth; pads change
            // every eight beats.
            bassLine(v, rng, beats, uniform(rng, 0.15, 0.35));
            std::vector<double> changes;
            for (size_t b = 0; b < beats.size(); b += 8) changes.push_back(beats[b]);
            pads(tr.samples, sr, rng, 0.0, seconds, changes, uniform(rng, 0.1, 0.3));
        }
        tr.beats = beats;
    }
    // A random overall level, a little noise, and peaks kept inside full scale.
    const double gain = std::pow(10.0, uniform(rng, -18.0, -3.0) / 20.0);
    float peak = 1e-9f;
    for (float s : tr.samples) peak = std::max(peak, std::fabs(s));
    std::normal_distribution<double> noise(0.0, 1e-4);
    for (float& s : tr.samples) s = static_cast<float>(s / peak * gain + noise(rng));
    return tr;
}

// Tune has ten patterns with three tracks each (30 files), heldout twelve with four (48). Seeds
// step by 97 per pattern and 13 per track: tune pattern 1, track 2 gets 11 + 97 + 26 = 134. The
// tempo comes from a separate engine, so it never shifts the track's own draws; rates alternate
// between 44.1 and 48 kHz.
std::vector<Track> makeSet(const std::string& set) {
    struct Spec {
        const char* pattern;
        double bpmLo, bpmHi;
        double seconds;
    };
    std::vector<Spec> specs = {{"four", 120, 134, 30}, {"alt", 112, 128, 30},  {"swing", 88, 112, 30},
                               {"ramp", 100, 140, 40}, {"slow", 66, 74, 30},   {"dnb", 168, 178, 30},
                               {"gap", 118, 130, 30},  {"mix", 90, 100, 30},   {"pads", 0, 0, 40},
                               {"tones", 0, 0, 20}};
    const bool heldout = set == "heldout";
    if (heldout) {
        specs.push_back({"house", 120, 128, 30});
        specs.push_back({"breaks", 84, 100, 30});
    }
    const unsigned base = heldout ? 7001 : 11;
    const int perPattern = heldout ? 4 : 3;
    std::vector<Track> tracks;
    for (size_t p = 0; p < specs.size(); ++p) {
        for (int k = 0; k < perPattern; ++k) {
            const unsigned seed = base + static_cast<unsigned>(p * 97 + k * 13);
            Rng rng(seed * 7 + 3);
            const double bpm = uniform(rng, specs[p].bpmLo, specs[p].bpmHi);
            const int sr = (k % 2 == 0) ? 44100 : 48000;
            tracks.push_back(makeTrack(specs[p].pattern, bpm, sr, seed, specs[p].seconds));
        }
    }
    return tracks;
}

void writeWav(const std::string& path, const Track& tr) {
    SF_INFO info {};
    info.samplerate = tr.sampleRate;
    info.channels = 1;
    // 16-bit PCM; makeTrack's normalisation keeps the floats near or below -3 dBFS, well inside
    // full scale.
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // Any file that cannot be written ends the whole program.
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    sf_write_float(f, tr.samples.data(), static_cast<sf_count_t>(tr.samples.size()));
    sf_close(f);
}

// ---- Scoring -----------------------------------------------------------------------------------

double fMeasure(const std::vector<double>& ref, const std::vector<double>& est, double window = 0.07,
                std::vector<double>* offsets = nullptr) {
    // Greedy one-to-one matching in order of ref: each true beat takes the nearest unused
    // detection within the window. Both lists must be sorted ascending, because j0 only moves
    // forward. With 10 true beats, 12 detections and 9 matches, precision 0.75 and recall 0.9 give
    // F 0.818.
    if (ref.empty() || est.empty()) return 0.0;
    std::vector<char> used(est.size(), 0);
    size_t matched = 0, j0 = 0;
    for (double r : ref) {
        while (j0 < est.size() && est[j0] < r - window) ++j0;
        size_t best = est.size();
        for (size_t j = j0; j < est.size() && est[j] <= r + window; ++j)
            if (!used[j] && (best == est.size() || std::fabs(est[j] - r) < std::fabs(est[best] - r))) best = j;
        if (best < est.size()) {
            used[best] = 1;
            if (offsets) offsets->push_back(est[best] - r);
            ++matched;
        }
    }
    const double p = static_cast<double>(matched) / est.size(), rc = static_cast<double>(matched) / ref.size();
    return p + rc > 0 ? 2 * p * rc / (p + rc) : 0.0;
}

// Midpoints are inserted between neighbours, so n beats become 2n - 1; halved keeps every other
// beat from phase, and offBeat keeps only the n - 1 midpoints.
std::vector<double> doubled(const std::vector<double>& ref) {
    std::vector<double> out;
    for (size_t i = 0; i < ref.size(); ++i) {
        out.push_back(ref[i]);
        if (i + 1 < ref.size()) out.push_back(0.5 * (ref[i] + ref[i + 1]));
    }
    return out;
}
std::vector<double> halved(const std::vector<double>& ref, size_t phase) {
    std::vector<double> out;
    for (size_t i = phase; i < ref.size(); i += 2) out.push_back(ref[i]);
    return out;
}
std::vector<double> offBeat(const std::vector<double>& ref) {
    std::vector<double> out;
    for (size_t i = 0; i + 1 < ref.size(); ++i) out.push_back(0.5 * (ref[i] + ref[i + 1]));
    return out;
}

// Fraction of the true beats tracked with the right phase and period.
double continuity(const std::vector<double>& ref, const std::vector<double>& est) {
    // For each detection after the first, the nearest true beat is found; it counts if it lies
    // within 17.5% of the local interval and the gap from the previous detection matches that
    // interval within 17.5%. At 0.5 s intervals both tolerances are 87.5 ms. The count is divided
    // by the true beats and capped at 1, since several detections can match one beat.
    if (ref.size() < 2 || est.size() < 2) return 0.0;
    size_t correct = 0;
    for (size_t j = 1; j < est.size(); ++j) {
        const auto it = std::lower_bound(ref.begin(), ref.end(), est[j]);
        // Past the last beat clamps to the last index; the nearer of the two neighbours is then
        // taken, and i 0 uses the first interval.
        size_t i = it == ref.end() ? ref.size() - 1 : static_cast<size_t>(it - ref.begin());
        if (i > 0 && std::fabs(ref[i - 1] - est[j]) < std::fabs(ref[i] - est[j])) --i;
        const double ibi = i > 0 ? ref[i] - ref[i - 1] : ref[1] - ref[0];
        if (std::fabs(est[j] - ref[i]) > 0.175 * ibi) continue;
        if (std::fabs((est[j] - est[j - 1]) - ibi) > 0.175 * ibi) continue;
        ++correct;
    }
    return std::min(1.0, static_cast<double>(correct) / ref.size());
}

// Holds one file's result; main also uses it as running sums per tracker.
struct Score {
    double f = 0, f2 = 0, cmlt = 0, amlt = 0;
    bool off = false;
    size_t beats = 0;
    std::vector<double> offsets;  // detected minus true time of the matched beats
};

Score score(const Track& tr, const std::vector<double>& est) {
    Score s;
    s.beats = est.size();
    if (tr.beatless) return s;
    const auto& r = tr.beats;
    s.f = fMeasure(r, est, 0.07, &s.offsets);
    // F2 takes the best of the true grid, double tempo, and half tempo in either phase; AMLt also
    // accepts the off-beat, and off is set only when the off-beat F beats the best F2.
    s.f2 = std::max({s.f, fMeasure(doubled(r), est), fMeasure(halved(r, 0), est), fMeasure(halved(r, 1), est)});
    s.cmlt = continuity(r, est);
    s.amlt = std::max({s.cmlt, continuity(doubled(r), est), continuity(halved(r, 0), est), continuity(halved(r, 1), est),
                       continuity(offBeat(r), est)});
    s.off = fMeasure(offBeat(r), est) > s.f2;
    return s;
}

// ---- Running the trackers ----------------------------------------------------------------------

int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Flushing before fork keeps buffered output from being printed twice; the child's stdout goes
    // to /dev/null, 127 reports a failed exec, and 128 a child that did not exit normally.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::vector<double> toolBeats(const std::string& tool, const std::string& wav, const std::string& out) {
    // A failed run, unreadable JSON or no beat_times gives an empty list, which scores 0.
    if (run({tool, "--input", wav, "--format", "json", "--output", out}) != 0) return {};
    std::ifstream in(out);
    const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.contains("beat_times")) return {};
    return doc["beat_times"].get<std::vector<double>>();
}

std::vector<double> readList(const std::string& path) {
    std::vector<double> v;
    std::ifstream in(path);
    // Whitespace-separated numbers, stopping at the first non-number; a missing file gives an
    // empty list.
    for (double t; in >> t;) v.push_back(t);
    return v;
}

} // namespace

int main(int argc, char** argv) {
    std::string set = "tune", dir;
    bool librosa = false;
    std::vector<std::string> tools;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Any argument that matches no option, including a trailing --set with no value, is taken
        // as a tool.
        if (a == "--set" && i + 1 < argc) set = argv[++i];
        else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
        else if (a == "--librosa") librosa = true;
        else tools.push_back(a);
    }
    if (dir.empty() || (set != "tune" && set != "heldout")) {
        std::fprintf(stderr, "usage: %s --set tune|heldout --dir DIR [--librosa] TOOL [TOOL...]\n", argv[0]);
        return 2;
    }
    ::mkdir(dir.c_str(), 0755);
    const std::vector<Track> tracks = makeSet(set);
    std::vector<std::string> wavs;
    for (const Track& tr : tracks) {
        const std::string wav = dir + "/" + tr.name + ".wav";
        writeWav(wav, tr);
        // Beatless files get an empty truth file.
        std::ofstream truth(wav + ".truth.txt");
        for (double t : tr.beats) truth << t << "\n";
        wavs.push_back(wav);
    }
    std::vector<std::string> names;
    std::vector<std::vector<std::vector<double>>> results;  // [tracker][track]
    for (size_t t = 0; t < tools.size(); ++t) {
        // Tools are named tool1, tool2 and so on in the order given; the time printed covers all
        // files for that tool.
        names.push_back("tool" + std::to_string(t + 1));
        results.emplace_back();
        const auto start = std::chrono::steady_clock::now();
        for (size_t k = 0; k < tracks.size(); ++k)
            results.back().push_back(toolBeats(tools[t], wavs[k], dir + "/" + tracks[k].name + ".tool" + std::to_string(t + 1) + ".json"));
        std::printf("# tool%zu = %s (%.1f s)\n", t + 1, tools[t].c_str(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (librosa) {
        // The script runs once on all files and writes each file's beats to its .librosa.txt;
        // librosa is scored only if it exits with 0.
        std::vector<std::string> cmd = {"python3", TOLVANE_AUDIO_BENCH_LIBROSA};
        cmd.insert(cmd.end(), wavs.begin(), wavs.end());
        if (run(cmd) == 0) {
            names.push_back("librosa");
            results.emplace_back();
            for (const std::string& w : wavs) results.back().push_back(readList(w + ".librosa.txt"));
        } else {
            std::printf("# librosa not available\n");
        }
    }

    std::printf("%-26s", "file");
    for (const std::string& n : names) std::printf(" | %-8s %5s %5s %5s %5s %3s", n.c_str(), "F", "F2", "CMLt", "AMLt", "off");
    std::printf("\n");
    std::vector<Score> sums(names.size());
    std::vector<int> offs(names.size(), 0), rhythmic(names.size(), 0);
    std::vector<size_t> maxBeatless(names.size(), 0);
    std::vector<std::vector<double>> offsets(names.size());
    for (size_t k = 0; k < tracks.size(); ++k) {
        std::printf("%-26s", tracks[k].name.c_str());
        for (size_t t = 0; t < names.size(); ++t) {
            const Score s = score(tracks[k], results[t][k]);
            // Beatless files print only the count and feed the maximum over beatless files; the
            // rest add to the sums and to rhythmic, the divisor of the means.
            if (tracks[k].beatless) {
                std::printf(" | %-8s %5zu beats %13s", "", s.beats, "");
                maxBeatless[t] = std::max(maxBeatless[t], s.beats);
                continue;
            }
            std::printf(" | %-8s %5.2f %5.2f %5.2f %5.2f %3s", "", s.f, s.f2, s.cmlt, s.amlt, s.off ? "OFF" : "");
            offsets[t].insert(offsets[t].end(), s.offsets.begin(), s.offsets.end());
            sums[t].f += s.f;
            sums[t].f2 += s.f2;
            sums[t].cmlt += s.cmlt;
            sums[t].amlt += s.amlt;
            offs[t] += s.off;
            ++rhythmic[t];
        }
        std::printf("\n");
    }
    std::printf("%-26s", "MEAN");
    for (size_t t = 0; t < names.size(); ++t) {
        // At least 1, so no rhythmic file gives zeros; off is printed as a count of files, not a
        // mean.
        const double n = std::max(1, rhythmic[t]);
        std::printf(" | %-8s %5.3f %5.3f %5.3f %5.3f %3d", names[t].c_str(), sums[t].f / n, sums[t].f2 / n, sums[t].cmlt / n,
                    sums[t].amlt / n, offs[t]);
    }
    std::printf("\n%-26s", "most beats, beatless file");
    for (size_t t = 0; t < names.size(); ++t) std::printf(" | %-8s %5zu %23s", names[t].c_str(), maxBeatless[t], "");
    std::printf("\n%-26s", "matched beats: error (ms)");
    for (size_t t = 0; t < names.size(); ++t) {
        // The signed mean shows whether matched beats come early or late; the mean of absolute
        // errors gives their typical size, both in ms.
        double mean = 0, meanAbs = 0;
        for (double o : offsets[t]) {
            mean += o;
            meanAbs += std::fabs(o);
        }
        const double k = std::max<size_t>(1, offsets[t].size());
        std::printf(" | %-8s mean %+5.1f, mean size %4.1f     ", names[t].c_str(), 1e3 * mean / k, 1e3 * meanAbs / k);
    }
    std::printf("\n");
    return 0;
}
