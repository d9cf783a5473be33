// Frame-by-frame analysis of a mono signal with aubio: the eleven channels of the sidecar at
// about 86 frames per second, and beat times from our beat tracker (BeatTracker.h).
//
// Frame i describes the audio around t = i * hop / sampleRate (hop = sampleRate / 86, rounded;
// the exact frame rate goes into the sidecar). Raw measures, per frame:
//   onset_strength      spectral flux (aubio "specflux") of a Hann window centred on t
//   rms_energy          RMS of the hop-long stretch of samples centred on t
//   beat_confidence     how clear the pulse is around t (0..1, BeatTracker.h)
//   seven bands         RMS amplitude of the spectrum bins in [low, high) Hz
//   spectral_centroid   the centroid of that spectrum, in Hz (aubio "centroid")
// Normalisation over the whole file (every value ends in 0..1):
//   - a file whose loudest frame is more than 70 dB below full scale (RMS) counts as silence:
//     every value 0 and no beats;
//   - onset strength and RMS energy are divided by their peak over the file (beat confidence
//     is 0..1 already and kept as it is);
//   - each band is divided by its own peak, but never by less than the loudest band's peak
//     50 dB down, so a band that only holds leakage of other bands stays near 0;
//   - the centroid is 0 in frames more than 60 dB below the loudest frame (where it means
//     nothing) and the others are divided by the highest remaining centroid.
// Beats: trackBeats over the whole file's onset envelope (BeatTracker.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "BeatTracker.h"

namespace tolvane {

constexpr int kChannelCount = 11;
enum Channel : int {
    kOnsetStrength, kRmsEnergy, kBeatConfidence, kSubBass, kBass, kLowMid, kMid, kHighMid,
    kHighs, kBrilliance, kSpectralCentroid
};
extern const char* const kChannelNames[kChannelCount];

// Band edges in Hz of the channels kSubBass to kBrilliance.
struct BandRange {
    double low;
    double high;
};
extern const BandRange kBandRanges[7];

constexpr int kMinimumSampleRate = 8000;

struct AnalysisSettings {
    int sampleRate = 0;
    int hop = 0;          // samples between analysis frames
    int window = 0;       // spectrum window (a power of two, about 46 ms)
    double frameRate() const { return static_cast<double>(sampleRate) / hop; }
    // Throws ToolError below kMinimumSampleRate.
    static AnalysisSettings forSampleRate(int sampleRate);
};

using AnalysisFrame = std::array<float, kChannelCount>;

struct AnalysisResult {
    AnalysisSettings settings;
    int64_t sampleCount = 0;
    double durationSeconds = 0.0;
    bool silent = false;
    std::vector<AnalysisFrame> frames;   // normalised, 0..1
    std::vector<double> beatTimes;       // seconds, ascending
    std::array<double, kChannelCount> peaks {};  // what each channel was divided by
    double tempoBpm = 0.0;               // the tracker's tempo; 0 without beats
};

class AudioAnalyzer {
public:
    explicit AudioAnalyzer(int sampleRate);
    ~AudioAnalyzer();
    AudioAnalyzer(const AudioAnalyzer&) = delete;
    AudioAnalyzer& operator=(const AudioAnalyzer&) = delete;

    const AnalysisSettings& settings() const { return settings_; }

    // Feeds the next samples of the signal; any block size gives the same result.
    void push(const float* samples, size_t count);
    // Ends the signal and returns the analysis; the analyzer is spent afterwards.
    AnalysisResult finish();

private:
    struct Aubio;
    void runOnsets(bool atEnd);
    void analyseFrames(bool atEnd);
    void analyseFrame(int64_t index);
    float sampleAt(int64_t position) const;
    void dropConsumedSamples();

    AnalysisSettings settings_;
    std::unique_ptr<Aubio> aubio_;
    std::array<std::pair<int, int>, 7> bandBins_ {};  // [first, end) spectrum bin of each band
    std::vector<float> buffer_;      // samples from bufferStart_ on
    int64_t bufferStart_ = 0;
    int64_t received_ = 0;
    OnsetSettings onsetSettings_;
    std::unique_ptr<OnsetDetector> onsets_;
    int64_t nextOnset_ = 0;
    int64_t nextFrame_ = 0;
    std::vector<AnalysisFrame> raw_;
    std::vector<OnsetValue> envelope_;        // the beat tracker's onset envelope
};

} // namespace tolvane
