#pragma once
// The check of a definition against the kernels it names, made when the definition loads
// (describe): every kernel a process runs must be registered, and the definition's packing of
// its parameters (definition order within each array of the kernel argument block) must give
// every parameter a kernel declares the array and slot the kernel reads. Parameters the kernels
// do not read may follow anywhere.
#include <string>

#include "definition/XMLEffectDefinition.h"

// Empty when the definition keeps every contract; otherwise one message naming the effect, the
// kernel, the parameter, the slot the kernel reads and what the definition gives it.
std::string checkKernelContracts(const XMLEffectDefinition& definition);
