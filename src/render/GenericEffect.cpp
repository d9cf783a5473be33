#include "render/GenericEffect.h"

#include <cmath>
#include <stdexcept>

#include "host/AuxRouting.h"
#include "plugin/EmbeddedDefinition.h"
#include "plugin/Logger.h"
#include "render/ExternalLinks.h"
#include "render/UrlOpener.h"
#include "plugin/FrameworkControls.h"

namespace {

// Last component of a path ("/" or "\" separated), without ".xml" when that leaves a name.
std::string bundleNameOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() >= 5 && name.compare(name.size() - 4, 4, ".xml") == 0) name.resize(name.size() - 4);
    return name;
}

const char* describeException(const std::exception& e) { return e.what(); }

// The handle of a host parameter of the given kind (raises what the support layer raises).
OFX::Param* fetchParamOfKind(OFX::ImageEffect& effect, const std::string& name, OFX::ParamTypeEnum kind) {
    switch (kind) {
    case OFX::eDoubleParam: return effect.fetchDoubleParam(name);
    case OFX::eIntParam: return effect.fetchIntParam(name);
    case OFX::eBooleanParam: return effect.fetchBooleanParam(name);
    case OFX::eStringParam: return effect.fetchStringParam(name);
    case OFX::eChoiceParam: return effect.fetchChoiceParam(name);
    case OFX::eRGBParam: return effect.fetchRGBParam(name);
    case OFX::eRGBAParam: return effect.fetchRGBAParam(name);
    case OFX::eDouble2DParam: return effect.fetchDouble2DParam(name);
    case OFX::eDouble3DParam: return effect.fetchDouble3DParam(name);
    case OFX::ePushButtonParam: return effect.fetchPushButtonParam(name);
    default: throw std::runtime_error("no parameter of that kind");
    }
}

// The value of a host parameter at a time, by its kind; false for kinds that hold none.
bool readParamValue(OFX::Param& handle, double time, ParameterValue& value) {
    double v[4] = {0, 0, 0, 0};
    switch (handle.getType()) {
    case OFX::eDoubleParam:
        value = ParameterValue(static_cast<OFX::DoubleParam&>(handle).getValueAtTime(time));
        return true;
    case OFX::eIntParam:
        value = ParameterValue(static_cast<OFX::IntParam&>(handle).getValueAtTime(time));
        return true;
    case OFX::eChoiceParam:
        value = ParameterValue(static_cast<OFX::ChoiceParam&>(handle).getValueAtTime(time));
        return true;
    case OFX::eBooleanParam:
        value = ParameterValue(static_cast<OFX::BooleanParam&>(handle).getValueAtTime(time));
        return true;
    case OFX::eStringParam:
        value = ParameterValue(static_cast<OFX::StringParam&>(handle).getValueAtTime(time));
        return true;
    case OFX::eDouble2DParam:
        static_cast<OFX::Double2DParam&>(handle).getValueAtTime(time, v[0], v[1]);
        value = ParameterValue(v[0], v[1]);
        return true;
    case OFX::eDouble3DParam:
        static_cast<OFX::Double3DParam&>(handle).getValueAtTime(time, v[0], v[1], v[2]);
        value = ParameterValue(v[0], v[1], v[2]);
        return true;
    case OFX::eRGBParam:
        static_cast<OFX::RGBParam&>(handle).getValueAtTime(time, v[0], v[1], v[2]);
        value = ParameterValue(v[0], v[1], v[2]);
        return true;
    case OFX::eRGBAParam:
        static_cast<OFX::RGBAParam&>(handle).getValueAtTime(time, v[0], v[1], v[2], v[3]);
        value = ParameterValue(v[0], v[1], v[2], v[3]);
        return true;
    default: return false;
    }
}

} // namespace

OFX::ImageEffect* createGenericEffect(OfxImageEffectHandle handle, const std::string& xmlPath) {
    return new GenericEffect(handle, xmlPath);
}

