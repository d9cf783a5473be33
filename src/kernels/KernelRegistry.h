#pragma once
// The one registry of pipeline kernels. A kernel is registered once, by its base name (the file
// name a definition gives, without ".cu" or ".metal"), with everything the render needs of it:
// the parameters it reads (its contract, checked against definitions when they load), its pass
// function on each runtime, and its CPU schedule when it has one. The built-in kernels are fixed
// rows; an effect module may add kernels of its own when it loads (the test effects do).
#include <string>

#include "kernels/KernelContract.h"
#include "kernels/PipelineKernel.h"
#include "kernels/ProcessSchedule.h"

namespace lumivane::kernels {

struct KernelRegistration {
    const char* baseName = nullptr;
    const KernelParam* params = nullptr;  // the contract: every user parameter the kernel reads
    int paramCount = 0;
    KernelPassFunction cpuPass = nullptr;   // one pass on the CPU runtime; null: not built for it
    KernelPassFunction cudaPass = nullptr;  // one pass on CUDA; null: not built for it
    ProcessScheduleFunction cpuSchedule = nullptr;  // a whole process on the CPU runtime; null: pass by pass
};

// A registration whose contract is `params`.
template <int N>
constexpr KernelRegistration kernelRegistration(const char* baseName, const KernelParam (&params)[N], KernelPassFunction cpuPass,
                                      KernelPassFunction cudaPass = nullptr,
                                      ProcessScheduleFunction cpuSchedule = nullptr) {
    return KernelRegistration{baseName, params, N, cpuPass, cudaPass, cpuSchedule};
}

// The base name of a kernel file: cut at the first ".cu", then at the first ".metal".
std::string kernelBaseName(const std::string& kernelFile);

// The kernel a file names (built-in rows first, then the module's), or null.
const KernelRegistration* findKernel(const std::string& kernelFile);

// Adds a kernel of an effect module. False when the base name is empty or already taken.
bool registerKernel(const KernelRegistration& kernel);

// The built-in kernels, in registry order (matte_blur, edge_blur, glow_render).
int builtInKernelCount();
const KernelRegistration& builtInKernel(int index);

}  // namespace lumivane::kernels
