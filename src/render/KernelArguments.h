#pragma once
// The argument blocks every pass of a frame receives, built from the frame's description: the
// render state and the pass's place in the pipeline (SystemParameters) and the user parameter
// values by slot (AnimatedParameters).
#include "definition/XMLEffectDefinition.h"
#include "kernels/KernelParameters.h"
#include "render/FrameDescription.h"

namespace render {

// Where one process run stands in the frame.
struct ProcessRunPlace {
    int process = 0;
    int processCount = 1;
    int effectExecution = 0;
    int effectExecutions = 1;
    int processExecution = 0;
    int processExecutions = 1;
};

// The frame's render state for a run at `place`. The per-pass fields (kernel, execution, pass,
// dispatch count) keep their defaults; the pass loop sets them.
SystemParameters systemParameters(const FrameDescription& frame, const XMLEffectDefinition& definition,
                                  const ProcessRunPlace& place);

// The user parameters by slot: each definition parameter takes the next slot of its type's array,
// in definition order ("double"/"float" floats, "int"/"choice" integers, "bool", "vec2", "vec3",
// "color", "color_rgba"), from the frame's values. A value the frame does not hold (for a vector
// or colour: not as a vector) keeps its slot with the definition's default. The surplus of a
// full array is dropped. Resolution-scaled values follow the frame's render scale.
AnimatedParameters animatedParameters(const FrameDescription& frame, const XMLEffectDefinition& definition);

}  // namespace render

// Scales the `resolution_scaled` float and vec2 parameters of a block by the render scale
// (floats by x, vec2 components by x and y). Nothing changes at a scale of exactly 1 x 1.
void applyResolutionScaling(AnimatedParameters& animated, const XMLEffectDefinition& definition, double scaleX,
                            double scaleY);
