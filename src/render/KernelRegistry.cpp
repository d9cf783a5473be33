/*
 * Finds kernel passes by file name for the active runtime, lets callers register extra CPU passes,
 * lists the built-in kernels, and runs one pass with its error handling. RunGenericCudaKernelPass
 * resolves the pass through getKernelPassFunction and calls it. It then reads the runtime's last
 * error for launch failures and waits on the stream for execution failures, logging each problem
 * or exception and turning it into a RenderStatus.
 */
#include "render/KernelRegistry.h"

#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <new>

#include "definition/XMLEffectDefinition.h"
#include "gpu/Runtime.h"
#include "plugin/Logger.h"

using lumivane::RenderStatus;
using lumivane::kernels::KernelRegistration;

namespace {

bool onCuda() { return lumivane::gpu::activeRuntime() == lumivane::gpu::Runtime::Cuda; }

long long microsecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

KernelPassFunction getKernelPassFunction(const std::string& kernelFile) {
    const KernelRegistration* kernel = lumivane::kernels::findKernel(kernelFile);
    if (kernel == nullptr) return nullptr;
    // A registered kernel can still yield null when it has no pass for the active runtime; callers
    // treat null as not available.
    return onCuda() ? kernel->cudaPass : kernel->cpuPass;
}

bool registerKernelPassFunction(const std::string& baseName, KernelPassFunction pass) {
    if (pass == nullptr) return false;
    // The registry keeps the name's text: one copy per registered name, for the process's life.
    static std::mutex mutex;
    static std::map<std::string, std::string> names;
    std::lock_guard<std::mutex> lock(mutex);
    auto stored = names.emplace(baseName, baseName).first;
    lumivane::kernels::KernelRegistration kernel;
    kernel.baseName = stored->second.c_str();
    // Only the CPU pass is set here.
    kernel.cpuPass = pass;
    return lumivane::kernels::registerKernel(kernel);
}

// Counts built-in kernels only; getEffectName uses the same range and returns an empty string
// outside it.
int getRegisteredEffectCount() { return lumivane::kernels::builtInKernelCount(); }

std::string getEffectName(int index) {
    if (index < 0 || index >= lumivane::kernels::builtInKernelCount()) return std::string();
    return lumivane::kernels::builtInKernel(index).baseName;
}

const char* activeRuntimeName() { return onCuda() ? "CUDA" : "the CPU runtime"; }

RenderStatus kernelNotAvailable(const std::string& kernelFile, const std::string& effectName) {
    Logger::getInstance().logMessage(LogLevel::Error, "No multi-pass kernel function found for kernel: %s (effect: %s)",
                                     kernelFile.c_str(), effectName.c_str());
    return RenderStatus::failed("The kernel '" + kernelFile + "' of effect '" + effectName + "' is not available on " +
                                activeRuntimeName());
}

RenderStatus RunGenericCudaKernelPass(cudaStream_t stream, const SystemParameters& system,
                                      const PipelineParameters& pipeline, const SourceConnections& sources,
                                      const AnimatedParameters& animated, const BundledResources& resources,
                                      const DeviceBuffers& buffers, const XMLEffectDefinition& definition,
                                      const std::string& kernelFile, cudaTextureObject_t inputTexture,
                                      cudaSurfaceObject_t outputSurface) {
    Logger& log = Logger::getInstance();
    try {
        log.logMessage(LogLevel::Debug, "Calling CUDA kernel: %s (pass %d/%d, %d sources)", kernelFile.c_str(),
                       system.currentPass, system.totalPasses, sources.sourceCount);

        auto start = std::chrono::steady_clock::now();
        const KernelPassFunction pass = getKernelPassFunction(kernelFile);
        log.logMessage(LogLevel::Debug, "[TIMING] Kernel lookup: %lld μs", microsecondsSince(start));
        // A missing pass ends the run before anything is launched, with an error naming both the
        // kernel and the effect.
        if (pass == nullptr) return kernelNotAvailable(kernelFile, definition.getName());

        log.logMessage(LogLevel::Debug, "Executing kernel pass: kernel=%s, execution=%d/%d, pass=%d/%d",
                       kernelFile.c_str(), system.currentExecution, system.totalExecutions, system.currentPass,
                       system.totalPasses);
        start = std::chrono::steady_clock::now();
        pass(stream, system, pipeline, sources, animated, resources, buffers, kernelFile.c_str(), inputTexture,
             outputSurface);
        // The timed span ends before the stream is waited for below, so it covers the call to the
        // pass and includes the kernel's work only if the pass itself waits.
        log.logMessage(LogLevel::Debug, "[TIMING] Kernel launch+exec: %lld μs", microsecondsSince(start));

        // cudaGetLastError reads and clears the launch error. The failure paths elsewhere clear
        // their own errors so a stale one is not reported here as this kernel's launch failure.
        const cudaError_t launchError = cudaGetLastError();
        if (launchError != cudaSuccess) {
            log.logMessage(LogLevel::Error, "❌ CUDA kernel LAUNCH error (pass %d): %s", system.currentPass,
                           cudaGetErrorString(launchError));
            return RenderStatus::failed("The kernel '" + kernelFile + "' could not be launched (pass " +
                                        std::to_string(system.currentPass) + "): " + cudaGetErrorString(launchError));
        }
        // Waiting surfaces errors raised while the kernel ran, which the launch check cannot see,
        // and makes the output complete when success returns.
        const cudaError_t executionError = cudaStreamSynchronize(stream);
        if (executionError != cudaSuccess) {
            cudaGetLastError();
            log.logMessage(LogLevel::Error, "❌ CUDA kernel EXECUTION error (pass %d): %s", system.currentPass,
                           cudaGetErrorString(executionError));
            return RenderStatus::failed("The kernel '" + kernelFile + "' failed (pass " +
                                        std::to_string(system.currentPass) + "): " + cudaGetErrorString(executionError));
        }
        log.logMessage(LogLevel::Debug, "✅ Kernel pass %d completed successfully", system.currentPass);
        return RenderStatus();
    } catch (const std::bad_alloc& e) {
        log.logMessage(LogLevel::Error, "Exception in CUDA kernel pass: %s", e.what());
        return RenderStatus::outOfMemory("The kernel '" + kernelFile + "' ran out of memory");
    } catch (const std::exception& e) {
        log.logMessage(LogLevel::Error, "Exception in CUDA kernel pass: %s", e.what());
        return RenderStatus::failed("The kernel '" + kernelFile + "' failed: " + e.what());
    } catch (...) {
        log.logMessage(LogLevel::Error, "Unknown exception in CUDA kernel pass");
        return RenderStatus::failed("The kernel '" + kernelFile + "' failed");
    }
}
