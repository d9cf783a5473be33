// The render action of an effect instance: checks the output, serialises renders, and gathers
// one frame from OpenFX (output image, textures of the inputs, every parameter value, the
// alpha/matte state, execution counts, streams) into a FrameDescription that the instance's
// FrameRunner runs.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpu/RuntimeSettings.h"
#include "ofx/support/HostSuites.h"
#include "plugin/Logger.h"
#include "render/GenericEffect.h"
#include "render/ParameterDefaults.h"
#include "plugin/FrameworkControls.h"

namespace {

// Counts the renders that are inside setupAndProcess, however the frame ends.
class ActiveRenderCount {
public:
    explicit ActiveRenderCount(std::atomic<int32_t>& count) : count_(count), value_(++count) {}
    ~ActiveRenderCount() { --count_; }
    int32_t value() const { return value_; }

private:
    std::atomic<int32_t>& count_;
    int32_t value_;
};

unsigned long threadId() { return static_cast<unsigned long>(pthread_self()); }

// On the CPU runtime the kernels' worker threads follow the CPUs the host offers the plug-in
// through its multi-thread suite (all of them unless the host says otherwise).
void followHostCpuCount() {
    if (!lumivane::gpu::isCpuRuntime()) return;
    const OfxMultiThreadSuiteV1* threads = OFX::Private::g_threadSuite;
    unsigned int cpus = 0;
    if (threads && threads->multiThreadNumCPUs && threads->multiThreadNumCPUs(&cpus) == kOfxStatOK && cpus > 0)
        lumivane::gpu::setWorkerThreads(cpus);
}

render::FrameRect rectOf(const OfxRectI& r) { return render::FrameRect{r.x1, r.y1, r.x2, r.y2}; }

const char* boolText(bool value) { return value ? "true" : "false"; }

void dumpParameters(const XMLEffectDefinition& definition, const std::map<std::string, ParameterValue>& values) {
    Logger& log = Logger::getInstance();
    log.logMessage(LogLevel::Info, "=== FIRST RENDER PARAMETER DUMP ===");
    for (const auto& p : definition.getParameters()) {
        auto it = values.find(p.name);
        const ParameterValue value = it != values.end() ? it->second : ParameterValue();
        const char* name = p.name.c_str();
        const char* type = p.type.c_str();
        float x = 0, y = 0, z = 0;
        switch (p.kind) {
        case ParameterType::Double:
            log.logMessage(LogLevel::Info, "  %s [%s]: %.4f (default=%.4f)", name, type, value.asDouble(), p.defaultValue);
            break;
        case ParameterType::Int:
        case ParameterType::Choice:
            log.logMessage(LogLevel::Info, "  %s [%s]: %d (default=%d)", name, type, value.asInt(),
                           static_cast<int>(p.defaultValue));
            break;
        case ParameterType::Bool:
            log.logMessage(LogLevel::Info, "  %s [%s]: %s (default=%s)", name, type, boolText(value.asBool()),
                           boolText(p.defaultBool));
            break;
        case ParameterType::Vec2:
            value.asVec2(x, y);
            log.logMessage(LogLevel::Info, "  %s [%s]: (%.4f, %.4f)", name, type, x, y);
            break;
        case ParameterType::Vec3:
        case ParameterType::Color:
            value.asVec3(x, y, z);
            log.logMessage(LogLevel::Info, "  %s [%s]: (%.4f, %.4f, %.4f)", name, type, x, y, z);
            break;
        default: log.logMessage(LogLevel::Info, "  %s [%s]: (complex type)", name, type); break;
        }
    }
    log.logMessage(LogLevel::Info, "=== END PARAMETER DUMP ===");
}

}  // namespace

void GenericEffect::render(const OFX::RenderArguments& args) {
    Logger& log = Logger::getInstance();
    bool fetchNeeded = false;
    {
        std::lock_guard<std::mutex> lock(paramMutex);
        fetchNeeded = paramMap.empty();
    }
    if (fetchNeeded) fetchParametersLazily();
    ensureDynamicDropdownsPopulated();

    // Every way a frame can fail ends the action with a failed status and leaves its reason as
    // the instance's persistent message; the next frame that renders clears it.
    lumivane::RenderStatus status;
    try {
        OFX::Clip* output = findClip("output");
        if (!output) {
            log.logMessage(LogLevel::Error, "No output clip found");
            throw OFX::Exception::Suite(kOfxStatErrValue, "no output clip");
        }
        if (output->getPixelDepth() != OFX::eBitDepthFloat ||
            output->getPixelComponents() != OFX::ePixelComponentRGBA) {
            log.logMessage(LogLevel::Error, "Unsupported pixel format");
            throw OFX::Exception::Suite(kOfxStatErrUnsupported, "unsupported output pixel format");
        }
        status = setupAndProcess(args);
    } catch (const OFX::Exception::Suite& e) {
        showRenderFailure(e.what());
        throw;
    } catch (const std::bad_alloc&) {
        status = lumivane::RenderStatus::outOfMemory("Out of memory while preparing the frame");
    } catch (const std::exception& e) {
        status = lumivane::RenderStatus::failed(e.what());
    }
    if (!status) {
        showRenderFailure(status.message());
        throw OFX::Exception::Suite(
            status.kind() == lumivane::RenderStatus::Kind::OutOfMemory ? kOfxStatErrMemory : kOfxStatFailed,
            status.message());
    }
    clearRenderFailure();
}

