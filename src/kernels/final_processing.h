#pragma once
// Final processing and matte injection, the two small device programs around the pipeline:
//  - final processing, in place on the output image: the audio monitor (when shown), premultiply
//    output, the global blend with the source, the alpha rule, and the tool's status banner;
//  - matte injection: a copy of the source whose alpha is the matte's luminance (mode 1) or 1.
#include "kernels/AudioVisualizerData.h"
#include "kernels/KernelCommon.h"

// 8x12 capitals and digits: 37 glyphs of 12 bytes, one byte per row from the top, bit 7 - column
// set where the pixel is lit. Glyphs 0-25 are A-Z, 26-35 are 0-9, 36 is the space.
#define LUMIVANE_FONT_8x12_VALUES \
    0x00, 0x3C, 0x3C, 0x66, 0x66, 0x66, 0x7E, 0x66, 0x66, 0x66, 0x66, 0x00, /* A */ \
    0x00, 0x7C, 0x7C, 0x66, 0x66, 0x66, 0x7C, 0x66, 0x66, 0x66, 0x7C, 0x00, /* B */ \
    0x00, 0x3E, 0x3E, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x3E, 0x00, /* C */ \
    0x00, 0x7C, 0x7C, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x7C, 0x00, /* D */ \
    0x00, 0x7E, 0x7E, 0x60, 0x60, 0x60, 0x7C, 0x60, 0x60, 0x60, 0x7E, 0x00, /* E */ \
    0x00, 0x7E, 0x7E, 0x60, 0x60, 0x60, 0x7C, 0x60, 0x60, 0x60, 0x60, 0x00, /* F */ \
    0x00, 0x3E, 0x3E, 0x60, 0x60, 0x60, 0x6E, 0x66, 0x66, 0x66, 0x3E, 0x00, /* G */ \
    0x00, 0x66, 0x66, 0x66, 0x66, 0x66, 0x7E, 0x66, 0x66, 0x66, 0x66, 0x00, /* H */ \
    0x00, 0x7E, 0x7E, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x7E, 0x00, /* I */ \
    0x00, 0x1E, 0x1E, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x6C, 0x38, 0x00, /* J */ \
    0x00, 0x66, 0x66, 0x6C, 0x78, 0x78, 0x70, 0x78, 0x78, 0x6C, 0x66, 0x00, /* K */ \
    0x00, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x7E, 0x00, /* L */ \
    0x00, 0x66, 0x66, 0x7E, 0x7E, 0x7E, 0x7E, 0x66, 0x66, 0x66, 0x66, 0x00, /* M */ \
    0x00, 0x66, 0x66, 0x76, 0x7E, 0x7E, 0x6E, 0x66, 0x66, 0x66, 0x66, 0x00, /* N */ \
    0x00, 0x3C, 0x3C, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x3C, 0x00, /* O */ \
    0x00, 0x7C, 0x7C, 0x66, 0x66, 0x66, 0x7C, 0x60, 0x60, 0x60, 0x60, 0x00, /* P */ \
    0x00, 0x3C, 0x3C, 0x66, 0x66, 0x66, 0x66, 0x7E, 0x7E, 0x6C, 0x3E, 0x00, /* Q */ \
    0x00, 0x7C, 0x7C, 0x66, 0x66, 0x66, 0x7C, 0x78, 0x78, 0x6C, 0x66, 0x00, /* R */ \
    0x00, 0x3E, 0x3E, 0x60, 0x60, 0x60, 0x3C, 0x06, 0x06, 0x06, 0x7C, 0x00, /* S */ \
    0x00, 0x7E, 0x7E, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x00, /* T */ \
    0x00, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x3C, 0x00, /* U */ \
    0x00, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x3C, 0x18, 0x00, /* V */ \
    0x00, 0x66, 0x66, 0x66, 0x66, 0x66, 0x7E, 0x7E, 0x7E, 0x7E, 0x66, 0x00, /* W */ \
    0x00, 0x66, 0x66, 0x66, 0x3C, 0x3C, 0x18, 0x3C, 0x3C, 0x66, 0x66, 0x00, /* X */ \
    0x00, 0x66, 0x66, 0x66, 0x3C, 0x3C, 0x18, 0x18, 0x18, 0x18, 0x18, 0x00, /* Y */ \
    0x00, 0x7E, 0x7E, 0x06, 0x0C, 0x0C, 0x18, 0x30, 0x30, 0x60, 0x7E, 0x00, /* Z */ \
    0x00, 0x3C, 0x3C, 0x66, 0x6E, 0x6E, 0x7E, 0x76, 0x76, 0x66, 0x3C, 0x00, /* 0 */ \
    0x00, 0x18, 0x18, 0x38, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x3C, 0x00, /* 1 */ \
    0x00, 0x3C, 0x3C, 0x66, 0x06, 0x06, 0x0C, 0x18, 0x18, 0x30, 0x7E, 0x00, /* 2 */ \
    0x00, 0x7C, 0x7C, 0x06, 0x06, 0x06, 0x3C, 0x06, 0x06, 0x06, 0x7C, 0x00, /* 3 */ \
    0x00, 0x0C, 0x0C, 0x1C, 0x3C, 0x3C, 0x6C, 0x7E, 0x7E, 0x0C, 0x0C, 0x00, /* 4 */ \
    0x00, 0x7E, 0x7E, 0x60, 0x7C, 0x7C, 0x06, 0x06, 0x06, 0x66, 0x3C, 0x00, /* 5 */ \
    0x00, 0x3C, 0x3C, 0x60, 0x60, 0x60, 0x7C, 0x66, 0x66, 0x66, 0x3C, 0x00, /* 6 */ \
    0x00, 0x7E, 0x7E, 0x06, 0x0C, 0x0C, 0x18, 0x30, 0x30, 0x30, 0x30, 0x00, /* 7 */ \
    0x00, 0x3C, 0x3C, 0x66, 0x66, 0x66, 0x3C, 0x66, 0x66, 0x66, 0x3C, 0x00, /* 8 */ \
    0x00, 0x3C, 0x3C, 0x66, 0x66, 0x66, 0x3E, 0x06, 0x06, 0x06, 0x3C, 0x00, /* 9 */ \
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 /*   */

