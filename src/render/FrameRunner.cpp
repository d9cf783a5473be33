#include "render/FrameRunner.h"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <pthread.h>

#include "gpu/DeviceImage.h"
#include "gpu/RuntimeSettings.h"
#include "kernels/ProcessSchedule.h"
#include "plugin/Logger.h"
#include "render/KernelRegistry.h"
#include "render/RenderBufferManager.h"
#include "plugin/FrameworkControls.h"

namespace render {

using lumivane::RenderStatus;

namespace {

using Clock = std::chrono::steady_clock;
using lumivane::gpu::kPixelBytes;

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

double exactMillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}


bool fullResolution(const FrameDescription& frame) { return frame.renderScaleX >= 1.0 && frame.renderScaleY >= 1.0; }

bool hasCudaKernel(const std::vector<XMLEffectDefinition::KernelDef>& kernels) {
    for (const auto& kernel : kernels)
        if (kernel.platformKind == KernelPlatform::Cuda) return true;
    return false;
}

int passesOf(const std::vector<XMLEffectDefinition::KernelDef>& kernels) {
    int passes = 0;
    for (const auto& kernel : kernels) passes += kernel.executions;
    return passes;
}

// An integer parameter of the frame (strobe intervals, device-buffer counts).
int frameInteger(const FrameDescription& frame, const std::string& name, const char* what, int missing) {
    auto it = frame.parameters.find(name);
    if (it != frame.parameters.end()) return it->second.asInt();
    Logger::getInstance().logMessage(LogLevel::Error, "%s '%s': Parameter not found: %s", what, name.c_str(),
                                     name.c_str());
    return missing;
}

}  // namespace

// The sources of a process run: the block every pass receives, the names its entries are bound
// under, and where each name sits.
struct FrameRunner::SourceTable {
    SourceConnections block{};
    std::deque<std::string> names;  // keeps the entries' name texts alive
    std::map<std::string, int> index;
    int baseInputs = 0;             // entries before the first intermediate result
    int matteMode = 0;              // injection into the first entry: 0 none, 1 matte luminance, 2 opaque
    cudaTextureObject_t matteSource = 0;

    void add(cudaTextureObject_t texture, bool connected, const std::string& name, int borderMode, int noInputMode) {
        if (block.sourceCount >= MAX_SOURCE_CONNECTIONS) return;
        names.push_back(name);
        SourceConnectionEntry& e = block.sources[block.sourceCount];
        e.textureObject = texture;
        e.isConnected = connected;
        e.name = names.back().c_str();
        e.borderMode = borderMode;
        e.noInputMode = noInputMode;
        e.reserved1 = 0;
        e.reserved2 = -1;
        e.reserved3 = 0;
        e.reserved4 = 0;
        e.channelSelect = 4;
        index.emplace(name, block.sourceCount);
        ++block.sourceCount;
    }

    cudaTextureObject_t texture(const std::string& name, bool& found) const {
        auto it = index.find(name);
        found = it != index.end();
        return found ? static_cast<cudaTextureObject_t>(block.sources[it->second].textureObject) : 0;
    }

    cudaTextureObject_t first() const {
        return block.sourceCount > 0 ? static_cast<cudaTextureObject_t>(block.sources[0].textureObject) : 0;
    }
};

FrameRunner::FrameRunner(const XMLEffectDefinition& definition, const void* owner)
    : definition_(definition), owner_(owner), accumulation_(owner) {}

FrameRunner::~FrameRunner() {
    releaseBuffers();
    releaseStream();
}

// ---- Frame ----------------------------------------------------------------------------------------

