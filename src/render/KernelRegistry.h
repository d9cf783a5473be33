#pragma once
// The render's view of the kernel registry (kernels/KernelRegistry.h): the pass function of a
// kernel on the chosen runtime, and the running of one pass.
#include <string>

#include "gpu/CudaRuntime.h"
#include "kernels/KernelParameters.h"
#include "kernels/KernelRegistry.h"
#include "kernels/PipelineKernel.h"
#include "kernels/RenderStatus.h"

class XMLEffectDefinition;

using lumivane::kernels::kernelBaseName;

// Pass function of a kernel file ("edge_blur.cu", "glow_render.metal", "matte_blur") on the chosen
// runtime (gpu/Runtime.h), or null when its base name is not registered or the kernel was not
// built for that runtime. The name is cut at the first ".cu", then at the first ".metal".
KernelPassFunction getKernelPassFunction(const std::string& kernelFile);

// Adds a kernel of an effect module that reads no user parameter and runs on the CPU runtime
// only. False when the base name is empty, the pass null or the name already taken.
bool registerKernelPassFunction(const std::string& baseName, KernelPassFunction pass);

// Number of built-in kernels (3).
int getRegisteredEffectCount();

// Base name of registry row `index`, or an empty string outside 0 .. count - 1.
std::string getEffectName(int index);

// The name of the chosen runtime in messages ("the CPU runtime", "CUDA").
const char* activeRuntimeName();

// The failure of a kernel the active runtime does not have (logged as well).
lumivane::RenderStatus kernelNotAvailable(const std::string& kernelFile, const std::string& effectName);

// One pass of the kernel in `kernelFile` over the given blocks: samples `inputTexture` (the
// pass's working image) and writes `outputSurface`, then waits for the stream. A kernel that is
// not registered for the runtime, a launch error or an execution error fails the pass (logged,
// and returned with its reason).
lumivane::RenderStatus RunGenericCudaKernelPass(cudaStream_t stream, const SystemParameters& system,
                                                const PipelineParameters& pipeline, const SourceConnections& sources,
                                                const AnimatedParameters& animated, const BundledResources& resources,
                                                const DeviceBuffers& buffers, const XMLEffectDefinition& definition,
                                                const std::string& kernelFile, cudaTextureObject_t inputTexture,
                                                cudaSurfaceObject_t outputSurface);