// Short channel labels of the monitor's panels: (label, label length, channel).
struct ChannelLabel {
    char label[8];
    int32_t length;
    int32_t channel;
};
static_assert(sizeof(ChannelLabel) == 16, "layout");

#define LUMIVANE_ANALYSIS_CHANNELS_VALUES {"RMS", 3, 1}, {"BEAT", 4, 2}, {"CENT", 4, 10}, {"ONSET", 5, 0}
#define LUMIVANE_FREQ_CHANNELS_VALUES                                                                     \
    {"SUB", 3, 3}, {"BASS", 4, 4}, {"LMID", 4, 5}, {"MID", 3, 6}, {"HMID", 4, 7}, {"HIGH", 4, 8}, \
        {"BRIL", 4, 9}
#define LUMIVANE_BEAT_CHANNELS_VALUES                                                                     \
    {"PULSE", 5, 11}, {"DOWN", 4, 12}, {"B2", 2, 13}, {"B3", 2, 14}, {"B4", 2, 15}, {"B5", 2, 16}, \
        {"B6", 2, 17}, {"B7", 2, 18}, {"B8", 2, 19}
#define LUMIVANE_TAP_CHANNELS_VALUES {"TAP1", 4, 20}, {"TAP2", 4, 21}, {"TAP3", 4, 22}, {"TAP4", 4, 23}