RenderStatus FrameRunner::renderFrame(const FrameDescription& frame) {
    Logger& log = Logger::getInstance();
    RenderStatus status = beginFrame(frame);
    if (!status) {
        manager_ = nullptr;
        return status;
    }

    if (frame.visualizer.enabled && !frame.visualizer.showDimmedEffect) {
        log.logMessage(LogLevel::Debug, "Audio visualizer active (no dimmed backdrop) — bypassing effect pipeline");
    } else {
        const bool multiPipeline = definition_.hasMultiPipeline();
        const int processCount = multiPipeline ? static_cast<int>(definition_.getPipelines().size()) : 1;
        const int executions = frame.effectExecutions < 1 ? 1 : frame.effectExecutions;
        for (int n = 0; n < executions; ++n) {
            if (executions > 1) log.logMessage(LogLevel::Debug, "Effect execution %d/%d starting", n + 1, executions);
            const auto executionStart = Clock::now();
            const bool lastEffectExecution = n == executions - 1;
            if (multiPipeline) {
                const auto& processes = definition_.getPipelines();
                log.logMessage(LogLevel::Debug, "Phase 3a.4: Multi-pipeline loop - %zu pipelines", processes.size());
                for (int c = 0; c < processCount; ++c) {
                    const XMLEffectDefinition::PipelineDef& process = processes[static_cast<size_t>(c)];
                    const std::vector<XMLEffectDefinition::KernelDef> kernels = processKernels(frame, c);
                    if (kernels.empty()) {
                        log.logMessage(LogLevel::Error, "Phase 3a.4: Pipeline %d '%s' has no kernels for %s - skipping", c,
                                       process.name.c_str(), kernelPlatformName(frame.platform));
                        continue;
                    }
                    const size_t slot = static_cast<size_t>(c);
                    int processExecutions = slot < frame.processExecutions.size() ? frame.processExecutions[slot] : 1;
                    if (processExecutions < 1) processExecutions = 1;
                    log.logMessage(LogLevel::Debug,
                                   "🚀 Executing pipeline %d/%zu '%s' (%zu kernels, %d pipeline_executions from '%s')", c + 1,
                                   processes.size(), process.name.c_str(), kernels.size(), processExecutions,
                                   process.executions.c_str());
                    const bool lastProcess = lastEffectExecution && c == processCount - 1;
                    for (int k = 0; k < processExecutions; ++k) {
                        if (processExecutions > 1)
                            log.logMessage(LogLevel::Debug, "🔁 Pipeline '%s' iteration %d/%d (effect iter %d/%d)",
                                           process.name.c_str(), k + 1, processExecutions, n + 1, executions);
                        // The very last run writes the output image; every other one its own
                        // intermediate result.
                        void* target = frame.output.pixels;
                        int targetRowBytes = frame.output.rowBytes;
                        if (lastProcess && k == processExecutions - 1) {
                            log.logMessage(LogLevel::Debug, "CUDA Pipeline %d: Writing to _dstImg (final output)", c);
                        } else {
                            const lumivane::gpu::DeviceImage& buffer = intermediates_.pipelineOutput(c);
                            target = buffer.pixels();
                            targetRowBytes = static_cast<int>(buffer.pitch());
                            log.logMessage(LogLevel::Debug, "CUDA Pipeline %d: Writing to pipelineOutput[%d] array (%p)",
                                           c, c, target);
                        }
                        status = runProcess(frame, kernels, target, targetRowBytes,
                                            ProcessRunPlace{c, processCount, n, executions, k, processExecutions});
                        if (!status) {
                            manager_ = nullptr;
                            return status;
                        }
                    }
                    // Buffers fed by this process take its result: the output image when it wrote
                    // the final output, else its intermediate buffer.
                    if (accumulation_.exists() && fullResolution(frame)) {
                        AccumulationBuffers::CopyStreams streams;
                        streams.hostStream = frame.hostStream;
                        streams.ownStream = ownStream_;
                        streams.select = [this, &frame](cudaStream_t s) { return selectStream(frame, s); };
                        const void* source = frame.output.pixels;
                        size_t pitch = static_cast<size_t>(frame.output.rowBytes);
                        if (!lastProcess) {
                            source = intermediates_.pipelineOutput(c).pixels();
                            pitch = intermediates_.pipelineOutput(c).pitch();
                        }
                        accumulation_.copyAfterProcess(definition_, process.name, c, source, pitch, frame.time,
                                                       frame.renderScaleX, frame.renderScaleY, streams);
                    }
                    log.logMessage(LogLevel::Debug, "Phase 3a.4: Pipeline %d '%s' complete (%d executions)", c,
                                   process.name.c_str(), processExecutions);
                }
            } else {
                const std::vector<XMLEffectDefinition::KernelDef> kernels = processKernels(frame, 0);
                log.logMessage(LogLevel::Debug, "Phase 3a.4: Single pipeline (old format) - %zu kernels", kernels.size());
                status = runProcess(frame, kernels, frame.output.pixels, frame.output.rowBytes,
                                    ProcessRunPlace{0, 1, n, executions, 0, 1});
                if (!status) {
                    manager_ = nullptr;
                    return status;
                }
            }
            if (executions < 2)
                log.logMessage(LogLevel::Debug, "Total pipeline execution: %lldms", millisecondsSince(executionStart));
            else
                log.logMessage(LogLevel::Debug, "Effect execution %d/%d: pipeline execution took %lldms", n + 1,
                               executions, millisecondsSince(executionStart));
            if (!lastEffectExecution) {
                cudaStream_t hostStream = frame.hostStream;
                if (!hostStream && ownStream_) hostStream = ownStream_;
                status = intermediates_.copyPipelineToEffectOutput(multiPipeline ? processCount - 1 : 0,
                                                                   selectStream(frame, hostStream));
                if (!status) {
                    manager_ = nullptr;
                    return status;
                }
            }
        }
    }
    return finishFrame(frame);
}

