// Beat tracking over a whole file, in three steps:
//
// 1. OnsetDetector turns spectra (46 ms windows every ~5.8 ms) into three onset envelopes: the
//    log-compressed magnitude of each bin (log(1 + g |X|), |X| scaled so that a full-scale sine
//    reads 1) minus the largest of its neighbours two frames earlier (so a steady or slightly
//    gliding partial gives nothing), half-wave rectified and averaged per frequency band. The
//    weighted envelope (g = 100) sums the bands with weights that favour the kick drum's band
//    over the hi-hat's: it places the beats. The flat one (g = 10000, bands alike) hears soft
//    hats as well: with the weighted one it sets the tempo, and it decides what is an onset.
//    The high one (g = 100, the bands above 400 Hz alike) hears snares and hats, not kicks or bass.
// 2. The local tempo: autocorrelation over 12 s windows every 0.5 s; each tempo's salience is its
//    own autocorrelation plus a half of twice its period's and a quarter of four times its
//    period's (a beat level repeats at the bar), times a log-normal preference for tempi near
//    120 BPM (one octave's spread), times how well the period divides the window's bar (the
//    strongest repetition between 1.2 and 4 s) into 2, 3, 4, 6 or 8. One tempo path through
//    all windows by dynamic programming: smooth changes (ramps) are cheap, an octave jump costs
//    four windows' worth of salience.
// 3. Beats by dynamic programming over the whole file (each beat scores its weighted onset plus
//    the best predecessor between half and twice the local period before it, less 100 times the
//    squared log of the interval's ratio to the period); the best chain is traced back from its
//    end. The snare backbeat then checks the phase: where the points halfway between the beats
//    (or, at half tempo, a quarter beat off) carry stronger snare-and-hat onsets that alternate
//    strong-weak along them while the chain's own do not, the chain was on the off-beat and moves
//    there. A beat is kept only where there is a pulse: the window repeats clearly at the period
//    or twice it (normalised autocorrelation at least 0.2), at least half the beats around it
//    land on onsets (10% of the typical onset at beats, so a lone soft hat between kicks counts,
//    and an absolute floor that the swells and beating partials of pads do not reach), and there
//    is an onset within a period either side.
//
// Everything is in seconds and Hz, so files at different sample rates give the same beats.
#pragma once

#include <vector>

namespace tolvane {

struct OnsetSettings {
    int sampleRate = 0;
    int hop = 0;     // samples between envelope frames (about 5.8 ms)
    int window = 0;  // a power of two, about 46 ms
    double frameRate() const { return static_cast<double>(sampleRate) / hop; }
    static OnsetSettings forSampleRate(int sampleRate);
};

struct OnsetValue {
    float weighted = 0.0f;  // the kick's band counts most: where the beats are
    float flat = 0.0f;      // every band alike: how fast the music goes
    float high = 0.0f;      // bands above 400 Hz, unweighted: snares and hats, not kicks or bass
};

class OnsetDetector {
public:
    explicit OnsetDetector(const OnsetSettings& settings);
    // `magnitudes` are the window+1/2 FFT magnitudes of the next frame (Hann window, unscaled).
    // Returns that frame's envelope values (0 for the first frames).
    OnsetValue next(const float* magnitudes);

private:
    OnsetSettings settings_;
    int lag_ = 1;
    int usedBins_ = 0;
    std::vector<int> bandOfBin_;
    std::vector<float> bandScale_;  // 1 / number of bins in the band
    std::vector<std::vector<float>> history_;  // log magnitudes of the last lag_ frames, max-filtered
    int frames_ = 0;
    std::vector<float> current_;
};

struct BeatTrack {
    std::vector<double> beats;       // seconds, ascending
    double tempoBpm = 0.0;           // median local tempo where beats are kept; 0 without beats
    std::vector<float> confidence;   // per envelope frame, 0..1: how clear the pulse is there
};

// `envelope` from OnsetDetector at `frameRate`; beats are placed at envelope peaks, shifted by
// `latencySeconds` (how much later the envelope peaks than the sound starts).
BeatTrack trackBeats(const std::vector<OnsetValue>& envelope, double frameRate, double latencySeconds = 0.0);

} // namespace tolvane