GenericEffect::GenericEffect(OfxImageEffectHandle handle, const std::string& path)
    : OFX::ImageEffect(handle), xmlPath(path) {
    Logger& log = Logger::getInstance();
    bundleName = bundleNameOf(xmlPath);
    hostCapabilities = HostCapabilities::detect();
    inputTextures.setCudaFallback(hostCapabilities.cudaFallback);
    runner.setPassObserver([this](const render::PassReport& report) { reportPass(report); });

    log.logMessage("GenericEffect constructor: %s", xmlPath.c_str());
    if (!definition.parseFromEmbeddedXML(EMBEDDED_XML)) throw std::runtime_error("Failed to parse embedded XML");
    log.logMessage(LogLevel::Info, "Loaded XML from embedded binary (release build)");

    if (!hostCapabilities.supportsAudioReactive && definition.hasAudioReactive()) {
        log.logMessage(LogLevel::Error, "AUDIO REACTIVE SUPPRESSED (instance): host '%s' has supportsAudioReactive=false",
                       hostCapabilities.hostLabel.c_str());
        definition.disableAudioReactive();
    }
    if (definition.hasAudioReactive()) audio = std::make_unique<AudioReactiveInstance>(*this, definition);
    presetHandler = std::make_unique<EffectPresetHandler>(definition, bundleName, hostCapabilities.usesPresetFileDialogs,
                                                          hostCapabilities.presetPrePop);
    const std::string& level = definition.getDebugLevel();
    if (!level.empty() && level != "none") {
        log.setDebugLevel(level);
        log.logMessage("XML debug level: %s", level.c_str());
    }

    int fetched = 0;
    try {
        const bool transitionContext = getContext() == OFX::eContextTransition;
        log.logMessage(LogLevel::Info, "Effect instantiation context: %s (XML says transition=%s)",
                       transitionContext ? "TRANSITION" : "FILTER/GENERAL", definition.isTransition() ? "yes" : "no");
        if (transitionContext) {
            try {
                OFX::Clip* from = fetchClip(controls::kSourceFromClip);
                OFX::Clip* to = fetchClip(controls::kSourceToClip);
                clipMap[controls::kSourceFromClip] = from;
                clipMap[controls::kSourceToClip] = to;
                fetched += 2;
                log.logMessage(LogLevel::Info, "Fetched transition clips: SourceFrom, SourceTo");
            } catch (const std::exception& e) {
                log.logMessage(LogLevel::Error, "Failed to fetch transition clips: %s", describeException(e));
            }
            try {
                transitionParam = fetchDoubleParam(controls::kTransitionParam);
                log.logMessage(LogLevel::Info, "Fetched host Transition parameter");
            } catch (const std::exception& e) {
                log.logMessage(LogLevel::Error, "Failed to fetch Transition param: %s", describeException(e));
            }
        } else {
            if (definition.isTransition())
                log.logMessage(LogLevel::Error,
                               "WARNING: Effect is defined as transition but host instantiated as filter! Apply from "
                               "Transitions bin, not Effects.");
            for (const auto& input : definition.getInputs()) {
                try {
                    clipMap[input.name] = fetchClip(input.name);
                    ++fetched;
                } catch (const std::exception& e) {
                    log.logMessage(LogLevel::Error, "Failed to fetch clip %s: %s", input.name.c_str(),
                                   describeException(e));
                }
            }
        }
        try {
            clipMap["output"] = fetchClip(controls::kOutputClip);
            ++fetched;
        } catch (const std::exception& e) {
            log.logMessage(LogLevel::Error, "Failed to fetch output clip: %s", describeException(e));
        }
        log.logMessage("GenericEffect constructor completed: %d clips fetched", fetched);
    } catch (const std::exception& e) {
        log.logMessage(LogLevel::Error, "GenericEffect constructor error: %s", describeException(e));
    }
}

GenericEffect::~GenericEffect() {
    Logger& log = Logger::getInstance();
    log.logMessage("🔴 GenericEffect destructor START");
    releaseAudioToolManager();
    cleanupTextures();
    freeBundledResources();
    runner.releaseBuffers();
    runner.releaseStream();
    log.logMessage("🔴 GenericEffect destroyed");
}

