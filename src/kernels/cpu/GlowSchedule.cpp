// CPU schedule of the glow (one pass): the spiral's samples once per frame, the bilinear footprint
// of every sample at every pixel exactly as the texture unit takes it (one usual footprint per
// sample and column offset, plus the columns whose own rounding differs), the gather over tiles
// that stay in the cache, and the composite.

#include <cmath>
#include <cstring>
#include <vector>

#include "kernels/cpu/ScheduleSupport.h"
#include "kernels/glow_render.h"

namespace lumivane::kernels::cpu::detail {

namespace {

namespace slots = glow_render_slots;

constexpr int kTileWidth = 512;  // a multiple of 64, at most 64 chunks of the narrowest loops
constexpr int kTileRows = 16;
constexpr int kGuardColumns = 64;

// The texture unit's footprint of coordinate s on an axis of `size` texels: texel i and the
// weight toward i + 1 in 256ths (a weight of 256 is texel i + 1 alone, kept as weight 0).
struct Footprint {
    int texel;
    int weight;
};

Footprint footprintOf(float s, float size) {
    const float xb = s * size - 0.5f;
    int i = lumivane::gpu::detail::floorToInt(xb);
    int q = static_cast<int>((xb - static_cast<float>(i)) * 256.0f + 0.5f);
    if (q == 256) {
        ++i;
        q = 0;
    }
    return Footprint{i, q};
}

struct SampleColumns {
    int xBegin = 0;
    int xEnd = 0;
    int dx = 0;
    int qa = 0;
    bool perPixel = false;  // too many columns differ to list them
    std::vector<int> x, ix, qaOf;
};

// Where sample i lands for every column: the columns inside the frame, the usual footprint
// (texel offset and weight) and the columns whose coordinate rounds differently.
void sampleColumns(float du, const std::vector<float>& u, float widthF, SampleColumns& c) {
    const int W = static_cast<int>(u.size());
    // su = u + du grows with x: the columns inside the frame form one run, found by bisection.
    auto firstWhere = [&](auto predicate) {
        int lo = 0, hi = W;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (predicate(u[static_cast<size_t>(mid)] + du)) hi = mid; else lo = mid + 1;
        }
        return lo;
    };
    const int x0 = firstWhere([](float su) { return su > 0.001f; });
    const int x1 = firstWhere([](float su) { return !(su < 0.999f); });
    c.xBegin = x0;
    c.xEnd = x1 > x0 ? x1 : x0;
    if (x0 >= x1) return;
    const int mid = x0 + (x1 - x0) / 2;
    const Footprint usual = footprintOf(u[static_cast<size_t>(mid)] + du, widthF);
    c.dx = usual.texel - mid;
    c.qa = usual.weight;
    // On very wide frames the coordinates' own rounding moves most footprints: past a quarter of
    // the columns the gather computes every pixel's footprint instead of reading a list.
    const size_t most = static_cast<size_t>(x1 - x0) / 4 + 64;
    for (int x = x0; x < x1; ++x) {
        const Footprint f = footprintOf(u[static_cast<size_t>(x)] + du, widthF);
        if (f.texel - x != c.dx || f.weight != c.qa) {
            if (c.x.size() == most) {
                c.perPixel = true;
                c.x.clear();
                c.ix.clear();
                c.qaOf.clear();
                return;
            }
            c.x.push_back(x);
            c.ix.push_back(f.texel);
            c.qaOf.push_back(f.weight);
        }
    }
}

}  // namespace

