#include "overlays/GenericOverlayDescriptor.h"

#include "overlays/OverlayDefinitionRegistry.h"
#include "plugin/Logger.h"

namespace OFX {

GenericOverlayInteract::GenericOverlayInteract(OfxInteractHandle handle) : OverlayInteract(handle) {
    effect = getEffect();
    Logger::getInstance().logMessage(LogLevel::Info, "GenericOverlayInteract constructor");
}

GenericOverlayInteract::~GenericOverlayInteract() {
    Logger::getInstance().logMessage(LogLevel::Info, "GenericOverlayInteract destructor");
}

void GenericOverlayInteract::createManager() {
    if (manager || !effect) return;
    OverlayDefinitionRegistry& registry = OverlayDefinitionRegistry::getInstance();
    const std::string effectName = registry.getActiveEffect();
    std::shared_ptr<const OverlayConfig> config = registry.getConfig(effectName);
    Logger& log = Logger::getInstance();
    if (!config) {
        log.logMessage(LogLevel::Info, "No overlay definitions found for effect '%s'", effectName.c_str());
        return;
    }
    paramHost = std::make_unique<OfxOverlayParamHost>(effect);
    manager = std::make_unique<OverlayManager>(*paramHost, config->overlays, config->coordSystem);
    manager->setOfxEffect(effect);
    log.logMessage(LogLevel::Info, "Created OverlayManager with %zu overlay definitions (coordSystem=%d)",
                   config->overlays.size(), static_cast<int>(config->coordSystem));
}

bool GenericOverlayInteract::draw(const DrawArgs& args) {
    createManager();
    if (!manager || manager->getOverlays().empty()) return false;  // nothing to draw (the audio interact)
    OverlayDrawTarget target(args, noDrawPathLogged);
    if (!target.surface()) return false;
    OverlayDrawArgs drawArgs;
    drawArgs.time = args.time;
    drawArgs.pixelScale = {args.pixelScale.x, args.pixelScale.y};
    return manager->draw(*target.surface(), drawArgs);
}

bool GenericOverlayInteract::penMotion(const PenArgs& args) { return manager && manager->penMotion(toPenArgs(args)); }

bool GenericOverlayInteract::penDown(const PenArgs& args) { return manager && manager->penDown(toPenArgs(args)); }

bool GenericOverlayInteract::penUp(const PenArgs& args) { return manager && manager->penUp(toPenArgs(args)); }

bool GenericOverlayInteract::keyDown(const KeyArgs& args) {
    return manager && manager->keyDown(args.keySymbol, args.time);
}

bool GenericOverlayInteract::keyUp(const KeyArgs& args) { return manager && manager->keyUp(args.keySymbol); }

bool GenericOverlayInteract::keyRepeat(const KeyArgs& args) { return manager && manager->keyRepeat(args.keySymbol); }

} // namespace OFX
