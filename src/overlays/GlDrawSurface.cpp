#include "overlays/GlDrawSurface.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "overlays/OverlayFont.h"

namespace OFX {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDotSize = 2.0;  // screen pixels per font dot
constexpr double kShadowOffset = 1.0;  // screen pixels right and down

// Segments for an ellipse whose larger radius is `radius` screen pixels: few enough to be cheap,
// enough that no chord strays a quarter pixel from the curve.
int ellipseSegments(double radius) {
    const double n = std::ceil(kPi * std::sqrt(2.0 * std::max(radius, 0.0)));
    return static_cast<int>(std::clamp(n, 16.0, 256.0));
}

double positive(double v) { return v > 0.0 ? v : 1.0; }

} // namespace

GlDrawSurface::GlDrawSurface(const GlFunctions& functions, const OverlayPoint& pixelScale)
    : gl(functions), scale{positive(pixelScale.x), positive(pixelScale.y)} {
    gl.pushAttrib(GL_CURRENT_BIT | GL_LINE_BIT | GL_ENABLE_BIT | GL_POLYGON_BIT);
    for (GLenum cap : {GL_LINE_STIPPLE, GL_LINE_SMOOTH, GL_POLYGON_SMOOTH, GL_TEXTURE_2D, GL_LIGHTING, GL_DEPTH_TEST,
                       GL_CULL_FACE, GL_BLEND})
        gl.disable(cap);
}

GlDrawSurface::~GlDrawSurface() { gl.popAttrib(); }

void GlDrawSurface::setColor(float r, float g, float b, float a) {
    colour[0] = r;
    colour[1] = g;
    colour[2] = b;
    colour[3] = a;
    gl.color4f(r, g, b, a);
}

void GlDrawSurface::setLineWidth(float width) {
    gl.lineWidth(width);
    gl.disable(GL_LINE_STIPPLE);  // solid
}

void GlDrawSurface::drawLines(const OverlayPoint* points, int count) {
    if (!points || count < 2) return;
    gl.begin(GL_LINES);
    for (int i = 0; i + 1 < count; i += 2) {
        gl.vertex2d(points[i].x, points[i].y);
        gl.vertex2d(points[i + 1].x, points[i + 1].y);
    }
    gl.end();
}

void GlDrawSurface::drawEllipse(const OverlayPoint& p1, const OverlayPoint& p2) {
    const double cx = 0.5 * (p1.x + p2.x), cy = 0.5 * (p1.y + p2.y);
    const double rx = 0.5 * std::fabs(p2.x - p1.x), ry = 0.5 * std::fabs(p2.y - p1.y);
    const int n = ellipseSegments(std::max(rx / scale.x, ry / scale.y));
    gl.begin(GL_LINE_LOOP);
    for (int k = 0; k < n; ++k) {
        const double a = 2.0 * kPi * k / n;
        gl.vertex2d(cx + rx * std::cos(a), cy + ry * std::sin(a));
    }
    gl.end();
}

void GlDrawSurface::fillRect(const OverlayPoint& p1, const OverlayPoint& p2) {
    gl.begin(GL_POLYGON);
    gl.vertex2d(p1.x, p1.y);
    gl.vertex2d(p2.x, p1.y);
    gl.vertex2d(p2.x, p2.y);
    gl.vertex2d(p1.x, p2.y);
    gl.end();
}

void GlDrawSurface::drawText(const char* text, const OverlayPoint& position) {
    if (!text || !*text) return;
    const double glyphs = static_cast<double>(std::strlen(text));
    const double widthPixels = (glyphs * kGlyphAdvanceDots - 1.0) * kDotSize;
    // Whole screen pixels, so that every dot covers the same pixels.
    const double left = std::round(position.x / scale.x - widthPixels / 2.0);
    const double top = std::round(position.y / scale.y);
    gl.color4f(0.0f, 0.0f, 0.0f, colour[3]);
    drawGlyphs(text, left + kShadowOffset, top - kShadowOffset);
    gl.color4f(colour[0], colour[1], colour[2], colour[3]);
    drawGlyphs(text, left, top);
}

// Dots as small squares, `left` and `top` in screen pixels.
void GlDrawSurface::drawGlyphs(const char* text, double left, double top) {
    gl.begin(GL_QUADS);
    for (int i = 0; text[i]; ++i) {
        const uint8_t* rows = overlayGlyphRows(text[i]);
        for (int r = 0; r < kGlyphRows; ++r)
            for (int c = 0; c < kGlyphColumns; ++c) {
                if (!glyphDot(rows, r, c)) continue;
                const double x0 = (left + (i * kGlyphAdvanceDots + c) * kDotSize) * scale.x;
                const double x1 = x0 + kDotSize * scale.x;
                const double y1 = (top - r * kDotSize) * scale.y;
                const double y0 = y1 - kDotSize * scale.y;
                gl.vertex2d(x0, y0);
                gl.vertex2d(x1, y0);
                gl.vertex2d(x1, y1);
                gl.vertex2d(x0, y1);
            }
    }
    gl.end();
}

} // namespace OFX
