// The describe stage: what the factory tells the host about the effect as a whole
// (describe) and, per context, its clips and parameters (describeInContext).
#include "host/KernelContractCheck.h"
#include "ofx/support/HostSuites.h"
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>

#include "audio/AudioReactiveControls.h"
#include "host/AuxRouting.h"
#include "gpu/Runtime.h"
#include "host/CudaWarmUp.h"
#include "host/GenericEffectFactory.h"
#include "host/XMLInputManager.h"
#include "host/XMLParameterManager.h"
#include "ofx/support/Interact.h"
#include "overlays/OverlayInteractAttach.h"
#include "plugin/Logger.h"
#include "plugin/FrameworkControls.h"

namespace {

const char* boolText(bool v) { return v ? "true" : "false"; }

void setAllLabels(OFX::ParamDescriptor* param, const std::string& label) { param->setLabels(label, label, label); }

OFX::GroupParamDescriptor* defineGroup(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                       const std::string& label, const std::string& hint, bool open) {
    OFX::GroupParamDescriptor* grp = desc.defineGroupParam(name);
    setAllLabels(grp, label);
    grp->setHint(hint);
    grp->setOpen(open);
    return grp;
}

OFX::PushButtonParamDescriptor* definePushButton(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                                 const std::string& label, const std::string& hint,
                                                 OFX::GroupParamDescriptor* parent) {
    OFX::PushButtonParamDescriptor* button = desc.definePushButtonParam(name);
    setAllLabels(button, label);
    button->setHint(hint);
    if (parent) button->setParent(*parent);
    return button;
}

OFX::ChoiceParamDescriptor* definePresetChoice(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                               const std::string& label, const std::string& hint,
                                               OFX::GroupParamDescriptor* parent) {
    OFX::ChoiceParamDescriptor* choice = desc.defineChoiceParam(name);
    setAllLabels(choice, label);
    choice->setHint(hint);
    choice->setDefault(0);
    if (parent) choice->setParent(*parent);
    return choice;
}

// "delete_preset", "preset_name", "save_preset" in the given group.
void defineUserPresetActions(OFX::ImageEffectDescriptor& desc, OFX::GroupParamDescriptor* group) {
    definePushButton(desc, controls::kDeletePreset, "Delete", "Delete the selected preset", group);
    OFX::StringParamDescriptor* name = desc.defineStringParam(controls::kPresetName);
    setAllLabels(name, "Save As");
    name->setHint("Enter name for new preset (e.g., frosted_glass)");
    name->setDefault("");
    name->setParent(*group);
    definePushButton(desc, controls::kSavePreset, "Save", "Save current parameters with the given name", group);
}

OFX::DoubleParamDescriptor* defineBlend(OFX::ImageEffectDescriptor& desc, OFX::GroupParamDescriptor* parent) {
    OFX::DoubleParamDescriptor* blend = desc.defineDoubleParam(controls::kBlend);
    setAllLabels(blend, controls::kBlend);
    blend->setHint("Amount of effect to apply (0.0 = original image, 1.0 = full effect)");
    blend->setRange(0.0, 1.0);
    blend->setDisplayRange(0.0, 1.0);
    blend->setDefault(1.0);
    blend->setIncrement(0.01);
    blend->setParent(*parent);
    return blend;
}

OFX::BooleanParamDescriptor* defineShowOverlays(OFX::ImageEffectDescriptor& desc, OFX::GroupParamDescriptor* parent) {
    OFX::BooleanParamDescriptor* show = desc.defineBooleanParam(controls::kShowOverlays);
    setAllLabels(show, "Show Overlays");
    show->setHint("Show or hide interactive overlays in the viewport");
    show->setDefault(true);
    show->setParent(*parent);
    return show;
}

OFX::GroupParamDescriptor* defineAlphaMatteGroup(OFX::ImageEffectDescriptor& desc) {
    return defineGroup(desc, "_grp_alpha_matte", "Alpha / Matte", "What is used as alpha, and how it's output.", false);
}

OFX::BooleanParamDescriptor* definePremultiplyOutput(OFX::ImageEffectDescriptor& desc,
                                                     OFX::GroupParamDescriptor* parent) {
    OFX::BooleanParamDescriptor* premult = desc.defineBooleanParam(controls::kPremultiplyOutput);
    setAllLabels(premult, "Premultiply Output");
    premult->setHint("ON for merge-node workflows.");
    premult->setDefault(false);
    premult->setAnimates(false);
    premult->setParent(*parent);
    return premult;
}

} // namespace