RenderStatus FrameRunner::beginFrame(const FrameDescription& frame) {
    Logger& log = Logger::getInstance();
    const bool injects = injectsMatte(frame.alphaSource, frame.matteConnected);
    manager_ = pool_.getOrCreateBufferMgr(frame.output.pixels, frame.width, frame.height,
                                          static_cast<size_t>(intermediates_.processCount()), injects);
    log.logMessage(LogLevel::Debug, "Phase B: Using buffer pool for dstImgBuffer=%p (pool size=%zu)",
                   frame.output.pixels, pool_.size());

    const int processCount = definition_.hasMultiPipeline() ? static_cast<int>(definition_.getPipelines().size()) : 1;
    RenderStatus status = intermediates_.prepare(frame.width, frame.height, processCount);
    if (status) status = accumulation_.prepare(definition_, frame.width, frame.height, frame.renderScaleX,
                                               frame.renderScaleY);
    if (status)
        status = deviceBuffers_.prepare(definition_, frame.width, frame.height, [&frame](const std::string& name) {
            return frameInteger(frame, name, "Device buffer count parameter", 0);
        });
    if (!status) return status;
    // Results a process of the last frame left as planes are not this frame's.
    if (handoffs_.size() > static_cast<size_t>(processCount)) handoffs_.resize(static_cast<size_t>(processCount));
    for (auto& handoff : handoffs_)
        if (handoff) handoff->clear();

    // Matte injection happens at most once a frame; a frame that does not inject lets the image go.
    matteAttempted_ = false;
    matteInjected_ = 0;
    scheduledProcess_ = false;
    if (!injects) manager_->releaseMatteInjectBuffer();

    // Passes of the whole frame, for the reports.
    framePass_ = 0;
    frameTotalPasses_ = 1;
    const int executions = frame.effectExecutions < 1 ? 1 : frame.effectExecutions;
    if (definition_.hasMultiPipeline()) {
        for (int c = 0; c < processCount; ++c) {
            const size_t slot = static_cast<size_t>(c);
            const int runs = slot < frame.processExecutions.size() && frame.processExecutions[slot] > 1
                                 ? frame.processExecutions[slot]
                                 : 1;
            frameTotalPasses_ += executions * runs * passesOf(processKernels(frame, c));
        }
    } else {
        frameTotalPasses_ += executions * passesOf(processKernels(frame, 0));
    }
    return status;
}

std::vector<XMLEffectDefinition::KernelDef> FrameRunner::processKernels(const FrameDescription& frame,
                                                                         int process) const {
    if (!definition_.hasMultiPipeline()) return definition_.getKernelsForPlatform(frame.platform);
    std::vector<XMLEffectDefinition::KernelDef> kernels;
    const auto& processes = definition_.getPipelines();
    if (process < 0 || process >= static_cast<int>(processes.size())) return kernels;
    for (const auto& k : processes[static_cast<size_t>(process)].kernels)
        if (k.platformKind == frame.platform) kernels.push_back(k);
    return kernels;
}

RenderStatus FrameRunner::finishFrame(const FrameDescription& frame) {
    Logger& log = Logger::getInstance();
    RenderStatus status;
    // Final processing: premultiply, the global blend with the source, the alpha rule, the monitor.
    SystemParameters finalPass{};
    finalPass.width = frame.width;
    finalPass.height = frame.height;
    finalPass.frameNumber = static_cast<int32_t>(frame.time * 24.0);
    finalPass.globalBlend = static_cast<float>(frame.globalBlend);
    finalPass.premultiplyOutput = frame.premultiplyOutput ? 1 : 0;
    if (manager_ && frame.output.pixels) {
        const cudaStream_t stream = selectStream(frame, frame.hostStream);
        log.logMessage(LogLevel::Debug, "Final processing stream: %p", static_cast<void*>(stream));
        const auto start = Clock::now();
        // On the CPU runtime the pass runs on the output rows in place when the schedule covers it.
        const lumivane::kernels::FinalRun run{finalPass,
                                              &frame.visualizer,
                                              frame.blendSource,
                                              static_cast<size_t>(frame.blendSourceRowBytes),
                                              frame.output.pixels,
                                              static_cast<size_t>(frame.output.rowBytes),
                                              frame.width,
                                              frame.height,
                                              stream};
        const bool done = lumivane::kernels::runCpuFinalSchedule(run);
        // Processes run by their schedules left the pass loop's images unmade; the kernel's path
        // expects them, as after any pass loop.
        if (!done && scheduledProcess_ && !manager_->isInitialized())
            status = initializePassImages(frame.width, frame.height, stream, frame.output.pixels, frameTotalPasses_);
        if (!status) {
            manager_ = nullptr;
            return status;
        }
        if (!done && !manager_->applyFinalProcessing(stream, &finalPass, frame.blendSource, frame.output.pixels,
                                                     frame.width, frame.height,
                                                     static_cast<size_t>(frame.blendSourceRowBytes),
                                                     static_cast<size_t>(frame.output.rowBytes), &frame.visualizer)) {
            log.logMessage(LogLevel::Error, "Final processing failed");
            manager_ = nullptr;
            return RenderStatus::failed("The final processing pass failed (premultiplication and blend)");
        }
        report("final", "final_processing", 0, exactMillisecondsSince(start));
    }

    AccumulationBuffers::CopyStreams streams;
    streams.hostStream = frame.hostStream;
    streams.ownStream = ownStream_;
    streams.select = [this, &frame](cudaStream_t s) { return selectStream(frame, s); };
    accumulation_.copyAtEndOfFrame(definition_, frame.output.pixels, static_cast<size_t>(frame.output.rowBytes),
                                   frame.time, frame.renderScaleX, frame.renderScaleY, streams);
    manager_ = nullptr;
    return status;
}

// ---- Process runs ---------------------------------------------------------------------------------

