#pragma once
// The per-pixel formulas of the glow pipeline that the per-pixel kernel functions and the CPU
// schedule's vector loops both compute, written once as templates over a lane set L:
//   L::F          the value of one pixel (float) or of a vector of pixels
//   L::M          a comparison result of F (bool, or a lane mask)
//   L::splat(f)   f in every lane
//   L::select(m, a, b)   a where m holds, else b
//   L::max(a, b)         the kernels' fmaxf: a when b is NaN, else a > b ? a : b
//   L::atLeast(a, c), L::atMost(a, c)   fmaxf / fminf against a constant that is not NaN
//   L::clamp(a, lo, hi)  fminf(fmaxf(a, lo), hi) with constant bounds (NaN becomes lo)
//   L::finite(a), L::floor(a)
// The kernels use ScalarLanes (kernels/KernelCommon.h), device code included; the schedule's
// loops use the vector set of their instruction set. Arithmetic on F is written with operators,
// in the order the results depend on: both sides are built without contraction into fused
// multiply-adds, so every lane comes out as the kernel's pixel.
//
// Only templates live here: the loops built for wider instruction sets include this header, and
// an out-of-line copy of an ordinary inline function made there could be linked into code that
// runs on any processor.

#if defined(__CUDACC__)
#define LV_LANE_FN __device__ __forceinline__
#else
#define LV_LANE_FN inline __attribute__((always_inline))
#endif

