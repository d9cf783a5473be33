#pragma once
// The parameter contract of a pipeline kernel: the user parameters it reads, each with its name,
// the array of AnimatedParameters it sits in and its slot there. Each kernel declares its table
// once, beside its code; the kernel, its CPU schedule and the tests take their slot constants
// from it (slotOf), and every definition that names the kernel is checked against it when it
// loads. Plain constant data: usable from host and device code.

namespace lumivane::kernels {

// The arrays of AnimatedParameters, in its order.
enum class ParamArray : int { Float, Int, Bool, Vec2, Vec3, Color, ColorRGBA };

struct KernelParam {
    const char* name;
    ParamArray array;
    int slot;
};

namespace contract_detail {
constexpr bool sameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}
}  // namespace contract_detail

// The slot of `name` in `table`; a name the table does not hold does not compile.
template <int N>
constexpr int slotOf(const KernelParam (&table)[N], const char* name) {
    for (int i = 0; i < N; ++i)
        if (contract_detail::sameText(table[i].name, name)) return table[i].slot;
    throw "parameter not in the kernel's table";
}

// Name of an array as messages show it ("float", "int", ...).
constexpr const char* paramArrayName(ParamArray array) {
    switch (array) {
    case ParamArray::Float: return "float";
    case ParamArray::Int: return "int";
    case ParamArray::Bool: return "bool";
    case ParamArray::Vec2: return "vec2";
    case ParamArray::Vec3: return "vec3";
    case ParamArray::Color: return "color";
    case ParamArray::ColorRGBA: return "color_rgba";
    }
    return "?";
}

}  // namespace lumivane::kernels
