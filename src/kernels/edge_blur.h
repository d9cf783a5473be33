#pragma once
// Edge blur, the second process of the glow pipeline (two executions): a separable Gaussian
// blur of the routed matte of source slot 1, used by the glow renderer for the light wrap.
//   0  horizontal blur of the routed matte          -> (b, b, b, b)
//   1  vertical blur of the pass input's red         -> (b, b, b, b)
//   other: the routed matte unblurred                -> (m, m, m, m)
// Non-finite matte values are blurred as they are.
#include "kernels/GaussianLut.h"
#include "kernels/KernelContract.h"

namespace lumivane::kernels {

// The parameters this kernel reads (checked against every definition that names it).
constexpr KernelParam kEdgeBlurParams[] = {{"edge_blur", ParamArray::Float, 6}};

namespace edge_blur_slots {
constexpr int kEdgeBlur = slotOf(kEdgeBlurParams, "edge_blur");  // floatParams
}

LV_KERNEL_FN float4 edge_blur_pixel(int x, int y, const SystemParameters& sys, const PipelineParameters&,
                                    cudaTextureObject_t input, const SourceConnections& sources,
                                    const AnimatedParameters& p, const BundledResources&, const DeviceBuffers&) {
    const float w = static_cast<float>(sys.width);
    const float h = static_cast<float>(sys.height);
    const float u = (static_cast<float>(x) + 0.5f) / w;
    const float v = (static_cast<float>(y) + 0.5f) / h;

    const BlurShape shape = blurShape(p.floatParams[edge_blur_slots::kEdgeBlur], sys.height);
    const int execution = sys.currentExecution;
    if (shape.radius < 0.5f || (execution != 0 && execution != 1)) {
        const float m = sampleMatte(sources, 1, u, v);
        return make_float4(m, m, m, m);
    }

    const bool horizontal = execution == 0;
    const float c = horizontal ? sampleMatte(sources, 1, u, v) : sampleTexture(input, u, v).x;
    const float w0 = gaussianWeight(0.0f, shape.sigma);
    float sum = c * w0;
    float wsum = w0;
    for (int i = 1; i <= shape.taps; ++i) {
        const float wi = gaussianWeight(static_cast<float>(i), shape.sigma);
        if (wi < 0.0001f) break;
        float a, b;
        if (horizontal) {
            const float step = static_cast<float>(i) / w;
            a = sampleMatte(sources, 1, saturateF(u - step), v);
            b = sampleMatte(sources, 1, saturateF(u + step), v);
        } else {
            const float step = static_cast<float>(i) / h;
            a = sampleTexture(input, u, saturateF(v - step)).x;
            b = sampleTexture(input, u, saturateF(v + step)).x;
        }
        sum += wi * (a + b);
        wsum += 2.0f * wi;
    }
    const float result = wsum > 0.001f ? sum / wsum : c;
    return make_float4(result, result, result, result);
}

}  // namespace lumivane::kernels
