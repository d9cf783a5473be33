#pragma once
// The effect instance: one per applied effect. Parses its own copy of the embedded definition,
// detects the host, fetches its clips at construction and its parameters lazily, answers the
// identity, clip-preference and parameter-change actions, and owns every piece of render-side
// state of the instance (textures, buffer pool, intermediate, accumulation and device buffers).
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/AudioReactiveInstance.h"
#include "definition/XMLEffectDefinition.h"
#include "gpu/CudaRuntime.h"
#include "host/HostCapabilities.h"
#include "ofx/support/OfxSupport.h"
#include "overlays/OverlayAudioLink.h"
#include "plugin/ParameterValue.h"
#include "presets/EffectPresetHandler.h"
#include "render/FrameDescription.h"
#include "render/FrameRunner.h"
#include "render/GenericEffectParameterAccess.h"
#include "render/InputTextureCache.h"
#include "resources/BundledResourceCache.h"

class GenericEffect : public OFX::ImageEffect, public OFX::OverlayAudioLink {
public:
    // Live press of an audio tap (keys 1-4): host time and wall-clock instant of the press.
    using TapLiveMarker = AudioTapLiveMarker;

    GenericEffect(OfxImageEffectHandle handle, const std::string& xmlPath);
    ~GenericEffect() override;

    // ---- OpenFX actions -----------------------------------------------------------------------
    void render(const OFX::RenderArguments& args) override;
    bool isIdentity(const OFX::IsIdentityArguments& args, OFX::Clip*& identityClip, double& identityTime) override;
    void getClipPreferences(OFX::ClipPreferencesSetter& clipPreferences) override;
    void changedParam(const OFX::InstanceChangedArgs& args, const std::string& paramName) override;

    // ---- Parameters ---------------------------------------------------------------------------
    // Fills paramMap with a handle per definition parameter and the framework controls.
    void fetchParametersLazily();
    // Value of a definition parameter at a time; empty when its handle is missing. Raises the
    // definition's std::out_of_range for a name the definition does not have.
    ParameterValue getParameterValue(const std::string& name, double time);
    // An execution count: an integer parameter's value, a double's truncated; at least 1.
    int32_t getIntParameter(const std::string& name, double time);
    bool evaluateIdentityCondition(const XMLEffectDefinition::IdentityConditionDef& condition, double time);

    // ---- Alpha / matte ------------------------------------------------------------------------
    struct AlphaMatteState {
        int32_t alphaSource = render::kAlphaAuto;
        bool matteConnected = false;
        bool premultiplyOutput = false;
    };
    // The host's alpha source selection, whether the synthesized Matte clip is connected, and
    // the premultiply switch, read now. Changes nothing in the instance.
    AlphaMatteState fetchAlphaMatteState();

    // ---- Streams, transitions -----------------------------------------------------------------
    // The instance's own stream on hosts that need the CUDA fallback (when it has one), else
    // the host's stream.
    cudaStream_t selectCudaStream(cudaStream_t hostStream) const;
    double getTransitionProgress(double time);
    bool isTransition() const { return definition.isTransition(); }

    // ---- Textures and input binding -----------------------------------------------------------
    void cleanupTextures();
    // Binds the inputs of a frame rendered into `outputImage` into `frame` (textures, connection
    // status, host images, aux routing, the alpha/matte state and the Matte image); the images
    // fetched go to `fetched`. Raises std::runtime_error for a missing required input and
    // OFX::Exception::Suite(kOfxStatErrUnsupported) for an image that is not RGBA float; an image
    // that cannot be bound as a texture is returned as a failure.
    lumivane::RenderStatus bindInputs(const OFX::RenderArguments& args, OFX::Image* outputImage, render::FrameDescription& frame,
                    std::vector<std::unique_ptr<OFX::Image>>& fetched);

    // ---- Render -------------------------------------------------------------------------------
    // Gathers the frame from OpenFX into a FrameDescription and runs it; a step that fails ends
    // the frame with its status.
    lumivane::RenderStatus setupAndProcess(const OFX::RenderArguments& args);
    // An executions value of the definition: empty or "1" is 1, a number is that number,
    // "param:" + name is getIntParameter of that name at `time` (paramName receives the name);
    // never below 1.
    int32_t resolveExecutionCount(const std::string& value, double time, std::string* paramName = nullptr);

    // ---- Read access for the render path ------------------------------------------------------
    const XMLEffectDefinition& getDefinition() const { return definition; }
    const HostCapabilities& getHostCapabilities() const { return hostCapabilities; }
    const std::string& getBundleName() const { return bundleName; }
    const std::string& getXmlPath() const { return xmlPath; }
    // The handle of a fetched parameter or clip; null when absent.
    OFX::Param* findParam(const std::string& name);
    OFX::Clip* findClip(const std::string& key);