void GenericEffect::showRenderFailure(const std::string& reason) {
    setPersistentMessage(OFX::eMessageError, "", reason);
    failureShown = true;
}

void GenericEffect::clearRenderFailure() {
    if (failureShown.exchange(false)) clearPersistentMessage();
}

KernelPlatform GenericEffect::renderPlatform(const OFX::RenderArguments& args) const {
    if (args.isEnabledCudaRender) return KernelPlatform::Cuda;
    if (args.isEnabledMetalRender) return KernelPlatform::Metal;
    if (definition.hasKernelsFor(KernelPlatform::Cuda) && !definition.hasKernelsFor(KernelPlatform::OpenCL)) {
        Logger::getInstance().logMessage(LogLevel::Info,
                                         "Host doesn't report CUDA support, but plugin has CUDA kernels - using CUDA fallback");
        return KernelPlatform::Cuda;
    }
    return KernelPlatform::OpenCL;
}

lumivane::RenderStatus GenericEffect::setupAndProcess(const OFX::RenderArguments& args) {
    Logger& log = Logger::getInstance();
    const ActiveRenderCount active(activeRenderCount);
    if (active.value() > 1)
        log.logMessage(LogLevel::Error, "⚠️  CONCURRENT RENDER DETECTED on instance %p! active=%d thread=%lx time=%.1f",
                       static_cast<void*>(this), active.value(), threadId(), args.time);
    log.logMessage(LogLevel::Debug, "[setupAndProcess] ENTRY — CUDA=%d OpenCL=%d Metal=%d stream=%p renders=%d thread=%lx",
                   args.isEnabledCudaRender ? 1 : 0, args.isEnabledOpenCLRender ? 1 : 0,
                   args.isEnabledMetalRender ? 1 : 0, args.pCudaStream, active.value(), threadId());
    std::lock_guard<std::mutex> renderLock(renderMutex);
    followHostCpuCount();

    // Output image.
    OFX::Clip* outputClip = findClip("output");
    std::unique_ptr<OFX::Image> output(outputClip ? outputClip->fetchImage(args.time) : nullptr);
    if (!output) throw std::runtime_error("Failed to fetch output image");
    checkHostImageFormat(*output, controls::kOutputClip);
    const OfxRectI& bounds = output->getBounds();
    const int width = bounds.x2 - bounds.x1;
    const int height = bounds.y2 - bounds.y1;

    // Textures that live for the whole instance.
    if (!inputTextures.defaultTexturesExist()) {
        log.logMessage(LogLevel::Info, "Creating default textures for noinput feature");
        if (!inputTextures.createDefaultTextures(width, height)) {
            log.logMessage(LogLevel::Error, "Failed to create default textures");
            const cudaError_t error = inputTextures.lastError();
            const std::string reason = std::string("Could not create the constant textures that stand in for "
                                                   "unconnected inputs: ") + cudaGetErrorString(error);
            return error == cudaErrorMemoryAllocation ? lumivane::RenderStatus::outOfMemory(reason)
                                                      : lumivane::RenderStatus::failed(reason);
        }
        log.logMessage(LogLevel::Info, "Default textures created successfully");
    }
    if (!bundledResourcesAreLoaded()) {
        log.logMessage(LogLevel::Debug, "[setupAndProcess] Loading bundled resources");
        if (!loadBundledResources(selectCudaStream(static_cast<cudaStream_t>(args.pCudaStream))))
            log.logMessage(LogLevel::Error, "Failed to load bundled resources");
    }

    // ---- The frame ------------------------------------------------------------------------------
    render::FrameDescription frame;
    frame.time = args.time;
    frame.width = width;
    frame.height = height;
    frame.renderScaleX = args.renderScale.x;
    frame.renderScaleY = args.renderScale.y;
    frame.renderWindow = rectOf(args.renderWindow);
    frame.sequentialRender = args.sequentialRenderStatus;
    frame.interactiveRender = args.interactiveRenderStatus;
    frame.frameRate = getPropertySet().propGetDouble(kOfxImageEffectPropFrameRate, 0, false);
    frame.pixelAspectRatio = output->getPixelAspectRatio();
    frame.output = render::FrameImage{output->getPixelData(), output->getRowBytes(), rectOf(bounds)};
    frame.platform = renderPlatform(args);
    frame.hostPaths = render::HostRenderPaths{args.isEnabledCudaRender, args.isEnabledOpenCLRender,
                                              args.isEnabledMetalRender};
    frame.hostStream = static_cast<cudaStream_t>(args.pCudaStream);
    frame.cudaFallback = hostCapabilities.cudaFallback;
    frame.accumulationRewindTolerance = hostCapabilities.accumulationRewindTolerance;

    std::vector<std::unique_ptr<OFX::Image>> fetched;
    const lumivane::RenderStatus bound = bindInputs(args, output.get(), frame, fetched);
    if (!bound) return bound;
    frame.defaultTexturesExist = inputTextures.defaultTexturesExist();
    if (frame.defaultTexturesExist)
        for (int mode = InputTextureCache::kModeBlack; mode <= InputTextureCache::kModeTransparent; ++mode)
            frame.defaultTextures[static_cast<size_t>(mode)] = inputTextures.getDefaultTexture(mode);
    populateBundledResources(frame.bundledResources);

    // Parameter values of the frame, read once.
    // A value that cannot be read keeps its slot with the definition's default (warned once per
    // parameter and instance).
    for (const auto& p : definition.getParameters()) {
        bool read = false;
        ParameterValue value = getParameterValue(p.name, args.time, &read);
        if (!read && p.traits().slot != ParameterSlot::None) {
            value = parameterDefaultValue(p);
            if (unreadableWarned.insert(p.name).second)
                log.logMessage(LogLevel::Error, "Parameter '%s' could not be read; rendering with its default",
                               p.name.c_str());
        }
        frame.parameters[p.name] = value;
    }
    if (!parameterDumpDone) {
        dumpParameters(definition, frame.parameters);
        parameterDumpDone = true;
    }
    try {
        if (paramExists(controls::kBlend))
            frame.globalBlend = fetchDoubleParam(controls::kBlend)->getValueAtTime(args.time);
    } catch (const std::exception& e) {
        log.logMessage(LogLevel::Error, "Failed to read Blend: %s", e.what());
    }
    if (isTransition()) frame.transitionProgress = getTransitionProgress(args.time);

    // Audio: load a finished or newly chosen analysis, modulate the frame's values with it and
    // fill the monitor data the final pass draws (definitions with an audio section).
    frame.visualizer = AudioVisualizerData{};
    if (audio) audio->renderStep(args.time, frame.parameters, frame.visualizer);

    std::string executionParam;
    frame.effectExecutions = resolveExecutionCount(definition.getEffectExecutions(), args.time, &executionParam);
    if (!executionParam.empty())
        log.logMessage(LogLevel::Debug, "Dynamic effect executions from parameter '%s': %d", executionParam.c_str(),
                       frame.effectExecutions);
    for (const auto& process : definition.getPipelines())
        frame.processExecutions.push_back(resolveExecutionCount(process.executions, args.time));

    return runner.renderFrame(frame);
}

