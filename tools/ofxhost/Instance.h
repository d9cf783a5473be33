#pragma once
// An effect instance as the host drives it: clips connected to images in host memory,
// parameter values (static or keyframed), the instance-changed protocol, and the identity,
// clip-preference, region-of-definition and render actions. The output image of a render is
// allocated by the host. Created by Plugin::createInstance; destroying it runs the plug-in's
// destroy-instance action.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Effect.h"
#include "Image.h"
#include "PropertySet.h"
#include "ofx/api/ofxImageEffect.h"

namespace ofxhost {

class Plugin;
class Overlay;

struct RenderArgs {
    double time = 0;
    std::optional<OfxRectI> renderWindow;   // default: the whole output image
    double renderScale[2] = {1.0, 1.0};
    std::string field = kOfxImageFieldNone;
    bool sequentialRender = false;
    bool interactive = false;
    bool draft = false;
    // GPU flags on the action's arguments. CUDA is off unless asked for; the flags appear
    // when the host supports that API (or when the flag is set).
    bool cudaEnabled = false;
    void* cudaStream = nullptr;
    bool openCLEnabled = false;
    bool metalEnabled = false;
    bool openGLEnabled = false;
    // The output image: bounds (default: the image of the first connected input clip, else
    // the project extent; any origin), row bytes (0: packed) and the value every channel
    // starts with. The render window must lie inside these bounds.
    std::optional<OfxRectI> outputBounds;
    size_t outputRowBytes = 0;
    float outputFill = 0.0f;
    // An output image the caller hands out, as a host that recycles its frame buffers does: used
    // as it is (not filled) when it has the output's bounds, components and depth; otherwise, and
    // by default, the render gets a new image.
    std::shared_ptr<Image> outputImage;
};

struct RenderResult {
    OfxStatus status = kOfxStatFailed;
    // The output at the host's float depth (converted back when the plug-in rendered at
    // another depth); as the plug-in left it when the output format was set by hand.
    std::shared_ptr<Image> output;
    OfxRectI renderWindow{0, 0, 0, 0};
    std::vector<PassTime> passes;  // what the plug-in reported through the pass-timing suite
    std::vector<double> progress;  // what it reported through the progress suite (0..1)
};

struct IdentityResult {
    OfxStatus status = kOfxStatReplyDefault;
    bool identity = false;  // status kOfxStatOK
    std::string clip;       // kOfxPropName the plug-in answered
    double time = 0;        // kOfxPropTime the plug-in answered
};

struct ClipPreferences {
    OfxStatus status = kOfxStatReplyDefault;
    PropertySet values{"clip preferences"};  // the out-arguments after the action
};

class Instance {
public:
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    Plugin& plugin() const { return *plugin_; }
    Effect& effect() { return *effect_; }
    OfxImageEffectHandle handle() { return effect_->handle(); }
    const std::string& context() const { return effect_->context(); }
    PropertySet& properties() { return effect_->properties(); }

    // Project (instance properties OfxImageEffectPropProjectSize / Extent / Offset). Spatial
    // parameters whose default is given in normalised coordinates and that still hold it
    // follow the new size.
    void setProjectSize(double width, double height);
    void setFrameRange(double first, double last);

    // ---- clips ----
    Clip& clip(const std::string& name) const;   // throws for an unknown clip
    std::vector<std::string> clipNames() const;
    // Connects an input clip to an image used at every time; null disconnects. The image
    // keeps its own bounds (Image::withBounds makes one with other bounds).
    void connect(const std::string& clipName, std::shared_ptr<Image> image);
    void disconnect(const std::string& clipName) { connect(clipName, nullptr); }
    // Forces the components and pixel depth of the output image, whatever the plug-in
    // supports (by default the output is RGBA at the clips' pixel depth below).
    void setOutputFormat(const std::string& components, const std::string& pixelDepth);
    // The one pixel depth of every clip in a render, as a host that maps clips to a single
    // depth chooses it: the depth of the deepest connected input (float without inputs),
    // else the least deep one the plug-in and the host both support that keeps it, else
    // the deepest they share. Input images of another depth are handed converted and the
    // output converted back to float. A plug-in that declares no depth is taken to support
    // every depth the host hands; one that shares none with the host makes this throw.
    std::string pixelDepth() const;

