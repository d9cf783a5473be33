#include "Plugin.h"

#include <algorithm>

#include "Error.h"
#include "Instance.h"
#include "ofx/api/OfxApi.h"

namespace ofxhost {

namespace {
bool succeeded(OfxStatus s) { return s == kOfxStatOK || s == kOfxStatReplyDefault; }
} // namespace

Plugin::Plugin(Host& host, Bundle& bundle, int index)
    : host_(&host), bundle_(&bundle), plugin_(bundle.plugin(index)), info_(bundle.info(index)) {
    init();
}

Plugin::Plugin(Host& host, Bundle& bundle, const std::string& identifier) : host_(&host), bundle_(&bundle) {
    int index = bundle.find(identifier);
    if (index < 0) throw Error("no plug-in " + identifier + " in " + bundle.path());
    plugin_ = bundle.plugin(index);
    info_ = bundle.info(index);
    init();
}

void Plugin::init() {
    if (!plugin_->mainEntry) throw Error("plug-in " + info_.identifier + " has no main entry point");
}

Plugin::~Plugin() {
    if (loaded_) unload();
}

OfxStatus Plugin::callAction(const char* action, const void* handle, PropertySet* inArgs, PropertySet* outArgs) {
    return plugin_->mainEntry(action, handle, inArgs ? inArgs->handle() : nullptr,
                              outArgs ? outArgs->handle() : nullptr);
}

OfxStatus Plugin::load() {
    if (loaded_) return kOfxStatOK;
    if (!hostSet_) {
        if (plugin_->setHost) plugin_->setHost(host_->ofxHost());
        hostSet_ = true;
    }
    OfxStatus s = callAction(kOfxActionLoad, nullptr);
    if (succeeded(s)) loaded_ = true;
    return s;
}

OfxStatus Plugin::unload() {
    if (!loaded_) return kOfxStatOK;
    OfxStatus s = callAction(kOfxActionUnload, nullptr);
    loaded_ = false;
    return s;
}

const EffectDescription& Plugin::describe() {
    if (description_) return *description_;
    if (info_.api != kOfxImageEffectPluginApi)
        throw Error("plug-in " + info_.identifier + " is not an image-effect plug-in (API " + info_.api + ")",
                    kOfxStatErrUnsupported);
    if (!loaded_) {
        OfxStatus s = load();
        if (!succeeded(s))
            throw Error("plug-in " + info_.identifier + ": " kOfxActionLoad " failed with " + statusName(s), s);
    }
    auto desc = std::make_unique<Effect>(*host_, Effect::Role::Descriptor);
    desc->buildDescriptorProperties(bundle_->path());
    OfxStatus s = callAction(kOfxActionDescribe, desc->handle());
    if (!succeeded(s)) {
        // What the plug-in said about the failure through the message suite comes with it.
        std::string said;
        for (const Message& m : host_->messages())
            if (m.handle == static_cast<const void*>(desc->handle()) && !m.text.empty()) said += ": " + m.text;
        throw Error("plug-in " + info_.identifier + ": " kOfxActionDescribe " failed with " + statusName(s) + said, s);
    }
    descriptor_ = std::move(desc);
    auto record = std::make_unique<EffectDescription>();
    record->plugin = info_;
    record->effect = descriptor_->properties();
    record->contexts = descriptor_->properties().getStrings(kOfxImageEffectPropSupportedContexts);
    description_ = std::move(record);
    return *description_;
}

Effect& Plugin::descriptor() {
    describe();
    return *descriptor_;
}

const ContextDescription& Plugin::describeInContext(const std::string& context) {
    const EffectDescription& d = describe();
    auto found = contextDescriptions_.find(context);
    if (found != contextDescriptions_.end()) return found->second;
    if (std::find(d.contexts.begin(), d.contexts.end(), context) == d.contexts.end())
        throw Error("plug-in " + info_.identifier + " does not support the context " + context,
                    kOfxStatErrUnsupported);

    auto effect = std::make_unique<Effect>(*host_, Effect::Role::ContextDescriptor, context);
    effect->properties() = descriptor_->properties();
    PropertySet in("describe-in-context arguments");
    in.addString(kOfxImageEffectPropContext, {context}, PropertySet::Fixed, PropertySet::ReadOnly);
    OfxStatus s = callAction(kOfxImageEffectActionDescribeInContext, effect->handle(), &in);
    if (!succeeded(s))
        throw Error("plug-in " + info_.identifier + ": " kOfxImageEffectActionDescribeInContext " (" + context +
                        ") failed with " + statusName(s),
                    s);

    ContextDescription cd;
    cd.context = context;
    cd.effect = effect->properties();
    cd.paramSet = effect->params().properties();
    for (const auto& c : effect->clips()) cd.clips.push_back({c->name(), c->properties()});
    for (const auto& p : effect->params().params()) {
        cd.params.push_back({p->name(), p->type(), p->properties(), p->curves()});
        if (p->type() == kOfxParamTypePage)
            cd.pages.push_back({p->name(), p->properties().getStrings(kOfxParamPropPageChild)});
    }
    contextDescriptors_[context] = std::move(effect);
    return contextDescriptions_.emplace(context, std::move(cd)).first->second;
}

Effect& Plugin::contextDescriptor(const std::string& context) {
    describeInContext(context);
    return *contextDescriptors_.at(context);
}

std::unique_ptr<Instance> Plugin::createInstance(const std::string& context) {
    Effect& desc = contextDescriptor(context);
    return std::unique_ptr<Instance>(new Instance(*this, desc));
}

} // namespace ofxhost
