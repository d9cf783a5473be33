#include "Overlay.h"

#include "Error.h"
#include "Instance.h"
#include "OffscreenGL.h"
#include "ofx/api/OfxApi.h"

namespace ofxhost {

namespace {
bool succeeded(OfxStatus s) { return s == kOfxStatOK || s == kOfxStatReplyDefault; }
const auto RO = PropertySet::ReadOnly;
const auto FIXED = PropertySet::Fixed;
} // namespace

Overlay::Overlay(Instance& instance, OfxPluginEntryPoint* entry) : owner_(&instance), entry_(entry) {
    descriptor_.props.addInt(kOfxInteractPropHasAlpha, {0}, FIXED, RO).addInt(kOfxInteractPropBitDepth, {8}, FIXED, RO);
    OfxStatus s = entry_(kOfxActionDescribe, descriptor_.handle(), nullptr, nullptr);
    if (!succeeded(s)) throw Error("overlay interact: " kOfxActionDescribe " failed with " + statusName(s), s);

    instance_.props.addPointer(kOfxPropEffectInstance, {instance.handle()}, FIXED, RO)
        .addPointer(kOfxPropInstanceData, {nullptr})
        .addDouble(kOfxInteractPropPixelScale, {1.0, 1.0}, FIXED, RO)
        .addDouble(kOfxInteractPropBackgroundColour, {0.0, 0.0, 0.0}, FIXED, RO)
        .addInt(kOfxInteractPropViewportSize, {1920, 1080}, FIXED, RO)
        .addInt(kOfxInteractPropHasAlpha, {0}, FIXED, RO)
        .addInt(kOfxInteractPropBitDepth, {8}, FIXED, RO)
        .addString(kOfxInteractPropSlaveToParam, {}, PropertySet::Variable)
        .addDouble(kOfxInteractPropSuggestedColour, {1.0, 1.0, 1.0}, FIXED, RO);
    s = entry_(kOfxActionCreateInstance, instance_.handle(), nullptr, nullptr);
    if (!succeeded(s)) throw Error("overlay interact: " kOfxActionCreateInstance " failed with " + statusName(s), s);
    created_ = true;
}

Overlay::~Overlay() {
    if (created_) entry_(kOfxActionDestroyInstance, instance_.handle(), nullptr, nullptr);
}

OfxStatus Overlay::call(const char* action, PropertySet* in) {
    ++owner_->actionDepth_;
    OfxStatus s = entry_(action, instance_.handle(), in ? in->handle() : nullptr, nullptr);
    --owner_->actionDepth_;
    if (owner_->actionDepth_ == 0) owner_->deliverPluginEdits();
    return s;
}

PropertySet Overlay::common(const ViewerArgs& a) const {
    PropertySet in("interact arguments");
    in.addPointer(kOfxPropEffectInstance, {owner_->handle()}, FIXED, RO)
        .addDouble(kOfxInteractPropPixelScale, {a.pixelScale[0], a.pixelScale[1]}, FIXED, RO)
        .addDouble(kOfxInteractPropBackgroundColour, {a.backgroundColour[0], a.backgroundColour[1], a.backgroundColour[2]},
                   FIXED, RO)
        .addDouble(kOfxPropTime, {a.time}, FIXED, RO)
        .addDouble(kOfxImageEffectPropRenderScale, {a.renderScale[0], a.renderScale[1]}, FIXED, RO)
        .addInt(kOfxInteractPropViewportSize, {a.viewportSize[0], a.viewportSize[1]}, FIXED, RO);
    return in;
}

OfxStatus Overlay::draw(const ViewerArgs& a) {
    instance_.props.setDoubles(kOfxInteractPropPixelScale, {a.pixelScale[0], a.pixelScale[1]});
    instance_.props.setInts(kOfxInteractPropViewportSize, {a.viewportSize[0], a.viewportSize[1]});
    commands_.clear();
    DrawContext ctx;
    ctx.commands = &commands_;
    PropertySet in = common(a);
    in.addPointer(kOfxInteractPropDrawContext, {&ctx}, FIXED, RO);
    if (a.openGL) a.openGL->beginDraw(a.pixelScale);
    OfxStatus s = call(kOfxInteractActionDraw, &in);
    if (a.openGL) a.openGL->endDraw();
    ctx.magic = 0;
    return s;
}

OfxStatus Overlay::pen(const char* action, double x, double y, const ViewerArgs& a, double pressure) {
    PropertySet in = common(a);
    double sx = a.pixelScale[0] != 0 ? a.pixelScale[0] : 1.0;
    double sy = a.pixelScale[1] != 0 ? a.pixelScale[1] : 1.0;
    in.addDouble(kOfxInteractPropPenPosition, {x, y}, FIXED, RO)
        .addInt(kOfxInteractPropPenViewportPosition, {static_cast<int>(x / sx), static_cast<int>(y / sy)}, FIXED, RO)
        .addDouble(kOfxInteractPropPenPressure, {pressure}, FIXED, RO);
    return call(action, &in);
}

OfxStatus Overlay::penDown(double x, double y, const ViewerArgs& a, double p) {
    return pen(kOfxInteractActionPenDown, x, y, a, p);
}
OfxStatus Overlay::penMotion(double x, double y, const ViewerArgs& a, double p) {
    return pen(kOfxInteractActionPenMotion, x, y, a, p);
}
OfxStatus Overlay::penUp(double x, double y, const ViewerArgs& a, double p) {
    return pen(kOfxInteractActionPenUp, x, y, a, p);
}

OfxStatus Overlay::key(const char* action, int keySym, const std::string& keyString, const ViewerArgs& a) {
    PropertySet in = common(a);
    in.addInt(kOfxPropKeySym, {keySym}, FIXED, RO).addString(kOfxPropKeyString, {keyString}, FIXED, RO);
    return call(action, &in);
}

OfxStatus Overlay::keyDown(int k, const std::string& s, const ViewerArgs& a) { return key(kOfxInteractActionKeyDown, k, s, a); }
OfxStatus Overlay::keyUp(int k, const std::string& s, const ViewerArgs& a) { return key(kOfxInteractActionKeyUp, k, s, a); }
OfxStatus Overlay::keyRepeat(int k, const std::string& s, const ViewerArgs& a) {
    return key(kOfxInteractActionKeyRepeat, k, s, a);
}

OfxStatus Overlay::gainFocus(const ViewerArgs& a) {
    PropertySet in = common(a);
    return call(kOfxInteractActionGainFocus, &in);
}

OfxStatus Overlay::loseFocus(const ViewerArgs& a) {
    PropertySet in = common(a);
    return call(kOfxInteractActionLoseFocus, &in);
}

} // namespace ofxhost
