// Kernels of the test effects (tests/effects/*.xml), compiled into the test bundles only and
// registered with the kernel registry when a bundle is loaded. They write what they see of the
// framework's state into their output so that the plug-in tests can read it from the image.
// CPU runtime only: the tests run on it.
#include <cstdint>
#include <cstring>

#include "gpu/DeviceRuntime.h"
#include "gpu/KernelLauncher.h"
#include "kernels/PipelineKernel.h"
#include "render/KernelRegistry.h"

namespace {

using lumivane::gpu::ThreadIndex;
using lumivane::kernels::KernelParam;
using lumivane::kernels::KernelRegistration;
using lumivane::kernels::ParamArray;
using lumivane::kernels::kernelRegistration;
using lumivane::kernels::registerKernel;
using lumivane::kernels::LaunchGeometry;
using lumivane::kernels::launchPixelKernel;
using lumivane::kernels::passLaunchGeometry;

// Names in the blocks are host texts; the CPU runtime may read them.
cudaTextureObject_t sourceNamed(const SourceConnections& sources, const char* name) {
    for (int i = 0; i < sources.sourceCount && i < MAX_SOURCE_CONNECTIONS; ++i)
        if (sources.sources[i].name != nullptr && std::strcmp(sources.sources[i].name, name) == 0)
            return sources.sources[i].textureObject;
    return 0;
}

const DeviceBufferEntry* bufferNamed(const DeviceBuffers& buffers, const char* name) {
    for (int i = 0; i < buffers.bufferCount && i < MAX_DEVICE_BUFFERS; ++i)
        if (buffers.buffers[i].name != nullptr && std::strcmp(buffers.buffers[i].name, name) == 0)
            return &buffers.buffers[i];
    return nullptr;
}

float4 sampleAt(cudaTextureObject_t texture, int x, int y, const SystemParameters& system) {
    if (texture == 0) return make_float4(-2.0f, -2.0f, -2.0f, 1.0f);
    return tex2D<float4>(texture, (x + 0.5f) / system.width, (y + 0.5f) / system.height);
}

// ---- feedback_trail --------------------------------------------------------------------------

// "grab": the source's red plus 1000 (what the buffer "grabbed" receives after this process).
cudaError_t grabPass(cudaStream_t stream, const SystemParameters& system, const PipelineParameters&,
                     const SourceConnections& sources, const AnimatedParameters&, const BundledResources&,
                     const DeviceBuffers&, const char*, cudaTextureObject_t, cudaSurfaceObject_t output) {
    const cudaTextureObject_t source = sourceNamed(sources, "Source");
    const LaunchGeometry g = passLaunchGeometry(system);
    return launchPixelKernel(g.grid, g.block, stream, system.width, system.height, output, [&](int x, int y) {
        const float4 s = sampleAt(source, x, y, system);
        return make_float4(s.x + 1000.0f, 0.0f, 0.0f, 1.0f);
    });
}

// "trail": red the source's red; green the red of "accum_prev" and blue the red of
// "accum_grabbed" when the history is valid, else -1.
cudaError_t trailPass(cudaStream_t stream, const SystemParameters& system, const PipelineParameters&,
                      const SourceConnections& sources, const AnimatedParameters&, const BundledResources&,
                      const DeviceBuffers&, const char*, cudaTextureObject_t, cudaSurfaceObject_t output) {
    const cudaTextureObject_t source = sourceNamed(sources, "Source");
    const cudaTextureObject_t prev = sourceNamed(sources, "accum_prev");
    const cudaTextureObject_t grabbed = sourceNamed(sources, "accum_grabbed");
    const LaunchGeometry g = passLaunchGeometry(system);
    return launchPixelKernel(g.grid, g.block, stream, system.width, system.height, output, [&](int x, int y) {
        const float r = sampleAt(source, x, y, system).x;
        if (!system.accumulationValid) return make_float4(r, -1.0f, -1.0f, 1.0f);
        return make_float4(r, sampleAt(prev, x, y, system).x, sampleAt(grabbed, x, y, system).x, 1.0f);
    });
}

// ---- device_scratch --------------------------------------------------------------------------

// "scatter", dispatched by the count of "hits": records the launch geometry in "geometry"
// (grid x, block x, dispatch count, threads run, grid y) and marks hits[i] = i + 1.
cudaError_t scatterPass(cudaStream_t stream, const SystemParameters& system, const PipelineParameters&,
                        const SourceConnections&, const AnimatedParameters&, const BundledResources&,
                        const DeviceBuffers& buffers, const char*, cudaTextureObject_t, cudaSurfaceObject_t) {
    const DeviceBufferEntry* hits = bufferNamed(buffers, "hits");
    const DeviceBufferEntry* geometry = bufferNamed(buffers, "geometry");
    if (hits == nullptr || geometry == nullptr) return cudaSuccess;
    uint32_t* geo = static_cast<uint32_t*>(geometry->pointer);
    uint32_t* marks = static_cast<uint32_t*>(hits->pointer);
    const int count = hits->elementCount;
    cudaMemsetAsync(geo, 0, static_cast<size_t>(geometry->elementCount) * geometry->elementSize, stream);
    cudaMemsetAsync(marks, 0, static_cast<size_t>(count) * hits->elementSize, stream);
    const LaunchGeometry g = passLaunchGeometry(system);
    return lumivane::gpu::launchKernel(g.grid, g.block, stream, [&](const ThreadIndex& t) {
        const unsigned index = t.blockIdx.x * t.blockDim.x + t.threadIdx.x;
        if (index == 0 && t.blockIdx.y == 0) {
            geo[0] = t.gridDim.x;
            geo[1] = t.blockDim.x;
            geo[2] = static_cast<uint32_t>(system.dispatchCount);
            geo[4] = t.gridDim.y;
        }
        __atomic_fetch_add(&geo[3], 1u, __ATOMIC_RELAXED);
        if (index < static_cast<unsigned>(count)) marks[index] = index + 1;
    });
}

// "show": pixel (0, 0) = (grid x, block x, dispatch count), (1, 0) = (threads run, correct
// marks, element count of "hits"), (2, 0) = (element count of "pixels", element size of
// "pixels", buffer count). Every pixel also writes (x, y) into "pixels" and the other pixels
// show what they read back from it.
cudaError_t showPass(cudaStream_t stream, const SystemParameters& system, const PipelineParameters&,
                     const SourceConnections&, const AnimatedParameters&, const BundledResources&,
                     const DeviceBuffers& buffers, const char*, cudaTextureObject_t, cudaSurfaceObject_t output) {
    const DeviceBufferEntry* hits = bufferNamed(buffers, "hits");
    const DeviceBufferEntry* geometry = bufferNamed(buffers, "geometry");
    const DeviceBufferEntry* pixels = bufferNamed(buffers, "pixels");
    const LaunchGeometry g = passLaunchGeometry(system);
    return launchPixelKernel(g.grid, g.block, stream, system.width, system.height, output, [&](int x, int y) {
        if (hits == nullptr || geometry == nullptr || pixels == nullptr) return make_float4(-1, -1, -1, 1);
        const uint32_t* geo = static_cast<const uint32_t*>(geometry->pointer);
        float4* cells = static_cast<float4*>(pixels->pointer);
        const long index = static_cast<long>(y) * system.width + x;
        if (index < pixels->elementCount) cells[index] = make_float4(static_cast<float>(x), static_cast<float>(y), 7, 1);
        if (y == 0 && x == 0) return make_float4(geo[0], geo[1], geo[2], 1);
        if (y == 0 && x == 1) {
            const uint32_t* marks = static_cast<const uint32_t*>(hits->pointer);
            int correct = 0;
            for (int i = 0; i < hits->elementCount; ++i) correct += marks[i] == static_cast<uint32_t>(i + 1);
            return make_float4(geo[3], correct, hits->elementCount, 1);
        }
        if (y == 0 && x == 2) return make_float4(pixels->elementCount, pixels->elementSize, buffers.bufferCount, 1);
        if (index >= pixels->elementCount) return make_float4(-3, -3, -3, 1);
        const float4 c = cells[index];
        return make_float4(c.x, c.y, c.z, 1);
    });
}

// ---- texture_tiles ---------------------------------------------------------------------------

// "tile": samples bundled texture 0 at u = 3 (x + 0.5) / width - 1, v = 3 (y + 0.5) / height - 1
// (so from -1 to 2); -1 everywhere when the block does not hold exactly one texture.
cudaError_t tilePass(cudaStream_t stream, const SystemParameters& system, const PipelineParameters&,
                     const SourceConnections&, const AnimatedParameters&, const BundledResources& resources,
                     const DeviceBuffers&, const char*, cudaTextureObject_t, cudaSurfaceObject_t output) {
    const LaunchGeometry g = passLaunchGeometry(system);
    return launchPixelKernel(g.grid, g.block, stream, system.width, system.height, output, [&](int x, int y) {
        if (resources.resourceCount != 1) return make_float4(-1, -1, -1, 1);
        const float u = 3.0f * (x + 0.5f) / system.width - 1.0f;
        const float v = 3.0f * (y + 0.5f) / system.height - 1.0f;
        const float4 t = tex2D<float4>(resources.resources[0].textureObject, u, v);
        return make_float4(t.x, t.y, t.z, 1);
    });
}

// ---- audio_routes ----------------------------------------------------------------------------

// "values": every pixel holds the first three float parameters as the kernel received them.
cudaError_t valuesPass(cudaStream_t stream, const SystemParameters& system, const PipelineParameters&,
                       const SourceConnections&, const AnimatedParameters& animated, const BundledResources&,
                       const DeviceBuffers&, const char*, cudaTextureObject_t, cudaSurfaceObject_t output) {
    const LaunchGeometry g = passLaunchGeometry(system);
    const float4 values = make_float4(animated.floatParams[0], animated.floatParams[1], animated.floatParams[2], 1);
    return launchPixelKernel(g.grid, g.block, stream, system.width, system.height, output,
                             [&](int, int) { return values; });
}

// ---- the instance and describe effects ---------------------------------------------------------

// "copy": the pass's working image as it is (the first source for the first pass).
cudaError_t copyPass(cudaStream_t stream, const SystemParameters& system, const PipelineParameters&,
                     const SourceConnections&, const AnimatedParameters&, const BundledResources&,
                     const DeviceBuffers&, const char*, cudaTextureObject_t input, cudaSurfaceObject_t output) {
    const LaunchGeometry g = passLaunchGeometry(system);
    return launchPixelKernel(g.grid, g.block, stream, system.width, system.height, output, [&](int x, int y) {
        return input == 0 ? make_float4(0, 0, 0, 0) : sampleAt(input, x, y, system);
    });
}

// The parameters the kernels above read, as each declares them.
constexpr KernelParam kValuesParams[] = {
    {"glow", ParamArray::Float, 0}, {"size", ParamArray::Float, 1}, {"spare", ParamArray::Float, 2}};
constexpr KernelParam kGpuOnlyParams[] = {{"amount", ParamArray::Float, 0}};

struct Registration {
    Registration() {
        registerKernelPassFunction("fxtest_grab", &grabPass);
        registerKernelPassFunction("fxtest_trail", &trailPass);
        registerKernelPassFunction("fxtest_scatter", &scatterPass);
        registerKernelPassFunction("fxtest_show", &showPass);
        registerKernelPassFunction("fxtest_tile", &tilePass);
        registerKernelPassFunction("fxtest_copy", &copyPass);
        registerKernel(kernelRegistration("fxtest_values", kValuesParams, &valuesPass));
        // A kernel built for CUDA only (no pass on the CPU runtime): definitions naming it load,
        // and their renders on the CPU runtime fail.
        registerKernel(KernelRegistration{"fxtest_gpu_only", kGpuOnlyParams, 1, nullptr});
    }
};
const Registration registration;

}  // namespace