// ---------------------------------------------------------------- describe

void GenericEffectFactory::describe(OFX::ImageEffectDescriptor& desc) {
    Logger& log = Logger::getInstance();
    try {
        const std::string& effectName = definition.getName();
        log.logMessage("🔵 GenericEffectFactory::describe called for '%s'", effectName.c_str());
        log.logMessage("  Plugin identifier: %s", pluginIdentifier.c_str());
        log.logMessage("  Effect name from XML: %s", effectName.c_str());
        log.flush();

        // A definition whose kernels are missing or read its parameters elsewhere than it packs
        // them would render wrong pictures: the effect is refused, with the reason, to the host.
        const std::string contractBroken = checkKernelContracts(definition);
        if (!contractBroken.empty()) {
            log.logMessage(LogLevel::Error, "%s", contractBroken.c_str());
            const OfxMessageSuiteV1* messages = OFX::Private::g_messageSuiteV1;
            if (messages != nullptr && messages->message != nullptr)
                messages->message(desc.getHandle(), kOfxMessageError, "", "%s", contractBroken.c_str());
            throw OFX::Exception::Suite(kOfxStatFailed, contractBroken);
        }

        hostCapabilities = HostCapabilities::detect();

        if (!hostCapabilities.supportsAudioReactive && definition.hasAudioReactive()) {
            log.logMessage(LogLevel::Error, "AUDIO REACTIVE SUPPRESSED (factory): host '%s' has supportsAudioReactive=false",
                           hostCapabilities.hostLabel.c_str());
            definition.disableAudioReactive();
        }

        setupBasicProperties(desc);
        log.logMessage("setupBasicProperties completed");
        log.flush();

        log.logMessage("Setting plugin description: '%s'", definition.getDescription().c_str());
        desc.setPluginDescription(definition.getDescription());
        log.logMessage("Setting plugin grouping: '%s'", definition.getCategory().c_str());
        desc.setPluginGrouping(definition.getCategory());
        log.logMessage("Setting plugin label: '%s'", effectName.c_str());
        desc.setLabels(effectName, effectName, effectName);

        setupGPUSupport(desc);

        log.logMessage(LogLevel::Info, "Host '%s' reportsCudaSupport: %s", hostCapabilities.hostLabel.c_str(),
                       boolText(hostCapabilities.reportsCudaSupport));
        if (hostCapabilities.reportsCudaSupport) {
            log.logMessage("Initializing CUDA context (warm-up)...");
            const auto start = std::chrono::steady_clock::now();
            warmUpCudaContext();
            const long long ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            log.logMessage("CUDA context warm-up complete in %lld ms", ms);
        } else {
            log.logMessage("Skipping CUDA warm-up (host does not support CUDA rendering)");
        }

        describeOverlayInteract(desc);

        log.logMessage(LogLevel::Info, "GenericEffectFactory::describe completed successfully");
        log.flush();
    } catch (const std::exception& e) {
        log.logMessage(LogLevel::Error, "EXCEPTION in describe(): %s", e.what());
        log.flush();
        throw;
    } catch (...) {
        log.logMessage(LogLevel::Error, "UNKNOWN EXCEPTION in describe()");
        log.flush();
        throw;
    }
}

