#include "kernels/KernelRegistry.h"

#include <map>
#include <mutex>

#include "kernels/PipelineKernels.h"
#include "kernels/cpu/CpuSchedule.h"
#include "kernels/edge_blur.h"
#include "kernels/glow_render.h"
#include "kernels/matte_blur.h"

namespace lumivane::kernels {

namespace {

#if defined(LUMIVANE_WITH_CUDA)
#define LUMIVANE_CUDA_PASS(name) &cuda::call_##name##_kernel_Pass
#else
#define LUMIVANE_CUDA_PASS(name) nullptr
#endif

constexpr KernelRegistration kBuiltIn[] = {
    kernelRegistration("matte_blur", kMatteBlurParams, &cpu::call_matte_blur_kernel_Pass,
                       LUMIVANE_CUDA_PASS(matte_blur), &cpu::matteBlurSchedule),
    kernelRegistration("edge_blur", kEdgeBlurParams, &cpu::call_edge_blur_kernel_Pass, LUMIVANE_CUDA_PASS(edge_blur),
                       &cpu::edgeBlurSchedule),
    kernelRegistration("glow_render", kGlowRenderParams, &cpu::call_glow_render_kernel_Pass,
                       LUMIVANE_CUDA_PASS(glow_render), &cpu::glowRenderSchedule),
};
#undef LUMIVANE_CUDA_PASS

constexpr int kBuiltInCount = static_cast<int>(sizeof(kBuiltIn) / sizeof(kBuiltIn[0]));

// Kernels added by the module at load time; entries are never removed, so their addresses stay.
struct ModuleKernels {
    std::mutex mutex;
    std::map<std::string, KernelRegistration> rows;
};

ModuleKernels& moduleKernels() {
    static ModuleKernels kernels;
    return kernels;
}

std::string cutAt(const std::string& text, const char* marker) {
    const size_t at = text.find(marker);
    return at == std::string::npos ? text : text.substr(0, at);
}

}  // namespace

std::string kernelBaseName(const std::string& kernelFile) { return cutAt(cutAt(kernelFile, ".cu"), ".metal"); }

const KernelRegistration* findKernel(const std::string& kernelFile) {
    const std::string baseName = kernelBaseName(kernelFile);
    for (const KernelRegistration& row : kBuiltIn)
        if (baseName == row.baseName) return &row;
    ModuleKernels& extra = moduleKernels();
    std::lock_guard<std::mutex> lock(extra.mutex);
    auto it = extra.rows.find(baseName);
    return it != extra.rows.end() ? &it->second : nullptr;
}

bool registerKernel(const KernelRegistration& kernel) {
    if (kernel.baseName == nullptr || kernel.baseName[0] == '\0') return false;
    const std::string baseName = kernel.baseName;
    for (const KernelRegistration& row : kBuiltIn)
        if (baseName == row.baseName) return false;
    ModuleKernels& extra = moduleKernels();
    std::lock_guard<std::mutex> lock(extra.mutex);
    return extra.rows.emplace(baseName, kernel).second;
}

int builtInKernelCount() { return kBuiltInCount; }

const KernelRegistration& builtInKernel(int index) { return kBuiltIn[index]; }

}  // namespace lumivane::kernels
