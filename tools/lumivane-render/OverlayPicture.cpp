#include "OverlayPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "overlays/OverlayFont.h"

namespace lumivane_render {

namespace {

using ofxhost::DrawCommand;

constexpr int kFontScale = 2;                       // font pixels per glyph dot
constexpr int kGlyphAdvance = OFX::kGlyphAdvanceDots * kFontScale;
constexpr int kGlyphHeight = OFX::kGlyphRows * kFontScale;

// Drawing in canonical coordinates onto the picture (rows top-down).
class Painter {
public:
    Painter(RgbaImage& picture, double originX, double originY) : p_(picture), ox_(originX), oy_(originY) {}

    // Blends `colour` into the pixel whose centre is canonical (x + 0.5, y + 0.5), by coverage.
    void blend(int px, int py, const OfxRGBAColourF& colour, double coverage) {
        const int col = px - static_cast<int>(std::floor(ox_));
        const int row = p_.height - 1 - (py - static_cast<int>(std::floor(oy_)));
        if (col < 0 || row < 0 || col >= p_.width || row >= p_.height || coverage <= 0.0) return;
        const float a = static_cast<float>(std::min(1.0, coverage)) * colour.a;
        float* d = p_.pixel(col, row);
        d[0] = colour.r * a + d[0] * (1.0f - a);
        d[1] = colour.g * a + d[1] * (1.0f - a);
        d[2] = colour.b * a + d[2] * (1.0f - a);
        d[3] = a + d[3] * (1.0f - a);
    }

    // Pixel range of the picture in canonical whole numbers, clipped to [lo, hi].
    void clipX(double lo, double hi, int& a, int& b) const {
        a = std::max(static_cast<int>(std::floor(lo)), static_cast<int>(std::floor(ox_)));
        b = std::min(static_cast<int>(std::ceil(hi)), static_cast<int>(std::floor(ox_)) + p_.width - 1);
    }
    void clipY(double lo, double hi, int& a, int& b) const {
        a = std::max(static_cast<int>(std::floor(lo)), static_cast<int>(std::floor(oy_)));
        b = std::min(static_cast<int>(std::ceil(hi)), static_cast<int>(std::floor(oy_)) + p_.height - 1);
    }

    // A segment `width` pixels wide, with soft edges.
    void segment(const OfxPointD& a, const OfxPointD& b, float width, const OfxRGBAColourF& colour) {
        const double half = std::max(0.5, width / 2.0);
        int x0, x1, y0, y1;
        clipX(std::min(a.x, b.x) - half - 1, std::max(a.x, b.x) + half + 1, x0, x1);
        clipY(std::min(a.y, b.y) - half - 1, std::max(a.y, b.y) + half + 1, y0, y1);
        const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const double cx = x + 0.5, cy = y + 0.5;
                double t = len2 > 0.0 ? ((cx - a.x) * dx + (cy - a.y) * dy) / len2 : 0.0;
                t = std::clamp(t, 0.0, 1.0);
                const double d = std::hypot(cx - (a.x + t * dx), cy - (a.y + t * dy));
                blend(x, y, colour, half + 0.5 - d);
            }
        }
    }

