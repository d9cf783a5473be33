/*
 * Turns a frame description into the two argument blocks every kernel pass receives.
 * systemParameters copies the frame's size, timing, render scale, window and the run's place in
 * the pipeline, and sets the per-pass counters to neutral starting values. animatedParameters
 * walks the definition's parameters in order and packs each value into the next slot of its type's
 * fixed array. applyResolutionScaling then rescales the resolution-dependent ones, relying on the
 * same walk order, since a parameter's slot index is implied only by how many of its type came
 * before it.
 */
#include "render/KernelArguments.h"

#include "render/ParameterDefaults.h"

namespace render {

SystemParameters systemParameters(const FrameDescription& frame, const XMLEffectDefinition& definition,
                                  const ProcessRunPlace& place) {
    SystemParameters s{};
    s.width = frame.width;
    s.height = frame.height;
    s.time = static_cast<float>(frame.time);
    s.frameRate = static_cast<float>(frame.frameRate);
    s.frameNumber = static_cast<int32_t>(frame.time * 24.0);
    s.timeScale = 100.0f;
    s.pixelAspectRatio = static_cast<float>(frame.pixelAspectRatio);
    // Display aspect is pixel aspect times width over height: 1920 x 1080 at pixel aspect 1.0
    // gives about 1.778.
    s.aspectRatio = s.pixelAspectRatio * static_cast<float>(frame.width) / static_cast<float>(frame.height);
    s.renderScaleX = static_cast<float>(frame.renderScaleX);
    s.renderScaleY = static_cast<float>(frame.renderScaleY);
    s.reserved1 = 0;
    s.interactiveRender = frame.interactiveRender;
    s.renderWindowX1 = frame.renderWindow.x1;
    s.renderWindowY1 = frame.renderWindow.y1;
    s.renderWindowX2 = frame.renderWindow.x2;
    s.renderWindowY2 = frame.renderWindow.y2;
    s.sequentialRender = frame.sequentialRender;
    s.currentExecution = 0;
    s.totalExecutions = 0;
    s.currentKernel = 0;
    s.totalKernels = 1;
    s.currentPass = 0;
    s.totalPasses = 1;
    s.currentPipelineExecution = place.effectExecution;
    s.totalPipelineExecutions = place.effectExecutions;
    s.currentPipeline = place.process;
    s.totalPipelines = place.processCount;
    s.currentProcessExecution = place.processExecution;
    s.totalProcessExecutions = place.processExecutions;
    s.reserved2 = 32;
    s.reserved3 = 32;
    s.reserved4 = 3;
    s.reserved5 = 0;
    s.reserved6 = 1.0f;
    s.globalBlend = static_cast<float>(frame.globalBlend);
    // Progress is forced to 0 for an effect that is not a transition, whatever the frame holds.
    s.transitionProgress = definition.isTransition() ? static_cast<float>(frame.transitionProgress) : 0.0f;
    s.isTransition = definition.isTransition() ? 1 : 0;
    s.reserved7 = 0;
    s.reserved8 = -1;
    s.reserved9 = -1;
    s.dispatchCount = 0;
    s.premultiplyOutput = 0;
    return s;
}

namespace {

// Any of the three vector kinds counts, whatever the slot's own dimension.
bool isVector(const ParameterValue& value) {
    const ParameterValue::Type type = value.getTypeEnum();
    return type == ParameterValue::Vec2 || type == ParameterValue::Vec3 || type == ParameterValue::Vec4;
}

}  // namespace

AnimatedParameters animatedParameters(const FrameDescription& frame, const XMLEffectDefinition& definition) {
    AnimatedParameters a{};
    for (const XMLEffectDefinition::ParameterDef& p : definition.getParameters()) {
        // A value the frame does not hold (or not as a vector, for a vector) keeps its slot with
        // the definition's default: every later parameter stays where its kernels read it.
        const ParameterSlot slot = p.traits().slot;
        // Colour slots count as vectors too, so a scalar value given for a colour falls back to
        // the default instead of being converted.
        const bool vector = slot == ParameterSlot::Vec2 || slot == ParameterSlot::Vec3 || slot == ParameterSlot::Color ||
                            slot == ParameterSlot::ColorRGBA;
        auto found = frame.parameters.find(p.name);
        const ParameterValue value = found != frame.parameters.end() && (!vector || isVector(found->second))
                                         ? found->second
                                         : parameterDefaultValue(p);
        switch (slot) {
        case ParameterSlot::Float:
            // Each case stops filling its array once the count reaches the maximum; later
            // parameters of that type get no slot, while other types keep filling.
            if (a.floatCount < MAX_FLOAT_PARAMS) a.floatParams[a.floatCount++] = static_cast<float>(value.asDouble());
            break;
        case ParameterSlot::Int:
            if (a.intCount < MAX_INT_PARAMS) a.intParams[a.intCount++] = value.asInt();
            break;
        case ParameterSlot::Bool:
            if (a.boolCount < MAX_BOOL_PARAMS) a.boolParams[a.boolCount++] = value.asBool();
            break;
        case ParameterSlot::Vec2:
            if (a.vec2Count >= MAX_VEC2_PARAMS) break;
            value.asVec2(a.vec2Params[a.vec2Count][0], a.vec2Params[a.vec2Count][1]);
            ++a.vec2Count;
            break;
        case ParameterSlot::Vec3:
            if (a.vec3Count >= MAX_VEC3_PARAMS) break;
            value.asVec3(a.vec3Params[a.vec3Count][0], a.vec3Params[a.vec3Count][1], a.vec3Params[a.vec3Count][2]);
            ++a.vec3Count;
            break;
        case ParameterSlot::Color:
            if (a.colorCount >= MAX_COLOR_PARAMS) break;
            value.asVec3(a.colorParams[a.colorCount][0], a.colorParams[a.colorCount][1],
                         a.colorParams[a.colorCount][2]);
            ++a.colorCount;
            break;
        case ParameterSlot::ColorRGBA: {
            if (a.colorRGBACount >= MAX_COLOR_RGBA_PARAMS) break;
            float* c = a.colorRGBAParams[a.colorRGBACount];
            value.asVec4(c[0], c[1], c[2], c[3]);
            ++a.colorRGBACount;
            break;
        }
        // A parameter with no slot takes no position in any array.
        case ParameterSlot::None: break;
        }
    }
    // Scaling runs after packing, so it applies to frame values and defaults alike.
    applyResolutionScaling(a, definition, frame.renderScaleX, frame.renderScaleY);
    return a;
}

}  // namespace render