// ---- Parameters -----------------------------------------------------------------------------

void GenericEffect::fetchParametersLazily() {
    Logger& log = Logger::getInstance();
    std::lock_guard<std::mutex> lock(paramMutex);
    log.logMessage("Fetching parameters lazily");
    for (const auto& p : definition.getParameters()) {
        const ParameterTypeTraits& traits = p.traits();
        if (traits.ofxKind == OFX::eDummyParam) {
            log.logMessage(LogLevel::Error, "Unsupported parameter type: %s", p.type.c_str());
            continue;
        }
        try {
            paramMap[p.name] = fetchParamOfKind(*this, p.name, traits.ofxKind);
        } catch (const std::exception& e) {
            log.logMessage(LogLevel::Error, "Failed to fetch %s param %s: %s", traits.fetchName, p.name.c_str(),
                           e.what());
        }
    }

    // The preset controls exist only where the descriptor defined them (definitions with presets).
    try {
        if (paramExists(controls::kFactoryPresetList))
            paramMap[controls::kFactoryPresetList] = fetchChoiceParam(controls::kFactoryPresetList);
    } catch (const std::exception& e) {
        log.logMessage(LogLevel::Error, "Failed to fetch factory_preset_list: %s", e.what());
    }
    if (!paramExists(controls::kPresetList) && !paramExists(controls::kPresetName)) {
        // No preset list or buttons on this descriptor.
    } else if (hostCapabilities.usesPresetFileDialogs) {
        log.logMessage(LogLevel::Info, "Preset UI = file dialogs on this host; preset_list/preset_name/buttons not fetched");
    } else {
        try {
            paramMap[controls::kPresetList] = fetchChoiceParam(controls::kPresetList);
        } catch (const std::exception& e) {
            log.logMessage(LogLevel::Error, "Failed to fetch preset_list: %s", e.what());
        }
        try {
            OFX::StringParam* name = fetchStringParam(controls::kPresetName);
            if (!name) {
                log.logMessage(LogLevel::Error, "fetchStringParam('preset_name') returned null");
            } else {
                paramMap[controls::kPresetName] = name;
                log.logMessage(LogLevel::Info, "Successfully fetched preset_name parameter");
            }
        } catch (const std::exception& e) {
            log.logMessage(LogLevel::Error, "Failed to fetch preset_name: %s", e.what());
        }
        for (const char* button : {controls::kSavePreset, controls::kLoadPreset, controls::kDeletePreset}) {
            if (!paramExists(button)) continue;
            try {
                paramMap[button] = fetchPushButtonParam(button);
            } catch (const std::exception& e) {
                if (std::string(button) == controls::kSavePreset)
                    log.logMessage(LogLevel::Error, "Failed to fetch save_preset: %s", e.what());
                else if (std::string(button) == controls::kLoadPreset)
                    log.logMessage(LogLevel::Error, "Failed to fetch load_preset: %s", e.what());
                else
                    log.logMessage(LogLevel::Error, "Failed to fetch delete_preset: %s", e.what());
            }
        }
    }
    if (definition.hasAudioReactive()) fetchAudioParameters();
    log.logMessage("Fetched %d parameters (including framework params)", static_cast<int>(paramMap.size()));
}

OFX::Param* GenericEffect::findParam(const std::string& name) {
    std::lock_guard<std::mutex> lock(paramMutex);
    auto it = paramMap.find(name);
    return it == paramMap.end() ? nullptr : it->second;
}

OFX::Clip* GenericEffect::findClip(const std::string& key) {
    std::lock_guard<std::mutex> lock(paramMutex);
    auto it = clipMap.find(key);
    return it == clipMap.end() ? nullptr : it->second;
}

