// The effect definition loader on arbitrary documents.
#include <cstddef>
#include <cstdint>
#include <string>

#include "definition/XMLEffectDefinition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // c_str hands the parser a zero-terminated copy of the input; its result is ignored.
    const std::string text(reinterpret_cast<const char*>(data), size);
    XMLEffectDefinition definition;
    definition.parseFromEmbeddedXML(text.c_str());
    return 0;
}
