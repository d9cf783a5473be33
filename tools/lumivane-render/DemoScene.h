#pragma once
// The built-in demo scene of the command-line renderer (and of the benchmarks): a gradient
// background with a lit subject as the source, and the subject's soft-edged shape as the matte,
// so that the glow shows at once without any input files. Images are RGBA 32-bit float, rows
// from the bottom of the picture up (OpenFX order), tightly packed.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace lumivane::demo {

struct DemoScene {
    int width = 0;
    int height = 0;
    std::vector<float> source;  // width x height x 4
    std::vector<float> matte;   // width x height x 4, the shape's coverage in every channel
};

namespace detail {

// Signed distance (pixels, negative inside) to a rounded rectangle centred at (cx, cy).
inline float roundedBox(float x, float y, float cx, float cy, float halfW, float halfH, float radius) {
    const float qx = std::fabs(x - cx) - (halfW - radius);
    const float qy = std::fabs(y - cy) - (halfH - radius);
    const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    const float inside = std::min(std::max(qx, qy), 0.0f);
    return outside + inside - radius;
}

inline float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

}  // namespace detail

// The subject is a disc beside a rounded block, edges softened over about 0.4 % of the height.
// Writes the scene straight into rows of RGBA floats (OpenFX order, row y at base + y * stride
// floats): the images a host hands the effect, with no copy of their own.
inline void fillDemoScene(int width, int height, float* source, ptrdiff_t sourceStride, float* matte,
                          ptrdiff_t matteStride) {
    const float W = static_cast<float>(width);
    const float H = static_cast<float>(height);
    const float soft = std::max(1.5f, 0.004f * H);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float px = static_cast<float>(x) + 0.5f;
            const float py = static_cast<float>(y) + 0.5f;
            const float disc = std::hypot(px - 0.36f * W, py - 0.5f * H) - 0.2f * H;
            const float block = detail::roundedBox(px, py, 0.64f * W, 0.5f * H, 0.13f * H, 0.2f * H, 0.05f * H);
            const float d = std::min(disc, block);
            const float m = 1.0f - detail::smoothstep(-soft, soft, d);

            // Background: a diagonal gradient from deep blue to dark violet.
            const float g = std::clamp(0.5f * (px / W + py / H), 0.0f, 1.0f);
            const float bgR = 0.04f + 0.14f * g, bgG = 0.06f + 0.03f * g, bgB = 0.16f + 0.10f * g;
            // Subject: a warm grey lit from the top.
            const float lit = 0.75f + 0.25f * (py / H);
            const float fgR = 0.82f * lit, fgG = 0.78f * lit, fgB = 0.70f * lit;

            float* s = source + y * sourceStride + 4 * x;
            s[0] = bgR + (fgR - bgR) * m;
            s[1] = bgG + (fgG - bgG) * m;
            s[2] = bgB + (fgB - bgB) * m;
            s[3] = 1.0f;
            float* t = matte + y * matteStride + 4 * x;
            t[0] = t[1] = t[2] = t[3] = m;
        }
    }
}

inline DemoScene makeDemoScene(int width, int height) {
    DemoScene scene;
    scene.width = width;
    scene.height = height;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    scene.source.assign(count, 0.0f);
    scene.matte.assign(count, 0.0f);
    fillDemoScene(width, height, scene.source.data(), static_cast<ptrdiff_t>(width) * 4, scene.matte.data(),
                  static_cast<ptrdiff_t>(width) * 4);
    return scene;
}

}  // namespace lumivane::demo