    void ellipse(const OfxPointD& c1, const OfxPointD& c2, float width, const OfxRGBAColourF& colour) {
        const double cx = 0.5 * (c1.x + c2.x), cy = 0.5 * (c1.y + c2.y);
        const double rx = std::fabs(c2.x - c1.x) / 2.0, ry = std::fabs(c2.y - c1.y) / 2.0;
        const double half = std::max(0.5, width / 2.0);
        if (rx <= 0.0 || ry <= 0.0) {
            segment(c1, c2, width, colour);
            return;
        }
        int x0, x1, y0, y1;
        clipX(cx - rx - half - 1, cx + rx + half + 1, x0, x1);
        clipY(cy - ry - half - 1, cy + ry + half + 1, y0, y1);
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const double u = (x + 0.5 - cx) / rx, v = (y + 0.5 - cy) / ry;
                const double f = u * u + v * v - 1.0;
                const double gradient = 2.0 * std::hypot(u / rx, v / ry);  // first-order distance
                const double d = gradient > 0.0 ? std::fabs(f) / gradient : half + 1.0;
                blend(x, y, colour, half + 0.5 - d);
            }
        }
    }

    void rectangle(const OfxPointD& c1, const OfxPointD& c2, const OfxRGBAColourF& colour) {
        int x0, x1, y0, y1;
        clipX(std::min(c1.x, c2.x), std::max(c1.x, c2.x) - 1e-9, x0, x1);
        clipY(std::min(c1.y, c2.y), std::max(c1.y, c2.y) - 1e-9, y0, y1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) blend(x, y, colour, 1.0);
    }

    // Text placed by the draw suite's alignment flags around `pos`, with a dark shadow.
    void text(const std::string& s, const OfxPointD& pos, int alignment, const OfxRGBAColourF& colour) {
        const bool left = alignment & 1, right = alignment & 2, top = alignment & 4, bottom = alignment & 8,
                   baseline = alignment & 16;
        const double w = static_cast<double>(s.size()) * kGlyphAdvance - kFontScale;
        double x = pos.x;
        if (left == right) x -= w / 2.0;  // centred (both flags or neither)
        else if (right) x -= w;
        double yTop = pos.y;  // canonical y of the glyphs' top row
        if (top && baseline) yTop += kGlyphHeight / 2.0;
        else if (!top) yTop += kGlyphHeight;
        (void)bottom;
        const OfxRGBAColourF shadow{0.0f, 0.0f, 0.0f, 0.8f};
        drawGlyphs(s, x + 1, yTop - 1, shadow);
        drawGlyphs(s, x, yTop, colour);
    }

private:
    void drawGlyphs(const std::string& s, double x, double yTop, const OfxRGBAColourF& colour) {
        const int left = static_cast<int>(std::lround(x)), top = static_cast<int>(std::lround(yTop));
        for (size_t i = 0; i < s.size(); ++i) {
            const uint8_t* rows = OFX::overlayGlyphRows(s[i]);
            for (int r = 0; r < OFX::kGlyphRows; ++r)
                for (int c = 0; c < OFX::kGlyphColumns; ++c) {
                    if (!OFX::glyphDot(rows, r, c)) continue;
                    for (int sy = 0; sy < kFontScale; ++sy)
                        for (int sx = 0; sx < kFontScale; ++sx)
                            blend(left + static_cast<int>(i) * kGlyphAdvance + c * kFontScale + sx,
                                  top - 1 - r * kFontScale - sy, colour, 1.0);
                }
        }
    }

    RgbaImage& p_;
    double ox_, oy_;
};

}  // namespace

void paintOverlay(RgbaImage& picture, const std::vector<DrawCommand>& commands, double originX, double originY) {
    Painter painter(picture, originX, originY);
    for (const DrawCommand& c : commands) {
        if (c.kind == DrawCommand::Kind::Text) {
            if (!c.points.empty()) painter.text(c.text, c.points[0], c.alignment, c.colour);
            continue;
        }
        const std::vector<OfxPointD>& p = c.points;
        switch (c.primitive) {
        case kOfxDrawPrimitiveLines:
            for (size_t i = 0; i + 1 < p.size(); i += 2) painter.segment(p[i], p[i + 1], c.lineWidth, c.colour);
            break;
        case kOfxDrawPrimitiveLineStrip:
        case kOfxDrawPrimitiveLineLoop:
        case kOfxDrawPrimitivePolygon:
            for (size_t i = 0; i + 1 < p.size(); ++i) painter.segment(p[i], p[i + 1], c.lineWidth, c.colour);
            if (c.primitive != kOfxDrawPrimitiveLineStrip && p.size() > 2)
                painter.segment(p.back(), p.front(), c.lineWidth, c.colour);
            break;
        case kOfxDrawPrimitiveRectangle:
            if (p.size() >= 2) painter.rectangle(p[0], p[1], c.colour);
            break;
        case kOfxDrawPrimitiveEllipse:
            if (p.size() >= 2) painter.ellipse(p[0], p[1], c.lineWidth, c.colour);
            break;
        }
    }
}

}  // namespace lumivane_render
