#pragma once
// Plain records between the CPU schedule of the glow processes (planning, tables, threads) and
// its loops, which are compiled once per instruction set (PassLoops_*.cpp, each with its own
// code-generation flags, chosen at run time). Data only: nothing here may become code (the
// formulas header brings templates, which become code only where the loops use them).
#include <cstddef>
#include <cstdint>

#include "kernels/LaneFormulas.h"

namespace lumivane::kernels::cpu {

// An RGBA float image read texel by texel: rows `pitch` bytes apart, or one texel everywhere; or
// (planar) one channel of such an image as rows of one float per pixel, which every channel read
// returns (no routed reads).
struct ImageSource {
    const unsigned char* base;  // null: every texel is `constant`
    size_t pitch;
    float constant[4];
    int channelSelect;  // what a routed read takes: 0 red, 1 green, 2 blue, 3 luminance, else red
    bool planar;
};

// One float per pixel, rows `stride` floats apart.
struct Plane {
    float* data;
    ptrdiff_t stride;
};

// Columns a vertical pass works on at a time; column ranges handed to the loops start at a
// multiple of it.
constexpr int kStripWidth = 64;
// Pixels of one exception block of the glow's sample table.
constexpr int kExceptionBlock = 64;

// Execution 0 of the matte preparation: the routed matte with non-finite values as 0, times the
// noise multiplier.
struct NoiseJob {
    ImageSource matte;
    Plane out;
    int width;
    int height;
    int mode;          // 0 no noise, 1 one multiplier for every pixel, 2 noise from the lattice tables
    float multiplier;  // mode 1
    float widthF;
    float heightF;
    float aspect;
    float scale;
    float posX;
    float posY;
    float offset;  // the lattice offset of the frame
    NoiseRemap remap;
    // Mode 2: per octave, the hash of every lattice point the frame reaches, row by row from
    // lattice point (tableX0, tableY0).
    const float* table[9];
    int tableX0[9];
    int tableY0[9];
    int tableWidth[9];
    int tableHeight[9];
};

// A separable Gaussian pass: rows for the horizontal pass, column strips for the vertical one.
struct BlurJob {
    Plane in;                   // the previous pass's result
    const ImageSource* matte;   // non-null: the routed matte instead of `in` (edge blur, first pass)
    Plane out;
    int width;
    int height;
    int taps;                   // weights[0 .. taps]
    const float* weights;
    float wsum;
    bool edge;                  // edge blur: w * (a + b) per tap; matte blur: w * a + w * b, a non-finite result is 0
    float* rgba;                // vertical pass: also (b, b, b, b) into these RGBA rows (null: not)
    ptrdiff_t rgbaStride;       // floats
};

// A separable maximum over 2 * taps + 1 pixels of the finite values and 0.
struct MaxJob {
    Plane in;
    Plane out;  // vertical pass: may be null when only the RGBA rows are wanted
    int width;
    int height;
    int taps;
    float* rgba;  // vertical pass: also (red, max, 0, 1) into these RGBA rows (null: not)
    ptrdiff_t rgbaStride;
    Plane red;
};

// Statistics of a plane's values, for the glow's choice of arithmetic.
struct PlaneStats {
    float minMagnitude;  // smallest non-zero |value|
    float maxMagnitude;
    bool negative;
    bool positive;
    bool nonFinite;
};

// One channel of an image into a plane, with one replicated texel on each side of every row.
struct ExtractJob {
    ImageSource image;
    int channel;
    Plane out;
    int width;
    int height;
};

// The glow gather's samples, one entry per sample (structure of arrays). The column footprint
// of sample i at pixel x is (x + dx[i], qa[i]) except at the listed exception columns.
struct GlowSamples {
    int count;  // N + 1
    const float* du;
    const float* dv;
    const float* colour[3];
    const int* dx;
    const int* qa;      // weight toward the next column, in 256ths, 0 to 255
    const int* xBegin;  // columns where the sample lies inside the frame: [xBegin, xEnd)
    const int* xEnd;
    const uint8_t* perPixel;    // 1: too many exceptions to list, every pixel's footprint is computed
    const int* exceptionBegin;  // count + 1 offsets into the three arrays below
    const int* exceptionX;
    const int* exceptionIx;
    const int* exceptionQa;
    const uint64_t* exceptionBlocks;  // per sample blockWords words: bit b set when block b holds one
    int blockWords;
};

struct GlowJob {
    int width;
    int height;
    float widthF;
    float heightF;
    int n;  // N
    const float* prep;  // the blurred matte, one replicated texel around it, zeros further out
    ptrdiff_t prepStride;
    ImageSource source;
    ImageSource matte;
    ImageSource prepImage;  // green: the maximum over the glow's reach
    ImageSource edge;
    GlowSamples samples;
    GlowLook look;
    bool fastDivision;  // products of colour and sample within the range the fast division is exact for
    float* out;
    ptrdiff_t outStride;  // floats
    int tileWidth;
    int tileRows;
    int tilesX;
};

// The loops of one instruction set. Rows [y0, y1), column strips from x0 (a multiple of
// kStripWidth) to x1, one tile of the glow. `scratch` is the caller's, 64-byte aligned, of the
// size given (in floats) for each loop:
//   blurRows     roundUp(width, 64) + 2 * taps + 128
//   blurColumns  (height + 2 * taps) * kStripWidth
//   maxRows      2 * (width + 2 * taps + 128)
//   maxColumns   2 * (height + 2 * taps) * kStripWidth
//   glowTile     8 * samples.count + 3 * (tileWidth + 64)
struct PassLoops {
    const char* name;
    bool fusedMultiplyAdd;  // the glow can divide by 100 in a multiply and two fused steps
    void (*noiseRows)(const NoiseJob& job, int y0, int y1);
    void (*blurRows)(const BlurJob& job, int y0, int y1, float* scratch);
    void (*blurColumns)(const BlurJob& job, int x0, int x1, float* scratch);
    void (*maxRows)(const MaxJob& job, int y0, int y1, float* scratch);
    void (*maxColumns)(const MaxJob& job, int x0, int x1, float* scratch);
    void (*extractRows)(const ExtractJob& job, int y0, int y1, PlaneStats* stats);
    void (*glowTile)(const GlowJob& job, int tile, float* scratch);
};

extern const PassLoops kPassLoopsBaseline;
extern const PassLoops kPassLoopsAvx2;
extern const PassLoops kPassLoopsAvx512;

}  // namespace lumivane::kernels::cpu