ParameterValue GenericEffect::getParameterValue(const std::string& name, double time, bool* read) {
    Logger& log = Logger::getInstance();
    if (read) *read = false;
    OFX::Param* handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(paramMutex);
        auto it = paramMap.find(name);
        if (it == paramMap.end()) {
            log.logMessage(LogLevel::Error, "Parameter %s not found", name.c_str());
            return ParameterValue();
        }
        handle = it->second;
    }
    const XMLEffectDefinition::ParameterDef& parameter = definition.getParameter(name);
    if (handle->getType() == parameter.traits().ofxKind) {
        ParameterValue value;
        if (readParamValue(*handle, time, value)) {
            if (read) *read = true;
            return value;
        }
    }
    log.logMessage(LogLevel::Error, "Unsupported parameter type: %s", parameter.type.c_str());
    return ParameterValue();
}

int32_t GenericEffect::getIntParameter(const std::string& name, double time) {
    Logger& log = Logger::getInstance();
    OFX::Param* handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(paramMutex);
        auto it = paramMap.find(name);
        if (it == paramMap.end()) {
            log.logMessage(LogLevel::Error, "Dynamic execution parameter not found: %s, defaulting to 1", name.c_str());
            return 1;
        }
        handle = it->second;
    }
    int32_t value = 1;
    if (handle->getType() == OFX::eIntParam) {
        value = static_cast<OFX::IntParam*>(handle)->getValueAtTime(time);
    } else if (handle->getType() == OFX::eDoubleParam) {
        const double d = static_cast<OFX::DoubleParam*>(handle)->getValueAtTime(time);
        // Truncation toward zero; values an int cannot hold saturate.
        const double t = std::trunc(d);
        value = std::isnan(t) ? 0 : t >= 2147483647.0 ? INT32_MAX : t <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(t);
        log.logMessage("Parameter %s is double/float (%.2f), converting to int (%d)", name.c_str(), d, value);
    } else {
        log.logMessage(LogLevel::Error, "Parameter %s is not int/float/double type, defaulting to 1", name.c_str());
        return 1;
    }
    if (value < 1) {
        log.logMessage("Parameter %s has value %d < 1, clamping to 1", name.c_str(), value);
        value = 1;
    }
    return value;
}

// ---- Identity and clip preferences --------------------------------------------------------------

bool GenericEffect::evaluateIdentityCondition(const XMLEffectDefinition::IdentityConditionDef& condition,
                                              double time) {
    const double value = getParameterValue(condition.parameterName, time).asDouble();
    const double limit = condition.value;
    const std::string& op = condition.operatorName;
    if (op == "lessEqual") return value <= limit;
    if (op == "equal") return value == limit;
    if (op == "lessThan") return value < limit;
    if (op == "greaterThan") return value > limit;
    if (op == "greaterEqual") return value >= limit;
    if (op == "notEqual") return !(value == limit);
    Logger::getInstance().logMessage("WARNING: Unknown identity operator: %s", op.c_str());
    return false;
}

bool GenericEffect::isIdentity(const OFX::IsIdentityArguments& args, OFX::Clip*& identityClip, double& identityTime) {
    const AlphaMatteState alpha = fetchAlphaMatteState();
    if (render::injectsMatte(alpha.alphaSource, alpha.matteConnected) || alpha.premultiplyOutput) return false;
    if (definition.getIdentityConditions().empty()) return false;
    // The host may ask before the first render: read the conditions from real handles, not
    // from an empty table (every value would read as 0).
    bool fetchNeeded = false;
    {
        std::lock_guard<std::mutex> lock(paramMutex);
        fetchNeeded = paramMap.empty();
    }
    if (fetchNeeded) fetchParametersLazily();
    for (const auto& condition : definition.getIdentityConditions()) {
        if (!evaluateIdentityCondition(condition, args.time)) continue;
        if (definition.getInputs().empty()) continue;
        OFX::Clip* clip = findClip(definition.getInputs().front().name);
        if (!clip) continue;
        identityClip = clip;
        identityTime = args.time;
        Logger::getInstance().logMessage("Identity condition met");
        return true;
    }
    return false;
}

void GenericEffect::getClipPreferences(OFX::ClipPreferencesSetter& clipPreferences) {
    if (definition.isFrameVarying()) clipPreferences.setOutputFrameVarying(true);
}

