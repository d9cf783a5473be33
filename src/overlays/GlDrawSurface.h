#pragma once
// Overlay drawing over the legacy fixed-function OpenGL that hosts without a draw suite make
// current for the draw action, already set up to draw in canonical coordinates. Labels are drawn
// with our own bitmap font at a fixed size on screen. The host's OpenGL state is saved when the
// surface is made and restored when it goes.
#include "overlays/GlFunctions.h"
#include "overlays/OverlayBase.h"

namespace OFX {

class GlDrawSurface : public OverlayDrawSurface {
public:
    // `pixelScale`: canonical units per screen pixel.
    GlDrawSurface(const GlFunctions& gl, const OverlayPoint& pixelScale);
    ~GlDrawSurface() override;
    GlDrawSurface(const GlDrawSurface&) = delete;
    GlDrawSurface& operator=(const GlDrawSurface&) = delete;

    void setColor(float r, float g, float b, float a) override;
    void setLineWidth(float width) override;
    void drawLines(const OverlayPoint* points, int count) override;
    void drawEllipse(const OverlayPoint& p1, const OverlayPoint& p2) override;
    void fillRect(const OverlayPoint& p1, const OverlayPoint& p2) override;
    // Centred on the position, hanging from it (as the draw suite's alignment 7 places text).
    void drawText(const char* text, const OverlayPoint& position) override;

private:
    void drawGlyphs(const char* text, double left, double top);

    const GlFunctions& gl;
    OverlayPoint scale;
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};

} // namespace OFX