void GenericEffectFactory::describeOverlayInteract(OFX::ImageEffectDescriptor& desc) {
    Logger& log = Logger::getInstance();
    const std::string& effectName = definition.getName();
    const bool hasXmlOverlays = definition.hasOverlays();
    bool hasCenterParam = false;
    if (!hasXmlOverlays) {
        for (const auto& p : definition.getParameters())
            if (p.name == "center" && p.kind == ParameterType::Vec2) hasCenterParam = true;
    }
    log.logMessage(LogLevel::Info,
                   "GenericEffectFactory::describe for '%s': hasXmlOverlays=%d, hasCenterParam=%d, supportsOverlays=%d, "
                   "supportsDrawSuite=%d",
                   effectName.c_str(), hasXmlOverlays ? 1 : 0, hasCenterParam ? 1 : 0,
                   hostCapabilities.supportsOverlays ? 1 : 0, hostCapabilities.supportsDrawSuite ? 1 : 0);
    if (!hostCapabilities.supportsOverlays) return;
    if (hasXmlOverlays || hasCenterParam)
        log.logMessage(LogLevel::Info, "Overlay drawing for effect '%s': %s", effectName.c_str(),
                       OFX::getDrawSuite() ? "the host's draw suite"
                                           : "OpenGL (the host offers no draw suite; drawn when it makes a context "
                                             "current)");

    if (hasXmlOverlays) {
        if (attachOverlayInteract(desc, OverlayInteractKind::XmlOverlays, definition))
            log.logMessage(LogLevel::Info, "XML overlay interact registered for effect '%s' with %zu overlays",
                           effectName.c_str(), definition.getOverlays().size());
    } else if (hasCenterParam) {
        if (attachOverlayInteract(desc, OverlayInteractKind::CenterPoint, definition))
            log.logMessage(LogLevel::Info, "Legacy overlay interact registered for effect '%s'", effectName.c_str());
    } else if (definition.hasAudioReactive()) {
        if (attachOverlayInteract(desc, OverlayInteractKind::AudioVisualizer, definition))
            log.logMessage(LogLevel::Info, "Audio visualizer overlay interact registered for effect '%s'",
                           effectName.c_str());
    }
}

void GenericEffectFactory::setupBasicProperties(OFX::ImageEffectDescriptor& desc) {
    Logger& log = Logger::getInstance();
    log.logMessage("setupBasicProperties: Starting");
    if (definition.isTransition()) {
        log.logMessage("setupBasicProperties: Adding TRANSITION context");
        desc.addSupportedContext(OFX::eContextTransition);
        log.logMessage(LogLevel::Info, "Registered as TRANSITION context only");
    } else {
        log.logMessage("setupBasicProperties: Adding FILTER context");
        desc.addSupportedContext(OFX::eContextFilter);
        log.logMessage("setupBasicProperties: Adding GENERAL context");
        desc.addSupportedContext(OFX::eContextGeneral);
        log.logMessage(LogLevel::Info, "Registered as FILTER context");
    }

    log.logMessage("setupBasicProperties: Adding bit depth Float");
    desc.addSupportedBitDepth(OFX::eBitDepthFloat);

    log.logMessage("setupBasicProperties: Setting basic flags");
    log.logMessage("  setSingleInstance");
    desc.setSingleInstance(false);
    log.logMessage("  setHostFrameThreading");
    desc.setHostFrameThreading(false);
    // Inputs of any bounds are placed in the output's pixel space (a matte cut to its box, a
    // source larger than the frame or away from the origin). Tiles stay off: every pass reads its
    // inputs far around each pixel and renders the whole output at once.
    log.logMessage("  setSupportsMultiResolution");
    desc.setSupportsMultiResolution(true);
    log.logMessage("  setSupportsTiles");
    desc.setSupportsTiles(false);
    log.logMessage("  setTemporalClipAccess");
    desc.setTemporalClipAccess(false);
    log.logMessage("  setRenderTwiceAlways");
    desc.setRenderTwiceAlways(false);
    log.logMessage("  setSupportsMultipleClipPARs");
    desc.setSupportsMultipleClipPARs(false);
    log.logMessage("  setRenderThreadSafety(eRenderInstanceSafe)");
    desc.setRenderThreadSafety(OFX::eRenderInstanceSafe);

    log.logMessage("  setNoSpatialAwareness");
    try {
        desc.setNoSpatialAwareness(false);
    } catch (...) {
        log.logMessage("  setNoSpatialAwareness not supported by host (skipped)");
    }

    if (!definition.getAccumulationBuffers().empty()) {
        log.logMessage("  setSequentialRender=2 (prefer sequential for accumulation buffers)");
        try {
            desc.setSequentialRender(2);
        } catch (...) {
            log.logMessage("  setSequentialRender not supported by host (skipped)");
        }
    }
    log.logMessage("setupBasicProperties: Completed");
}