#if defined(__CUDACC__)
static __device__ const unsigned char FONT_8x12[37 * 12] = {LUMIVANE_FONT_8x12_VALUES};
static __device__ const ChannelLabel ANALYSIS_CHANNELS[4] = {LUMIVANE_ANALYSIS_CHANNELS_VALUES};
static __device__ const ChannelLabel FREQ_CHANNELS[7] = {LUMIVANE_FREQ_CHANNELS_VALUES};
static __device__ const ChannelLabel BEAT_CHANNELS[9] = {LUMIVANE_BEAT_CHANNELS_VALUES};
static __device__ const ChannelLabel TAP_CHANNELS[4] = {LUMIVANE_TAP_CHANNELS_VALUES};
#else
inline constexpr unsigned char FONT_8x12[37 * 12] = {LUMIVANE_FONT_8x12_VALUES};
inline constexpr ChannelLabel ANALYSIS_CHANNELS[4] = {LUMIVANE_ANALYSIS_CHANNELS_VALUES};
inline constexpr ChannelLabel FREQ_CHANNELS[7] = {LUMIVANE_FREQ_CHANNELS_VALUES};
inline constexpr ChannelLabel BEAT_CHANNELS[9] = {LUMIVANE_BEAT_CHANNELS_VALUES};
inline constexpr ChannelLabel TAP_CHANNELS[4] = {LUMIVANE_TAP_CHANNELS_VALUES};
#endif

namespace lumivane::kernels {

// ---- font and text ---------------------------------------------------------------------------

// Glyph of a character: A-Z 0-25, 0-9 26-35, space 36, anything else -1 (not drawn).
LV_KERNEL_FN int fontIndex(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '0' && c <= '9') return 26 + (c - '0');
    if (c == ' ') return 36;
    return -1;
}

// Text metrics in pixels: glyph cell width and height and the gap between glyphs (or between
// the letters of a vertical title).
struct TextSize {
    int w;
    int h;
    int gap;
};

LV_KERNEL_FN TextSize smallText(int height) {
    TextSize t;
    t.h = static_cast<int>(0.018f * static_cast<float>(height));
    if (t.h < 10) t.h = 10;
    t.w = (8 * t.h) / 12;
    t.gap = 8 * t.h < 60 ? 1 : (8 * t.h) / 60;
    return t;
}

LV_KERNEL_FN TextSize largeText(int height) {
    TextSize t;
    t.h = static_cast<int>(0.022f * static_cast<float>(height));
    if (t.h < 12) t.h = 12;
    t.w = (8 * t.h) / 12;
    t.gap = t.h / 4 > 2 ? t.h / 4 : 2;
    return t;
}

LV_KERNEL_FN TextSize bannerText(int height) {
    TextSize t;
    t.h = static_cast<int>(0.03f * static_cast<float>(height));
    if (t.h < 14) t.h = 14;
    t.w = (8 * t.h) / 12;
    t.gap = 8 * t.h < 60 ? 1 : (8 * t.h) / 60;
    return t;
}

// Whether pixel (cx, cy) of a glyph cell of size w x h is lit.
LV_KERNEL_FN bool glyphPixel(char c, int cx, int cy, int w, int h) {
    const int glyph = fontIndex(c);
    if (glyph < 0 || cx < 0 || cy < 0 || cx >= w || cy >= h) return false;
    const int col = (8 * cx) / w;
    const int row = (12 * cy) / h;
    return (FONT_8x12[glyph * 12 + row] & (0x80 >> col)) != 0;
}

LV_KERNEL_FN int textLength(const char* s, int maxLength) {
    int n = 0;
    while (n < maxLength && s[n] != '\0') ++n;
    return n;
}

// Pixel position in monitor terms: tx, ty in pixels from the left and from the top of the
// picture (ty = height - 1 - y, so fy = 1 - y / height grows downward). Regions given as
// fractions of the frame cover the pixels from round(f0 * size) up to round(f1 * size).
struct MonitorPixel {
    int tx;
    int ty;
    int width;
    int height;
};

LV_KERNEL_FN int pixelColumn(const MonitorPixel& px, float f) {
    return static_cast<int>(floorf(f * static_cast<float>(px.width) + 0.5f));
}

LV_KERNEL_FN int pixelRow(const MonitorPixel& px, float f) {
    return static_cast<int>(floorf(f * static_cast<float>(px.height) + 0.5f));
}