bool runGlowSchedule(const ProcessRun& run, int executions, const PassLoops& loops, std::vector<StepTime>* steps) {
    const SystemParameters& sys = run.system;
    const AnimatedParameters& p = run.animated;
    // Every execution of the glow computes the same picture from the same sources.
    FrameRows frame;
    if (executions < 1 || !frameRowsOf(run, frame)) return false;
    const int W = frame.width;
    const int H = frame.height;
    // The prepared matte's red (the glow plane) and green (the maximum), and the edge blur: the
    // intermediate images, or the planes their processes left.
    ImageSource source, matte, prepRed, prepImage, edge;
    if (!sourceOf(run, 0, source) || !sourceOf(run, 1, matte) || !sourceChannelOf(run, 3, 0, prepRed) ||
        !sourceChannelOf(run, 3, 1, prepImage) || !sourceChannelOf(run, 4, 0, edge))
        return false;

    StepClock clock(steps);

    // ---- the blurred matte as a plane, one replicated texel around it (the clamped reads of
    // the footprints at the frame's edges), zeros beyond for reads of lanes that are not used ----
    const ptrdiff_t stride = paddedStride(W + 2 + 2 * kGuardColumns);
    Scratch prepMemory(static_cast<size_t>(stride) * static_cast<size_t>(H + 6));
    float* const prep = prepMemory.data() + 3 * stride + kGuardColumns;
    ExtractJob extract{prepRed, 0, Plane{prep, stride}, W, H};
    std::vector<PlaneStats> stats(static_cast<size_t>(H));
    parallelRanges(H, 8, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            loops.extractRows(extract, y, y + 1, &stats[static_cast<size_t>(y)]);
            float* row = prep + y * stride;
            std::memset(row - kGuardColumns, 0, (kGuardColumns - 1) * sizeof(float));
            std::memset(row + W + 1, 0, static_cast<size_t>(stride - W - 1 - kGuardColumns) * sizeof(float));
        }
    });
    std::memcpy(prep - stride - kGuardColumns, prep - kGuardColumns, static_cast<size_t>(stride) * sizeof(float));
    std::memcpy(prep + H * stride - kGuardColumns, prep + (H - 1) * stride - kGuardColumns,
                static_cast<size_t>(stride) * sizeof(float));
    for (int r : {-3, -2, H + 1, H + 2})
        std::memset(prep + r * stride - kGuardColumns, 0, static_cast<size_t>(stride) * sizeof(float));
    PlaneStats plane{HUGE_VALF, 0.0f, false, false, false};
    for (const PlaneStats& s : stats) {
        plane.minMagnitude = std::fmin(plane.minMagnitude, s.minMagnitude);
        plane.maxMagnitude = std::fmax(plane.maxMagnitude, s.maxMagnitude);
        plane.negative = plane.negative || s.negative;
        plane.positive = plane.positive || s.positive;
        plane.nonFinite = plane.nonFinite || s.nonFinite;
    }
    // The matte preparation never leaves a value that is not finite; anything else is the pass
    // loop's to render.
    if (plane.nonFinite) return false;
    clock.lap("glow plane");

    // ---- the samples ----
    const GlowSpiral spiral = glowSpiral(sys, p);
    const int count = spiral.samples + 1;
    std::vector<float> du(static_cast<size_t>(count)), dv(du.size()), colour[3];
    for (auto& c : colour) c.resize(du.size());
    float rho = 1.0f;
    for (int i = 0; i < count; ++i) {
        const GlowSample s = glowSample(spiral, i, rho);
        du[static_cast<size_t>(i)] = s.du;
        dv[static_cast<size_t>(i)] = s.dv;
        for (int c = 0; c < 3; ++c) colour[c][static_cast<size_t>(i)] = s.colour[c];
    }
    const float widthF = static_cast<float>(W);
    std::vector<float> u(static_cast<size_t>(W));
    for (int x = 0; x < W; ++x) u[static_cast<size_t>(x)] = (static_cast<float>(x) + 0.5f) / widthF;
    std::vector<SampleColumns> columns(static_cast<size_t>(count));
    parallelRanges(count, 4, [&](int i0, int i1) {
        for (int i = i0; i < i1; ++i) sampleColumns(du[static_cast<size_t>(i)], u, widthF, columns[static_cast<size_t>(i)]);
    });
    const int blocks = (W + kExceptionBlock - 1) / kExceptionBlock;
    const int blockWords = (blocks + 63) / 64;
    std::vector<int> dx(du.size()), qa(du.size()), xBegin(du.size()), xEnd(du.size()), exceptionBegin(du.size() + 1);
    std::vector<uint8_t> perPixel(du.size());
    std::vector<int> exceptionX, exceptionIx, exceptionQa;
    std::vector<uint64_t> exceptionBlocks(du.size() * static_cast<size_t>(blockWords));
    for (int i = 0; i < count; ++i) {
        const SampleColumns& c = columns[static_cast<size_t>(i)];
        dx[static_cast<size_t>(i)] = c.dx;
        qa[static_cast<size_t>(i)] = c.qa;
        xBegin[static_cast<size_t>(i)] = c.xBegin;
        xEnd[static_cast<size_t>(i)] = c.xEnd;
        perPixel[static_cast<size_t>(i)] = c.perPixel ? 1 : 0;
        exceptionBegin[static_cast<size_t>(i)] = static_cast<int>(exceptionX.size());
        for (size_t k = 0; k < c.x.size(); ++k) {
            const int block = c.x[k] / kExceptionBlock;
            exceptionBlocks[static_cast<size_t>(i) * blockWords + static_cast<size_t>(block / 64)] |= uint64_t{1}
                                                                                                       << (block % 64);
        }
        exceptionX.insert(exceptionX.end(), c.x.begin(), c.x.end());
        exceptionIx.insert(exceptionIx.end(), c.ix.begin(), c.ix.end());
        exceptionQa.insert(exceptionQa.end(), c.qaOf.begin(), c.qaOf.end());
    }
    exceptionBegin[static_cast<size_t>(count)] = static_cast<int>(exceptionX.size());
    columns.clear();

    // The division by 100 in a multiply and two fused steps is exact for products from 1e-36 to
    // 1e36: every product of a finite colour and a blend of plane values of one sign stays there
    // when the extremes do (blend weights are at least 1/65536 and add up to 1).
    bool fast = loops.fusedMultiplyAdd && !(plane.negative && plane.positive) && plane.maxMagnitude <= 1e38f;
    float cMax = 0.0f, cMin = HUGE_VALF;
    for (const auto& c : colour)
        for (float v : c) {
            const float m = std::fabs(v);
            if (!std::isfinite(v)) fast = false;
            cMax = std::fmax(cMax, m);
            if (m != 0.0f) cMin = std::fmin(cMin, m);
        }
    if (fast && plane.maxMagnitude > 0.0f && cMax > 0.0f) {
        const double high = static_cast<double>(cMax) * plane.maxMagnitude * (1.0 + 0x1p-20);
        const double low = static_cast<double>(cMin) * plane.minMagnitude * 0x1p-16 * (1.0 - 0x1p-20);
        fast = high <= 1e36 && low >= 1e-36;
    }
    clock.lap("glow samples");

    GlowJob job{};
    job.width = W;
    job.height = H;
    job.widthF = widthF;
    job.heightF = static_cast<float>(H);
    job.n = spiral.samples;
    job.prep = prep;
    job.prepStride = stride;
    job.source = source;
    job.matte = matte;
    job.prepImage = prepImage;
    job.edge = edge;
    job.samples = GlowSamples{count,
                              du.data(),
                              dv.data(),
                              {colour[0].data(), colour[1].data(), colour[2].data()},
                              dx.data(),
                              qa.data(),
                              xBegin.data(),
                              xEnd.data(),
                              perPixel.data(),
                              exceptionBegin.data(),
                              exceptionX.data(),
                              exceptionIx.data(),
                              exceptionQa.data(),
                              exceptionBlocks.data(),
                              blockWords};
    job.look.mode = p.intParams[slots::kOutputMode];
    job.look.fgDim = p.floatParams[slots::kForegroundDim];
    job.look.bgDim = p.floatParams[slots::kBackgroundDim];
    job.look.unpremultiply = p.boolParams[slots::kUnpremultiplyRgb];
    job.fastDivision = fast;
    job.out = frame.rgba;
    job.outStride = frame.stride;
    job.tileWidth = kTileWidth;
    job.tileRows = kTileRows;
    job.tilesX = (W + kTileWidth - 1) / kTileWidth;
    const int tiles = job.tilesX * ((H + kTileRows - 1) / kTileRows);
    const size_t tileScratch = 8 * static_cast<size_t>(count) + 3 * (kTileWidth + 64);
    parallelFor(static_cast<size_t>(tiles), [&](size_t tile) {
        Scratch scratch(tileScratch);
        loops.glowTile(job, static_cast<int>(tile), scratch.data());
    });
    clock.lap("glow");
    return true;
}

}  // namespace lumivane::kernels::cpu::detail

