#include "AudioAnalyzer.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "ToolError.h"

namespace tolvane {

const char* const kChannelNames[kChannelCount] = {
    "onset_strength", "rms_energy", "beat_confidence", "sub_bass", "bass", "low_mid", "mid",
    "high_mid", "highs", "brilliance", "spectral_centroid"};

const BandRange kBandRanges[7] = {{20.0, 60.0},     {60.0, 250.0},    {250.0, 500.0},  {500.0, 2000.0},
                                  {2000.0, 4000.0}, {4000.0, 6000.0}, {6000.0, 20000.0}};

namespace {

constexpr double kTargetFrameRate = 86.0;
constexpr double kSilentFileDb = -70.0;     // loudest frame below this: the file is silence
constexpr double kBandFloorDb = -50.0;      // bands never divided by less than the loudest band this far down
constexpr double kCentroidGateDb = -60.0;   // frames this far below the loudest have no centroid
// How much later the onset envelope peaks than the sound that causes it starts. The envelope
// peaks about 6 ms before a sound starts (the window reaches it early); beats are reported 3 ms
// after the start rather than ever early, so that a video frame at the very time of a hit does
// not light up before it.
constexpr double kOnsetLatency = -0.009;

double fromDb(double db) { return std::pow(10.0, db / 20.0); }

// The power of two nearest to `value` on a log scale.
int nearestPowerOfTwo(double value) {
    return 1 << std::max(0, static_cast<int>(std::lround(std::log2(value))));
}

} // namespace

AnalysisSettings AnalysisSettings::forSampleRate(int sampleRate) {
    if (sampleRate < kMinimumSampleRate) {
        throw ToolError("sample rate " + std::to_string(sampleRate) + " Hz is too low to analyse (at least " +
                        std::to_string(kMinimumSampleRate) + " Hz)");
    }
    AnalysisSettings s;
    s.sampleRate = sampleRate;
    s.hop = static_cast<int>(std::lround(sampleRate / kTargetFrameRate));
    s.window = nearestPowerOfTwo(sampleRate * 0.0464);
    return s;
}

struct AudioAnalyzer::Aubio {
    aubio_fft_t* fft = nullptr;
    aubio_specdesc_t* flux = nullptr;
    aubio_specdesc_t* centroid = nullptr;
    aubio_fft_t* onsetFft = nullptr;
    fvec_t* onsetWindow = nullptr;
    fvec_t* onsetFrame = nullptr;
    fvec_t* onsetComplex = nullptr;
    cvec_t* onsetSpectrum = nullptr;
    fvec_t* window = nullptr;
    fvec_t* frame = nullptr;
    fvec_t* complexSpectrum = nullptr;
    cvec_t* spectrum = nullptr;
    fvec_t* descriptor = nullptr;