// A line of text whose top row is at fraction `topF` and which is centred on fraction `centreF`.
LV_KERNEL_FN bool textHit(const MonitorPixel& px, const char* s, int length, float centreF, float topF,
                          TextSize t) {
    const int top = pixelRow(px, topF);
    const int cy = px.ty - top;
    if (cy < 0 || cy >= t.h || length <= 0) return false;
    const int total = length * t.w + (length - 1) * t.gap;
    const int left = pixelColumn(px, centreF) - total / 2;
    const int rel = px.tx - left;
    if (rel < 0 || rel >= total) return false;
    const int pitch = t.w + t.gap;
    const int index = rel / pitch;
    return glyphPixel(s[index], rel - index * pitch, cy, t.w, t.h);
}

// A vertical title: letters stacked downward, centred on (centreXF, centreYF).
LV_KERNEL_FN bool verticalTextHit(const MonitorPixel& px, const char* s, int length, float centreXF, float centreYF,
                                  TextSize t) {
    if (length <= 0) return false;
    const int total = length * t.h + (length - 1) * t.gap;
    const int top = pixelRow(px, centreYF) - total / 2;
    const int left = pixelColumn(px, centreXF) - t.w / 2;
    const int rel = px.ty - top;
    if (rel < 0 || rel >= total) return false;
    const int pitch = t.h + t.gap;
    const int index = rel / pitch;
    return glyphPixel(s[index], px.tx - left, rel - index * pitch, t.w, t.h);
}

LV_KERNEL_FN bool inBox(const MonitorPixel& px, float x0, float x1, float y0, float y1) {
    return px.tx >= pixelColumn(px, x0) && px.tx < pixelColumn(px, x1) && px.ty >= pixelRow(px, y0) &&
           px.ty < pixelRow(px, y1);
}

// Outline of a box, `thickX` / `thickY` pixels thick (at least one pixel).
LV_KERNEL_FN bool onFrame(const MonitorPixel& px, float x0, float x1, float y0, float y1, float thickX,
                          float thickY) {
    if (!inBox(px, x0, x1, y0, y1)) return false;
    int tx = static_cast<int>(floorf(thickX + 0.5f));
    int ty = static_cast<int>(floorf(thickY + 0.5f));
    if (tx < 1) tx = 1;
    if (ty < 1) ty = 1;
    return px.ty < pixelRow(px, y0) + ty || px.ty >= pixelRow(px, y1) - ty || px.tx < pixelColumn(px, x0) + tx ||
           px.tx >= pixelColumn(px, x1) - tx;
}

// ---- colours ---------------------------------------------------------------------------------

LV_KERNEL_FN float3 grey(float g) { return make_float3(g, g, g); }

LV_KERNEL_FN float3 scaleColor(float3 c, float s) {
    return make_float3(fminf(c.x * s, 1.0f), fminf(c.y * s, 1.0f), fminf(c.z * s, 1.0f));
}

LV_KERNEL_FN float3 channelColor(int channel) {
    switch (channel) {
        case 0: return make_float3(0.9f, 0.35f, 0.8f);
        case 1: return make_float3(0.85f, 0.15f, 0.15f);
        case 2: return make_float3(1.0f, 0.85f, 0.2f);
        case 10: return make_float3(0.3f, 0.9f, 0.9f);
        case 11: return make_float3(1.0f, 0.55f, 0.1f);
        case 12: return make_float3(1.0f, 0.25f, 0.0f);
        case 13: return make_float3(1.0f, 0.75f, 0.35f);
        case 14: return make_float3(1.0f, 0.6f, 0.2f);
        case 15: return make_float3(0.95f, 0.45f, 0.1f);
        case 16: return make_float3(0.85f, 0.35f, 0.08f);
        case 17: return make_float3(0.7f, 0.28f, 0.05f);
        case 18: return make_float3(0.55f, 0.22f, 0.04f);
        case 19: return make_float3(0.4f, 0.18f, 0.03f);
        case 20: return make_float3(0.35f, 0.85f, 0.45f);
        case 21: return make_float3(0.3f, 0.7f, 1.0f);
        case 22: return make_float3(0.95f, 0.55f, 0.95f);
        case 23: return make_float3(1.0f, 0.95f, 0.35f);
        default: break;
    }
    if (channel >= 3 && channel <= 9) {
        // Frequency bands: a rainbow from red (sub) towards violet (brilliance), softened.
        const float h = static_cast<float>(channel - 3) / 7.0f * 0.75f;
        const float r = clampF(fabsf(6.0f * h - 3.0f) - 1.0f, 0.0f, 1.0f);
        const float g = clampF(2.0f - fabsf(6.0f * h - 2.0f), 0.0f, 1.0f);
        const float b = clampF(2.0f - fabsf(6.0f * h - 4.0f), 0.0f, 1.0f);
        return make_float3((0.45f + 0.55f * r) * 0.95f, (0.45f + 0.55f * g) * 0.95f, (0.45f + 0.55f * b) * 0.95f);
    }
    return grey(0.5f);
}