void GenericEffectFactory::setupGPUSupport(OFX::ImageEffectDescriptor& desc) {
    Logger& log = Logger::getInstance();
    log.logMessage("setupGPUSupport: Starting GPU detection");
    const bool hasCuda = definition.hasKernelsFor(KernelPlatform::Cuda);
    const bool hasOpenCL = definition.hasKernelsFor(KernelPlatform::OpenCL);
    const bool hasMetal = definition.hasKernelsFor(KernelPlatform::Metal);

    log.logMessage("setupGPUSupport: hasCuda=%s, hasOpenCL=%s, hasMetal=%s", boolText(hasCuda), boolText(hasOpenCL),
                   boolText(hasMetal));
    if (hasOpenCL) {
        desc.setSupportsOpenCLRender(true);
        log.logMessage("setupGPUSupport: OpenCL support enabled");
    }
    if (hasCuda) {
        // The CPU runtime runs the kernels on the host and cannot read device memory, so the
        // plug-in asks a host for CUDA images only when the CUDA runtime was chosen.
        const lumivane::gpu::RuntimeChoice& runtime = lumivane::gpu::runtimeChoice();
        log.logMessage(LogLevel::Info, "setupGPUSupport: %s runtime (%s)", lumivane::gpu::runtimeName(runtime.runtime),
                       runtime.reason.c_str());
        if (runtime.runtime == lumivane::gpu::Runtime::Cuda) {
            desc.setSupportsCudaRender(true);
            desc.setSupportsCudaStream(true);
            log.logMessage("setupGPUSupport: CUDA support enabled with stream support");
        }
    }
    // Metal kernels declare nothing on this platform.
}

// ---------------------------------------------------------------- describeInContext

void GenericEffectFactory::describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context) {
    Logger& log = Logger::getInstance();
    try {
        log.logMessage("GenericEffectFactory::describeInContext called, context=%d", static_cast<int>(context));

        if (context == OFX::eContextTransition) {
            log.logMessage(LogLevel::Info, "Creating TRANSITION clips (SourceFrom, SourceTo)");
            for (const char* name : {controls::kSourceFromClip, controls::kSourceToClip, controls::kOutputClip}) {
                OFX::ClipDescriptor* clip = desc.defineClip(name);
                clip->addSupportedComponent(OFX::ePixelComponentRGBA);
                clip->setSupportsTiles(false);
            }
            log.logMessage(LogLevel::Info, "TRANSITION clips created (SourceFrom, SourceTo, Output)");
            OFX::DoubleParamDescriptor* transition = desc.defineDoubleParam(controls::kTransitionParam);
            setAllLabels(transition, controls::kTransitionParam);
            transition->setHint("Transition progress (controlled by host)");
            transition->setDefault(0.0);
            transition->setRange(0.0, 1.0);
            transition->setDisplayRange(0.0, 1.0);
            transition->setDoubleType(OFX::eDoubleTypeScale);
            log.logMessage(LogLevel::Info, "TRANSITION parameter defined (Transition)");
        } else {
            XMLInputManager inputs;
            std::map<std::string, std::string> borderModes;
            if (!inputs.createInputs(definition, desc, borderModes)) {
                log.logMessage("XML clips failed, falling back to manual clips");
                for (const char* name : {"Source", controls::kOutputClip, "mask"}) {
                    OFX::ClipDescriptor* clip = desc.defineClip(name);
                    clip->addSupportedComponent(OFX::ePixelComponentRGBA);
                    clip->setSupportsTiles(false);
                    if (std::string(name) == "mask") {
                        clip->setOptional(true);
                        clip->setIsMask(true);
                    }
                }
                log.logMessage("Fallback manual clips created");
            } else {
                log.logMessage(LogLevel::Info, "XML clips created successfully!");
                if (synthesizesMatteClipHere(definition, hostCapabilities, context)) {
                    OFX::ClipDescriptor* matte = desc.defineClip(controls::kMatteClip);
                    matte->addSupportedComponent(OFX::ePixelComponentRGBA);
                    matte->setTemporalClipAccess(false);
                    matte->setSupportsTiles(true);
                    matte->setOptional(true);
                    log.logMessage(LogLevel::Info, "Synthesized Matte clip defined");
                }
            }
        }

        describeParameters(desc, context);
    } catch (const std::exception& e) {
        log.logMessage("✗ GenericEffectFactory::describeInContext failed: %s", e.what());
        throw;
    }
}

