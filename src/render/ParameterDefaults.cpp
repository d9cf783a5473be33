#include "render/ParameterDefaults.h"

#include "render/KernelArguments.h"

AnimatedParameters animatedParameterDefaults(const XMLEffectDefinition& definition) {
    // A frame that holds no value: every parameter takes its default in its own slot.
    return render::animatedParameters(render::FrameDescription{}, definition);
}

ParameterValue parameterDefaultValue(const XMLEffectDefinition::ParameterDef& p) {
    auto component = [&](size_t c) { return c < p.components.size() ? p.components[c].defaultValue : 0.0; };
    switch (p.traits().slot) {
    case ParameterSlot::Float: return ParameterValue(p.defaultValue);
    case ParameterSlot::Int: return ParameterValue(static_cast<int>(p.defaultValue));
    case ParameterSlot::Bool: return ParameterValue(p.defaultBool);
    case ParameterSlot::Vec2: return ParameterValue(component(0), component(1));
    case ParameterSlot::Vec3:
    case ParameterSlot::Color: return ParameterValue(component(0), component(1), component(2));
    case ParameterSlot::ColorRGBA: return ParameterValue(component(0), component(1), component(2), component(3));
    case ParameterSlot::None: break;
    }
    return ParameterValue();
}