LV_KERNEL_FN float3 stemColor(int index) {
    switch (index) {
        case 1: return make_float3(0.88f, 0.31f, 0.13f);
        case 2: return make_float3(0.13f, 0.38f, 0.88f);
        case 3: return make_float3(0.25f, 0.75f, 0.25f);
        case 4: return make_float3(0.81f, 0.75f, 0.13f);
        case 5: return make_float3(0.13f, 0.75f, 0.75f);
        case 6: return make_float3(0.63f, 0.25f, 0.81f);
        case 7: return make_float3(0.81f, 0.25f, 0.63f);
        case 8: return make_float3(0.81f, 0.56f, 0.13f);
        case 9: return make_float3(0.13f, 0.63f, 0.63f);
        case 10: return make_float3(0.75f, 0.38f, 0.13f);
        case 11: return make_float3(0.5f, 0.81f, 0.5f);
        case 12: return make_float3(0.81f, 0.5f, 0.63f);
        case 13: return make_float3(0.7f, 0.7f, 0.3f);
        case 14: return make_float3(0.3f, 0.7f, 0.7f);
        case 15: return make_float3(0.7f, 0.3f, 0.7f);
        case 16: return make_float3(0.6f, 0.6f, 0.6f);
        default: return grey(0.5f);
    }
}

// Colour of stem `stem` of the monitor data (grey for an index outside the stems).
LV_KERNEL_FN float3 stemColorOf(const AudioVisualizerData& d, int stem) {
    if (stem < 0 || stem >= AUDIO_VIS_MAX_STEMS) return grey(0.5f);
    return stemColor(d.stemColorIndex[stem]);
}

// Short label of a global channel (11 to 23) from the panel tables; null when there is none.
LV_KERNEL_FN const ChannelLabel* globalChannelLabel(int channel) {
    for (int i = 0; i < 9; ++i)
        if (BEAT_CHANNELS[i].channel == channel) return &BEAT_CHANNELS[i];
    for (int i = 0; i < 4; ++i)
        if (TAP_CHANNELS[i].channel == channel) return &TAP_CHANNELS[i];
    return nullptr;
}

LV_KERNEL_FN void paint(float4& c, float3 color) {
    c.x = color.x;
    c.y = color.y;
    c.z = color.z;
}

// ---- audio monitor ---------------------------------------------------------------------------

LV_KERNEL_FN void drawStemsRow(float4& c, const MonitorPixel& px, const AudioVisualizerData& d, TextSize small,
                               TextSize large) {
    int n = d.stemCount;
    if (n < 1) n = 1;
    if (n > AUDIO_VIS_MAX_STEMS) n = AUDIO_VIS_MAX_STEMS;
    const float column = 0.8f / static_cast<float>(n > 6 ? n : 6);
    for (int i = 0; i < n; ++i) {
        const float x0 = 0.1f + static_cast<float>(i) * column;
        const float x1 = x0 + column * 0.88f;
        const bool selected = i == d.selectedStem;
        const float3 color = stemColorOf(d, i);
        if (selected && inBox(px, x0, x1, 0.05f, 0.19f)) paint(c, grey(0.18f));
        const float level = saturateF(d.stemLevels[i]);
        if (inBox(px, x0, x1, 0.19f - 0.14f * level, 0.19f)) paint(c, scaleColor(color, selected ? 1.3f : 0.7f));
        const char* label = d.stemLabels[i];
        if (textHit(px, label, textLength(label, AUDIO_VIS_STEM_LABEL_LEN - 1), 0.5f * (x0 + x1), 0.2f, small))
            paint(c, selected ? grey(1.0f) : color);
    }
    if (verticalTextHit(px, "STEMS", 5, 0.05f, 0.12f, large)) paint(c, grey(0.85f));
}