// ---- Alpha / matte ----------------------------------------------------------------------------

GenericEffect::AlphaMatteState GenericEffect::fetchAlphaMatteState() {
    Logger& log = Logger::getInstance();
    AlphaMatteState state;
    if (synthesizesMatteClipHere(definition, hostCapabilities, getContext())) {
        try {
            state.alphaSource = fetchChoiceParam(controls::kAlphaSource)->getValue();
        } catch (const std::exception& e) {
            state.alphaSource = render::kAlphaAuto;
            log.logMessage("Alpha/Matte: could not read _alpha_source selector: %s", e.what());
        }
        try {
            OFX::Clip* matte = fetchClip(controls::kMatteClip);
            state.matteConnected = matte && matte->isConnected();
        } catch (const std::exception& e) {
            state.matteConnected = false;
            log.logMessage("Alpha/Matte: could not fetch Matte clip: %s", e.what());
        }
    }
    try {
        if (paramExists(controls::kPremultiplyOutput))
            state.premultiplyOutput = fetchBooleanParam(controls::kPremultiplyOutput)->getValue();
    } catch (...) {
        state.premultiplyOutput = false;
    }
    return state;
}

// ---- Streams, transitions -----------------------------------------------------------------------

cudaStream_t GenericEffect::selectCudaStream(cudaStream_t hostStream) const {
    return (hostCapabilities.cudaFallback && runner.ownStream()) ? runner.ownStream() : hostStream;
}

double GenericEffect::getTransitionProgress(double time) {
    return transitionParam ? transitionParam->getValueAtTime(time) : 0.0;
}

// ---- Parameter changes ------------------------------------------------------------------------

void GenericEffect::ensureDynamicDropdownsPopulated() {
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    presetHandler->ensureDynamicDropdownsPopulated(parameterAccess);
}

void GenericEffect::openWebPage(const char* url) { openUrlInBrowser(url, links::kUrlOpener); }

void GenericEffect::handleFlushCache() {
    Logger& log = Logger::getInstance();
    try {
        runner.accumulation().invalidate();
        OFX::IntParam* counter = fetchIntParam(controls::kFlushCacheCounter);
        const int before = counter->getValue();
        counter->setValue(before + 1);
        log.logMessage(LogLevel::Info,
                       "flush_cache: accum state invalidated; bumped _flush_cache_counter %d → %d (invalidates host cache)",
                       before, before + 1);
    } catch (const std::exception& e) {
        log.logMessage(LogLevel::Error, "flush_cache exception: %s", e.what());
    }
}

void GenericEffect::changedParam(const OFX::InstanceChangedArgs& args, const std::string& paramName) {
    Logger& log = Logger::getInstance();
    log.logMessage(LogLevel::Info, "changedParam called: paramName='%s'", paramName.c_str());
    if (audio) audio->onChangeNotification();

    const std::string& n = paramName;
    if (n == controls::kTutorialsButton || n == controls::kGetHelp) {
        openWebPage(links::kTutorialsUrl);
        return;
    }
    if (n == controls::kDownloadAudioTool) {
        openWebPage(links::kAudioToolDownloadUrl);
        return;
    }

    bool presetAction = false;
    {
        std::lock_guard<std::recursive_mutex> lock(presetMutex);
        presetAction = presetHandler->handleParameterChanged(parameterAccess, n, static_cast<int>(args.reason));
    }
    if (presetAction) {
        if (n == controls::kRefreshPresets && !hostCapabilities.presetPrePop && definition.hasAudioReactive())
            rebuildStemDropdowns();
        return;
    }

    if ((n == controls::kBrowseAudioFile || n == controls::kAudioFile || n == controls::kExtractStems ||
         n == controls::kAnalyzeAudio) &&
        definition.hasAudioReactive()) {
        handleAudioParamChange(args, n);
        return;
    }
    if (n == controls::kFlushCache) {
        handleFlushCache();
        return;
    }
    OFX::ImageEffect::changedParam(args, paramName);
}