    ~Aubio() {
        if (fft) del_aubio_fft(fft);
        if (flux) del_aubio_specdesc(flux);
        if (centroid) del_aubio_specdesc(centroid);
        if (onsetFft) del_aubio_fft(onsetFft);
        for (fvec_t* v : {window, frame, complexSpectrum, descriptor, onsetWindow, onsetFrame, onsetComplex})
            if (v) del_fvec(v);
        for (cvec_t* v : {spectrum, onsetSpectrum})
            if (v) del_cvec(v);
    }
};

AudioAnalyzer::AudioAnalyzer(int sampleRate)
    : settings_(AnalysisSettings::forSampleRate(sampleRate)), aubio_(std::make_unique<Aubio>()),
      onsetSettings_(OnsetSettings::forSampleRate(sampleRate)), onsets_(std::make_unique<OnsetDetector>(onsetSettings_)) {
    const uint_t win = static_cast<uint_t>(settings_.window);
    Aubio& a = *aubio_;
    a.fft = new_aubio_fft(win);
    a.flux = new_aubio_specdesc("specflux", win);
    a.centroid = new_aubio_specdesc("centroid", win);
    const uint_t onsetWin = static_cast<uint_t>(onsetSettings_.window);
    a.onsetFft = new_aubio_fft(onsetWin);
    a.onsetWindow = new_aubio_window(const_cast<char*>("hanningz"), onsetWin);
    a.onsetFrame = new_fvec(onsetWin);
    a.onsetComplex = new_fvec(onsetWin);
    a.onsetSpectrum = new_cvec(onsetWin);
    a.window = new_aubio_window(const_cast<char*>("hanningz"), win);
    a.frame = new_fvec(win);
    a.complexSpectrum = new_fvec(win);
    a.spectrum = new_cvec(win);
    a.descriptor = new_fvec(1);
    if (!a.fft || !a.flux || !a.centroid || !a.window || !a.frame || !a.complexSpectrum || !a.spectrum ||
        !a.descriptor || !a.onsetFft || !a.onsetWindow || !a.onsetFrame || !a.onsetComplex ||
        !a.onsetSpectrum) {
        throw ToolError("could not set up the analysis for " + std::to_string(sampleRate) + " Hz audio");
    }
    // Rectangular bands: the bins whose centre frequency lies in [low, high).
    const int bins = static_cast<int>(win / 2 + 1);
    for (int b = 0; b < 7; ++b) {
        bandBins_[static_cast<size_t>(b)] = {bins, bins};
        for (int k = bins - 1; k >= 0; --k) {
            const double f = static_cast<double>(k) * sampleRate / win;
            if (f >= kBandRanges[b].low && f < kBandRanges[b].high) {
                if (bandBins_[static_cast<size_t>(b)].second == bins) bandBins_[static_cast<size_t>(b)].second = k + 1;
                bandBins_[static_cast<size_t>(b)].first = k;
            }
        }
    }
}

AudioAnalyzer::~AudioAnalyzer() = default;

float AudioAnalyzer::sampleAt(int64_t position) const {
    if (position < bufferStart_ || position >= received_) return 0.0f;
    return buffer_[static_cast<size_t>(position - bufferStart_)];
}

void AudioAnalyzer::push(const float* samples, size_t count) {
    buffer_.insert(buffer_.end(), samples, samples + count);
    received_ += static_cast<int64_t>(count);
    runOnsets(false);
    analyseFrames(false);
    dropConsumedSamples();
}

void AudioAnalyzer::runOnsets(bool atEnd) {
    Aubio& a = *aubio_;
    const int64_t hop = onsetSettings_.hop;
    const int64_t win = onsetSettings_.window;
    const int64_t count = (received_ + hop - 1) / hop;
    while (nextOnset_ < count && (atEnd || nextOnset_ * hop + win / 2 <= received_)) {
        const int64_t start = nextOnset_ * hop - win / 2;
        for (int64_t k = 0; k < win; ++k) a.onsetFrame->data[k] = sampleAt(start + k) * a.onsetWindow->data[k];
        aubio_fft_do_complex(a.onsetFft, a.onsetFrame, a.onsetComplex);
        aubio_fft_get_norm(a.onsetComplex, a.onsetSpectrum);
        envelope_.push_back(onsets_->next(a.onsetSpectrum->norm));
        ++nextOnset_;
    }
}

void AudioAnalyzer::analyseFrames(bool atEnd) {
    const int64_t hop = settings_.hop;
    const int64_t halfWindow = settings_.window / 2;
    const int64_t frameCount = (received_ + hop - 1) / hop;
    while (nextFrame_ < frameCount && (atEnd || nextFrame_ * hop + halfWindow <= received_)) {
        analyseFrame(nextFrame_);
        ++nextFrame_;
    }
}

void AudioAnalyzer::analyseFrame(int64_t index) {
    Aubio& a = *aubio_;
    const int64_t centre = index * settings_.hop;
    const int64_t win = settings_.window;
    const int64_t start = centre - win / 2;
    for (int64_t k = 0; k < win; ++k) a.frame->data[k] = sampleAt(start + k) * a.window->data[k];

    AnalysisFrame values {};
    double sumSquares = 0.0;
    const int64_t rmsStart = centre - settings_.hop / 2;
    for (int64_t k = 0; k < settings_.hop; ++k) {
        const double x = sampleAt(rmsStart + k);
        sumSquares += x * x;
    }
    values[kRmsEnergy] = static_cast<float>(std::sqrt(sumSquares / settings_.hop));

    // Magnitudes only: nothing here uses the phase, whose arc tangents would cost more than the FFT.
    aubio_fft_do_complex(a.fft, a.frame, a.complexSpectrum);
    aubio_fft_get_norm(a.complexSpectrum, a.spectrum);
    aubio_specdesc_do(a.flux, a.spectrum, a.descriptor);
    values[kOnsetStrength] = std::max(0.0f, a.descriptor->data[0]);
    aubio_specdesc_do(a.centroid, a.spectrum, a.descriptor);
    values[kSpectralCentroid] = static_cast<float>(a.descriptor->data[0] * settings_.sampleRate / win);
    // Each band's energy: the sum of its bins' squared magnitudes.
    for (int b = 0; b < 7; ++b) {
        float energy = 0.0f;
        for (int k = bandBins_[static_cast<size_t>(b)].first; k < bandBins_[static_cast<size_t>(b)].second; ++k)
            energy += a.spectrum->norm[k] * a.spectrum->norm[k];
        values[kSubBass + b] = std::sqrt(energy);
    }

    raw_.push_back(values);
}

void AudioAnalyzer::dropConsumedSamples() {
    const int64_t neededFrom =
        std::min(nextOnset_ * onsetSettings_.hop - onsetSettings_.window / 2,
                 nextFrame_ * settings_.hop - settings_.window / 2 - settings_.hop);
    const int64_t drop = neededFrom - bufferStart_;
    if (drop > (1 << 20) && drop > static_cast<int64_t>(buffer_.size()) / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
        bufferStart_ += drop;
    }
}

AnalysisResult AudioAnalyzer::finish() {
    runOnsets(true);
    analyseFrames(true);
    AnalysisResult r;
    r.settings = settings_;
    r.sampleCount = received_;
    r.durationSeconds = static_cast<double>(received_) / settings_.sampleRate;
    r.frames = std::move(raw_);

    std::array<double, kChannelCount> peak {};
    for (const AnalysisFrame& f : r.frames)
        for (int c = 0; c < kChannelCount; ++c) peak[c] = std::max(peak[c], static_cast<double>(f[c]));

    r.silent = peak[kRmsEnergy] < fromDb(kSilentFileDb);
    if (r.silent) {
        for (AnalysisFrame& f : r.frames) f.fill(0.0f);
        r.peaks = peak;
        return r;
    }

    const BeatTrack track = trackBeats(envelope_, onsetSettings_.frameRate(), kOnsetLatency);
    for (double t : track.beats)
        if (t <= r.durationSeconds) r.beatTimes.push_back(t);
    r.tempoBpm = r.beatTimes.empty() ? 0.0 : track.tempoBpm;
    for (size_t i = 0; i < r.frames.size(); ++i) {
        const double t = static_cast<double>(i) / settings_.frameRate();
        const size_t e = static_cast<size_t>(std::lround(t * onsetSettings_.frameRate()));
        r.frames[i][kBeatConfidence] = e < track.confidence.size() ? track.confidence[e] : 0.0f;
    }

    // Divisors per channel; 0 leaves the channel at 0.
    std::array<double, kChannelCount> divisor = peak;
    divisor[kBeatConfidence] = 1.0;
    double loudestBand = 0.0;
    for (int b = kSubBass; b <= kBrilliance; ++b) loudestBand = std::max(loudestBand, peak[b]);
    for (int b = kSubBass; b <= kBrilliance; ++b) divisor[b] = std::max(peak[b], loudestBand * fromDb(kBandFloorDb));
    const float centroidGate = static_cast<float>(peak[kRmsEnergy] * fromDb(kCentroidGateDb));
    double centroidPeak = 0.0;
    for (AnalysisFrame& f : r.frames) {
        if (f[kRmsEnergy] < centroidGate) f[kSpectralCentroid] = 0.0f;
        centroidPeak = std::max(centroidPeak, static_cast<double>(f[kSpectralCentroid]));
    }
    divisor[kSpectralCentroid] = centroidPeak;

    for (AnalysisFrame& f : r.frames) {
        for (int c = 0; c < kChannelCount; ++c) {
            const double v = divisor[c] > 0.0 ? f[c] / divisor[c] : 0.0;
            f[c] = static_cast<float>(std::clamp(v, 0.0, 1.0));
        }
    }
    r.peaks = divisor;
    return r;
}


} // namespace tolvane