LV_KERNEL_FN void drawChannelPanel(float4& c, const MonitorPixel& px, const AudioVisualizerData& d, float start,
                                   const ChannelLabel* table, int count, const char* title, int titleLength,
                                   TextSize small) {
    const float column = 0.755f / 24.0f;
    const float end = start + column * static_cast<float>(count);
    // Outline box, 0.005 wider than the panel on each side.
    const float bx0 = start - 0.005f, bx1 = end + 0.005f;
    if (onFrame(px, bx0, bx1, 0.275f, 0.63f, 0.001f * static_cast<float>(px.width),
                0.002f * static_cast<float>(px.height)))
        paint(c, grey(0.25f));
    for (int j = 0; j < count; ++j) {
        const float x0 = start + static_cast<float>(j) * column;
        const float x1 = x0 + column * 0.9f;
        const int channel = table[j].channel;
        const bool selected = channel == d.selectedChannel;
        const float3 color = channelColor(channel);
        if (selected && inBox(px, x0, x1, 0.28f, 0.6f)) paint(c, grey(0.18f));
        const float value = channel >= 0 && channel < AUDIO_VIS_CHANNELS ? saturateF(d.channelValues[channel]) : 0.0f;
        if (inBox(px, x0, x1, 0.6f - 0.32f * value, 0.6f)) paint(c, scaleColor(color, selected ? 1.3f : 0.7f));
        if (textHit(px, table[j].label, table[j].length, 0.5f * (x0 + x1), 0.61f, small))
            paint(c, selected ? grey(1.0f) : color);
    }
    if (textHit(px, title, titleLength, 0.5f * (start + end), 0.26f, small)) paint(c, grey(0.5f));
}

LV_KERNEL_FN void drawChannelPanels(float4& c, const MonitorPixel& px, const AudioVisualizerData& d, TextSize small,
                                    TextSize large) {
    const float column = 0.755f / 24.0f;
    float start = 0.1f;
    drawChannelPanel(c, px, d, start, ANALYSIS_CHANNELS, 4, "ANALYSIS", 8, small);
    start += 4.0f * column + 0.015f;
    drawChannelPanel(c, px, d, start, FREQ_CHANNELS, 7, "FREQUENCY", 9, small);
    start += 7.0f * column + 0.015f;
    drawChannelPanel(c, px, d, start, BEAT_CHANNELS, 9, "BEATS", 5, small);
    start += 9.0f * column + 0.015f;
    drawChannelPanel(c, px, d, start, TAP_CHANNELS, 4, "TAPS", 4, small);

    const char* name = d.selectedStemName;
    if (verticalTextHit(px, name, textLength(name, AUDIO_VIS_STEM_NAME_LEN - 1), 0.05f, 0.44f, large))
        paint(c, scaleColor(stemColorOf(d, d.selectedStem), 1.2f));
}

