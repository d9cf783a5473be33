// The final processing pass on the CPU runtime without the surface round trip: the output rows
// are read and written in place, the blend source read from its own rows. The operations and
// their order are final_processing_pixel's (premultiply, then the blend), so every pixel comes
// out as the kernel's.
#include <cstdint>
#include <exception>

#include "gpu/RuntimeSettings.h"
#include "kernels/LaneFormulas.h"
#include "kernels/cpu/CpuSchedule.h"
#include "kernels/cpu/ScheduleSupport.h"

namespace lumivane::kernels::cpu {

namespace {

void finalRow(float* out, const float* source, int width, bool premultiply, float blend) {
    for (int x = 0; x < width; ++x) {
        float* c = out + 4 * x;
        Rgba<float> s{0.0f, 0.0f, 0.0f, 0.0f};
        if (source != nullptr) s = Rgba<float>{source[4 * x], source[4 * x + 1], source[4 * x + 2], source[4 * x + 3]};
        const Rgba<float> f =
            finalComposite(Rgba<float>{c[0], c[1], c[2], c[3]}, premultiply, source != nullptr ? &s : nullptr, blend);
        c[0] = f.r;
        c[1] = f.g;
        c[2] = f.b;
        c[3] = f.a;
    }
}

}  // namespace

bool runFinalSchedule(const FinalRun& run) {
    if (!lumivane::gpu::isCpuRuntime() || run.output == nullptr || run.width < 1 || run.height < 1) return false;
    if (run.visualizer != nullptr && (run.visualizer->enabled || run.visualizer->toolRunning)) return false;
    const size_t rowBytes = static_cast<size_t>(run.width) * 16;
    if (run.outputPitch < rowBytes || run.outputPitch % sizeof(float) != 0) return false;
    const bool blend = run.source != nullptr && run.system.globalBlend < 1.0f;
    if (blend && (run.sourcePitch < rowBytes || run.sourcePitch % sizeof(float) != 0)) return false;
    const bool premultiply = run.system.premultiplyOutput != 0;

    // What the passes before wrote is complete before the rows are read.
    if (run.stream != nullptr && cudaStreamSynchronize(run.stream) != cudaSuccess) {
        cudaGetLastError();
        return false;
    }
    if (!premultiply && !blend) return true;  // every pixel stays what it is

    auto* output = static_cast<unsigned char*>(run.output);
    const auto* source = static_cast<const unsigned char*>(run.source);
    const float globalBlend = run.system.globalBlend;
    try {
        detail::parallelRanges(run.height, 16, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                float* row = reinterpret_cast<float*>(output + static_cast<size_t>(y) * run.outputPitch);
                const float* sourceRow =
                    blend ? reinterpret_cast<const float*>(source + static_cast<size_t>(y) * run.sourcePitch) : nullptr;
                finalRow(row, sourceRow, run.width, premultiply, globalBlend);
            }
        });
    } catch (const std::exception&) {
        return false;  // no worker threads: thrown before any row was touched, the kernel runs instead
    }
    return true;
}

}  // namespace lumivane::kernels::cpu
