#include "Instance.h"

#include <algorithm>
#include <tuple>

#include "Error.h"
#include "Overlay.h"
#include "Plugin.h"
#include "ofx/api/OfxApi.h"

namespace ofxhost {

namespace {

bool succeeded(OfxStatus s) { return s == kOfxStatOK || s == kOfxStatReplyDefault; }

const auto RO = PropertySet::ReadOnly;
const auto FIXED = PropertySet::Fixed;

} // namespace

Instance::Instance(Plugin& plugin, Effect& descriptor) : plugin_(&plugin), pluginAlive_(plugin.alive_) {
    Host& host = plugin.host();
    effect_ = std::make_unique<Effect>(host, Effect::Role::Instance, descriptor.context());
    effect_->instance = this;

    PropertySet& p = effect_->properties();
    p = descriptor.properties();
    p.setReadOnly(kOfxPropType, false);
    p.setString(kOfxPropType, kOfxTypeImageEffectInstance);
    p.setReadOnly(kOfxPropType, true);
    p.addString(kOfxImageEffectPropContext, {descriptor.context()}, FIXED, RO)
        .addPointer(kOfxPropInstanceData, {nullptr})
        .addDouble(kOfxImageEffectPropProjectSize, {1920.0, 1080.0}, FIXED, RO)
        .addDouble(kOfxImageEffectPropProjectOffset, {0.0, 0.0}, FIXED, RO)
        .addDouble(kOfxImageEffectPropProjectExtent, {1920.0, 1080.0}, FIXED, RO)
        .addDouble(kOfxImageEffectPropProjectPixelAspectRatio, {1.0}, FIXED, RO)
        .addDouble(kOfxImageEffectInstancePropEffectDuration, {100.0}, FIXED, RO)
        .addDouble(kOfxImageEffectPropFrameRate, {24.0}, FIXED, RO)
        .addInt(kOfxPropIsInteractive, {0}, FIXED, RO);
    host.applyWithheld(p);

    for (const auto& c : descriptor.clips()) effect_->addInstanceClip(*c);
    mapClipDepths();
    effect_->params().properties() = descriptor.params().properties();
    for (const auto& param : descriptor.params().params()) effect_->params().addFromDescriptor(*param);

    OfxStatus s = run(kOfxActionCreateInstance, nullptr, nullptr);
    if (!succeeded(s))
        throw Error("plug-in " + plugin.info().identifier + ": " kOfxActionCreateInstance " (" + descriptor.context() +
                        ") failed with " + statusName(s),
                    s);
    created_ = true;
}

Instance::~Instance() {
    if (pluginAlive_.expired()) {
        if (overlay_) overlay_->abandon();  // its plug-in is gone: nothing may call into it
        return;
    }
    overlay_.reset();
    if (created_) plugin_->callAction(kOfxActionDestroyInstance, effect_->handle());
}

OfxStatus Instance::run(const char* action, PropertySet* inArgs, PropertySet* outArgs) {
    ++actionDepth_;
    OfxStatus s = plugin_->callAction(action, effect_->handle(), inArgs, outArgs);
    // The plug-in's own edits are reported once no action of the instance is running.
    if (--actionDepth_ == 0) deliverPluginEdits();
    return s;
}

OfxStatus Instance::callAction(const char* action, PropertySet* inArgs, PropertySet* outArgs) {
    return run(action, inArgs, outArgs);
}

void Instance::deliverPluginEdits() {
    // A real host tells the plug-in about values the plug-in changed itself, with the reason
    // "plug-in edited", once the action that changed them is over. Bounded, in case the
    // plug-in keeps changing values in response.
    for (int round = 0; round < 8; ++round) {
        std::vector<std::string> names = effect_->takePendingNotifications();
        if (names.empty() || !plugin_->host().config().notifyPluginEdits) return;
        ++actionDepth_;
        double t = time();
        PropertySet reason("instance-changed arguments");
        reason.addString(kOfxPropChangeReason, {kOfxChangePluginEdited}, FIXED, RO);
        plugin_->callAction(kOfxActionBeginInstanceChanged, effect_->handle(), &reason);
        for (const auto& n : names) {
            PropertySet in("instance-changed arguments");
            in.addString(kOfxPropType, {kOfxTypeParameter}, FIXED, RO)
                .addString(kOfxPropName, {n}, FIXED, RO)
                .addString(kOfxPropChangeReason, {kOfxChangePluginEdited}, FIXED, RO)
                .addDouble(kOfxPropTime, {t}, FIXED, RO)
                .addDouble(kOfxImageEffectPropRenderScale, {1.0, 1.0}, FIXED, RO);
            plugin_->callAction(kOfxActionInstanceChanged, effect_->handle(), &in);
        }
        plugin_->callAction(kOfxActionEndInstanceChanged, effect_->handle(), &reason);
        --actionDepth_;
    }
}

void Instance::setProjectSize(double width, double height) {
    // Parameters still at a default given in normalised coordinates move with the project.
    std::vector<Param*> atDefault;
    for (const auto& param : effect_->params().params())
        if (param->hasNormalisedDefault() && !param->animated() && param->staticValue() == param->defaultValue())
            atDefault.push_back(param.get());
    PropertySet& p = effect_->properties();
    for (const char* name : {kOfxImageEffectPropProjectSize, kOfxImageEffectPropProjectExtent})
        if (p.has(name)) p.setDoubles(name, {width, height});
    for (Param* param : atDefault) param->resetToDefault();
}

void Instance::setFrameRange(double first, double last) {
    for (const auto& c : effect_->clips()) {
        for (const char* name : {kOfxImageEffectPropFrameRange, kOfxImageEffectPropUnmappedFrameRange})
            if (c->properties().has(name)) c->properties().setDoubles(name, {first, last});
    }
    PropertySet& p = effect_->properties();
    if (p.has(kOfxImageEffectInstancePropEffectDuration))
        p.setDouble(kOfxImageEffectInstancePropEffectDuration, last - first + 1.0);
}

// ---- clips ---------------------------------------------------------------------------------

Clip& Instance::clip(const std::string& name) const {
    Clip* c = effect_->findClip(name);
    if (!c) throw Error("no clip " + name + " on this instance", kOfxStatErrUnknown);
    return *c;
}

std::vector<std::string> Instance::clipNames() const {
    std::vector<std::string> out;
    for (const auto& c : effect_->clips()) out.push_back(c->name());
    return out;
}

void Instance::connect(const std::string& clipName, std::shared_ptr<Image> image) {
    Clip& c = clip(clipName);
    if (c.isOutput()) throw Error("the output clip is not connected by hand", kOfxStatErrValue);
    c.setImage(std::move(image));
    mapClipDepths();
}

void Instance::setOutputFormat(const std::string& components, const std::string& pixelDepth) {
    forcedOutputFormat_ = std::make_pair(components, pixelDepth);
    PropertySet& p = clip(kOfxImageEffectOutputClipName).properties();
    for (const char* n : {kOfxImageEffectPropComponents, kOfxImageClipPropUnmappedComponents})
        if (p.has(n)) p.setString(n, components);
    for (const char* n : {kOfxImageEffectPropPixelDepth, kOfxImageClipPropUnmappedPixelDepth})
        if (p.has(n)) p.setString(n, pixelDepth);
}

std::string Instance::pixelDepth() const {
    std::string deepest = kOfxBitDepthFloat;
    int deepestRank = 0;
    for (const auto& c : effect_->clips()) {
        if (c->isOutput() || !c->connected()) continue;
        const int rank = Image::depthRank(c->image()->pixelDepth());
        if (rank > deepestRank) {
            deepestRank = rank;
            deepest = c->image()->pixelDepth();
        }
    }
    const PropertySet& p = effect_->properties();
    std::vector<std::string> declared =
        p.has(kOfxImageEffectPropSupportedPixelDepths) ? p.getStrings(kOfxImageEffectPropSupportedPixelDepths)
                                                       : std::vector<std::string>();
    const std::vector<std::string>& offered = plugin_->host().config().pixelDepths;
    if (declared.empty()) declared = offered;  // none declared: taken as any the host hands

    std::vector<std::string> shared;
    for (const std::string& d : declared)
        if (Image::depthRank(d) > 0 && std::find(offered.begin(), offered.end(), d) != offered.end() &&
            std::find(shared.begin(), shared.end(), d) == shared.end())
            shared.push_back(d);
    if (shared.empty()) {
        auto joined = [](const std::vector<std::string>& v) {
            std::string s;
            for (const std::string& d : v) s += (s.empty() ? "" : ", ") + d;
            return s.empty() ? std::string("none") : s;
        };
        throw Error("plug-in " + plugin_->info().identifier + " supports no pixel depth this host hands (plug-in: " +
                        joined(declared) + "; host: " + joined(offered) + ")",
                    kOfxStatErrUnsupported);
    }
    std::sort(shared.begin(), shared.end(),
              [](const std::string& a, const std::string& b) { return Image::depthRank(a) < Image::depthRank(b); });
    const int wanted = Image::depthRank(deepest);
    for (const std::string& d : shared)
        if (Image::depthRank(d) >= wanted) return d;
    return shared.back();
}

void Instance::mapClipDepths() {
    if (!plugin_->host().config().mapPixelDepths) return;
    std::string depth;
    try {
        depth = pixelDepth();
    } catch (const Error&) {
        return;  // render says why
    }
    for (const auto& c : effect_->clips()) {
        PropertySet& p = c->properties();
        if (!p.has(kOfxImageEffectPropPixelDepth)) continue;
        if (c->isOutput() ? !forcedOutputFormat_ : c->connected()) p.setString(kOfxImageEffectPropPixelDepth, depth);
    }
}

std::shared_ptr<Image> Instance::firstConnectedImage() const {
    for (const auto& c : effect_->clips())
        if (!c->isOutput() && c->connected()) return c->image();
    return nullptr;
}

// ---- parameters ----------------------------------------------------------------------------

Param& Instance::param(const std::string& name) const {
    Param* p = effect_->params().find(name);
    if (!p) throw Error("no parameter " + name + " on this instance", kOfxStatErrUnknown);
    return *p;
}

std::vector<std::string> Instance::paramNames() const {
    std::vector<std::string> out;
    for (const auto& p : effect_->params().params()) out.push_back(p->name());
    return out;
}

void Instance::setValue(const std::string& name, double value) {
    Param& p = param(name);
    setValue(name, std::vector<double>(static_cast<size_t>(std::max(1, p.components())), value));
}

void Instance::setValue(const std::string& name, const std::vector<double>& value) {
    Param& p = param(name);
    if (p.components() == 0) throw Error("parameter " + name + " holds no number", kOfxStatErrValue);
    p.setValue(value, time());
}

void Instance::setString(const std::string& name, const std::string& value) {
    Param& p = param(name);
    if (p.valueKind() != Param::Value::String) throw Error("parameter " + name + " holds no text", kOfxStatErrValue);
    p.setString(value);
}

void Instance::setValueAtTime(const std::string& name, double t, double value) {
    Param& p = param(name);
    setValueAtTime(name, t, std::vector<double>(static_cast<size_t>(std::max(1, p.components())), value));
}

void Instance::setValueAtTime(const std::string& name, double t, const std::vector<double>& value) {
    Param& p = param(name);
    if (p.components() == 0) throw Error("parameter " + name + " holds no number", kOfxStatErrValue);
    p.setKey(t, value);
}

std::vector<double> Instance::value(const std::string& name, std::optional<double> t) const {
    return param(name).valueAt(t ? *t : time());
}

double Instance::number(const std::string& name, std::optional<double> t) const {
    std::vector<double> v = value(name, t);
    if (v.empty()) throw Error("parameter " + name + " holds no number", kOfxStatErrValue);
    return v[0];
}

std::string Instance::stringValue(const std::string& name) const { return param(name).stringValue(); }

void Instance::setTime(double t) { effect_->currentTime = t; }

// ---- instance-changed protocol ---------------------------------------------------------------

OfxStatus Instance::beginInstanceChanged(const std::string& reason) {
    PropertySet in("instance-changed arguments");
    in.addString(kOfxPropChangeReason, {reason}, FIXED, RO);
    return run(kOfxActionBeginInstanceChanged, &in, nullptr);
}

OfxStatus Instance::endInstanceChanged(const std::string& reason) {
    PropertySet in("instance-changed arguments");
    in.addString(kOfxPropChangeReason, {reason}, FIXED, RO);
    return run(kOfxActionEndInstanceChanged, &in, nullptr);
}

OfxStatus Instance::instanceChanged(const std::string& name, const std::string& type, const std::string& reason,
                                    std::optional<double> t) {
    PropertySet in("instance-changed arguments");
    in.addString(kOfxPropType, {type}, FIXED, RO)
        .addString(kOfxPropName, {name}, FIXED, RO)
        .addString(kOfxPropChangeReason, {reason}, FIXED, RO)
        .addDouble(kOfxPropTime, {t ? *t : time()}, FIXED, RO)
        .addDouble(kOfxImageEffectPropRenderScale, {1.0, 1.0}, FIXED, RO);
    return run(kOfxActionInstanceChanged, &in, nullptr);
}

OfxStatus Instance::notifyChanged(const std::string& name, const std::string& reason, std::optional<double> t) {
    ++actionDepth_;  // the plug-in's own edits are reported after the whole block
    OfxStatus b = beginInstanceChanged(reason);
    OfxStatus s = instanceChanged(name, kOfxTypeParameter, reason, t);
    OfxStatus e = endInstanceChanged(reason);
    --actionDepth_;
    deliverPluginEdits();
    if (!succeeded(b)) return b;
    if (!succeeded(e)) return e;
    return s;
}

OfxStatus Instance::userEdit(const std::string& name, double v) {
    setValue(name, v);
    return notifyChanged(name);
}

OfxStatus Instance::userEdit(const std::string& name, const std::vector<double>& v) {
    setValue(name, v);
    return notifyChanged(name);
}

OfxStatus Instance::userEditString(const std::string& name, const std::string& v) {
    setString(name, v);
    return notifyChanged(name);
}

OfxStatus Instance::beginInstanceEdit() { return run(kOfxActionBeginInstanceEdit, nullptr, nullptr); }

OfxStatus Instance::endInstanceEdit() { return run(kOfxActionEndInstanceEdit, nullptr, nullptr); }

// ---- actions -------------------------------------------------------------------------------

PropertySet Instance::renderArguments(const RenderArgs& a, const OfxRectI& w) const {
    const HostConfig& cfg = plugin_->host().config();
    PropertySet in("render arguments");
    in.addDouble(kOfxPropTime, {a.time}, FIXED, RO)
        .addString(kOfxImageEffectPropFieldToRender, {a.field}, FIXED, RO)
        .addInt(kOfxImageEffectPropRenderWindow, {w.x1, w.y1, w.x2, w.y2}, FIXED, RO)
        .addDouble(kOfxImageEffectPropRenderScale, {a.renderScale[0], a.renderScale[1]}, FIXED, RO)
        .addInt(kOfxImageEffectPropSequentialRenderStatus, {a.sequentialRender}, FIXED, RO)
        .addInt(kOfxImageEffectPropInteractiveRenderStatus, {a.interactive}, FIXED, RO)
        .addInt(kOfxImageEffectPropRenderQualityDraft, {a.draft}, FIXED, RO);
    if (cfg.openGLRender || a.openGLEnabled) in.addInt(kOfxImageEffectPropOpenGLEnabled, {a.openGLEnabled}, FIXED, RO);
    if (cfg.cudaRender || a.cudaEnabled) in.addInt(kOfxImageEffectPropCudaEnabled, {a.cudaEnabled}, FIXED, RO);
    if (cfg.cudaStream || a.cudaStream) in.addPointer(kOfxImageEffectPropCudaStream, {a.cudaStream}, FIXED, RO);
    if (cfg.openCLRender || a.openCLEnabled) {
        in.addInt(kOfxImageEffectPropOpenCLEnabled, {a.openCLEnabled}, FIXED, RO);
        in.addPointer(kOfxImageEffectPropOpenCLCommandQueue, {nullptr}, FIXED, RO);
    }
    if (cfg.metalRender || a.metalEnabled) {
        in.addInt(kOfxImageEffectPropMetalEnabled, {a.metalEnabled}, FIXED, RO);
        in.addPointer(kOfxImageEffectPropMetalCommandQueue, {nullptr}, FIXED, RO);
    }
    plugin_->host().applyWithheld(in);
    return in;
}

namespace {
OfxRectI projectBounds(const PropertySet& p) {
    std::vector<double> size = p.has(kOfxImageEffectPropProjectSize) ? p.getDoubles(kOfxImageEffectPropProjectSize)
                                                                      : std::vector<double>{1920.0, 1080.0};
    return OfxRectI{0, 0, static_cast<int>(size[0]), static_cast<int>(size[1])};
}
} // namespace

IdentityResult Instance::isIdentity(const RenderArgs& a) {
    OfxRectI bounds = a.outputBounds ? *a.outputBounds
                                     : (firstConnectedImage() ? firstConnectedImage()->bounds()
                                                              : projectBounds(effect_->properties()));
    OfxRectI window = a.renderWindow ? *a.renderWindow : bounds;
    PropertySet in("identity arguments");
    in.addDouble(kOfxPropTime, {a.time}, FIXED, RO)
        .addString(kOfxImageEffectPropFieldToRender, {a.field}, FIXED, RO)
        .addInt(kOfxImageEffectPropRenderWindow, {window.x1, window.y1, window.x2, window.y2}, FIXED, RO)
        .addDouble(kOfxImageEffectPropRenderScale, {a.renderScale[0], a.renderScale[1]}, FIXED, RO);
    PropertySet out("identity results");
    out.addString(kOfxPropName, {""}).addDouble(kOfxPropTime, {a.time});
    IdentityResult r;
    r.status = run(kOfxImageEffectActionIsIdentity, &in, &out);
    r.identity = r.status == kOfxStatOK;
    r.clip = out.getString(kOfxPropName);
    r.time = out.getDouble(kOfxPropTime);
    return r;
}

ClipPreferences Instance::getClipPreferences() {
    ClipPreferences prefs;
    PropertySet& out = prefs.values;
    const auto var = PropertySet::Variable;
    for (const auto& c : effect_->clips()) {
        PropertySet& cp = c->properties();
        std::string comps = cp.has(kOfxImageEffectPropComponents) ? cp.getString(kOfxImageEffectPropComponents)
                                                                  : kOfxImageComponentRGBA;
        std::string depth = cp.has(kOfxImageEffectPropPixelDepth) ? cp.getString(kOfxImageEffectPropPixelDepth)
                                                                  : kOfxBitDepthFloat;
        double par = cp.has(kOfxImagePropPixelAspectRatio) ? cp.getDouble(kOfxImagePropPixelAspectRatio) : 1.0;
        out.addString("OfxImageClipPropComponents_" + c->name(), {comps}, var)
            .addString("OfxImageClipPropDepth_" + c->name(), {depth}, var)
            .addDouble("OfxImageClipPropPAR_" + c->name(), {par});
    }
    out.addDouble(kOfxImageEffectPropFrameRate, {24.0})
        .addString(kOfxImageClipPropFieldOrder, {kOfxImageFieldNone})
        .addString(kOfxImageEffectPropPreMultiplication, {kOfxImagePreMultiplied})
        .addInt(kOfxImageClipPropContinuousSamples, {0})
        .addInt(kOfxImageEffectFrameVarying, {0});
    prefs.status = run(kOfxImageEffectActionGetClipPreferences, nullptr, &out);
    if (prefs.status == kOfxStatOK) {
        for (const auto& c : effect_->clips()) {
            PropertySet& cp = c->properties();
            std::vector<std::string> comps = out.getStrings("OfxImageClipPropComponents_" + c->name());
            std::vector<std::string> depth = out.getStrings("OfxImageClipPropDepth_" + c->name());
            if (!comps.empty() && cp.has(kOfxImageEffectPropComponents))
                cp.setString(kOfxImageEffectPropComponents, comps[0]);
            if (!depth.empty() && cp.has(kOfxImageEffectPropPixelDepth))
                cp.setString(kOfxImageEffectPropPixelDepth, depth[0]);
            if (cp.has(kOfxImagePropPixelAspectRatio))
                cp.setDouble(kOfxImagePropPixelAspectRatio, out.getDouble("OfxImageClipPropPAR_" + c->name()));
            if (c->isOutput() && cp.has(kOfxImageEffectPropPreMultiplication))
                cp.setString(kOfxImageEffectPropPreMultiplication, out.getString(kOfxImageEffectPropPreMultiplication));
        }
    }
    return prefs;
}

OfxStatus Instance::getRegionOfDefinition(double t, OfxRectD& rod, double scaleX, double scaleY) {
    OfxRectI b = firstConnectedImage() ? firstConnectedImage()->bounds() : projectBounds(effect_->properties());
    PropertySet in("region-of-definition arguments");
    in.addDouble(kOfxPropTime, {t}, FIXED, RO).addDouble(kOfxImageEffectPropRenderScale, {scaleX, scaleY}, FIXED, RO);
    PropertySet out("region-of-definition results");
    out.addDouble(kOfxImageEffectPropRegionOfDefinition, {double(b.x1), double(b.y1), double(b.x2), double(b.y2)});
    OfxStatus s = run(kOfxImageEffectActionGetRegionOfDefinition, &in, &out);
    std::vector<double> r = out.getDoubles(kOfxImageEffectPropRegionOfDefinition);
    rod = OfxRectD{r[0], r[1], r[2], r[3]};
    return s;
}

namespace {
PropertySet sequenceArguments(double first, double last, const RenderArgs& a) {
    PropertySet in("sequence-render arguments");
    in.addDouble(kOfxImageEffectPropFrameRange, {first, last}, FIXED, RO)
        .addDouble(kOfxImageEffectPropFrameStep, {1.0}, FIXED, RO)
        .addInt(kOfxPropIsInteractive, {a.interactive}, FIXED, RO)
        .addDouble(kOfxImageEffectPropRenderScale, {a.renderScale[0], a.renderScale[1]}, FIXED, RO)
        .addInt(kOfxImageEffectPropSequentialRenderStatus, {a.sequentialRender}, FIXED, RO)
        .addInt(kOfxImageEffectPropInteractiveRenderStatus, {a.interactive}, FIXED, RO);
    return in;
}
} // namespace

OfxStatus Instance::beginSequenceRender(double first, double last, const RenderArgs& a) {
    PropertySet in = sequenceArguments(first, last, a);
    return run(kOfxImageEffectActionBeginSequenceRender, &in, nullptr);
}

OfxStatus Instance::endSequenceRender(double first, double last, const RenderArgs& a) {
    PropertySet in = sequenceArguments(first, last, a);
    return run(kOfxImageEffectActionEndSequenceRender, &in, nullptr);
}

RenderResult Instance::render(const RenderArgs& a) {
    Clip& out = clip(kOfxImageEffectOutputClipName);
    OfxRectI bounds = a.outputBounds ? *a.outputBounds
                                     : (firstConnectedImage() ? firstConnectedImage()->bounds()
                                                              : projectBounds(effect_->properties()));
    const OfxRectI window = a.renderWindow ? *a.renderWindow : bounds;
    auto text = [](const OfxRectI& r) {
        return "(" + std::to_string(r.x1) + ", " + std::to_string(r.y1) + ")-(" + std::to_string(r.x2) + ", " +
               std::to_string(r.y2) + ")";
    };
    if (window.x1 < bounds.x1 || window.y1 < bounds.y1 || window.x2 > bounds.x2 || window.y2 > bounds.y2 ||
        window.x2 < window.x1 || window.y2 < window.y1)
        throw Error("render window " + text(window) + " is not inside the output bounds " + text(bounds),
                    kOfxStatErrValue);

    // Like hosts that enforce the flag, inputs whose bounds are not the output's go only to a
    // plug-in that declares multiple-resolution support.
    const PropertySet& declared = effect_->properties();
    if (declared.has(kOfxImageEffectPropSupportsMultiResolution) &&
        declared.getInt(kOfxImageEffectPropSupportsMultiResolution) == 0)
        for (const auto& c : effect_->clips()) {
            if (c->isOutput() || !c->connected()) continue;
            const OfxRectI b = c->image()->bounds();
            if (b.x1 != bounds.x1 || b.y1 != bounds.y1 || b.x2 != bounds.x2 || b.y2 != bounds.y2)
                throw Error("input '" + c->name() + "' has bounds " + text(b) + ", not the output's " + text(bounds) +
                                ", and the plug-in does not support multiple resolutions",
                            kOfxStatErrUnsupported);
        }

    const bool mapDepths = plugin_->host().config().mapPixelDepths;
    const std::string depth = mapDepths ? pixelDepth() : std::string(kOfxBitDepthFloat);  // throws when none fits
    mapClipDepths();
    PropertySet& op = out.properties();
    std::string comps = op.has(kOfxImageEffectPropComponents) ? op.getString(kOfxImageEffectPropComponents)
                                                              : kOfxImageComponentRGBA;
    std::string outDepth = depth;
    if (forcedOutputFormat_) std::tie(comps, outDepth) = *forcedOutputFormat_;
    // A handed image is used when it fits the output (a host's recycled frame buffer), as the
    // caller left it; otherwise the host makes a new one, which starts as zeros.
    std::shared_ptr<Image> image = a.outputImage;
    if (image) {
        const OfxRectI& b = image->bounds();
        if (b.x1 != bounds.x1 || b.y1 != bounds.y1 || b.x2 != bounds.x2 || b.y2 != bounds.y2 ||
            image->components() != comps || image->pixelDepth() != outDepth)
            image.reset();
    }
    if (!image) {
        image = std::make_shared<Image>(bounds, comps, outDepth, a.outputRowBytes);
        if (a.outputFill != 0.0f) {
            if (comps == kOfxImageComponentRGBA && outDepth == kOfxBitDepthFloat) {
                image->fill(a.outputFill, a.outputFill, a.outputFill, a.outputFill);
            } else {
                for (int y = bounds.y1; y < bounds.y2; ++y)
                    for (int x = bounds.x1; x < bounds.x2; ++x)
                        for (int ch = 0; ch < image->channelCount(); ++ch) image->setChannel(x, y, ch, a.outputFill);
            }
        }
    }
    if (op.has(kOfxImageEffectPropPreMultiplication))
        image->premultiplication = op.getString(kOfxImageEffectPropPreMultiplication);

    // Inputs of another depth are handed as copies at the render's depth.
    for (const auto& c : effect_->clips())
        if (mapDepths && !c->isOutput() && c->connected() && c->image()->pixelDepth() != depth)
            c->present(c->image()->convertedTo(depth));

    RenderResult r;
    r.output = image;
    r.renderWindow = window;
    PropertySet in = renderArguments(a, r.renderWindow);
    out.setImage(image);
    effect_->renderScale[0] = a.renderScale[0];
    effect_->renderScale[1] = a.renderScale[1];
    effect_->takePassTimes();
    effect_->takeProgress();
    r.status = run(kOfxImageEffectActionRender, &in, nullptr);
    r.passes = effect_->takePassTimes();
    r.progress = effect_->takeProgress();
    effect_->renderScale[0] = effect_->renderScale[1] = 1.0;
    out.setImage(nullptr);
    for (const auto& c : effect_->clips()) c->present(nullptr);
    if (!forcedOutputFormat_ && outDepth != kOfxBitDepthFloat) r.output = image->convertedTo(kOfxBitDepthFloat);
    return r;
}

OfxStatus Instance::purgeCaches() { return run(kOfxActionPurgeCaches, nullptr, nullptr); }

OfxStatus Instance::syncPrivateData() { return run(kOfxActionSyncPrivateData, nullptr, nullptr); }

// ---- overlay -------------------------------------------------------------------------------

bool Instance::hasOverlay() const {
    const PropertySet& p = effect_->properties();
    return p.has(kOfxImageEffectPluginPropOverlayInteractV1) &&
           p.getPointer(kOfxImageEffectPluginPropOverlayInteractV1) != nullptr;
}

Overlay& Instance::overlay() {
    if (!overlay_) {
        if (!hasOverlay()) throw Error("the effect has no overlay interact", kOfxStatErrMissingHostFeature);
        auto entry = reinterpret_cast<OfxPluginEntryPoint*>(
            effect_->properties().getPointer(kOfxImageEffectPluginPropOverlayInteractV1));
        overlay_ = std::make_unique<Overlay>(*this, entry);
    }
    return *overlay_;
}

} // namespace ofxhost