void GenericEffectFactory::describeParameters(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context) {
    Logger& log = Logger::getInstance();
    if (hostCapabilities.supportsPages)
        definition.synthesizeDefaultPages(hostCapabilities.usesPresetFileDialogs ? 1 : 0);

    const bool usePages = hostCapabilities.supportsPages && definition.hasUIPages();
    bool hasPremultiplyParam = false;
    for (const auto& p : definition.getParameters())
        if (p.name == "premultiply_output") hasPremultiplyParam = true;

    if (usePages) {
        log.logMessage(LogLevel::Info, "Using page layout for %s (%zu pages)", hostCapabilities.hostLabel.c_str(),
                       definition.getUIPages().size());
        log.logMessage(LogLevel::Info, "  Pages will be created inline by createAndOrganizeWithPages()");
    } else if (definition.hasUIPages()) {
        log.logMessage(LogLevel::Info, "%s does not support pages — using legacy layout",
                       hostCapabilities.hostLabel.c_str());
    } else {
        log.logMessage(LogLevel::Info, "Using legacy single-page layout");
    }

    PageMap pages;
    if (usePages)
        describePagedLayout(desc, context, pages, hasPremultiplyParam);
    else
        describeSinglePageLayout(desc, context, pages, hasPremultiplyParam);

    log.logMessage(LogLevel::Info, "✓ XML parameters created successfully");
    log.logMessage(LogLevel::Info, "GenericEffectFactory::describeInContext completed successfully");
}

void GenericEffectFactory::describePagedLayout(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context,
                                               PageMap& pages, bool hasPremultiplyParam) {
    Logger& log = Logger::getInstance();
    const HostCapabilities& host = hostCapabilities;
    XMLParameterManager manager(host.richTextHints);

    XMLParameterManager::LeadingColumnsCallback leading;
    if (host.usesPresetFileDialogs) {
        leading = [this](OFX::ImageEffectDescriptor& d, OFX::PageParamDescriptor* page) {
            return definePresetFileDialogColumn(d, page);
        };
    }
    if (!manager.createAndOrganizeWithPages(definition, desc, pages, leading))
        throw std::runtime_error("Failed to create and organize parameters with pages");
    log.logMessage(LogLevel::Info, "✓ XML effect parameters created and organized on user pages");

    if (definition.hasAudioReactive()) {
        OFX::PageParamDescriptor* audio = manager.createPage("Audio", desc);
        pages["Audio"] = audio;
        createAudioReactiveParams(desc, definition, pages, audio);
    }

    OFX::PageParamDescriptor* global = manager.createPage("Global", desc);
    pages["Global"] = global;
    log.logMessage(LogLevel::Info, "  Created auto 'Global' page");

    if (host.usesPresetFileDialogs) {
        log.logMessage(LogLevel::Info,
                       "  Presets live in column 1 of page 1 on this host (usesPresetFileDialogs); Global page carries none");
    } else {
        OFX::GroupParamDescriptor* factoryGroup =
            defineGroup(desc, "factoryPresets", "Factory Presets", "Select a factory preset to apply", false);
        global->addChild(*factoryGroup);
        OFX::ChoiceParamDescriptor* factoryList = definePresetChoice(
            desc, controls::kFactoryPresetList, "Factory Presets", "Select a factory preset to apply it immediately",
            factoryGroup);
        log.logMessage(LogLevel::Info, "✓ Factory Presets added to Global page");

        OFX::GroupParamDescriptor* myGroup =
            defineGroup(desc, "myPresets", "My Presets", "Save, load, and manage your own presets", false);
        global->addChild(*myGroup);
        OFX::ChoiceParamDescriptor* userList = definePresetChoice(
            desc, controls::kPresetList, "My Presets", "Select a user preset to apply it immediately", myGroup);
        prePopulatePresetChoices(factoryList, userList, definition.getPersistentName(), xmlPath);
        defineUserPresetActions(desc, myGroup);
        log.logMessage(LogLevel::Info, "✓ My Presets added to Global page");
    }

    if (!definition.getAccumulationBuffers().empty() && !host.usesPresetFileDialogs)
        createAccumulationCacheControls(desc, global, nullptr);

    OFX::GroupParamDescriptor* blendHelp =
        defineGroup(desc, "blendHelpGroup", "Blend & Help", "Global blend and documentation", true);
    global->addChild(*blendHelp);
    defineBlend(desc, blendHelp);
    definePushButton(desc, controls::kGetHelp, "Tutorials & Documentation",
                     "View tutorials, guides, and documentation for this effect", blendHelp);
    if (host.showOverlaysToggle) {
        defineShowOverlays(desc, blendHelp);
        log.logMessage(LogLevel::Info, "✓ Show Overlays toggle added to Global page");
    }
    log.logMessage(LogLevel::Info, "✓ Blend & Help added to Global page");

    if (!hasPremultiplyParam && context != OFX::eContextTransition) {
        OFX::GroupParamDescriptor* alphaMatte = defineAlphaMatteGroup(desc);
        global->addChild(*alphaMatte);
        definePremultiplyOutput(desc, alphaMatte);
        log.logMessage(LogLevel::Info, "✓ Alpha/Matte (Premultiply Output) added to Global page");
    }
}

