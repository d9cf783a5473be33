#include "host/KernelContractCheck.h"

#include <map>
#include <vector>

#include "kernels/KernelParameters.h"
#include "kernels/KernelRegistry.h"

using lumivane::kernels::KernelParam;
using lumivane::kernels::KernelRegistration;
using lumivane::kernels::ParamArray;
using lumivane::kernels::paramArrayName;

namespace {

// Where the packing puts a parameter: its array and slot, or no slot (an array already full).
struct PackedSlot {
    bool kernelArray = false;  // the type lands in an array of the block
    ParamArray array = ParamArray::Float;
    int slot = -1;             // -1: dropped, the array was full
};

bool arrayOf(ParameterSlot slot, ParamArray& array) {
    switch (slot) {
    case ParameterSlot::Float: array = ParamArray::Float; return true;
    case ParameterSlot::Int: array = ParamArray::Int; return true;
    case ParameterSlot::Bool: array = ParamArray::Bool; return true;
    case ParameterSlot::Vec2: array = ParamArray::Vec2; return true;
    case ParameterSlot::Vec3: array = ParamArray::Vec3; return true;
    case ParameterSlot::Color: array = ParamArray::Color; return true;
    case ParameterSlot::ColorRGBA: array = ParamArray::ColorRGBA; return true;
    case ParameterSlot::None: break;
    }
    return false;
}

int capacityOf(ParamArray array) {
    switch (array) {
    case ParamArray::Float: return MAX_FLOAT_PARAMS;
    case ParamArray::Int: return MAX_INT_PARAMS;
    case ParamArray::Bool: return MAX_BOOL_PARAMS;
    case ParamArray::Vec2: return MAX_VEC2_PARAMS;
    case ParamArray::Vec3: return MAX_VEC3_PARAMS;
    case ParamArray::Color: return MAX_COLOR_PARAMS;
    case ParamArray::ColorRGBA: return MAX_COLOR_RGBA_PARAMS;
    }
    return 0;
}

std::map<std::string, PackedSlot> packing(const XMLEffectDefinition& definition) {
    std::map<std::string, PackedSlot> slots;
    std::map<ParamArray, int> next;
    for (const XMLEffectDefinition::ParameterDef& p : definition.getParameters()) {
        PackedSlot packed;
        packed.kernelArray = arrayOf(p.traits().slot, packed.array);
        if (packed.kernelArray) {
            const int index = next[packed.array]++;
            packed.slot = index < capacityOf(packed.array) ? index : -1;
        }
        slots.emplace(p.name, packed);
    }
    return slots;
}

std::string slotText(ParamArray array, int slot) {
    return std::string(paramArrayName(array)) + " slot " + std::to_string(slot);
}

}  // namespace

std::string checkKernelContracts(const XMLEffectDefinition& definition) {
    struct Named {
        std::string process;
        std::string file;
    };
    std::vector<Named> kernels;
    if (definition.hasMultiPipeline()) {
        for (const XMLEffectDefinition::PipelineDef& process : definition.getPipelines())
            for (const XMLEffectDefinition::KernelDef& kernel : process.kernels)
                if (kernel.platformKind == KernelPlatform::Cuda) kernels.push_back({process.name, kernel.file});
    } else {
        for (const XMLEffectDefinition::KernelDef& kernel : definition.getKernelsForPlatform(KernelPlatform::Cuda))
            kernels.push_back({definition.getName(), kernel.file});
    }

    const std::string effect = "Effect '" + definition.getName() + "'";
    const std::map<std::string, PackedSlot> slots = packing(definition);
    for (const Named& named : kernels) {
        const KernelRegistration* kernel = lumivane::kernels::findKernel(named.file);
        if (kernel == nullptr)
            return effect + ": process '" + named.process + "' runs the kernel '" + named.file +
                   "', which this plug-in does not have";
        for (int i = 0; i < kernel->paramCount; ++i) {
            const KernelParam& wanted = kernel->params[i];
            const std::string prefix = effect + ", kernel '" + kernel->baseName + "': parameter '" + wanted.name +
                                       "' must be " + slotText(wanted.array, wanted.slot) + ", ";
            auto found = slots.find(wanted.name);
            if (found == slots.end()) return prefix + "but the definition has no such parameter";
            const PackedSlot& packed = found->second;
            if (!packed.kernelArray) return prefix + "but the definition gives it a type kernels do not receive";
            if (packed.slot < 0)
                return prefix + "but the definition gives it no " + paramArrayName(packed.array) +
                       " slot (the array is full)";
            if (packed.array != wanted.array || packed.slot != wanted.slot)
                return prefix + "but the definition gives it " + slotText(packed.array, packed.slot);
        }
    }
    return std::string();
}