    // ---- Presets ------------------------------------------------------------------------------
    // Heals preset lists a host wiped (start of every render).
    void ensureDynamicDropdownsPopulated();
    PresetParameterAccess& getParameterAccess() { return parameterAccess; }

    // ---- Audio (definitions with an audio section) ---------------------------------------------
    void fetchAudioParameters();
    bool analysisHasStems() const;
    // Stem lists from the loaded analysis; the placeholders when none is loaded.
    void rebuildStemDropdowns();
    void applyDefaultStemPlaceholders();
    void handleAudioParamChange(const OFX::InstanceChangedArgs& args, const std::string& paramName);
    void launchTolvaneAudio(const std::string& audioPath, const std::string& extraArgs);
    void releaseAudioToolManager();
    // The audio monitor: its latest data, the route it shows (0-based, set by clicks on it).
    AudioVisualizerData getVisualizerData() const override;
    int getVizSelectedRoute() const override;
    void setVizSelectedRoute(int route) override;
    // Live presses of the tap keys (tap 0 to 3, host time); other taps are ignored.
    void recordTapLivePress(int tap, double time) override;
    TapLiveMarker getTapLiveMarker(int tap) const;
    // The audio side of the instance; null for a definition without an audio section.
    AudioReactiveInstance* getAudio() const { return audio.get(); }

    // ---- Bundled textures ---------------------------------------------------------------------
    // Loads the definition's bundled textures once per instance; always true (a texture that
    // failed is not retried).
    bool loadBundledResources(cudaStream_t stream);
    bool bundledResourcesAreLoaded() const { return bundledResourcesLoaded; }
    void populateBundledResources(BundledResources& block) const;
    void freeBundledResources();

    // What the instance keeps from frame to frame (buffers, pool, its own stream).
    render::FrameRunner& frameRunner() { return runner; }

private:
    friend class GenericEffectParameterAccess;

    void openWebPage(const char* url);
    void handleFlushCache();
    void checkHostImageFormat(const OFX::Image& image, const std::string& name) const;
    // The texture of an input image placed in the output's pixel space (InputTextureCache::bindPlaced).
    cudaTextureObject_t bindImageTexture(const std::string& name, OFX::Image* image, const OfxRectI& outputBounds,
                                         bool reportPointerChange, bool alwaysCreate = false,
                                         InputTextureCache::Placed* placed = nullptr);
    KernelPlatform renderPlatform(const OFX::RenderArguments& args) const;
    void reportPass(const render::PassReport& report);

    // ---- Instance ---------------------------------------------------------------------------
    std::string xmlPath;
    XMLEffectDefinition definition;
    HostCapabilities hostCapabilities;
    std::string bundleName;
    std::map<std::string, OFX::Param*> paramMap;
    std::map<std::string, OFX::Clip*> clipMap;
    OFX::DoubleParam* transitionParam = nullptr;
    std::mutex paramMutex;

    // ---- Presets ------------------------------------------------------------------------------
    std::unique_ptr<EffectPresetHandler> presetHandler;  // made once the definition is loaded
    // Serialises the preset handler's lists between render threads (which heal lists a host
    // wiped) and the main thread's preset actions. Recursive: a host may report the plug-in's own
    // list edits back from inside them.
    std::recursive_mutex presetMutex;
    GenericEffectParameterAccess parameterAccess{*this};

    // ---- Audio --------------------------------------------------------------------------------
    std::unique_ptr<AudioReactiveInstance> audio;  // with an audio section only

    // ---- Render -------------------------------------------------------------------------------
    // A failed frame shows its reason as the instance's persistent error message until a frame
    // renders.
    void showRenderFailure(const std::string& reason);
    void clearRenderFailure();
    std::atomic<bool> failureShown{false};
    std::mutex renderMutex;
    std::atomic<int32_t> activeRenderCount{0};
    bool parameterDumpDone = false;
    std::vector<BundledResourceCache> bundledResourceList;
    bool bundledResourcesLoaded = false;
    InputTextureCache inputTextures;
    render::FrameRunner runner{definition, this};
    // A frame's progress has been started with the host's progress suite and not yet ended.
    bool progressOpen = false;
};

// The effect instance for a host instance handle and the definition path (the factory's maker).
OFX::ImageEffect* createGenericEffect(OfxImageEffectHandle handle, const std::string& xmlPath);
