#pragma once
// The kernel parameter block of a definition's default values: every parameter in the slot a
// render gives it (definition order within each array), for benchmarks and checks that run
// kernels without an effect instance.
#include "definition/XMLEffectDefinition.h"
#include "kernels/KernelParameters.h"
#include "plugin/ParameterValue.h"

AnimatedParameters animatedParameterDefaults(const XMLEffectDefinition& definition);

// The definition's default of one parameter as a value of its type (empty for types kernels do
// not receive).
ParameterValue parameterDefaultValue(const XMLEffectDefinition::ParameterDef& parameter);