cudaStream_t FrameRunner::passStream(const FrameDescription& frame,
                                     const std::vector<XMLEffectDefinition::KernelDef>& kernels, bool& cudaPath) {
    Logger& log = Logger::getInstance();
    const HostRenderPaths& paths = frame.hostPaths;
    const bool noGpuPath = !paths.cuda && !paths.openCL && !paths.metal;
    cudaPath = paths.cuda && !paths.openCL;
    if (!((frame.cudaFallback || noGpuPath) && hasCudaKernel(kernels))) return frame.hostStream;

    // CUDA fallback: CUDA kernels run on a stream of the instance's own.
    if (!ownStream_) {
        log.logMessage(LogLevel::Info,
                       "CUDA fallback path entered — RAW render args: isEnabledCudaRender=%d, isEnabledOpenCLRender=%d, "
                       "isEnabledMetalRender=%d, pCudaStream=%p",
                       paths.cuda ? 1 : 0, paths.openCL ? 1 : 0, paths.metal ? 1 : 0,
                       static_cast<void*>(frame.hostStream));
        cudaStream_t stream = nullptr;
        const cudaError_t error = cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking);
        if (error == cudaSuccess) {
            ownStream_ = stream;
            log.logMessage(LogLevel::Info, "Created plugin-owned CUDA stream %p (non-blocking, avoids default stream deadlock)",
                           static_cast<void*>(stream));
        } else {
            cudaGetLastError();
            log.logMessage(LogLevel::Error, "cudaStreamCreateWithFlags failed (%d) — falling back to default stream",
                           static_cast<int>(error));
        }
    }
    const cudaStream_t stream = ownStream_ ? ownStream_ : frame.hostStream;
    log.logMessage(LogLevel::Debug, "Forcing CUDA render mode (stream=%p)", static_cast<void*>(stream));
    cudaPath = true;
    return stream;
}

RenderStatus FrameRunner::runProcess(const FrameDescription& frame,
                                     const std::vector<XMLEffectDefinition::KernelDef>& kernels, void* target,
                                     int targetRowBytes, const ProcessRunPlace& place) {
    Logger& log = Logger::getInstance();
    log.logMessage(LogLevel::Debug, "runSinglePipeline: pipeline %d/%d, output=%p, size=%dx%d, kernels=%zu", place.process,
                   place.processCount, target, frame.width, frame.height, kernels.size());
    bool cudaPath = false;
    const cudaStream_t stream = passStream(frame, kernels, cudaPath);
    const AccumulationBuffers::RunState history = accumulation_.beginProcessRun(
        definition_, frame.time, frame.renderScaleX, frame.renderScaleY, frame.accumulationRewindTolerance,
        [&frame](const std::string& name) { return frameInteger(frame, name, "Strobe parameter", 1); });
    log.logMessage(LogLevel::Debug, "runSinglePipeline: calling processor->process()");
    const HostRenderPaths& paths = frame.hostPaths;
    RenderStatus status;
    if (cudaPath) {
        status = runPasses(frame, kernels, target, targetRowBytes, place, history, stream);
    } else if (paths.openCL) {
        log.logMessage(LogLevel::Error, "OpenCL no longer supported - use CUDA or Metal");
        status = RenderStatus::failed("OpenCL rendering is not supported by this plug-in");
    } else if (paths.metal) {
        status = RenderStatus::failed("Metal rendering is not supported by this plug-in");
    } else {
        status = passThrough(frame);
    }
    log.logMessage(LogLevel::Debug, "runSinglePipeline: complete");
    return status;
}