int32_t GenericEffect::resolveExecutionCount(const std::string& value, double time, std::string* paramName) {
    static const std::string kParamPrefix = "param:";
    if (paramName) paramName->clear();
    if (value.empty() || value == "1") return 1;
    if (value.compare(0, kParamPrefix.size(), kParamPrefix) == 0) {
        const std::string name = value.substr(kParamPrefix.size());
        if (paramName) *paramName = name;
        return getIntParameter(name, time);
    }
    int32_t count = 1;
    try {
        count = std::stoi(value);
    } catch (const std::exception&) {
        count = 1;
    }
    return count < 1 ? 1 : count;
}

// Hosts that offer the pass-timing suite learn the time of every pass of their renders; hosts
// that offer the progress suite how far a frame has come (the passes done of the frame's passes).
void GenericEffect::reportPass(const render::PassReport& report) {
    const LumivanePassTimingSuiteV1* suite = OFX::Private::g_passTimingSuite;
    if (suite != nullptr && suite->passTimed != nullptr)
        suite->passTimed(getHandle(), report.process.c_str(), report.kernel.c_str(), report.execution, report.pass,
                         report.totalPasses, report.milliseconds);
    const OfxProgressSuiteV1* progress = OFX::Private::g_progressSuite;
    if (progress == nullptr || progress->progressStart == nullptr || progress->progressUpdate == nullptr ||
        progress->progressEnd == nullptr || report.totalPasses <= 0)
        return;
    // A process run as one schedule reports once, for all its passes: the pass index can start
    // past 0, so a frame's progress opens at its first report, whatever its index.
    void* instance = static_cast<void*>(getHandle());
    if (report.pass == 0 && progressOpen) progress->progressEnd(instance);  // a frame cut short before
    if (report.pass == 0 || !progressOpen) {
        progress->progressStart(instance, "Rendering passes");
        progressOpen = true;
    }
    const double done = static_cast<double>(report.pass + 1) / static_cast<double>(report.totalPasses);
    progress->progressUpdate(instance, done < 1.0 ? done : 1.0);
    if (report.pass + 1 >= report.totalPasses) {
        progress->progressEnd(instance);
        progressOpen = false;
    }
}
