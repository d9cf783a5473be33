// CPU schedule of the matte preparation (five passes): the noise-modulated matte, the Gaussian
// blur across and down, the maximum over the glow's reach across and down; the result (blurred
// matte, maximum, 0, 1) goes to the process's output.

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "kernels/cpu/ScheduleSupport.h"
#include "kernels/matte_blur.h"

namespace lumivane::kernels::cpu::detail {

namespace {

namespace slots = matte_blur_slots;

// Hash tables of the noise: per octave, every lattice point the frame can reach. The lattice
// numbers iy * 1024 + ix of the kernel are exact in single precision while they stay below 2^24,
// so h(q + 1), h(q + 1024) and h(q + 1025) are the table's neighbours of h(q); positions stay
// below 2^20, where the per-pixel rounding of the noise coordinates is far below the margin.
struct NoiseTables {
    std::vector<float> values[9];
    int x0[9] = {};
    int y0[9] = {};
    int width[9] = {};
    int height[9] = {};
};

bool planNoiseTables(NoiseTables& t, float offset, float aspect, float scale, float posX, float posY, int pixels) {
    // Frame corners in noise coordinates (u, v from 0 to 1), then each octave's rotation.
    double cx[4], cy[4];
    const double k = 1080.0 * static_cast<double>(scale) / 1000.0;
    for (int c = 0; c < 4; ++c) {
        cx[c] = ((c & 1) ? static_cast<double>(aspect) : 0.0) * k - posX;
        cy[c] = ((c & 2) ? 1.0 : 0.0) * k - posY;
    }
    const double s = offset;
    double magnitude = std::fabs(static_cast<double>(aspect) * k) + std::fabs(k) + std::fabs(s);
    double bounds[9][4];
    for (int o = 0; o < 9; ++o) {
        double xmin = HUGE_VAL, xmax = -HUGE_VAL, ymin = HUGE_VAL, ymax = -HUGE_VAL;
        for (int c = 0; c < 4; ++c) {
            xmin = std::fmin(xmin, s + cx[c]);
            xmax = std::fmax(xmax, s + cx[c]);
            ymin = std::fmin(ymin, s + cy[c]);
            ymax = std::fmax(ymax, s + cy[c]);
            magnitude = std::fmax(magnitude, std::fabs(cx[c]) + std::fabs(cy[c]) + std::fabs(s));
        }
        bounds[o][0] = xmin;
        bounds[o][1] = xmax;
        bounds[o][2] = ymin;
        bounds[o][3] = ymax;
        for (int c = 0; c < 4; ++c) {
            const double nx = 0.5 * cx[c] + cy[c];
            const double ny = 0.5 * cy[c] - cx[c];
            cx[c] = nx;
            cy[c] = ny;
        }
    }
    if (!(magnitude < 1048576.0)) return false;  // also false for NaN
    // Single-precision rounding along the way moves a position by far less than this.
    const double margin = 3.0 + magnitude * 0x1p-16;
    long long cells = 0;
    for (int o = 0; o < 9; ++o) {
        const double x0 = std::floor(bounds[o][0] - margin), x1 = std::floor(bounds[o][1] + margin) + 1.0;
        const double y0 = std::floor(bounds[o][2] - margin), y1 = std::floor(bounds[o][3] + margin) + 1.0;
        if (std::fmax(std::fabs(y0), std::fabs(y1)) * 1024.0 + std::fmax(std::fabs(x0), std::fabs(x1)) + 2048.0 >=
            16777216.0)
            return false;
        t.x0[o] = static_cast<int>(x0);
        t.y0[o] = static_cast<int>(y0);
        t.width[o] = static_cast<int>(x1 - x0) + 2;
        t.height[o] = static_cast<int>(y1 - y0) + 2;
        cells += static_cast<long long>(t.width[o]) * t.height[o];
    }
    // The tables cost one sine per entry, the noise itself 36 per pixel; past a few entries per
    // pixel the frame is better off without them.
    return cells <= 4LL * pixels + 4096;
}

void fillNoiseTables(NoiseTables& t) {
    for (int o = 0; o < 9; ++o) t.values[o].resize(static_cast<size_t>(t.width[o]) * static_cast<size_t>(t.height[o]));
    int rows = 0;
    for (int o = 0; o < 9; ++o) rows += t.height[o];
    parallelRanges(rows, 4, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            int o = 0, j = r;
            while (j >= t.height[o]) j -= t.height[o++];
            float* row = t.values[o].data() + static_cast<size_t>(j) * static_cast<size_t>(t.width[o]);
            const float iy = static_cast<float>(t.y0[o] + j);
            for (int i = 0; i < t.width[o]; ++i) row[i] = noiseHash(latticeNumber(static_cast<float>(t.x0[o] + i), iy));
        }
    });
}

}  // namespace