FrameRunner::SourceTable FrameRunner::buildSources(const FrameDescription& frame) const {
    Logger& log = Logger::getInstance();
    SourceTable table;
    const auto& inputs = definition_.getInputs();

    if (definition_.isTransition()) {
        log.logMessage(LogLevel::Debug, "Creating SourceConnections for TRANSITION context");
        for (const char* name : {controls::kSourceFromClip, controls::kSourceToClip}) {
            auto it = frame.inputs.find(name);
            if (it == frame.inputs.end() || it->second.texture == 0) {
                log.logMessage(LogLevel::Error, "%s texture not found for transition", name);
                continue;
            }
            table.add(it->second.texture, true, name, 0, 0);
            log.logMessage(LogLevel::Debug, "Added %s texture to SourceConnections", name);
        }
        table.baseInputs = table.block.sourceCount;
        return table;
    }

    // Aux routing: with no aux input of its own connected, the second input may feed another
    // source; the "Matte Input" choice (the last one) makes it the matte.
    cudaTextureObject_t extra = 0;
    if (inputs.size() >= 2) {
        auto it = frame.inputs.find(inputs[1].name);
        if (it != frame.inputs.end()) extra = it->second.texture;
    }
    bool auxConnected = false;
    for (size_t j = 2; j < inputs.size(); ++j) {
        auto it = frame.inputs.find(inputs[j].name);
        if (it != frame.inputs.end() && it->second.connected) auxConnected = true;
    }
    const bool matteAvailable = frame.matteConnected;
    const bool routing = frame.auxRoutingActive && !auxConnected && !matteAvailable;
    cudaTextureObject_t matteSource = 0;
    if (routing && frame.input2Feeds == static_cast<int>(inputs.size()))
        matteSource = extra;
    else if (!routing && matteAvailable)
        matteSource = frame.matteTexture;

    for (size_t j = 0; j < inputs.size(); ++j) {
        const XMLEffectDefinition::InputDef& input = inputs[j];
        const int border = static_cast<int>(input.border);
        const int noInput = static_cast<int>(input.noInput);
        // The constant stand-in of the input's no-input mode; none for "error".
        const cudaTextureObject_t standIn = input.noInput == NoInputMode::Error || !frame.defaultTexturesExist
                                                ? 0
                                                : frame.defaultTextures[static_cast<size_t>(noInput)];
        const auto bound = frame.inputs.find(input.name);
        const bool hasTexture = bound != frame.inputs.end() && bound->second.texture != 0;
        if (routing && j > 0) {
            if (frame.input2Feeds == static_cast<int>(j) && extra != 0) {
                table.add(extra, true, input.name, border, noInput);
                log.logMessage(LogLevel::Debug, "Aux routing: '%s' (index %d) rebound from extra input (Input 2 feeds it)",
                               input.name.c_str(), static_cast<int>(j));
            } else {
                table.add(standIn, false, input.name, border, noInput);
                log.logMessage(LogLevel::Debug, "Aux routing: '%s' (index %d) off (Input 2 feeds source %d)",
                               input.name.c_str(), static_cast<int>(j), frame.input2Feeds);
            }
        } else if (hasTexture) {
            table.add(bound->second.texture, bound->second.connected, input.name, border, noInput);
        } else if (input.noInput == NoInputMode::Error) {
            log.logMessage(LogLevel::Error, "Required input '%s' not connected", input.name.c_str());
            table.add(0, false, input.name, border, noInput);
        } else {
            if (!frame.defaultTexturesExist) log.logMessage(LogLevel::Error, "Default textures not created yet");
            if (standIn != 0)
                log.logMessage(LogLevel::Debug, "Using default texture for '%s' (mode=%d, isConnected=false)",
                               input.name.c_str(), noInput);
            else
                log.logMessage(LogLevel::Error, "Failed to get default texture for '%s'", input.name.c_str());
            table.add(standIn, false, input.name, border, noInput);
        }
    }
    table.baseInputs = table.block.sourceCount;

    // The results of the processes, then the accumulation buffers.
    if (intermediates_.effectOutput().texture() != 0) {
        table.add(intermediates_.effectOutput().texture(), true, IntermediateBuffers::kEffectOutput, 0, 0);
        log.logMessage(LogLevel::Debug, "Phase 3a.5: Added effectOutput to SourceConnections at index %d",
                       table.block.sourceCount - 1);
    }
    for (int c = 0; c < intermediates_.processCount(); ++c) {
        const cudaTextureObject_t texture = intermediates_.pipelineOutput(c).texture();
        if (texture == 0) break;
        const std::string name = IntermediateBuffers::pipelineOutputName(c);
        table.add(texture, true, name, 0, 0);
        log.logMessage(LogLevel::Debug, "Phase 3a.5: Added %s to SourceConnections at index %d", name.c_str(),
                       table.block.sourceCount - 1);
    }
    const std::vector<cudaTextureObject_t> accumulationTextures = accumulation_.textures();
    const std::vector<std::string>& accumulationNames = accumulation_.names();
    for (const XMLEffectDefinition::AccumulationBufferDef& buffer : definition_.getAccumulationBuffers()) {
        for (size_t i = 0; i < accumulationNames.size() && i < accumulationTextures.size(); ++i) {
            if (accumulationNames[i] != buffer.name) continue;
            const std::string name = AccumulationBuffers::textureName(buffer.name);
            table.add(accumulationTextures[i], true, name, 0, 0);
            log.logMessage(LogLevel::Debug, "Added %s to SourceConnections at index %d", name.c_str(),
                           table.block.sourceCount - 1);
            break;
        }
    }
    log.logMessage(LogLevel::Debug,
                   "SourceConnections complete - %d total sources (base inputs + pipeline outputs + accum buffers)",
                   table.block.sourceCount);

    // Matte injection replaces the first source with a copy carrying the matte's alpha.
    const int mode = frame.alphaSource == kAlphaEmbedded ? 0
                     : frame.alphaSource == kAlphaOpaque ? 2
                     : matteSource != 0                  ? 1
                                                         : 0;
    table.matteMode = mode;
    table.matteSource = matteSource;
    return table;
}

void FrameRunner::injectMatte(const FrameDescription&, SourceTable& table, cudaStream_t stream) {
    Logger& log = Logger::getInstance();
    if (table.matteMode == 0 || table.block.sourceCount < 1) return;
    if (!matteAttempted_) {
        matteAttempted_ = true;
        cudaTextureObject_t injected = 0;
        if (table.block.sources[0].textureObject == 0) {
            log.logMessage(LogLevel::Error, "injectMatteTexture: no Source texture available (slot 0)");
        } else if (manager_ == nullptr) {
            log.logMessage(LogLevel::Error, "injectMatteTexture: no buffer manager available");
        } else {
            injected = manager_->applyMatteInjection(
                stream, static_cast<cudaTextureObject_t>(table.block.sources[0].textureObject), table.matteSource,
                table.matteMode);
            if (injected == 0)
                log.logMessage(LogLevel::Error, "injectMatteTexture: applyMatteInjection failed (mode=%d)",
                               table.matteMode);
        }
        matteInjected_ = injected;
        if (injected == 0) log.logMessage(LogLevel::Error, "Matte injection failed - falling back to Embedded alpha");
    }
    if (matteInjected_ != 0) table.block.sources[0].textureObject = matteInjected_;
}

