// Preset reading on arbitrary files, and the check every value read goes through before it is
// applied.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "presets/PresetManager.h"
#include "presets/PresetValueCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string effect, version;
    PresetManager::PresetLoadStatus status = PresetManager::Loaded;
    const auto values = PresetManager::loadPresetFromString(text, effect, version, &status);
    PresetManager::presetLoadStatusMessage(status);
    const std::vector<std::pair<double, double>> range = {{0.0, 1.0}, {-2.0, 2.0}, {0.0, 0.0}, {1.0, -1.0}};
    for (const auto& entry : values) {
        using Kind = PresetParameterAccess::Kind;
        for (Kind kind : {Kind::Double, Kind::Integer, Kind::Boolean, Kind::String, Kind::Choice, Kind::Double2D,
                          Kind::Double3D, Kind::RGB, Kind::RGBA})
            checkPresetValue(entry.first, kind, entry.second, range, 3);
    }
    return 0;
}