LV_KERNEL_FN void drawRoutesRow(float4& c, const MonitorPixel& px, const AudioVisualizerData& d, TextSize small,
                                TextSize large) {
    int R = d.routeCount > 0 ? d.routeCount : d.activeRouteCount;
    if (R < 1) return;
    if (R > AUDIO_VIS_MAX_ROUTES) R = AUDIO_VIS_MAX_ROUTES;
    const float column = 0.8f / static_cast<float>(R);
    const int nameTop = pixelRow(px, 0.905f);
    const int lineGap = small.h / 4 > 2 ? small.h / 4 : 2;
    const float labelTopF = static_cast<float>(nameTop + small.h + lineGap) / static_cast<float>(px.height);
    for (int i = 0; i < R; ++i) {
        const float x0 = 0.1f + static_cast<float>(i) * column;
        const float x1 = x0 + column * 0.85f;
        const bool selected = i == d.selectedRoute;
        const int channel = d.routeChannels[i];
        const bool active = channel >= 0 && i < d.activeRouteCount;
        const bool stemChannel = channel >= 0 && channel <= 10;
        const int stem = d.routeStems[i];
        const float3 sourceColor = stemChannel ? stemColorOf(d, stem) : channelColor(channel);

        if (selected && inBox(px, x0, x1, 0.69f, 0.9f)) paint(c, grey(0.18f));
        if (active) {
            const float value = saturateF(d.routeValues[i]);
            if (inBox(px, x0, x1, 0.9f - 0.21f * value, 0.9f)) {
                float3 color = channelColor(channel);
                const int c0 = pixelColumn(px, x0);
                if (stemChannel && px.tx < c0 + static_cast<int>(0.8f * static_cast<float>(pixelColumn(px, x1) - c0)))
                    color = stemColorOf(d, stem);
                float scale;
                if (d.routeMuted[i])
                    scale = selected ? 0.5f : 0.25f;
                else
                    scale = selected ? 1.3f : 0.7f;
                paint(c, scaleColor(color, scale));
            }
        }
        const float3 textColor = selected ? grey(1.0f) : (active ? sourceColor : grey(0.2f));
        const int number = i + 1;
        char name[3];
        if (number < 10) {
            name[0] = 'R';
            name[1] = static_cast<char>('0' + number);
        } else {
            name[0] = static_cast<char>('0' + number / 10);
            name[1] = static_cast<char>('0' + number % 10);
        }
        name[2] = '\0';
        const float centre = 0.5f * (x0 + x1);
        if (textHit(px, name, 2, centre, 0.905f, small)) paint(c, textColor);
        if (channel >= 0) {
            const char* label = nullptr;
            int length = 0;
            if (stemChannel) {
                if (stem >= 0 && stem < AUDIO_VIS_MAX_STEMS) {
                    label = d.stemLabels[stem];
                    length = textLength(label, AUDIO_VIS_STEM_LABEL_LEN - 1);
                }
            } else if (const ChannelLabel* l = globalChannelLabel(channel)) {
                label = l->label;
                length = l->length;
            }
            if (label != nullptr && textHit(px, label, length, centre, labelTopF, small)) paint(c, textColor);
        }
    }
    if (verticalTextHit(px, "ROUTES", 6, 0.05f, 0.795f, large)) paint(c, grey(0.85f));
}

LV_KERNEL_FN MonitorPixel monitorPixel(int x, int y, int width, int height) {
    MonitorPixel px;
    px.tx = x;
    px.ty = height - 1 - y;
    px.width = width;
    px.height = height;
    return px;
}

LV_KERNEL_FN void drawAudioMonitor(float4& c, const MonitorPixel& px, const AudioVisualizerData& d) {
    const TextSize small = smallText(px.height);
    const TextSize large = largeText(px.height);
    if (d.showDimmedEffect) {
        c.x *= 0.18f;
        c.y *= 0.18f;
        c.z *= 0.18f;
    } else {
        paint(c, grey(0.0f));
    }
    if (inBox(px, 0.1f, 0.9f, 0.232f, 0.238f) || inBox(px, 0.1f, 0.9f, 0.652f, 0.658f)) paint(c, grey(0.18f));
    drawStemsRow(c, px, d, small, large);
    drawChannelPanels(c, px, d, small, large);
    drawRoutesRow(c, px, d, small, large);
}