cudaTextureObject_t FrameRunner::workingImage(const SourceTable& sources, const ProcessRunPlace& place) const {
    bool found = false;
    cudaTextureObject_t working = 0;
    if (place.processExecution >= 1) {
        working = sources.texture(IntermediateBuffers::pipelineOutputName(place.process), found);
    } else if (place.effectExecution >= 1 && place.process == 0) {
        working = sources.texture(IntermediateBuffers::kEffectOutput, found);
    } else if (place.process >= 1) {
        working = sources.texture(IntermediateBuffers::pipelineOutputName(place.process - 1), found);
        if (!found) working = sources.first();
    } else {
        working = sources.first();
    }
    Logger& log = Logger::getInstance();
    if (log.getDebugLevel() >= LogLevel::Debug) {
        log.logMessage(LogLevel::Debug,
                       "[SMART DEBUG] pipelineExec=%d processExec=%d currentPipeline=%d: workingImageTex=%p "
                       "(numInputs=%d, sourceCount=%d)",
                       place.effectExecution, place.processExecution, place.process,
                       reinterpret_cast<void*>(static_cast<uintptr_t>(working)), sources.baseInputs,
                       sources.block.sourceCount);
        for (int i = 0; i < sources.block.sourceCount; ++i)
            log.logMessage(LogLevel::Debug, "[SMART DEBUG]   sources[%d].textureObject = %p", i,
                           reinterpret_cast<void*>(static_cast<uintptr_t>(sources.block.sources[i].textureObject)));
    }
    return working;
}

