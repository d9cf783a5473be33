#include "presets/PresetManager.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <exception>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <pugixml.hpp>

#include "plugin/FileReplace.h"
#include "plugin/Logger.h"
#include "plugin/FrameworkControls.h"

namespace {

// Definition parameters that are controls, never values worth keeping in a preset.
bool isSkippedDefinitionName(const std::string& name) {
    return name == "preset_file" || name == controls::kLoadPreset || name == controls::kSavePreset;
}

// Framework values that are never stored: preset and audio controls, the global blend and
// the overlay toggle.
bool isSkippedFrameworkName(const std::string& name) {
    static const std::set<std::string> kSkipped = {
        controls::kAudioFile,    "audio_status",  controls::kPresetList,   controls::kFactoryPresetList,
        controls::kPresetName,   controls::kSavePreset,   controls::kLoadPreset,   controls::kDeletePreset,
        controls::kRefreshPresets, controls::kBlend,       controls::kShowOverlays,
    };
    return kSkipped.count(name) != 0;
}

std::string joinComponents(const float* components, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        out += PresetManager::formatNumber(static_cast<double>(components[i]));
    }
    return out;
}

// The value text of a parameter of `type`: numbers as numbers, vectors and colours as comma lists
// of their components, text as it is.
std::string encodeValue(ParameterType type, const ParameterValue& value) {
    const ParameterTypeTraits& traits = traitsOf(type);
    if (type == ParameterType::String || type == ParameterType::FilePath) return value.asString();
    if (traits.components >= 2) {
        float c[4] = {0, 0, 0, 0};
        if (traits.components == 2) value.asVec2(c[0], c[1]);
        else if (traits.components == 3) value.asVec3(c[0], c[1], c[2]);
        else value.asVec4(c[0], c[1], c[2], c[3]);
        return joinComponents(c, traits.components);
    }
    switch (traits.slot) {
    case ParameterSlot::Float: return PresetManager::formatNumber(value.asDouble());
    case ParameterSlot::Int: return std::to_string(value.asInt());
    case ParameterSlot::Bool: return value.asBool() ? "true" : "false";
    default: return std::string();
    }
}

void appendParam(pugi::xml_node parameters, const std::string& name, const char* type, const std::string& value) {
    pugi::xml_node param = parameters.append_child("param");
    param.append_attribute("name").set_value(name.c_str());
    if (type) param.append_attribute("type").set_value(type);
    param.append_attribute("value").set_value(value.c_str());
}

// A framework value, written by its own kind.
void appendFrameworkValue(pugi::xml_node parameters, const std::string& name, const ParameterValue& value) {
    switch (value.getTypeEnum()) {
    case ParameterValue::Double:
        appendParam(parameters, name, "float", PresetManager::formatNumber(value.asDouble()));
        break;
    case ParameterValue::Int:
        appendParam(parameters, name, "int", std::to_string(value.asInt()));
        break;
    case ParameterValue::Bool:
        appendParam(parameters, name, "bool", value.asBool() ? "true" : "false");
        break;
    case ParameterValue::String:
        appendParam(parameters, name, "string", value.asString());
        break;
    case ParameterValue::Vec2:
    case ParameterValue::Vec3:
    case ParameterValue::Vec4: {
        const int n = value.getTypeEnum() == ParameterValue::Vec2 ? 2 : value.getTypeEnum() == ParameterValue::Vec3 ? 3 : 4;
        float c[4] = {0, 0, 0, 0};
        if (n == 2) value.asVec2(c[0], c[1]);
        else if (n == 3) value.asVec3(c[0], c[1], c[2]);
        else value.asVec4(c[0], c[1], c[2], c[3]);
        appendParam(parameters, name, n == 2 ? "vec2" : n == 3 ? "vec3" : "vec4", joinComponents(c, n));
        break;
    }
    default:
        appendParam(parameters, name, nullptr, std::string());
        break;
    }
}

std::string parentDirectory(const std::string& path) {
    const size_t sep = path.find_last_of("/\\");
    if (sep == std::string::npos) return std::string();
    return path.substr(0, sep);
}

bool hasSeparator(const std::string& path) { return path.find_first_of("/\\") != std::string::npos; }

// A whole number text (blanks around it allowed). Text after the number ("5abc") is refused
// rather than read as the number before it; throws std::invalid_argument or std::out_of_range.
double readNumber(const std::string& text) {
    size_t used = 0;
    const double value = std::stod(text, &used);
    if (text.find_first_not_of(" \t\r\n", used) != std::string::npos)
        throw std::invalid_argument("malformed number '" + text + "'");
    return value;
}

int readInteger(const std::string& text) {
    size_t used = 0;
    const int value = std::stoi(text, &used, 10);
    if (text.find_first_not_of(" \t\r\n", used) != std::string::npos)
        throw std::invalid_argument("malformed integer '" + text + "'");
    return value;
}