bool runMatteSchedule(const ProcessRun& run, int executions, const PassLoops& loops, std::vector<StepTime>* steps) {
    if (executions != 5) return false;
    const SystemParameters& sys = run.system;
    const AnimatedParameters& p = run.animated;
    FrameRows frame;
    if (!frameRowsOf(run, frame)) return false;
    const int W = frame.width;
    const int H = frame.height;
    ImageSource matte;
    if (!sourceOf(run, 1, matte)) return false;

    StepClock clock(steps);
    // The blurred matte and the maximum stay as planes for the glow when the render takes them;
    // otherwise the result goes to the output rows as (red, max, 0, 1).
    ProcessHandoff* const handoff = run.handoff;
    float* const keptRed = handoff ? handoff->plane(0, W, H) : nullptr;
    float* const keptMax = handoff ? handoff->plane(1, W, H) : nullptr;
    const bool keep = keptRed != nullptr && keptMax != nullptr;
    std::optional<PlaneBuffer> ownRed;
    if (!keep) ownRed.emplace(W, H);
    const Plane red = keep ? Plane{keptRed, handoff->stride()} : ownRed->plane();
    PlaneBuffer b(W, H);

    // ---- execution 0: the noise-modulated matte, into a ----
    NoiseJob noise{};
    noise.matte = matte;
    noise.out = red;
    noise.width = W;
    noise.height = H;
    noise.widthF = static_cast<float>(W);
    noise.heightF = static_cast<float>(H);
    noise.aspect = static_cast<float>(W) / static_cast<float>(H);
    noise.scale = p.floatParams[slots::kNoiseScale];
    noise.posX = p.vec2Params[slots::kNoisePos][0];
    noise.posY = p.vec2Params[slots::kNoisePos][1];
    noise.offset = noiseSeedOffset(sys, p);
    noise.remap = noiseRemap(p);
    NoiseTables tables;
    bool direct = false;
    if (!p.boolParams[slots::kUseAdvancedNoise]) {
        noise.mode = 0;
    } else if (noise.remap.range <= 0.0001f) {
        noise.mode = 1;  // the noise value is not used
        noise.multiplier = noiseMultiplier<ScalarLanes>(0.0f, noise.remap);
    } else if (planNoiseTables(tables, noise.offset, noise.aspect, noise.scale, noise.posX, noise.posY, W * H)) {
        noise.mode = 2;
        fillNoiseTables(tables);
        for (int o = 0; o < 9; ++o) {
            noise.table[o] = tables.values[o].data();
            noise.tableX0[o] = tables.x0[o];
            noise.tableY0[o] = tables.y0[o];
            noise.tableWidth[o] = tables.width[o];
            noise.tableHeight[o] = tables.height[o];
        }
        clock.lap("noise tables");
    } else {
        direct = true;
    }
    if (!direct) {
        parallelRanges(H, 2, [&](int y0, int y1) { loops.noiseRows(noise, y0, y1); });
    } else {
        // Far-off lattice positions: the noise of every pixel as the kernel computes it.
        const Plane out = red;
        parallelRanges(H, 1, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const float v = (static_cast<float>(y) + 0.5f) / noise.heightF;
                float* row = out.data + y * out.stride;
                for (int x = 0; x < W; ++x) {
                    float m = routedTexel(matte, x, y);
                    if (!isFiniteF(m)) m = 0.0f;
                    const float u = (static_cast<float>(x) + 0.5f) / noise.widthF;
                    row[x] = std::signbit(m) || m != 0.0f ? noiseModulate(m, u, v, noise.aspect, noise.offset, p) : m;
                }
            }
        });
    }
    clock.lap("noise");

    // ---- executions 1 and 2: the Gaussian blur, across into b and down into a ----
    const BlurShape shape = blurShape(p.floatParams[slots::kGlowBlur], H);
    if (!(shape.radius < 0.5f)) {
        const BlurWeights weights = blurWeights(shape.sigma, shape.taps, false);
        BlurJob blur = blurJobOf(weights, W, H, false);
        blur.in = red;
        blur.out = b.plane();
        blurAcross(loops, blur);
        clock.lap("blur across");
        blur.in = b.plane();
        blur.out = red;
        blurDown(loops, blur);
        clock.lap("blur down");
    }
    // (A radius below half a pixel copies the red channel through both passes: a stays.)

    // ---- executions 3 and 4: the maximum over the reach, across into b, down into the output ----
    const float reach = p.floatParams[slots::kRadius] + p.floatParams[slots::kHfNoise];
    MaxJob across{};
    across.in = red;
    across.out = b.plane();
    across.width = W;
    across.height = H;
    across.taps = maximumTaps(reach, static_cast<float>(W));
    const size_t rowScratch = 2 * (static_cast<size_t>(W) + 2 * static_cast<size_t>(across.taps) + 128);
    parallelRanges(H, 2, [&](int y0, int y1) {
        Scratch scratch(rowScratch);
        loops.maxRows(across, y0, y1, scratch.data());
    });
    clock.lap("maximum across");
    MaxJob down{};
    down.in = b.plane();
    down.out = keep ? Plane{keptMax, handoff->stride()} : Plane{nullptr, 0};
    down.width = W;
    down.height = H;
    down.taps = maximumTaps(reach, static_cast<float>(H));
    down.rgba = keep ? nullptr : frame.rgba;
    down.rgbaStride = frame.stride;
    down.red = red;
    const size_t stripScratch = 2 * (static_cast<size_t>(H) + 2 * static_cast<size_t>(down.taps)) * kStripWidth;
    parallelStrips(W, [&](int x0, int x1) {
        Scratch scratch(stripScratch);
        loops.maxColumns(down, x0, x1, scratch.data());
    });
    clock.lap("maximum down");
    if (keep) handoff->publish(ProcessHandoff::Layout::MatteMaximum);
    return true;
}

}  // namespace lumivane::kernels::cpu::detail