namespace lumivane::kernels {

// Four channels of one pixel or of a vector of pixels.
template <class F>
struct Rgba {
    F r, g, b, a;
};

// ---- sampling ----------------------------------------------------------------------------------

// 0.2126 r + 0.7152 g + 0.0722 b.
template <class F>
LV_LANE_FN F luminanceOf(F r, F g, F b) {
    return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

// The value a kernel takes from a matte texel by the source entry's channelSelect: 0 red,
// 1 green, 2 blue, 3 luminance, anything else red. channel(c) reads channel c of the texel(s).
template <class Channel>
LV_LANE_FN auto routed(int channelSelect, Channel channel) -> decltype(channel(0)) {
    switch (channelSelect) {
        case 1: return channel(1);
        case 2: return channel(2);
        case 3: return luminanceOf(channel(0), channel(1), channel(2));
        default: return channel(0);
    }
}

// ---- separable Gaussian -------------------------------------------------------------------------

// A blur's pixel from its weighted sum and the sum of its weights (0.001 or less: nothing to
// divide by). The edge blur keeps the centre tap then; the matte blur gives 0, and 0 for a result
// that is not finite.
template <class L>
LV_LANE_FN typename L::F blurResult(bool edge, typename L::F sum, float wsum, typename L::F centre) {
    if (edge) return wsum > 0.001f ? sum / wsum : centre;
    const typename L::F r = wsum > 0.001f ? sum / wsum : L::splat(0.0f);
    return L::select(L::finite(r), r, L::splat(0.0f));
}

// ---- matte noise -------------------------------------------------------------------------------

// The number of lattice point (ix, iy) that the noise hash takes; the cell's other corners are
// this number + 1, + 1024 and + 1025.
template <class F>
LV_LANE_FN F latticeNumber(F ix, F iy) {
    return iy * 1024.0f + ix;
}

// Position of pixel centre (u, v) in the noise plane (a 1080-line reference space).
template <class F>
LV_LANE_FN F noiseX(F u, float aspect, float scale, float posX) {
    return u * aspect * 1080.0f * scale / 1000.0f - posX;
}
template <class F>
LV_LANE_FN F noiseY(F v, float scale, float posY) {
    return v * 1080.0f * scale / 1000.0f - posY;
}

// The noise value at (px, py) for lattice offset s: nine octaves of value noise with slope
// damping, scaled to n * 0.5 + 0.2. corners(octave, ix, iy, a, b, c, d) gives the hash of the
// cell's corners (ix, iy), (ix + 1, iy), (ix, iy + 1), (ix + 1, iy + 1).
template <class L, class Corners>
LV_LANE_FN typename L::F noiseValue(float s, typename L::F px, typename L::F py, Corners corners) {
    using F = typename L::F;
    float amplitude = 0.5f;
    F sum = L::splat(0.0f);
    F dx = sum;
    F dy = sum;
    for (int octave = 0; octave < 9; ++octave) {
        const F X = s + px;
        const F Y = s + py;
        const F ix = L::floor(X);
        const F iy = L::floor(Y);
        const F fx = X - ix;
        const F fy = Y - iy;
        F a, b, c, d;
        corners(octave, ix, iy, a, b, c, d);
        const F ux = fx * fx * (3.0f - 2.0f * fx);
        const F uy = fy * fy * (3.0f - 2.0f * fy);
        const F k = a - b - c + d;
        const F value = a + (b - a) * ux + (c - a) * uy + k * ux * uy;
        const F sx = 30.0f * fx * fx * (fx * (fx - 2.0f) + 1.0f);
        const F sy = 30.0f * fy * fy * (fy * (fy - 2.0f) + 1.0f);
        dx = dx + sx * ((b - a) + k * uy);
        dy = dy + sy * ((c - a) + k * ux);
        sum = sum + amplitude * value / (1.0f + dx * dx + dy * dy);
        const F npx = 0.5f * px + py;
        const F npy = 0.5f * py - px;
        px = npx;
        py = npy;
        amplitude *= -1.25f;
    }
    return sum * 0.5f + 0.2f;
}

// The remap of a noise value to the matte's multiplier: from the input range to the output range,
// extrapolated, not below 0. An input range of 0.0001 or less gives the middle of the output
// range; a value that is not finite counts as 0.5.
struct NoiseRemap {
    float inLow;
    float range;  // input high - input low
    float outLow;
    float outHigh;
};

template <class L>
LV_LANE_FN typename L::F noiseMultiplier(typename L::F n, const NoiseRemap& remap) {
    typename L::F t;
    if (remap.range <= 0.0001f) {
        t = L::splat(0.5f);
    } else {
        n = L::select(L::finite(n), n, L::splat(0.5f));
        t = (n - remap.inLow) / remap.range;
    }
    return L::atLeast(remap.outLow + (remap.outHigh - remap.outLow) * t, 0.0f);
}

// The matte times the multiplier; a result that is not finite becomes 0.
template <class L>
LV_LANE_FN typename L::F noiseModulated(typename L::F m, typename L::F multiplier) {
    const typename L::F r = m * multiplier;
    return L::select(L::finite(r), r, L::splat(0.0f));
}

// ---- glow composite ----------------------------------------------------------------------------

// The choices of "output_mode".
enum GlowOutputMode : int {
    kFullFrameComp = 0,         // "Full Frame Comp / Solid Alpha"
    kNoForegroundPunchout = 1,  // "No FG Punchout / Solid Alpha"
    kGlowOnly = 2,              // "Glow Only / Alpha"
    kGlowWithPunchout = 3,      // "Glow with Punchout / Alpha"
    kGlowWithSubject = 4,       // "Glow with Subject / Alpha"
};

// What the composite of a pixel reads besides the glow: the source texel, the routed matte and
// the edge blur (light wrap).
template <class F>
struct GlowPixel {
    Rgba<F> source;
    F matte;
    F edge;
};

struct GlowLook {
    int mode;  // GlowOutputMode
    float fgDim;
    float bgDim;
    bool unpremultiply;
};

// One sample's share of the gather: its colour times the prepared matte q, in hundredths.
template <class C, class Q>
LV_LANE_FN Q glowTerm(C colour, Q q) {
    return colour * q / 100.0f;
}

// The pixel where no matte lies within the glow's reach: the source dimmed, or nothing.
template <class L>
LV_LANE_FN Rgba<typename L::F> glowOutsideReach(const GlowLook& look, const GlowPixel<typename L::F>& px) {
    const auto& S = px.source;
    const typename L::F m = px.matte;
    Rgba<typename L::F> o;
    if (look.mode == kGlowOnly || look.mode == kGlowWithPunchout) {
        o.r = o.g = o.b = o.a = L::splat(0.0f);
    } else if (look.mode == kGlowWithSubject) {
        o.r = L::clamp(look.fgDim * S.r * m, 0.0f, 10.0f);
        o.g = L::clamp(look.fgDim * S.g * m, 0.0f, 10.0f);
        o.b = L::clamp(look.fgDim * S.b * m, 0.0f, 10.0f);
        o.a = L::clamp(m, 0.0f, 1.0f);
    } else {
        o.r = L::clamp(look.bgDim * S.r * (1.0f - m) + look.fgDim * S.r * m, 0.0f, 10.0f);
        o.g = L::clamp(look.bgDim * S.g * (1.0f - m) + look.fgDim * S.g * m, 0.0f, 10.0f);
        o.b = L::clamp(look.bgDim * S.b * (1.0f - m) + look.fgDim * S.b * m, 0.0f, 10.0f);
        o.a = S.a;
    }
    return o;
}

// How much of a pixel some light covers: its brightest channel, within 0..1.
template <class L>
LV_LANE_FN typename L::F coverageOf(typename L::F r, typename L::F g, typename L::F b) {
    return L::clamp(L::max(r, L::max(g, b)), 0.0f, 1.0f);
}

// The pixel with its glow: `sum` is the gather's sum of glowTerm over the samples, n the count N.
template <class L>
LV_LANE_FN Rgba<typename L::F> glowComposite(const GlowLook& look, const GlowPixel<typename L::F>& px,
                                             const Rgba<typename L::F>& sum, float n) {
    using F = typename L::F;
    const auto& S = px.source;
    const F m = px.matte;
    const float fg = look.fgDim;
    const float bg = look.bgDim;
    const F gr = sum.r / n * 300.0f;
    const F gg = sum.g / n * 300.0f;
    const F gb = sum.b / n * 300.0f;
    // The light wrap: less glow over the subject's softened edge.
    const F W = 1.0f - px.edge * m;
    const F wr = W * gr, wg = W * gg, wb = W * gb;
    Rgba<F> o;
    switch (look.mode) {
        case kNoForegroundPunchout:
            o.r = L::clamp(bg * S.r + gr, 0.0f, 10.0f);
            o.g = L::clamp(bg * S.g + gg, 0.0f, 10.0f);
            o.b = L::clamp(bg * S.b + gb, 0.0f, 10.0f);
            o.a = 1.0f - (1.0f - S.a) * (1.0f - coverageOf<L>(gr, gg, gb));
            break;
        case kGlowOnly:
            o.r = gr;
            o.g = gg;
            o.b = gb;
            o.a = coverageOf<L>(gr, gg, gb);
            break;
        case kGlowWithPunchout:
            o.r = wr;
            o.g = wg;
            o.b = wb;
            o.a = coverageOf<L>(wr, wg, wb);
            break;
        case kGlowWithSubject:
            o.r = L::clamp(fg * S.r * m + wr, 0.0f, 10.0f);
            o.g = L::clamp(fg * S.g * m + wg, 0.0f, 10.0f);
            o.b = L::clamp(fg * S.b * m + wb, 0.0f, 10.0f);
            o.a = 1.0f - (1.0f - L::clamp(m, 0.0f, 1.0f)) * (1.0f - coverageOf<L>(wr, wg, wb));
            break;
        default:
            o.r = L::clamp(bg * S.r * (1.0f - m) + fg * S.r * m + wr, 0.0f, 10.0f);
            o.g = L::clamp(bg * S.g * (1.0f - m) + fg * S.g * m + wg, 0.0f, 10.0f);
            o.b = L::clamp(bg * S.b * (1.0f - m) + fg * S.b * m + wb, 0.0f, 10.0f);
            o.a = 1.0f - (1.0f - S.a) * (1.0f - coverageOf<L>(wr, wg, wb));
            break;
    }
    return o;
}

// The "/ Alpha" modes with the unpremultiply option: RGB divided by alpha (at least 0.01, the
// result at most 10); black where alpha is not positive.
template <class L>
LV_LANE_FN void glowUnpremultiply(const GlowLook& look, Rgba<typename L::F>& o) {
    if (!look.unpremultiply ||
        !(look.mode == kGlowOnly || look.mode == kGlowWithPunchout || look.mode == kGlowWithSubject))
        return;
    const auto positive = o.a > 0.0f;
    const typename L::F inv = L::atLeast(o.a, 0.01f);
    o.r = L::select(positive, L::atMost(o.r / inv, 10.0f), L::splat(0.0f));
    o.g = L::select(positive, L::atMost(o.g / inv, 10.0f), L::splat(0.0f));
    o.b = L::select(positive, L::atMost(o.b / inv, 10.0f), L::splat(0.0f));
}

// ---- final pass --------------------------------------------------------------------------------

// Premultiplied output (RGB times alpha) when asked, then the global blend with the source when
// one is given: blend * c + (1 - blend) * s on all four channels.
template <class F>
LV_LANE_FN Rgba<F> finalComposite(Rgba<F> c, bool premultiply, const Rgba<F>* source, float blend) {
    if (premultiply) {
        c.r = c.r * c.a;
        c.g = c.g * c.a;
        c.b = c.b * c.a;
    }
    if (source != nullptr) {
        const Rgba<F>& s = *source;
        c.r = blend * c.r + (1.0f - blend) * s.r;
        c.g = blend * c.g + (1.0f - blend) * s.g;
        c.b = blend * c.b + (1.0f - blend) * s.b;
        c.a = blend * c.a + (1.0f - blend) * s.a;
    }
    return c;
}

}  // namespace lumivane::kernels