void GenericEffectFactory::describeSinglePageLayout(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context,
                                                    PageMap& pages, bool hasPremultiplyParam) {
    Logger& log = Logger::getInstance();
    const HostCapabilities& host = hostCapabilities;
    const bool synthMatteHere = synthesizesMatteClipHere(definition, host, context);
    const bool auxRouter = auxRouterExists(definition, host, context);

    if (host.usesPresetFileDialogs) {
        definePresetFileDialogColumn(desc, nullptr);
    } else {
        OFX::GroupParamDescriptor* group = defineGroup(desc, "presetsHelp", "Presets & Help",
                                                       "Save and load effect presets, access documentation", false);
        OFX::ChoiceParamDescriptor* factoryList = definePresetChoice(
            desc, controls::kFactoryPresetList, "Factory Presets", "Select a factory preset to apply it immediately",
            group);
        factoryList->appendOption("(no factory presets)");
        OFX::ChoiceParamDescriptor* userList =
            definePresetChoice(desc, controls::kPresetList, "My Presets",
                               "Select a user preset to apply it immediately", group);
        userList->appendOption("(no presets found)");
        prePopulatePresetChoices(factoryList, userList, definition.getPersistentName(), xmlPath);
        defineUserPresetActions(desc, group);
        if (!host.presetPrePop)
            definePushButton(desc, controls::kRefreshPresets, "Refresh",
                             "Rebuild the preset and stem dropdowns if they appear empty", group);
        definePushButton(desc, controls::kTutorialsButton, "Tutorials & Documentation",
                         "View tutorials, guides, and documentation for this effect", group);
        log.logMessage(LogLevel::Info, "✓ Presets & Help section added");
    }

    if (!definition.getAccumulationBuffers().empty() && !host.usesPresetFileDialogs)
        createAccumulationCacheControls(desc, nullptr, nullptr);

    XMLParameterManager manager(host.richTextHints);
    if (!manager.createParameters(definition, desc, pages)) throw std::runtime_error("Failed to create parameters from XML");
    if (!manager.organizeUI(definition, desc, pages)) throw std::runtime_error("Failed to organize UI from XML");
    log.logMessage(LogLevel::Info, "✓ XML effect parameters added");

    if (definition.hasAudioReactive()) createAudioReactiveParams(desc, definition, pages, nullptr);

    if (auxRouter) {
        OFX::GroupParamDescriptor* routing =
            defineGroup(desc, "_grp_aux_routing", "Resolve Color Page: Input 2 Routing",
                        "Color page has only 1 extra input (Input 2). In Fusion, use the default.", false);
        OFX::ChoiceParamDescriptor* feeds = desc.defineChoiceParam(controls::kAuxInput2Feeds);
        setAllLabels(feeds, "Use Input 2 As");
        feeds->setHint("'None' = all aux inputs off. In Fusion, use the default.");
        feeds->appendOption("None");
        const auto& inputs = definition.getInputs();
        for (size_t i = 1; i < inputs.size(); ++i) {
            std::string text = inputs[i].name;
            for (char& c : text)
                if (c == '_') c = ' ';
            feeds->appendOption(text);
        }
        if (synthMatteHere) feeds->appendOption("Matte Input");
        feeds->setDefault(1);
        feeds->setParent(*routing);
        log.logMessage(LogLevel::Info, "✓ Aux routing selector added (%zu aux inputs)",
                       inputs.empty() ? static_cast<size_t>(0) : inputs.size() - 1);
    }

    if (synthMatteHere || (!hasPremultiplyParam && context != OFX::eContextTransition)) {
        OFX::GroupParamDescriptor* alphaMatte = defineAlphaMatteGroup(desc);
        if (synthMatteHere) {
            OFX::ChoiceParamDescriptor* source = desc.defineChoiceParam(controls::kAlphaSource);
            setAllLabels(source, "Alpha Source");
            source->setHint(auxRouter ? "Matte = the Matte input. Color page: also set 'Use Input 2 As' to Matte Input."
                                      : "Matte = the Matte input (Input 2 on the Color page).");
            for (const char* option :
                 {"Auto", "Source's Embedded Alpha", "Matte Input's Luminance", "Opaque (Alpha = 1)"})
                source->appendOption(option);
            source->setDefault(0);
            source->setAnimates(false);
            source->setParent(*alphaMatte);
        }
        if (!hasPremultiplyParam) definePremultiplyOutput(desc, alphaMatte);
    }

    OFX::GroupParamDescriptor* blendGroup =
        defineGroup(desc, "Global Blend", "Global Blend", "Blend the effect with the original image", true);
    defineBlend(desc, blendGroup);
    log.logMessage(LogLevel::Info, "✓ Global Blend parameter added");
    if (host.showOverlaysToggle) {
        defineShowOverlays(desc, blendGroup);
        log.logMessage(LogLevel::Info, "✓ Show Overlays toggle added");
    }
}