// Progress numbers "<current> <total>", one or two digits each; returns the length.
LV_KERNEL_FN int formatProgress(int current, int total, char out[6]) {
    int n = 0;
    const int values[2] = {current < 0 ? 0 : (current > 99 ? 99 : current), total < 0 ? 0 : (total > 99 ? 99 : total)};
    for (int k = 0; k < 2; ++k) {
        if (k == 1) out[n++] = ' ';
        if (values[k] >= 10) out[n++] = static_cast<char>('0' + values[k] / 10);
        out[n++] = static_cast<char>('0' + values[k] % 10);
    }
    out[n] = '\0';
    return n;
}

LV_KERNEL_FN void drawStatusBanner(float4& c, const MonitorPixel& px, const AudioVisualizerData& d) {
    if (inBox(px, 0.25f, 0.75f, 0.82f, 0.92f)) {
        c.x *= 0.3f;
        c.y *= 0.3f;
        c.z *= 0.3f;
    }
    const bool stems = d.statusKind == 1;
    const char* text = stems ? "EXTRACTING STEMS" : "ANALYZING AUDIO";
    if (textHit(px, text, stems ? 16 : 15, 0.5f, 0.835f, bannerText(px.height))) paint(c, grey(1.0f));

    if (inBox(px, 0.27f, 0.73f, 0.875f, 0.895f)) {
        const float frame = 0.002f * static_cast<float>(px.height);
        if (onFrame(px, 0.27f, 0.73f, 0.875f, 0.895f, frame, frame)) {
            paint(c, grey(0.4f));
        } else if (d.progressTotal >= 1 &&
                   px.tx < pixelColumn(px, 0.27f + 0.46f * static_cast<float>(d.progressCurrent) /
                                                       static_cast<float>(d.progressTotal))) {
            paint(c, make_float3(0.3f, 0.8f, 0.4f));
        } else {
            paint(c, grey(0.12f));
        }
    }
    if (d.progressTotal >= 1) {
        char numbers[6];
        const int length = formatProgress(d.progressCurrent, d.progressTotal, numbers);
        if (textHit(px, numbers, length, 0.5f, 0.905f, smallText(px.height))) paint(c, grey(0.6f));
    }
}

// ---- per-pixel functions ---------------------------------------------------------------------

// Final processing of output pixel (x, y): `output` is read and the result returned; `source`
// is 0 when no blend is needed.
LV_KERNEL_FN float4 final_processing_pixel(int x, int y, cudaSurfaceObject_t output, cudaSurfaceObject_t source,
                                           const SystemParameters& sys, const AudioVisualizerData& viz) {
    float4 c = surf2Dread<float4>(output, x * 16, y);
    const MonitorPixel px = monitorPixel(x, y, sys.width, sys.height);
    if (viz.enabled) drawAudioMonitor(c, px, viz);
    Rgba<float> s = {0.0f, 0.0f, 0.0f, 0.0f};
    const bool blend = source != 0 && sys.globalBlend < 1.0f;
    if (blend) {
        const float4 t = surf2Dread<float4>(source, x * 16, y);
        s = Rgba<float>{t.x, t.y, t.z, t.w};
    }
    const Rgba<float> f =
        finalComposite(Rgba<float>{c.x, c.y, c.z, c.w}, sys.premultiplyOutput != 0, blend ? &s : nullptr, sys.globalBlend);
    c = make_float4(f.r, f.g, f.b, f.a);
    if (viz.enabled) c.w = 1.0f;
    if (viz.toolRunning) drawStatusBanner(c, px, viz);
    return c;
}

// Matte injection of pixel (x, y): the source colour with alpha from the matte's luminance
// (mode 1, clamped to [0, 1], 0 when not finite) or 1 (any other mode).
LV_KERNEL_FN float4 matte_inject_pixel(int x, int y, cudaTextureObject_t source, cudaTextureObject_t matte, int mode,
                                       int width, int height) {
    const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
    const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
    const float4 s = sampleTexture(source, u, v);
    float alpha = 1.0f;
    if (mode == 1) {
        const float4 m = sampleTexture(matte, u, v);
        const float l = luminanceOf(m.x, m.y, m.z);
        alpha = isFiniteF(l) ? saturateF(l) : 0.0f;
    }
    return make_float4(s.x, s.y, s.z, alpha);
}

}  // namespace lumivane::kernels
