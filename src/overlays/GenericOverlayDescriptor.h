#pragma once
// The viewer interact of effects whose definition declares overlays (or that need the viewer
// for audio taps): at its first draw it builds an OverlayManager from the definitions the
// factory registered, and from then on hands it every draw, pen and key event.
#include <memory>

#include "ofx/support/Interact.h"
#include "overlays/OfxOverlayHost.h"
#include "overlays/OverlayManager.h"

namespace OFX {

class GenericOverlayInteract : public OverlayInteract {
public:
    explicit GenericOverlayInteract(OfxInteractHandle handle);
    ~GenericOverlayInteract() override;

    bool draw(const DrawArgs& args) override;
    bool penMotion(const PenArgs& args) override;
    bool penDown(const PenArgs& args) override;
    bool penUp(const PenArgs& args) override;
    bool keyDown(const KeyArgs& args) override;
    bool keyUp(const KeyArgs& args) override;
    bool keyRepeat(const KeyArgs& args) override;

    OverlayManager* getManager() const { return manager.get(); }

private:
    void createManager();

    std::unique_ptr<OfxOverlayParamHost> paramHost;  // before the manager, which refers to it
    std::unique_ptr<OverlayManager> manager;
    ImageEffect* effect = nullptr;
    bool noDrawPathLogged = false;
};

using GenericOverlayDescriptor = OverlayInteractDescriptor<GenericOverlayInteract>;

} // namespace OFX