RenderStatus FrameRunner::runPasses(const FrameDescription& frame,
                                    const std::vector<XMLEffectDefinition::KernelDef>& kernels, void* output,
                                    int rowBytes, const ProcessRunPlace& place,
                                    const AccumulationBuffers::RunState& history, cudaStream_t stream) {
    Logger& log = Logger::getInstance();

    log.logMessage(LogLevel::Debug, "GenericProcessor::processImagesCUDA called");
    if (kernels.empty()) {
        log.logMessage(LogLevel::Error, "No CUDA kernels defined");
        return RenderStatus::failed("A process of effect '" + definition_.getName() + "' has no kernel to run");
    }
    const int totalPasses = passesOf(kernels);
    const int width = frame.width;
    const int height = frame.height;
    log.logMessage(LogLevel::Debug, "CUDA multi-pass rendering: %d kernels, %d total passes",
                   static_cast<int>(kernels.size()), totalPasses);
    log.logMessage(LogLevel::Debug, "✓ Custom output buffer: %p (multipipeline path)", output);
    log.logMessage(LogLevel::Debug, "=== OUTPUT BUFFER INFO ===");
    log.logMessage(LogLevel::Debug, "📤 Output buffer: Pointer=%p", output);
    log.logMessage(LogLevel::Debug, "Image dimensions: %dx%d", width, height);
    log.logMessage(LogLevel::Debug, "Row bytes (actual): %d", rowBytes);
    const int packedRowBytes = width * static_cast<int>(kPixelBytes);
    log.logMessage(LogLevel::Debug, "Row bytes (expected): %d", packedRowBytes);
    log.logMessage(LogLevel::Debug, "Padding per row: %d bytes", rowBytes - packedRowBytes);
    cudaPointerAttributes attributes{};
    const cudaError_t query = cudaPointerGetAttributes(&attributes, output);
    if (query == cudaSuccess) {
        log.logMessage(LogLevel::Debug, "Memory type: %d (0=unregistered, 1=host, 2=device, 3=managed)",
                       static_cast<int>(attributes.type));
        log.logMessage(LogLevel::Debug, "==========================");
    } else {
        log.logMessage(LogLevel::Error, "cudaPointerGetAttributes failed: %s", cudaGetErrorString(query));
        cudaGetLastError();
    }
    // Only the host's image can come with rows the render did not choose; the intermediate
    // buffers are padded to their pitch on purpose and are copied with it.
    if (output == frame.output.pixels && rowBytes != packedRowBytes) {
        log.logMessage(LogLevel::Error, "⚠️  ROW STRIDE MISMATCH DETECTED!");
        log.logMessage(LogLevel::Error, "⚠️  Kernels assume tightly packed rows, but Resolve uses %d bytes padding per row",
                       rowBytes - packedRowBytes);
        log.logMessage(LogLevel::Error, "⚠️  This WILL cause illegal memory access! Need to fix kernel indexing.");
    }

    if (manager_ == nullptr) {
        log.logMessage(LogLevel::Error, "No buffer manager provided to GenericProcessor!");
        return RenderStatus::failed("No images to run the passes of effect '" + definition_.getName() + "' over");
    }

    // Every kernel of the process must be there for this runtime before anything runs.
    std::vector<const lumivane::kernels::KernelRegistration*> registered;
    for (const auto& kernel : kernels) {
        registered.push_back(lumivane::kernels::findKernel(kernel.file));
        if (getKernelPassFunction(kernel.file) == nullptr) return kernelNotAvailable(kernel.file, definition_.getName());
    }

    // The blocks of the run: the same for every pass but for the pass's place.
    SourceTable sources = buildSources(frame);
    injectMatte(frame, sources, stream);
    SystemParameters base = systemParameters(frame, definition_, place);
    base.accumulationValid = history.historyValid;
    base.lastRenderedTime = static_cast<float>(history.lastRenderedTime);
    base.strobeActive = history.strobeActive;
    const PipelineParameters pipeline{definition_.getName().c_str(), "1.0"};
    const AnimatedParameters animated = animatedParameters(frame, definition_);
    const DeviceBuffers& buffers = deviceBuffers_.block();
    const cudaTextureObject_t working = workingImage(sources, place);
    const std::string& processName = definition_.hasMultiPipeline()
                                         ? definition_.getPipelines()[static_cast<size_t>(place.process)].name
                                         : definition_.getName();

    // A schedule of the whole process on the CPU runtime, when its kernel registered one.
    if (lumivane::gpu::isCpuRuntime() && registered.size() == 1 && registered[0]->cpuSchedule != nullptr) {
        const lumivane::kernels::ProcessKernel scheduleKernel{registered[0]->baseName, kernels[0].file.c_str(),
                                                              kernels[0].executions};
        lumivane::kernels::ProcessRun run{processName.c_str(),
                                                &scheduleKernel,
                                                1,
                                                totalPasses,
                                                base,
                                                pipeline,
                                                sources.block,
                                                animated,
                                                frame.bundledResources,
                                                buffers,
                                                working,
                                                output,
                                                static_cast<size_t>(rowBytes),
                                                width,
                                                height,
                                                stream};
        std::vector<lumivane::kernels::ProcessHandoff*> pending;
        for (auto& handoff : handoffs_)
            if (handoff && handoff->pending()) pending.push_back(handoff.get());
        run.handoff = handoffFor(place, output);
        run.pending = pending.data();
        run.pendingCount = static_cast<int>(pending.size());
        const auto start = Clock::now();
        const lumivane::kernels::ScheduleResult scheduled = registered[0]->cpuSchedule(run, nullptr);
        if (!scheduled.status) {
            log.logMessage(LogLevel::Error, "%s", scheduled.status.message().c_str());
            return scheduled.status;
        }
        if (scheduled.done) {
            framePass_ += totalPasses - 1;
            report(processName, kernels.front().file, -1, exactMillisecondsSince(start));
            scheduledProcess_ = true;  // the pass loop's images were not needed for it
            return {};
        }
    }

    // The pass loop reads the intermediate images through their textures.
    materializeHandoffs();
    RenderStatus status = initializePassImages(width, height, stream, output, totalPasses);
    if (!status) return status;

    const int kernelCount = static_cast<int>(kernels.size());
    int pass = 0;
    for (int k = 0; k < kernelCount; ++k) {
        const XMLEffectDefinition::KernelDef& kernel = kernels[static_cast<size_t>(k)];
        log.logMessage(LogLevel::Debug, "CUDA Kernel %d/%d (%s): %d executions", k + 1, kernelCount, kernel.file.c_str(),
                       kernel.executions);
        for (int e = 0; e < kernel.executions; ++e) {
            // Pass p reads what pass p - 1 wrote; the first pass reads the run's working image.
            const cudaTextureObject_t input = pass == 0 ? working : manager_->getInputTexture(pass);
            const cudaSurfaceObject_t surface = manager_->getOutputSurface(pass);

            SystemParameters system = base;
            system.currentKernel = k;
            system.currentExecution = e;
            system.totalExecutions = kernel.executions;
            system.totalKernels = kernelCount;
            system.currentPass = pass;
            system.totalPasses = totalPasses;
            system.dispatchCount = 0;
            if (kernel.dispatchMode == DispatchMode::Count && !kernel.buffer.empty()) {
                const int count = buffers.bufferCount < MAX_DEVICE_BUFFERS ? buffers.bufferCount : MAX_DEVICE_BUFFERS;
                for (int b = 0; b < count; ++b) {
                    const DeviceBufferEntry& entry = buffers.buffers[b];
                    if (entry.name != nullptr && kernel.buffer == entry.name) {
                        system.dispatchCount = entry.elementCount;
                        break;
                    }
                }
                if (system.dispatchCount == 0)
                    log.logMessage(LogLevel::Error, "dispatch=\"count\" buffer=\"%s\" not found in device buffers",
                                   kernel.buffer.c_str());
            }
            log.logMessage(LogLevel::Debug, "Pass %d/%d: Kernel %d, Execution %d", pass + 1, totalPasses, k, e);

            const auto passStart = Clock::now();
            status = RunGenericCudaKernelPass(stream, system, pipeline, sources.block, animated, frame.bundledResources,
                                              buffers, definition_, kernel.file, input, surface);
            if (!status) return status;
            log.logMessage(LogLevel::Debug, "⏱️  %s (exec %d/%d) took: %lldms", kernel.file.c_str(), e + 1,
                           kernel.executions, millisecondsSince(passStart));
            report(processName, kernel.file, e, exactMillisecondsSince(passStart));
            ++pass;
        }
    }

    const auto copyStart = Clock::now();
    if (!manager_->copyFinalArrayToBuffer(stream, totalPasses, output, width, height, rowBytes)) {
        log.logMessage(LogLevel::Error, "Failed to copy final cudaArray to output buffer");
        return RenderStatus::failed("The result of process '" + processName + "' could not be copied out");
    }
    log.logMessage(LogLevel::Debug, "⏱️  Final copy took: %lldms", millisecondsSince(copyStart));
    return {};
}

