#pragma once
// The crosshair for effects without overlay definitions that have a vec2 parameter named
// "center": drawn at the centre, dragged to move it. The value is a normalised position
// (0 to 1 across the source image) and is written directly, without an edit block.
#include "ofx/support/OfxSupport.h"

namespace OFX {

class PointOverlayInteract : public OverlayInteract {
public:
    explicit PointOverlayInteract(OfxInteractHandle handle);

    bool draw(const DrawArgs& args) override;
    bool penMotion(const PenArgs& args) override;
    bool penDown(const PenArgs& args) override;
    bool penUp(const PenArgs& args) override;
    void gainFocus(const FocusArgs& args) override;
    void loseFocus(const FocusArgs& args) override;

private:
    Double2DParam* centerParam();
    void updateImageSize(double time);
    bool readCenter(double time, double& x, double& y);

    ImageEffect* effect = nullptr;
    Double2DParam* center = nullptr;
    bool centerFetched = false;
    bool dragging = false;
    bool noDrawPathLogged = false;
    double imageWidth = 1920.0;
    double imageHeight = 1080.0;
};

using PointOverlayDescriptor = OverlayInteractDescriptor<PointOverlayInteract>;

} // namespace OFX
