#pragma once
// An offscreen OpenGL context for the viewer, as hosts without a draw suite give overlays one:
// made current for the draw action, set up so that drawing in canonical coordinates lands on
// the viewport, and read back afterwards. Mesa's software renderer (OSMesa) is loaded at run
// time with its symbols exported to the process, as a host linked against an OpenGL library
// would have them; it stays loaded for the life of the process.
#include <cstdint>
#include <string>
#include <vector>

namespace ofxhost {

struct RGBA8 {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

class OffscreenGL {
public:
    // Why no context can be made here (no OSMesa library), or empty.
    static std::string unavailableReason();

    // A viewport of `width` x `height` screen pixels. Throws Error when OSMesa is missing or
    // refuses the context.
    OffscreenGL(int width, int height);
    ~OffscreenGL();
    OffscreenGL(const OffscreenGL&) = delete;
    OffscreenGL& operator=(const OffscreenGL&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    // Current on this thread, cleared to opaque black, canonical (0, 0) at the bottom-left
    // corner and `pixelScale` canonical units per screen pixel.
    void beginDraw(const double pixelScale[2]);
    // Finishes the drawing and releases the context.
    void endDraw();

    // The pixel in column x, row y counted from the bottom.
    RGBA8 pixel(int x, int y) const;

private:
    void* context_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> buffer_;
};

} // namespace ofxhost