    // ---- parameters ----
    Param& param(const std::string& name) const;  // throws for an unknown parameter
    std::vector<std::string> paramNames() const;
    // Host-side values (no notification): numbers for double, integer, boolean and choice
    // parameters (per component for multi-dimensional ones), text for string ones. On a
    // parameter with keys, setValue sets the key at the current time.
    void setValue(const std::string& name, double value);
    void setValue(const std::string& name, const std::vector<double>& value);
    void setString(const std::string& name, const std::string& value);
    void setValueAtTime(const std::string& name, double time, double value);
    void setValueAtTime(const std::string& name, double time, const std::vector<double>& value);
    std::vector<double> value(const std::string& name, std::optional<double> time = std::nullopt) const;
    double number(const std::string& name, std::optional<double> time = std::nullopt) const;
    std::string stringValue(const std::string& name) const;

    // The timeline's current time (what paramGetValue reads on animated parameters).
    void setTime(double time);
    double time() const { return effect_->currentTime.load(); }

    // ---- instance-changed protocol ----
    OfxStatus beginInstanceChanged(const std::string& reason = kOfxChangeUserEdited);
    OfxStatus instanceChanged(const std::string& name, const std::string& type = kOfxTypeParameter,
                              const std::string& reason = kOfxChangeUserEdited,
                              std::optional<double> time = std::nullopt);
    OfxStatus endInstanceChanged(const std::string& reason = kOfxChangeUserEdited);
    // begin / instanceChanged / end for one parameter.
    OfxStatus notifyChanged(const std::string& name, const std::string& reason = kOfxChangeUserEdited,
                            std::optional<double> time = std::nullopt);
    // A user edit: set the value, then notify with reason kOfxChangeUserEdited.
    OfxStatus userEdit(const std::string& name, double value);
    OfxStatus userEdit(const std::string& name, const std::vector<double>& value);
    OfxStatus userEditString(const std::string& name, const std::string& value);
    OfxStatus beginInstanceEdit();
    OfxStatus endInstanceEdit();

    // ---- actions ----
    IdentityResult isIdentity(const RenderArgs& args = RenderArgs());
    ClipPreferences getClipPreferences();
    OfxStatus getRegionOfDefinition(double time, OfxRectD& rod, double scaleX = 1.0, double scaleY = 1.0);
    OfxStatus beginSequenceRender(double first, double last, const RenderArgs& args = RenderArgs());
    OfxStatus endSequenceRender(double first, double last, const RenderArgs& args = RenderArgs());
    RenderResult render(const RenderArgs& args = RenderArgs());
    OfxStatus purgeCaches();
    OfxStatus syncPrivateData();
    // Any other action on this instance, as is.
    OfxStatus callAction(const char* action, PropertySet* inArgs = nullptr, PropertySet* outArgs = nullptr);

    // ---- what the plug-in did ----
    std::vector<ParamWrite> pluginWrites() const { return effect_->pluginWrites(); }
    std::vector<EditBlock> editBlocks() const { return effect_->editBlocks(); }
    std::optional<Message> persistentMessage() const { return effect_->persistentMessage(); }
    int outstandingImages() const { return effect_->outstandingImages.load(); }
    int imageMemoryBlocks() const { return effect_->imageMemoryBlocks.load(); }
    // Told of every progress update the plug-in reports (0..1), while it renders.
    void setProgressHandler(std::function<void(double)> handler) { effect_->setProgressHandler(std::move(handler)); }
    // What the abort function answers during renders.
    void setAbort(bool abort) { effect_->abortRequested = abort; }

    // ---- overlay ----
    bool hasOverlay() const;
    // The overlay interact instance (created on first use); throws when the effect has none.
    Overlay& overlay();

private:
    friend class Plugin;
    friend class Overlay;
    Instance(Plugin& plugin, Effect& descriptor);

    Plugin* plugin_;
    std::weak_ptr<bool> pluginAlive_;
    std::unique_ptr<Effect> effect_;
    std::unique_ptr<Overlay> overlay_;
    bool created_ = false;
    std::atomic<int> actionDepth_{0};  // actions in progress on any thread

    OfxStatus run(const char* action, PropertySet* inArgs, PropertySet* outArgs);
    void deliverPluginEdits();
    std::optional<std::pair<std::string, std::string>> forcedOutputFormat_;

    std::shared_ptr<Image> firstConnectedImage() const;
    void mapClipDepths();
    PropertySet renderArguments(const RenderArgs& args, const OfxRectI& window) const;
};

} // namespace ofxhost
