#include "BeatTracker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>


namespace tolvane {

namespace {

constexpr double kEnvelopeRate = 172.0;     // envelope frames per second, about
constexpr double kEnvelopeWindow = 0.0464;  // seconds
constexpr double kFluxLag = 0.0116;         // seconds between the frames compared
constexpr double kLogGain = 100.0;       // weighted envelope: about 40 dB before compression
constexpr double kFlatLogGain = 10000.0; // flat envelope: soft hats count nearly as much as kicks
constexpr double kOnsetFloor = 0.05;        // envelope units: smaller rises are no onset

// Onset bands in Hz and their weights: the kick's band counts most, the hi-hat's least.
struct OnsetBand {
    double low, high, weight;
};
constexpr OnsetBand kOnsetBands[] = {
    {30.0, 150.0, 1.0}, {150.0, 400.0, 0.6}, {400.0, 1500.0, 0.4}, {1500.0, 5000.0, 0.3}, {5000.0, 16000.0, 0.25}};
constexpr int kOnsetBandCount = static_cast<int>(sizeof kOnsetBands / sizeof kOnsetBands[0]);

// Tempo analysis.
constexpr double kTempoWindow = 12.0;     // seconds of envelope per autocorrelation
constexpr double kTempoStep = 0.5;        // seconds between windows
constexpr double kMinBpm = 30.0;
constexpr double kMaxBpm = 300.0;
constexpr int kBinsPerOctave = 48;
constexpr double kPreferredBpm = 120.0;
constexpr double kPreferenceOctaves = 1.0;   // standard deviation of the log-normal preference
constexpr double kOctaveJumpCost = 4.0;      // in windows' worth of best salience
constexpr int kMaxBinStep = 6;               // per window (1/8 octave per 0.5 s)

// Beat placement.
constexpr double kTightness = 100.0;
constexpr double kClarityFloor = 0.2;        // periodicity below this is no pulse
constexpr double kHitFraction = 0.1;         // of the typical beat onset (a soft hat between kicks): an onset
constexpr double kHitRatio = 0.5;            // of the beats around one that must land on onsets
constexpr int kHitNeighbours = 4;            // beats either side considered
// Flat-envelope units: a drum hit even 40 dB down reaches 1 and more; the swells and beating
// partials of pads stay below 0.3.
constexpr double kHitFloor = 0.8;

// ln(x) for x >= 1 to about 1e-4: the exponent of the float plus a polynomial of its mantissa.
// Four times faster than std::log1p, and an onset envelope needs no more.
inline float fastLog(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const float exponent = static_cast<float>(static_cast<int>(bits >> 23) - 127);
    bits = (bits & 0x007FFFFFu) | 0x3F800000u;  // mantissa in [1, 2)
    float m;
    std::memcpy(&m, &bits, sizeof m);
    const float t = m - 1.0f;
    // ln(1 + t) on [0, 1): minimax polynomial.
    const float p =
        t * (0.99949556f + t * (-0.49190896f + t * (0.28947478f + t * (-0.13606275f + t * 0.03215845f))));
    return exponent * 0.69314718f + p;
}

int nearestPowerOfTwo(double value) {
    return 1 << std::max(0, static_cast<int>(std::lround(std::log2(value))));
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    return v[mid];
}

// Linear interpolation of `v` at fractional index x (0 outside).
double at(const std::vector<double>& v, double x) {
    if (x < 0.0) return 0.0;
    const size_t i = static_cast<size_t>(x);
    if (i + 1 >= v.size()) return i < v.size() ? v[i] : 0.0;
    const double f = x - static_cast<double>(i);
    return v[i] * (1.0 - f) + v[i + 1] * f;
}

struct TempoAnalysis {
    std::vector<double> periodAtFrame;   // local beat period in envelope frames
    std::vector<double> clarityAtFrame;  // 0..1
};

TempoAnalysis analyseTempo(const std::vector<double>& fullOnset, double fullRate) {
    const size_t fullLength = fullOnset.size();
    TempoAnalysis out;
    // Tempo needs no more than ~86 frames per second: pairs of frames are summed, and the
    // result is slightly smoothed, so that autocorrelation peaks are a few frames wide.
    const int factor = std::max(1, static_cast<int>(std::lround(fullRate / 86.0)));
    const double rate = fullRate / factor;
    const size_t n = (fullLength + static_cast<size_t>(factor) - 1) / static_cast<size_t>(factor);
    std::vector<double> onset(n, 0.0);
    for (size_t i = 0; i < fullLength; ++i) onset[i / static_cast<size_t>(factor)] += fullOnset[i];
    std::vector<double> smooth(n, 0.0);
    const double kernel[3] = {0.25, 0.5, 0.25};
    for (size_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (int k = -1; k <= 1; ++k) {
            const long j = static_cast<long>(i) + k;
            if (j >= 0 && j < static_cast<long>(n)) s += kernel[k + 1] * onset[static_cast<size_t>(j)];
        }
        smooth[i] = s;
    }

    const int half = static_cast<int>(std::lround(kTempoWindow * rate / 2));
    const int step = std::max(1, static_cast<int>(std::lround(kTempoStep * rate)));
    const int maxLag = std::min(static_cast<int>(std::ceil(4.0 * 60.0 * rate / kMinBpm)) + 2, half);
    const int bins = static_cast<int>(std::floor(std::log2(kMaxBpm / kMinBpm) * kBinsPerOctave)) + 1;
    std::vector<double> binPeriod(static_cast<size_t>(bins)), prior(static_cast<size_t>(bins));
    for (int b = 0; b < bins; ++b) {
        const double bpm = kMinBpm * std::pow(2.0, static_cast<double>(b) / kBinsPerOctave);
        binPeriod[static_cast<size_t>(b)] = 60.0 * rate / bpm;
        const double oct = std::log2(bpm / kPreferredBpm) / kPreferenceOctaves;
        prior[static_cast<size_t>(b)] = std::exp(-0.5 * oct * oct);
    }
    const size_t windows = std::max<size_t>(1, (n + static_cast<size_t>(step) - 1) / static_cast<size_t>(step));
    std::vector<std::vector<double>> salience(windows, std::vector<double>(static_cast<size_t>(bins), 0.0));
    std::vector<double> clarityAt(windows, 0.0);  // filled after the path is known
    std::vector<std::vector<double>> acfs(windows);
    std::vector<double> taper(static_cast<size_t>(2 * half + 1));
    for (size_t k = 0; k < taper.size(); ++k)
        taper[k] = 0.5 - 0.5 * std::cos(2.0 * M_PI * (static_cast<double>(k) + 1) / (taper.size() + 1));
    std::vector<double> x(taper.size());
    double loudest = 0.0;
    std::vector<double> energy(windows, 0.0);
    for (size_t w = 0; w < windows; ++w) {
        const long centre = static_cast<long>(w) * step;
        double mean = 0.0, weight = 0.0;
        for (size_t k = 0; k < x.size(); ++k) {
            const long j = centre - half + static_cast<long>(k);
            const double v = (j >= 0 && j < static_cast<long>(n)) ? smooth[static_cast<size_t>(j)] : 0.0;
            x[k] = v;
            mean += v * taper[k];
            weight += taper[k];
        }
        mean /= weight;
        for (size_t k = 0; k < x.size(); ++k) x[k] = (x[k] - mean) * taper[k];
        std::vector<double>& acf = acfs[w];
        acf.assign(static_cast<size_t>(maxLag) + 1, 0.0);
        for (int l = 0; l <= maxLag; ++l) {
            double s = 0.0;
            for (size_t k = 0; k + static_cast<size_t>(l) < x.size(); ++k) s += x[k] * x[k + static_cast<size_t>(l)];
            acf[static_cast<size_t>(l)] = s;
        }
        energy[w] = acf[0];
        loudest = std::max(loudest, acf[0]);
        if (acf[0] <= 0.0) continue;
        for (double& a : acf) a /= energy[w];
    }
    // A window whose envelope is far weaker than the file's strongest has no pulse of its own.
    auto acfAt = [&](size_t w, double lag) {
        const std::vector<double>& acf = acfs[w];
        // Peak within a quarter of a bin either side.
        const double spread = lag * (std::pow(2.0, 0.5 / kBinsPerOctave) - 1.0);
        double best = at(acf, lag);
        for (double l = std::ceil(lag - spread); l <= lag + spread; l += 1.0) best = std::max(best, at(acf, l));
        best = std::max({best, at(acf, lag - spread), at(acf, lag + spread)});
        return best;
    };
    for (size_t w = 0; w < windows; ++w) {
        if (energy[w] <= 1e-6 * loudest || energy[w] <= 0.0) continue;
        // The bar: the strongest repetition between 1.2 and 4 s. A beat level divides it into
        // 2, 3, 4, 6 or 8; a syncopated figure's period (a dotted quarter) does not.
        double barLag = 0.0, barValue = 0.0;
        for (int l = static_cast<int>(1.2 * rate); l <= std::min(maxLag, static_cast<int>(4.0 * rate)); ++l)
            if (acfs[w][static_cast<size_t>(l)] > barValue) {
                barValue = acfs[w][static_cast<size_t>(l)];
                barLag = l;
            }
        auto fitsBar = [&](double p) {
            if (barLag <= 0.0) return 1.0;
            double best = 0.0;
            for (int k : {2, 3, 4, 6, 8}) {
                const double off = std::log2(barLag / (k * p)) / 0.03;
                best = std::max(best, std::exp(-0.5 * off * off));
            }
            return 0.5 + 0.5 * best;
        };
        double top = 0.0;
        for (int b = 0; b < bins; ++b) {
            const double p = binPeriod[static_cast<size_t>(b)];
            if (2.0 * p > maxLag) continue;
            // The level whose double and quadruple (the bar) also repeat.
            double s = std::max(0.0, acfAt(w, p)) + 0.5 * std::max(0.0, acfAt(w, 2.0 * p));
            if (4.0 * p <= maxLag) s += 0.25 * std::max(0.0, acfAt(w, 4.0 * p));
            salience[w][static_cast<size_t>(b)] = s * prior[static_cast<size_t>(b)] * fitsBar(p);
            top = std::max(top, salience[w][static_cast<size_t>(b)]);
        }
        if (top > 0.0)
            for (double& s : salience[w]) s /= top;
    }

    // One tempo path: best total salience minus the cost of changing tempo.
    const double jumpCostPerBin = kOctaveJumpCost / kBinsPerOctave;
    std::vector<double> score(salience[0]);
    std::vector<std::vector<int>> from(windows, std::vector<int>(static_cast<size_t>(bins), 0));
    for (size_t w = 1; w < windows; ++w) {
        std::vector<double> next(static_cast<size_t>(bins));
        for (int b = 0; b < bins; ++b) {
            double best = -1e300;
            int arg = b;
            for (int d = -kMaxBinStep; d <= kMaxBinStep; ++d) {
                const int pb = b + d;
                if (pb < 0 || pb >= bins) continue;
                const double v = score[static_cast<size_t>(pb)] - jumpCostPerBin * std::abs(d);
                if (v > best) {
                    best = v;
                    arg = pb;
                }
            }
            next[static_cast<size_t>(b)] = best + salience[w][static_cast<size_t>(b)];
            from[w][static_cast<size_t>(b)] = arg;
        }
        score.swap(next);
    }
    std::vector<int> path(windows);
    path[windows - 1] = static_cast<int>(std::max_element(score.begin(), score.end()) - score.begin());
    for (size_t w = windows - 1; w > 0; --w) path[w - 1] = from[w][static_cast<size_t>(path[w])];

    // Clarity: how strongly the window repeats at the chosen period or at twice it (a kick on
    // every other beat and soft hats between repeat at two beats only).
    for (size_t w = 0; w < windows; ++w) {
        if (energy[w] <= 1e-6 * loudest || energy[w] <= 0.0) continue;
        const double p = binPeriod[static_cast<size_t>(path[w])];
        clarityAt[w] = std::clamp(std::max(acfAt(w, p), acfAt(w, 2.0 * p)), 0.0, 1.0);
    }

    out.periodAtFrame.resize(fullLength);
    out.clarityAtFrame.resize(fullLength);
    for (size_t i = 0; i < fullLength; ++i) {
        const double pos = static_cast<double>(i) / (step * factor);
        const size_t w0 = std::min(static_cast<size_t>(pos), windows - 1);
        const size_t w1 = std::min(w0 + 1, windows - 1);
        const double f = std::min(1.0, pos - static_cast<double>(w0));
        const double logP = std::log(binPeriod[static_cast<size_t>(path[w0])]) * (1.0 - f) +
                            std::log(binPeriod[static_cast<size_t>(path[w1])]) * f;
        out.periodAtFrame[i] = std::exp(logP) * factor;
        out.clarityAtFrame[i] = clarityAt[w0] * (1.0 - f) + clarityAt[w1] * f;
    }
    return out;
}

} // namespace

OnsetSettings OnsetSettings::forSampleRate(int sampleRate) {
    OnsetSettings s;
    s.sampleRate = sampleRate;
    s.hop = std::max(1, static_cast<int>(std::lround(sampleRate / kEnvelopeRate)));
    s.window = nearestPowerOfTwo(sampleRate * kEnvelopeWindow);
    return s;
}

OnsetDetector::OnsetDetector(const OnsetSettings& settings) : settings_(settings) {
    lag_ = std::max(1, static_cast<int>(std::lround(kFluxLag * settings.frameRate())));
    const int bins = settings.window / 2 + 1;
    bandOfBin_.assign(static_cast<size_t>(bins), -1);
    std::vector<int> count(kOnsetBandCount, 0);
    for (int k = 0; k < bins; ++k) {
        const double f = static_cast<double>(k) * settings.sampleRate / settings.window;
        for (int b = 0; b < kOnsetBandCount; ++b) {
            if (f >= kOnsetBands[b].low && f < kOnsetBands[b].high) {
                bandOfBin_[static_cast<size_t>(k)] = b;
                ++count[static_cast<size_t>(b)];
            }
        }
    }
    bandScale_.resize(kOnsetBandCount);
    for (int b = 0; b < kOnsetBandCount; ++b)
        bandScale_[static_cast<size_t>(b)] = count[static_cast<size_t>(b)] > 0 ? 1.0f / static_cast<float>(count[static_cast<size_t>(b)]) : 0.0f;
    // Bins above the highest band only matter as the neighbour of the last one.
    usedBins_ = 0;
    for (int k = 0; k < bins; ++k)
        if (bandOfBin_[static_cast<size_t>(k)] >= 0) usedBins_ = std::min(bins, k + 2);
    history_.assign(static_cast<size_t>(2 * lag_), std::vector<float>(static_cast<size_t>(bins), 0.0f));
    current_.resize(static_cast<size_t>(bins));
}

OnsetValue OnsetDetector::next(const float* magnitudes) {
    const size_t bins = static_cast<size_t>(usedBins_);
    // A full-scale sine under a Hann window peaks at window / 4.
    OnsetValue value;
    for (int pass = 0; pass < 2; ++pass) {
        const double gain = pass == 0 ? kLogGain : kFlatLogGain;
        // A full-scale sine under a Hann window peaks at window / 4.
        const float scale = static_cast<float>(gain * 4.0 / settings_.window);
        for (size_t k = 0; k < bins; ++k) current_[k] = fastLog(1.0f + scale * magnitudes[k]);
        std::vector<float>& previous = history_[static_cast<size_t>(pass * lag_ + frames_ % lag_)];
        float bandFlux[kOnsetBandCount] = {};
        if (frames_ >= lag_) {
            for (size_t k = 0; k < bins; ++k) {
                const int b = bandOfBin_[k];
                if (b < 0) continue;
                const float d = current_[k] - previous[k];
                if (d > 0.0f) bandFlux[b] += d;
            }
        }
        float sum = 0.0f;
        for (int b = 0; b < kOnsetBandCount; ++b)
            sum += bandFlux[b] * bandScale_[static_cast<size_t>(b)] *
                   (pass == 0 ? static_cast<float>(kOnsetBands[b].weight) : 1.0f);
        (pass == 0 ? value.weighted : value.flat) = sum;
        if (pass == 0) {
            value.high = 0.0f;
            for (int b = 2; b < kOnsetBandCount; ++b) value.high += bandFlux[b] * bandScale_[static_cast<size_t>(b)];
        }
        // Store this frame max-filtered across neighbouring bins, for the frame lag_ later.
        for (size_t k = 0; k < bins; ++k) {
            float m = current_[k];
            if (k > 0) m = std::max(m, current_[k - 1]);
            if (k + 1 < bins) m = std::max(m, current_[k + 1]);
            previous[k] = m;
        }
    }
    ++frames_;
    return value;
}

namespace {

// Onsets above the local mean (0.5 s) and above an absolute floor, so slow swells, dense noise
// and the small ripples of steady tones give nothing; scaled to unit RMS. Empty when nothing is
// left.
std::vector<double> prepareOnsets(const std::vector<OnsetValue>& envelope, float OnsetValue::*which, double rate,
                                  double* scale) {
    const size_t n = envelope.size();
    std::vector<double> onset(n);
    const long half = std::max(1L, std::lround(0.25 * rate));
    std::vector<double> prefix(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + envelope[i].*which;
    double sumSquares = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const size_t lo = static_cast<size_t>(std::max(0L, static_cast<long>(i) - half));
        const size_t hi = std::min(n, i + static_cast<size_t>(half) + 1);
        const double mean = (prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo);
        onset[i] = std::max(0.0, envelope[i].*which - mean - kOnsetFloor);
        sumSquares += onset[i] * onset[i];
    }
    const double rms = std::sqrt(sumSquares / static_cast<double>(n));
    if (!(rms > 1e-9)) return {};
    for (double& v : onset) v /= rms;
    *scale = rms;
    return onset;
}

// The largest value of `v` within `reach` frames of `x`.
double peakAround(const std::vector<double>& v, double x, long reach) {
    const long c = std::lround(x);
    double best = 0.0;
    for (long j = std::max(0L, c - reach); j <= std::min(static_cast<long>(v.size()) - 1, c + reach); ++j)
        best = std::max(best, v[static_cast<size_t>(j)]);
    return best;
}

// How clearly every other point of a grid (a sequence of positions) carries stronger onsets than
// its neighbours, as snares on two and four do along the beats: the difference within each pair
// of points must hold in both halves of the bar, so one accent per bar (a syncopated kick) does
// not count, and nearly every pair must agree. Over grid indices [from, to), with the mean onset
// there.
struct Alternation {
    double swing = 0.0, mean = 0.0;
};
Alternation alternationOf(const std::vector<double>& values, size_t from, size_t to) {
    Alternation a;
    double pairSum[2] = {0.0, 0.0};
    int pairs[2] = {0, 0};
    for (size_t j = from; j < to; ++j) a.mean += values[j];
    a.mean /= static_cast<double>(std::max<size_t>(1, to - from));
    for (size_t j = from + (from % 2); j + 1 < to; j += 2) {
        const int half = static_cast<int>((j / 2) % 2);
        pairSum[half] += values[j] - values[j + 1];
        ++pairs[half];
    }
    if (pairs[0] == 0 || pairs[1] == 0) return a;
    const double d0 = pairSum[0] / pairs[0], d1 = pairSum[1] / pairs[1];
    if (d0 * d1 <= 0.0) return a;
    // Nearly every pair must agree: a backbeat, not a few loud hits among noisy hats.
    int agreeing = 0;
    for (size_t j = from + (from % 2); j + 1 < to; j += 2) agreeing += (values[j] - values[j + 1]) * d0 > 0.0;
    if (agreeing >= 0.8 * (pairs[0] + pairs[1])) a.swing = std::min(std::fabs(d0), std::fabs(d1));
    return a;
}

// A beat chain can settle on the off-beat: sparse kicks and a bass note on every off-beat give the
// kick band as much there as on the beat. Or, at half tempo, on a syncopated kick. The snare
// backbeat settles it: snares fall on every other beat, so the snare-and-hat envelope alternates
// strong-weak along the true beats and hardly along the off-beats. Two levels are checked: the
// chain's beats against the points halfway between them, and the chain with its halfway points
// against the grid shifted by a quarter beat. Where the shifted grid alternates clearly and the
// chain's does not, the beats move to the shifted grid, onto the nearest onset.
void correctBackbeatPhase(std::vector<long>& chain, const std::vector<double>& onset,
                          const std::vector<double>& flat, const std::vector<double>& high, double rate) {
    const size_t beats = chain.size();
    if (beats < 8) return;
    const long reach = std::max(1L, std::lround(0.035 * rate));
    std::vector<double> both(onset.size());
    for (size_t i = 0; i < onset.size(); ++i) both[i] = onset[i] + flat[i];
    auto spacing = [&](size_t k) {
        return k + 1 < beats ? static_cast<double>(chain[k + 1] - chain[k])
                             : static_cast<double>(chain[k] - chain[k - 1]);
    };
    auto snap = [&](double x) {
        const long c = std::lround(x);
        long best = std::clamp(c, 0L, static_cast<long>(both.size()) - 1);
        for (long j = std::max(0L, c - reach); j <= std::min(static_cast<long>(both.size()) - 1, c + reach); ++j)
            if (both[static_cast<size_t>(j)] > both[static_cast<size_t>(best)]) best = j;
        return best;
    };
    for (int level = 0; level < 2; ++level) {
        // Points per beat on the grid (1: the beats; 2: beats and halfway points) and the shift.
        const int per = level == 0 ? 1 : 2;
        const double shift = level == 0 ? 0.5 : 0.25;
        std::vector<double> here, shifted;
        for (size_t k = 0; k < beats; ++k) {
            const double p = spacing(k);
            for (int s = 0; s < per; ++s) {
                const double x = static_cast<double>(chain[k]) + p * s / per;
                here.push_back(peakAround(high, x, reach));
                shifted.push_back(peakAround(high, x + p * shift, reach));
            }
        }
        // Decide beat by beat over eight beats either side.
        std::vector<char> move(beats, 0);
        bool any = false;
        for (size_t k = 0; k < beats; ++k) {
            const size_t lo = (k >= 8 ? k - 8 : 0) * per;
            const size_t hi = std::min(beats, k + 9) * per;
            const Alternation a = alternationOf(here, lo, hi), b = alternationOf(shifted, lo, hi);
            move[k] = b.swing > 1.5 * a.swing && b.swing > 0.25 * b.mean && b.mean > a.mean;
            any = any || move[k];
        }
        if (!any) continue;
        std::vector<long> moved(chain);
        for (size_t k = 0; k < beats;) {
            if (!move[k]) {
                ++k;
                continue;
            }
            size_t end = k;
            while (end < beats && move[end]) ++end;
            // The shifted grid lies both later and earlier: take the side with the stronger
            // weighted onsets over the run.
            double later = 0.0, earlier = 0.0;
            for (size_t j = k; j < end; ++j) {
                later += peakAround(onset, static_cast<double>(chain[j]) + spacing(j) * shift, reach);
                const double back = j > 0 ? static_cast<double>(chain[j] - chain[j - 1]) : spacing(j);
                earlier += peakAround(onset, static_cast<double>(chain[j]) - back * shift, reach);
            }
            for (size_t j = k; j < end; ++j) {
                const double back = j > 0 ? static_cast<double>(chain[j] - chain[j - 1]) : spacing(j);
                moved[j] = snap(later >= earlier ? static_cast<double>(chain[j]) + spacing(j) * shift
                                                 : static_cast<double>(chain[j]) - back * shift);
            }
            k = end;
        }
        // Keep the chain increasing.
        chain.clear();
        for (long b : moved)
            if (b >= 0 && (chain.empty() || b > chain.back())) chain.push_back(b);
    }
}

} // namespace

BeatTrack trackBeats(const std::vector<OnsetValue>& envelope, double rate, double latencySeconds) {
    BeatTrack result;
    const size_t n = envelope.size();
    result.confidence.assign(n, 0.0f);
    if (n < 4 || rate <= 0.0) return result;
    double onsetScale = 0.0, flatScale = 0.0;
    const std::vector<double> onset = prepareOnsets(envelope, &OnsetValue::weighted, rate, &onsetScale);
    const std::vector<double> flat = prepareOnsets(envelope, &OnsetValue::flat, rate, &flatScale);
    if (onset.empty() || flat.empty()) return result;

    // Tempo from both: the flat envelope hears soft hi-hats between kicks (a kick-hat-kick-hat
    // pattern goes at the hats' pace), the weighted one the kick and snare backbeat of slow
    // music with hats on every eighth.
    std::vector<double> both(n);
    for (size_t i = 0; i < n; ++i) both[i] = onset[i] + flat[i];
    const TempoAnalysis tempo = analyseTempo(both, rate);
    for (size_t i = 0; i < n; ++i) result.confidence[i] = static_cast<float>(tempo.clarityAtFrame[i]);

    // Cumulative score of the best beat chain ending at each frame.
    std::vector<double> score(n);
    std::vector<long> previous(n, -1);
    for (size_t i = 0; i < n; ++i) {
        const double p = tempo.periodAtFrame[i];
        const long lo = static_cast<long>(i) - static_cast<long>(std::ceil(2.0 * p));
        const long hi = static_cast<long>(i) - static_cast<long>(std::floor(p / 2.0));
        double best = 0.0;
        long arg = -1;
        for (long j = std::max(0L, lo); j <= hi && j >= 0; ++j) {
            const double r = std::log(static_cast<double>(static_cast<long>(i) - j) / p);
            const double v = score[static_cast<size_t>(j)] - kTightness * r * r;
            if (v > best) {
                best = v;
                arg = j;
            }
        }
        score[i] = onset[i] + best;
        previous[i] = arg;
    }
    std::vector<long> chain;
    for (long i = static_cast<long>(std::max_element(score.begin(), score.end()) - score.begin()); i >= 0;
         i = previous[static_cast<size_t>(i)])
        chain.push_back(i);
    std::reverse(chain.begin(), chain.end());
    if (chain.empty()) return result;
    double highScale = 0.0;
    const std::vector<double> high = prepareOnsets(envelope, &OnsetValue::high, rate, &highScale);
    if (!high.empty()) correctBackbeatPhase(chain, onset, flat, high, rate);

    // Does each beat land on an onset (of any band)? Typical onset at beats with a clear pulse
    // first.
    std::vector<double> atBeats;
    auto peakNear = [&](long i, long reach) { return peakAround(flat, static_cast<double>(i), reach); };
    const long reach = std::max(1L, std::lround(0.035 * rate));
    for (long b : chain)
        if (tempo.clarityAtFrame[static_cast<size_t>(b)] >= kClarityFloor) atBeats.push_back(peakNear(b, reach));
    const double typical = median(atBeats);
    std::vector<char> hit(chain.size());
    for (size_t k = 0; k < chain.size(); ++k) {
        const double peak = peakNear(chain[k], reach);
        hit[k] = typical > 0.0 && peak >= kHitFraction * typical && peak * flatScale >= kHitFloor;
    }

    std::vector<double> kept;
    std::vector<double> periods;
    for (size_t k = 0; k < chain.size(); ++k) {
        const size_t i = static_cast<size_t>(chain[k]);
        if (tempo.clarityAtFrame[i] < kClarityFloor) continue;
        const size_t lo = k >= static_cast<size_t>(kHitNeighbours) ? k - kHitNeighbours : 0;
        const size_t hi = std::min(chain.size() - 1, k + kHitNeighbours);
        int hits = 0;
        for (size_t j = lo; j <= hi; ++j) hits += hit[j];
        if (hits < kHitRatio * static_cast<double>(hi - lo + 1)) continue;
        // No onset anywhere within a beat either side: a gap, not a beat.
        if (peakNear(static_cast<long>(i), std::lround(tempo.periodAtFrame[i])) < kHitFraction * typical) continue;
        // Sub-frame position of the envelope peak at the beat.
        double pos = static_cast<double>(i);
        if (i > 0 && i + 1 < n) {
            const double a = envelope[i - 1].weighted, b = envelope[i].weighted, c = envelope[i + 1].weighted;
            const double denom = a - 2.0 * b + c;
            if (b >= a && b >= c && denom < 0.0) pos += std::clamp(0.5 * (a - c) / denom, -0.5, 0.5);
        }
        const double t = pos / rate - latencySeconds;
        if (t < 0.0) continue;
        kept.push_back(t);
        periods.push_back(tempo.periodAtFrame[i]);
    }
    result.beats = std::move(kept);
    if (!periods.empty()) result.tempoBpm = 60.0 * rate / median(periods);
    return result;
}

} // namespace tolvane