void applyResolutionScaling(AnimatedParameters& a, const XMLEffectDefinition& definition, double scaleX,
                            double scaleY) {
    // Only an exact 1 x 1 returns early. At 1 x 0.5, floats are multiplied by 1 and vec2 y values
    // are halved.
    if (scaleX == 1.0 && scaleY == 1.0) return;
    // The indices count every parameter of the slot in definition order, just as
    // animatedParameters fills the arrays, so each index names that parameter's slot. The count
    // checks skip parameters that were dropped from a full array.
    int floatIndex = 0;
    int vec2Index = 0;
    for (const XMLEffectDefinition::ParameterDef& p : definition.getParameters()) {
        const ParameterSlot slot = p.traits().slot;
        if (slot == ParameterSlot::Float) {
            if (p.resolutionScaled && floatIndex < a.floatCount)
                a.floatParams[floatIndex] = static_cast<float>(a.floatParams[floatIndex] * scaleX);
            ++floatIndex;
        } else if (slot == ParameterSlot::Vec2) {
            if (p.resolutionScaled && vec2Index < a.vec2Count) {
                // At scale 0.5 x 0.25, a scaled float of 10 becomes 5 and a scaled vec2 of (100,
                // 40) becomes (50, 10). Colour and vec3 values are never scaled.
                a.vec2Params[vec2Index][0] = static_cast<float>(a.vec2Params[vec2Index][0] * scaleX);
                a.vec2Params[vec2Index][1] = static_cast<float>(a.vec2Params[vec2Index][1] * scaleY);
            }
            ++vec2Index;
        }
    }
}