lumivane::kernels::ProcessHandoff* FrameRunner::handoffFor(const ProcessRunPlace& place, const void* target) {
    // Only a result that nothing but the next processes of this frame read: one run of the process
    // in one effect execution, no buffer copied from it, written to its own intermediate image.
    if (place.effectExecutions != 1 || place.processExecutions != 1 || accumulation_.exists() || place.process < 0 ||
        place.process >= intermediates_.processCount())
        return nullptr;
    const lumivane::gpu::DeviceImage& image = intermediates_.pipelineOutput(place.process);
    if (image.pixels() == nullptr || image.pixels() != target || image.texture() == 0) return nullptr;
    const size_t slot = static_cast<size_t>(place.process);
    if (handoffs_.size() <= slot) handoffs_.resize(slot + 1);
    if (!handoffs_[slot]) handoffs_[slot] = std::make_unique<lumivane::kernels::ProcessHandoff>();
    handoffs_[slot]->target(image.texture(), image.pixels(), image.pitch());
    return handoffs_[slot].get();
}

void FrameRunner::materializeHandoffs() {
    for (auto& handoff : handoffs_)
        if (handoff && handoff->pending()) handoff->materialize();
}

// The pass loop's two images (kept by the manager across frames of one size).
RenderStatus FrameRunner::initializePassImages(int width, int height, cudaStream_t stream, const void* output,
                                               int totalPasses) {
    Logger& log = Logger::getInstance();
    if (manager_->initializeCUDA(width, height, stream, output, totalPasses)) return {};
    log.logMessage(LogLevel::Error, "CUDA buffer initialization failed (likely OOM) — attempting pool flush recovery");
    pool_.flushBufferPoolExcept(manager_);
    if (!manager_->initializeCUDA(width, height, stream, output, totalPasses)) {
        log.logMessage(LogLevel::Error,
                       "CUDA buffer initialization failed; pool flush recovery also failed — truly OOM, aborting render");
        const size_t bytes = static_cast<size_t>(width > 0 ? width : 0) * static_cast<size_t>(height > 0 ? height : 0) *
                             kPixelBytes * 2;
        return RenderStatus::allocationFailed("the two images of the pass loop", width, height, bytes,
                                              manager_->lastError());
    }
    log.logMessage(LogLevel::Info, "Pool flush recovery succeeded — render proceeding");
    return {};
}

// Without any GPU path the effect passes its first required input through, inside the render
// window, into the output image.
RenderStatus FrameRunner::passThrough(const FrameDescription& frame) const {
    Logger& log = Logger::getInstance();
    log.logMessage(LogLevel::Error, "🔴 GenericProcessor: CPU fallback called! (GPU unavailable)");
    const FrameImage* source = nullptr;
    for (const XMLEffectDefinition::InputDef& input : definition_.getInputs()) {
        if (input.optional) continue;
        auto it = frame.inputImages.find(input.name);
        if (it != frame.inputImages.end() && it->second.pixels != nullptr) {
            source = &it->second;
            break;
        }
    }
    if (source == nullptr || frame.output.pixels == nullptr) {
        log.logMessage(LogLevel::Error, "Missing source or destination image for CPU processing");
        return RenderStatus::failed("No source image to pass through (effect '" + definition_.getName() + "')");
    }
    auto address = [](const FrameImage& image, int x, int y) -> float* {
        const FrameRect& b = image.bounds;
        if (x < b.x1 || x >= b.x2 || y < b.y1 || y >= b.y2) return nullptr;
        return reinterpret_cast<float*>(static_cast<unsigned char*>(image.pixels) +
                                        static_cast<ptrdiff_t>(y - b.y1) * image.rowBytes +
                                        static_cast<ptrdiff_t>(x - b.x1) * static_cast<ptrdiff_t>(kPixelBytes));
    };
    const FrameRect& window = frame.renderWindow;
    for (int y = window.y1; y < window.y2; ++y) {
        for (int x = window.x1; x < window.x2; ++x) {
            float* dst = address(frame.output, x, y);
            const float* src = address(*source, x, y);
            if (dst == nullptr || src == nullptr) continue;
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = src[3];
        }
    }
    return {};
}

void FrameRunner::report(const std::string& process, const std::string& kernel, int execution, double milliseconds) {
    if (observer_) observer_(PassReport{process, kernel, execution, framePass_, frameTotalPasses_, milliseconds});
    ++framePass_;
}

// ---- Streams and instance state ----------------------------------------------------------------------

cudaStream_t FrameRunner::selectStream(const FrameDescription& frame, cudaStream_t hostStream) const {
    return (frame.cudaFallback && ownStream_) ? ownStream_ : hostStream;
}

size_t FrameRunner::calculateMaxPoolSize(int width, int height, bool injects) const {
    return RenderBufferPool::calculateMaxPoolSize(width, height, static_cast<size_t>(intermediates_.processCount()),
                                                  injects);
}

void FrameRunner::releaseBuffers() {
    Logger& log = Logger::getInstance();
    handoffs_.clear();
    intermediates_.release();
    if (accumulation_.exists()) {
        const size_t count = accumulation_.names().size();
        accumulation_.release();
        log.logMessage("Released %zu accumulation buffer(s)", count);
    }
    if (!deviceBuffers_.pointers().empty()) {
        const size_t count = deviceBuffers_.pointers().size();
        deviceBuffers_.release();
        log.logMessage("Released %zu device buffer(s) (CUDA)", count);
    }
}

void FrameRunner::releaseStream() {
    if (!ownStream_) return;
    cudaStreamSynchronize(ownStream_);
    cudaStreamDestroy(ownStream_);
    ownStream_ = nullptr;
    Logger::getInstance().logMessage("Destroyed plugin-owned CUDA stream");
}

}  // namespace render