// ---------------------------------------------------------------- framework controls

void createAccumulationCacheControls(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor* page,
                                     OFX::GroupParamDescriptor* group) {
    OFX::PushButtonParamDescriptor* flush = desc.definePushButtonParam(controls::kFlushCache);
    setAllLabels(flush, "Reset Accumulation");
    flush->setHint(
        "Reset accumulated state. Useful after scrubbing on hosts that fill the cache with non-monotonic frame "
        "ranges, which breaks accumulation/feedback effects.");

    OFX::IntParamDescriptor* counter = desc.defineIntParam(controls::kFlushCacheCounter);
    setAllLabels(counter, " ");
    counter->setRange(0, 999999);
    counter->setDefault(0);
    counter->setAnimates(false);
    counter->setIsSecret(true);
    counter->setEnabled(false);

    for (OFX::ParamDescriptor* param : {static_cast<OFX::ParamDescriptor*>(flush), static_cast<OFX::ParamDescriptor*>(counter)}) {
        if (group)
            param->setParent(*group);
        else if (page)
            page->addChild(*param);
    }
    Logger::getInstance().logMessage(LogLevel::Info, "✓ Reset Accumulation control added (accumulation buffers present)");
}

OFX::ImageEffect* GenericEffectFactory::createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) {
    Logger::getInstance().logMessage("GenericEffectFactory::createInstance called");
    Logger::getInstance().logMessage("  Factory XML file: %s", xmlPath.c_str());
    return createEffect(handle, xmlPath);
}

void GenericEffectFactory::createAudioReactiveParams(OFX::ImageEffectDescriptor& desc, XMLEffectDefinition& def,
                                                     PageMap& /*pages*/, OFX::PageParamDescriptor* page) {
    audio_controls::defineAudioReactiveControls(desc, def, page);
}
