// CPU schedule of the edge blur (two passes): the routed matte blurred across, then down; the
// result (b, b, b, b) goes to the process's output.

#include <optional>

#include "kernels/cpu/ScheduleSupport.h"
#include "kernels/edge_blur.h"

namespace lumivane::kernels::cpu::detail {

namespace {

// (v, v, v, v) of a plane or of the routed matte into the output rows.
void writeGrey(const FrameRows& frame, const Plane* plane, const ImageSource& matte) {
    parallelRanges(frame.height, 4, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* texel = frame.rgba + y * frame.stride;
            for (int x = 0; x < frame.width; ++x, texel += 4) {
                const float v = plane ? plane->data[y * plane->stride + x] : routedTexel(matte, x, y);
                texel[0] = texel[1] = texel[2] = texel[3] = v;
            }
        }
    });
}

}  // namespace

bool runEdgeSchedule(const ProcessRun& run, int executions, const PassLoops& loops, std::vector<StepTime>* steps) {
    FrameRows frame;
    if (executions < 1 || !frameRowsOf(run, frame)) return false;
    const int W = frame.width;
    const int H = frame.height;
    ImageSource matte;
    if (!sourceOf(run, 1, matte)) return false;

    StepClock clock(steps);
    const BlurShape shape = blurShape(run.animated.floatParams[edge_blur_slots::kEdgeBlur], H);
    // Under half a pixel, and in any execution past the second, the kernel writes the routed matte.
    if (shape.radius < 0.5f || executions > 2) {
        writeGrey(frame, nullptr, matte);
        clock.lap("matte");
        return true;
    }
    const BlurWeights weights = blurWeights(shape.sigma, shape.taps, true);
    PlaneBuffer across(W, H);
    BlurJob blur = blurJobOf(weights, W, H, true);
    blur.matte = &matte;
    blur.out = across.plane();
    blurAcross(loops, blur);
    clock.lap("blur across");
    if (executions == 1) {
        writeGrey(frame, &across.plane(), matte);
        clock.lap("output");
        return true;
    }
    // The result stays as one plane for the glow when the render takes it; otherwise it goes to
    // the output rows as (b, b, b, b).
    float* const kept = run.handoff ? run.handoff->plane(0, W, H) : nullptr;
    std::optional<PlaneBuffer> down;
    if (kept == nullptr) down.emplace(W, H);
    blur.matte = nullptr;
    blur.in = across.plane();
    blur.out = kept ? Plane{kept, run.handoff->stride()} : down->plane();
    blur.rgba = kept ? nullptr : frame.rgba;
    blur.rgbaStride = frame.stride;
    blurDown(loops, blur);
    clock.lap("blur down");
    if (kept) run.handoff->publish(ProcessHandoff::Layout::Grey);
    return true;
}

}  // namespace lumivane::kernels::cpu::detail

