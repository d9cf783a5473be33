#include "overlays/PointOverlayInteract.h"

#include <cmath>

#include "overlays/OfxOverlayHost.h"

namespace OFX {

namespace {
constexpr double kHalfLength = 15.0;  // screen pixels
constexpr double kPickTolerance = 15.0;
} // namespace

PointOverlayInteract::PointOverlayInteract(OfxInteractHandle handle) : OverlayInteract(handle) { effect = getEffect(); }

Double2DParam* PointOverlayInteract::centerParam() {
    if (!centerFetched && effect) {
        centerFetched = true;
        try {
            if (effect->paramExists("center")) center = effect->fetchDouble2DParam("center");
        } catch (...) {
            center = nullptr;
        }
    }
    return center;
}

void PointOverlayInteract::updateImageSize(double time) {
    if (!effect) return;
    try {
        Clip* source = effect->fetchClip("Source");
        if (!source || !source->isConnected()) return;
        const OfxRectD rod = source->getRegionOfDefinition(time);
        if (rod.x2 - rod.x1 > 0.0 && rod.y2 - rod.y1 > 0.0) {
            imageWidth = rod.x2 - rod.x1;
            imageHeight = rod.y2 - rod.y1;
        }
    } catch (...) {
        // no source clip: keep the last size
    }
}

bool PointOverlayInteract::readCenter(double time, double& x, double& y) {
    Double2DParam* p = centerParam();
    if (!p) return false;
    try {
        p->getValueAtTime(time, x, y);
        return true;
    } catch (...) {
        return false;
    }
}

bool PointOverlayInteract::draw(const DrawArgs& args) {
    OverlayDrawTarget target(args, noDrawPathLogged);
    if (!target.surface()) return false;
    OverlayDrawSurface& surface = *target.surface();
    updateImageSize(args.time);
    double u = 0.5, v = 0.5;
    if (!readCenter(args.time, u, v)) u = v = 0.5;
    const OverlayPoint p{u * imageWidth, v * imageHeight};
    const OverlayPoint ps{args.pixelScale.x, args.pixelScale.y};

    if (dragging)
        surface.setColor(0.0f, 1.0f, 0.0f, 1.0f);
    else
        surface.setColor(1.0f, 1.0f, 1.0f, 1.0f);
    surface.setLineWidth(2.0f);
    const OverlayPoint lines[4] = {{p.x - kHalfLength * ps.x, p.y},
                                   {p.x + kHalfLength * ps.x, p.y},
                                   {p.x, p.y - kHalfLength * ps.y},
                                   {p.x, p.y + kHalfLength * ps.y}};
    surface.drawLines(lines, 4);
    const double r = 0.7 * kHalfLength;
    surface.drawEllipse({p.x - r * ps.x, p.y - r * ps.y}, {p.x + r * ps.x, p.y + r * ps.y});
    surface.drawText("center", {p.x, p.y - 1.5 * kHalfLength * ps.y});
    return true;
}

bool PointOverlayInteract::penDown(const PenArgs& args) {
    updateImageSize(args.time);
    double u = 0.5, v = 0.5;
    if (!readCenter(args.time, u, v)) return false;
    if (std::fabs(args.penPosition.x - u * imageWidth) > kPickTolerance ||
        std::fabs(args.penPosition.y - v * imageHeight) > kPickTolerance)
        return false;
    dragging = true;
    return true;
}

bool PointOverlayInteract::penMotion(const PenArgs& args) {
    if (!dragging) return false;
    updateImageSize(args.time);
    Double2DParam* p = centerParam();
    if (p) {
        try {
            p->setValue(args.penPosition.x / imageWidth, args.penPosition.y / imageHeight);
        } catch (...) {
            // the host refused the value; the drag goes on
        }
    }
    requestRedraw();
    return true;
}

bool PointOverlayInteract::penUp(const PenArgs&) {
    const bool wasDragging = dragging;
    dragging = false;
    requestRedraw();
    return wasDragging;
}

void PointOverlayInteract::gainFocus(const FocusArgs&) { requestRedraw(); }

void PointOverlayInteract::loseFocus(const FocusArgs&) {
    dragging = false;
    requestRedraw();
}

} // namespace OFX