// Reads a vector of `count` numbers; false (skip silently) when fewer pieces are present.
bool readVector(const std::string& text, size_t count, double* out) {
    const std::vector<std::string> pieces = PresetManager::splitString(text, ',');
    if (pieces.size() < count) return false;
    for (size_t i = 0; i < count; ++i) out[i] = readNumber(pieces[i]);
    return true;
}

} // namespace

std::string PresetManager::formatNumber(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    return buffer;
}

std::string PresetManager::buildPresetXml(const std::string& effectName, const std::string& version,
                                          const ValueMap& values, const XMLEffectDefinition& definition) {
    pugi::xml_document doc;
    pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version").set_value("1.0");
    declaration.append_attribute("encoding").set_value("UTF-8");

    pugi::xml_node preset = doc.append_child("preset");
    pugi::xml_node meta = preset.append_child("meta");
    meta.append_child("effect").text().set(effectName.c_str());
    meta.append_child("version").text().set(version.c_str());
    meta.append_child("created").text().set(getCurrentTimestamp().c_str());

    pugi::xml_node parameters = preset.append_child("parameters");
    std::set<std::string> definitionNames;
    for (const XMLEffectDefinition::ParameterDef& def : definition.getParameters()) {
        definitionNames.insert(def.name);
        if (isSkippedDefinitionName(def.name) || def.kind == ParameterType::PushButton) continue;
        const auto it = values.find(def.name);
        if (it == values.end()) continue;
        const std::string type = getTypeString(def.type);
        appendParam(parameters, def.name, type.c_str(), encodeValue(def.kind, it->second));
    }
    for (const auto& entry : values) {
        if (definitionNames.count(entry.first) != 0 || isSkippedFrameworkName(entry.first)) continue;
        appendFrameworkValue(parameters, entry.first, entry.second);
    }

    std::ostringstream out;
    doc.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

bool PresetManager::readFileCompletely(const std::string& path, std::string& content) {
    content.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
    // A folder opens but cannot be read: that is an unreadable preset, not an empty one.
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

bool PresetManager::savePreset(const std::string& filePath, const std::string& effectName,
                               const std::string& version, const ValueMap& values,
                               const XMLEffectDefinition& definition, std::string* error) {
    Logger& log = Logger::getInstance();
    if (hasSeparator(filePath)) {
        const std::string directory = parentDirectory(filePath);
        if (!directory.empty() && !createDirectoryRecursive(directory)) {
            log.logMessage(LogLevel::Error, "Failed to create preset directory: %s", directory.c_str());
            if (error) *error = "cannot create folder " + directory;
            return false;
        }
    }
    // Written beside the target and renamed over it once complete, so a failed write (a full
    // disk) never replaces a good preset with a cut-off one.
    std::string reason;
    if (!lumivane::replaceFileContents(filePath, buildPresetXml(effectName, version, values, definition), reason)) {
        log.logMessage(LogLevel::Error, "Failed to save preset: %s", filePath.c_str());
        if (error) *error = reason;
        return false;
    }
    log.logMessage(LogLevel::Info, "Preset saved: %s", filePath.c_str());
    return true;
}

bool PresetManager::savePresetReplacing(const std::string& filePath, const std::string& effectName,
                                        const std::string& version, const ValueMap& values,
                                        const XMLEffectDefinition& definition, std::string* error) {
    return savePreset(filePath, effectName, version, values, definition, error);
}

PresetManager::ValueMap PresetManager::loadPreset(const std::string& filePath, std::string& effectName,
                                                  std::string& version, PresetLoadStatus* status) {
    Logger& log = Logger::getInstance();
    std::string text;
    if (!readFileCompletely(filePath, text)) {
        log.logMessage(LogLevel::Error, "Failed to load preset file: %s", filePath.c_str());
        effectName.clear();
        version.clear();
        if (status) *status = ReadFailed;
        return ValueMap();
    }
    ValueMap values = loadPresetFromString(text, effectName, version, status);
    log.logMessage(LogLevel::Info, "Preset loaded: %s (%zu parameters)", filePath.c_str(), values.size());
    return values;
}

PresetManager::ValueMap PresetManager::loadPresetFromString(const std::string& xmlText, std::string& effectName,
                                                            std::string& version, PresetLoadStatus* status) {
    Logger& log = Logger::getInstance();
    effectName.clear();
    version.clear();
    ValueMap values;

    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(xmlText.data(), xmlText.size());
    if (!parsed) {
        log.logMessage(LogLevel::Error, "Failed to parse preset XML (from memory)");
        if (status) *status = NotXml;
        return values;
    }
    const pugi::xml_node preset = doc.child("preset");
    if (!preset) {
        log.logMessage(LogLevel::Error, "Invalid preset XML (no <preset> root)");
        if (status) *status = NotPreset;
        return values;
    }
    if (const pugi::xml_node meta = preset.child("meta")) {
        effectName = meta.child("effect").text().get();
        version = meta.child("version").text().get();
    }

    for (const pugi::xml_node param : preset.child("parameters").children("param")) {
        const std::string name = param.attribute("name").value();
        const std::string type = param.attribute("type").value();
        const std::string text = param.attribute("value").value();
        if (name.empty()) continue;
        try {
            // A preset file names a value's type with the words definitions use.
            const ParameterType kind = parameterTypeOf(type);
            const ParameterTypeTraits& traits = traitsOf(kind);
            double v[4];
            if (kind == ParameterType::String || kind == ParameterType::FilePath) {
                values[name] = ParameterValue(text);
            } else if (traits.components >= 2) {
                if (!readVector(text, static_cast<size_t>(traits.components), v)) continue;
                if (traits.components == 2) values[name] = ParameterValue(v[0], v[1]);
                else if (traits.components == 3) values[name] = ParameterValue(v[0], v[1], v[2]);
                else values[name] = ParameterValue(v[0], v[1], v[2], v[3]);
            } else if (traits.slot == ParameterSlot::Float) {
                values[name] = ParameterValue(readNumber(text));
            } else if (traits.slot == ParameterSlot::Int) {
                values[name] = ParameterValue(readInteger(text));
            } else if (traits.slot == ParameterSlot::Bool) {
                values[name] = ParameterValue(text == "true" || text == "1");
            }
        } catch (const std::exception& e) {
            log.logMessage(LogLevel::Info, "Failed to parse preset param '%s': %s", name.c_str(), e.what());
        }
    }

    if (status) *status = values.empty() ? NoValues : Loaded;
    return values;
}

std::string PresetManager::presetLoadStatusMessage(PresetLoadStatus status) {
    return presetLoadStatusMessage(static_cast<int>(status));
}

std::string PresetManager::presetLoadStatusMessage(int status) {
    switch (status) {
    case Loaded: return "Preset loaded.";
    case ReadFailed: return "The preset file could not be read.";
    case NotXml: return "The file is not valid preset XML.";
    case NotPreset: return "The file is XML but not a preset (no <preset> root).";
    case NoValues: return "The preset contains no parameter values.";
    default: return "Unknown preset load error.";
    }
}

bool PresetManager::effectNameMatches(const std::string& readName, const std::string& acceptedName,
                                      const std::string& otherAcceptedName) {
    return !readName.empty() && (readName == acceptedName || readName == otherAcceptedName);
}

std::string PresetManager::getUserPresetDirectory(const std::string& persistentName) {
    // An empty HOME would put presets at the file-system root; treat it like an unset one.
    const char* home = std::getenv("HOME");
    const std::string base = (home && *home) ? home : "/tmp";
    return base + "/.config/" + "tolvanevfx" + "/presets/" + persistentName;
}

std::string PresetManager::bundlePresetDirectoryOf(const std::string& binaryPath) {
    auto parent = [](const std::string& path) {
        const size_t slash = path.find_last_of('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash);
    };
    const std::string contents = parent(parent(binaryPath));
    const std::string bundle = parent(contents);
    if (bundle.empty() || !endsWith(contents, "/Contents") || !endsWith(bundle, ".ofx.bundle")) return std::string();
    return contents + "/Resources/presets";
}

std::string PresetManager::getFactoryPresetDirectory(const std::string& bundleName) {
    // The binary this function was loaded from: the plug-in inside its bundle (a host may find
    // the bundle anywhere: OFX_PLUGIN_PATH, a build tree, another plug-in folder).
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&PresetManager::getFactoryPresetDirectory), &info) != 0 && info.dli_fname) {
        const std::string loaded = bundlePresetDirectoryOf(info.dli_fname);
        struct stat st;
        if (!loaded.empty() && ::stat(loaded.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return loaded;
    }
    return "/usr/OFX/Plugins/" + bundleName + ".ofx.bundle/Contents/Resources/presets";
}

bool PresetManager::ensureDirectoryExists(const std::string& path) { return createDirectoryRecursive(path); }

bool PresetManager::createDirectoryRecursive(const std::string& path) {
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/' && i > 0) ::mkdir(path.substr(0, i).c_str(), 0755);
        if (i + 1 == path.size()) ::mkdir(path.c_str(), 0755);
    }
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PresetManager::fileExists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

std::vector<std::string> PresetManager::listDirectory(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return names;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool PresetManager::endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string PresetManager::getCurrentTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
    return buffer;
}

std::string PresetManager::getTypeString(const std::string& definitionType) {
    const char* presetType = traitsOf(parameterTypeOf(definitionType)).presetType;
    return presetType ? presetType : definitionType;
}

std::vector<std::string> PresetManager::splitString(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        const size_t sep = text.find(separator, start);
        if (sep == std::string::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, sep - start));
        start = sep + 1;
    }
    return pieces;
}
