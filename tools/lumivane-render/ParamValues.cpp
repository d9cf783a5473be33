#include "ParamValues.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "Commands.h"
#include "ImageIO.h"
#include "RenderJob.h"
#include "ofx/api/ofxImageEffect.h"
#include "ofx/api/ofxParam.h"
#include "ofxhost/Instance.h"
#include "plugin/FileReplace.h"
#include "plugin/FrameworkControls.h"
#include "presets/EffectPresetHandler.h"
#include "presets/PresetManager.h"
#include "presets/PresetValueCheck.h"

namespace lumivane_render {

namespace {

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool parseDouble(const std::string& text, double& value) {
    const std::string t = trim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(t.c_str(), &end);
    return errno == 0 && end == t.c_str() + t.size() && std::isfinite(value);
}

bool parseLong(const std::string& text, long& value) {
    const std::string t = trim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(t.c_str(), &end, 10);
    return errno == 0 && end == t.c_str() + t.size();
}

std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, ',')) parts.push_back(part);
    if (!text.empty() && text.back() == ',') parts.push_back(std::string());
    return parts;
}

int componentCount(const std::string& type) {
    if (type == kOfxParamTypeDouble || type == kOfxParamTypeInteger || type == kOfxParamTypeBoolean ||
        type == kOfxParamTypeChoice)
        return 1;
    if (type == kOfxParamTypeDouble2D || type == kOfxParamTypeInteger2D) return 2;
    if (type == kOfxParamTypeDouble3D || type == kOfxParamTypeInteger3D || type == kOfxParamTypeRGB) return 3;
    if (type == kOfxParamTypeRGBA) return 4;
    return 0;
}

bool isIntegerType(const std::string& type) {
    return type == kOfxParamTypeInteger || type == kOfxParamTypeInteger2D || type == kOfxParamTypeInteger3D;
}

}  // namespace

ParamAssignment parseAssignment(ofxhost::Instance& instance, const std::string& name, const std::string& text) {
    const std::vector<std::string> names = instance.paramNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        // Without the audio analysis tool an audio effect offers only a download button.
        const bool audioWithoutTool = name.rfind("audio_", 0) == 0 &&
                                      std::find(names.begin(), names.end(), controls::kDownloadAudioTool) != names.end();
        throw InputError("unknown parameter '" + name + "' " +
                         (audioWithoutTool ? "(the audio controls appear once the analysis tool is installed: cmake "
                                             "--install build --component tolvane_audio_user)"
                                           : "(lumivane-render --describe lists them)"));
    }
    ofxhost::Param& param = instance.param(name);
    const std::string& type = param.type();
    const ofxhost::PropertySet& props = param.properties();
    ParamAssignment a;
    a.name = name;
    auto malformed = [&](const std::string& expected) {
        return InputError("malformed value '" + text + "' for parameter '" + name + "': expected " + expected);
    };

    if (type == kOfxParamTypeString) {
        a.isText = true;
        a.text = text;
        return a;
    }
    if (type == kOfxParamTypeBoolean) {
        const std::string t = lower(trim(text));
        if (t == "true" || t == "1" || t == "on" || t == "yes") a.numbers = {1.0};
        else if (t == "false" || t == "0" || t == "off" || t == "no") a.numbers = {0.0};
        else throw malformed("true or false");
        return a;
    }
    if (type == kOfxParamTypeChoice) {
        const int options = props.has(kOfxParamPropChoiceOption) ? props.dimension(kOfxParamPropChoiceOption) : 0;
        long index = -1;
        if (parseLong(text, index)) {
            if (index < 0 || index >= options)
                throw malformed("an option index from 0 to " + std::to_string(options - 1) + " or an option label");
            a.numbers = {static_cast<double>(index)};
            return a;
        }
        std::string labels;
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < options; ++i) {
                const std::string label = props.getString(kOfxParamPropChoiceOption, i);
                if (pass == 0 ? label == trim(text) : lower(label) == lower(trim(text))) {
                    a.numbers = {static_cast<double>(i)};
                    return a;
                }
                if (pass == 0) labels += (i ? ", \"" : "\"") + label + "\"";
            }
        }
        throw malformed("an option index or one of " + labels);
    }
    const int n = componentCount(type);
    if (n == 0) throw InputError("parameter '" + name + "' (" + type + ") cannot be set from the command line");
    const std::vector<std::string> parts = splitCommas(text);
    if (static_cast<int>(parts.size()) != n)
        throw malformed(n == 1 ? "a number" : std::to_string(n) + " comma-separated numbers");
    for (int c = 0; c < n; ++c) {
        double v = 0;
        long l = 0;
        if (isIntegerType(type)) {
            if (!parseLong(parts[static_cast<size_t>(c)], l)) throw malformed(n == 1 ? "an integer" : std::to_string(n) + " comma-separated integers");
            v = static_cast<double>(l);
        } else if (!parseDouble(parts[static_cast<size_t>(c)], v)) {
            throw malformed(n == 1 ? "a number" : std::to_string(n) + " comma-separated numbers");
        }
        // Outside the parameter's range: refused rather than silently clamped.
        if (props.has(kOfxParamPropMin) && props.has(kOfxParamPropMax) && props.dimension(kOfxParamPropMin) > c &&
            props.dimension(kOfxParamPropMax) > c) {
            const bool ints = props.type(kOfxParamPropMin) == ofxhost::PropType::Int;
            const double lo = ints ? props.getInt(kOfxParamPropMin, c) : props.getDouble(kOfxParamPropMin, c);
            const double hi = ints ? props.getInt(kOfxParamPropMax, c) : props.getDouble(kOfxParamPropMax, c);
            if (v < lo || v > hi) {
                std::ostringstream range;
                range << "a value from " << lo << " to " << hi;
                throw malformed(range.str());
            }
        }
        a.numbers.push_back(v);
    }
    return a;
}

ParamAssignment parseSetting(ofxhost::Instance& instance, const std::string& setting) {
    const size_t eq = setting.find('=');
    if (eq == std::string::npos || eq == 0) throw InputError("malformed --set '" + setting + "': expected name=value");
    return parseAssignment(instance, trim(setting.substr(0, eq)), setting.substr(eq + 1));
}

void applyAssignment(ofxhost::Instance& instance, const ParamAssignment& a) {
    if (a.isText)
        instance.setString(a.name, a.text);
    else if (a.numbers.size() == 1)
        instance.setValue(a.name, a.numbers[0]);
    else
        instance.setValue(a.name, a.numbers);
}

// The range a host-side parameter declares, per component (as the preset loader checks it).
namespace {

// The range a host-side parameter declares, per component (as the preset loader checks it).
std::vector<std::pair<double, double>> declaredRange(const ofxhost::Param& param) {
    std::vector<std::pair<double, double>> range;
    const ofxhost::PropertySet& props = param.properties();
    if (!props.has(kOfxParamPropMin) || !props.has(kOfxParamPropMax)) return range;
    const bool ints = props.type(kOfxParamPropMin) == ofxhost::PropType::Int;
    const int n = std::min(props.dimension(kOfxParamPropMin), props.dimension(kOfxParamPropMax));
    for (int c = 0; c < n; ++c)
        range.emplace_back(ints ? props.getInt(kOfxParamPropMin, c) : props.getDouble(kOfxParamPropMin, c),
                           ints ? props.getInt(kOfxParamPropMax, c) : props.getDouble(kOfxParamPropMax, c));
    return range;
}

std::optional<PresetParameterAccess::Kind> presetKindOf(const std::string& type) {
    using Kind = PresetParameterAccess::Kind;
    static const std::map<std::string, Kind> kinds = {
        {kOfxParamTypeDouble, Kind::Double},     {kOfxParamTypeInteger, Kind::Integer},
        {kOfxParamTypeBoolean, Kind::Boolean},   {kOfxParamTypeString, Kind::String},
        {kOfxParamTypeChoice, Kind::Choice},     {kOfxParamTypeDouble2D, Kind::Double2D},
        {kOfxParamTypeDouble3D, Kind::Double3D}, {kOfxParamTypeRGB, Kind::RGB},
        {kOfxParamTypeRGBA, Kind::RGBA},         {kOfxParamTypePushButton, Kind::PushButton}};
    const auto it = kinds.find(type);
    if (it == kinds.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::vector<ParamAssignment> presetAssignments(ofxhost::Plugin& plugin, ofxhost::Instance& instance,
                                               const std::string& path, std::ostream& err) {
    std::string effectName, version;
    PresetManager::PresetLoadStatus status = PresetManager::PresetLoadStatus::Loaded;
    const std::map<std::string, ParameterValue> values = PresetManager::loadPreset(path, effectName, version, &status);
    if (status != PresetManager::PresetLoadStatus::Loaded)
        throw InputError("cannot load preset '" + path + "': " + PresetManager::presetLoadStatusMessage(status));
    const ofxhost::PropertySet& effect = plugin.describe().effect;
    const std::string label = effect.has(kOfxPropLabel) ? effect.getString(kOfxPropLabel) : std::string();
    if (effectName.empty())
        err << "lumivane-render: note: preset '" << printable(path) << "' names no effect; its values are applied by name\n";
    else if (effectName != label)
        throw InputError("preset '" + path + "' was saved from the effect '" + effectName + "', not from '" + label + "'");
    const std::vector<std::string> names = instance.paramNames();
    std::optional<EffectPresetHandler> productLoader;
    if (isProductEffect(plugin)) productLoader.emplace(productDefinition(), productWord(), false, false);
    std::vector<ParamAssignment> out;
    for (const auto& [name, read] : values) {
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            err << "lumivane-render: note: preset value '" << printable(name) << "' has no parameter here; skipped\n";
            continue;
        }
        if (productLoader && !productLoader->isDefinitionParameter(name)) {
            err << "lumivane-render: note: preset value '" << printable(name)
                << "' is a framework control, which presets do not set; skipped\n";
            continue;
        }
        const ofxhost::Param& param = instance.param(name);
        const std::string type = param.type();
        const std::optional<PresetParameterAccess::Kind> kind = presetKindOf(type);
        if (!kind) continue;
        const int options = type == kOfxParamTypeChoice && param.properties().has(kOfxParamPropChoiceOption)
                                ? param.properties().dimension(kOfxParamPropChoiceOption)
                                : 0;
        const PresetValueCheck check = checkPresetValue(name, *kind, read, declaredRange(param), options);
        if (check.verdict != PresetValueVerdict::Unchanged)
            err << "lumivane-render: note: " << printable(check.message) << "\n";
        if (check.verdict == PresetValueVerdict::Skipped) continue;
        const ParameterValue& value = check.value;
        ParamAssignment a;
        a.name = name;
        if (type == kOfxParamTypeString) {
            a.isText = true;
            a.text = value.asString();
        } else {
            const int n = componentCount(type);
            if (n == 0) continue;
            float c[4] = {0, 0, 0, 0};
            if (n == 1) {
                a.numbers = {type == kOfxParamTypeDouble ? value.asDouble()
                                                         : (type == kOfxParamTypeBoolean ? (value.asBool() ? 1.0 : 0.0)
                                                                                         : double(value.asInt()))};
            } else {
                if (n == 2) value.asVec2(c[0], c[1]);
                if (n == 3) value.asVec3(c[0], c[1], c[2]);
                if (n == 4) value.asVec4(c[0], c[1], c[2], c[3]);
                a.numbers.assign(c, c + n);
            }
        }
        out.push_back(std::move(a));
    }
    return out;
}

namespace {

// The preset code's view of a host-side instance, for collecting values exactly as the plug-in's
// own Save does. It offers the definition's parameters, which is what the plug-in's instance
// fetches (framework controls such as Blend are never part of its presets); values are only read.
class InstancePresetAccess : public PresetParameterAccess {
public:
    InstancePresetAccess(ofxhost::Instance& instance, const XMLEffectDefinition& definition) : instance_(instance) {
        const std::vector<std::string> names = instance.paramNames();
        for (const auto& p : definition.getParameters())
            if (std::find(names.begin(), names.end(), p.name) != names.end()) names_.push_back(p.name);
    }

    std::vector<std::string> parameterNames() override { return names_; }

    std::optional<Kind> kindOf(const std::string& name) override {
        if (std::find(names_.begin(), names_.end(), name) == names_.end()) return std::nullopt;
        return presetKindOf(instance_.param(name).type()).value_or(Kind::Other);
    }

    ParameterValue getValue(const std::string& name, Kind kind) override {
        if (kindOf(name) != kind) throw std::runtime_error("parameter " + name + " has another kind");
        if (kind == Kind::String) return ParameterValue(instance_.stringValue(name));
        const std::vector<double> v = instance_.value(name);
        auto need = [&](size_t n) {
            if (v.size() < n) throw std::runtime_error("parameter " + name + " has too few components");
        };
        switch (kind) {
        case Kind::Double: need(1); return ParameterValue(v[0]);
        case Kind::Integer:
        case Kind::Choice: need(1); return ParameterValue(static_cast<int>(std::lround(v[0])));
        case Kind::Boolean: need(1); return ParameterValue(v[0] != 0.0);
        case Kind::Double2D: need(2); return ParameterValue(v[0], v[1]);
        case Kind::Double3D:
        case Kind::RGB: need(3); return ParameterValue(v[0], v[1], v[2]);
        case Kind::RGBA: need(4); return ParameterValue(v[0], v[1], v[2], v[3]);
        default: throw std::runtime_error("parameter " + name + " holds no value");
        }
    }

    void setValue(const std::string& name, Kind, const ParameterValue&) override { refuse(name); }
    int optionCount(const std::string& name) override { refuse(name); }
    void setOptions(const std::string& name, const std::vector<std::string>&) override { refuse(name); }
    void setSecret(const std::string& name, bool) override { refuse(name); }
    void beginEditBlock(const std::string& name) override { refuse(name); }
    void endEditBlock() override { refuse("edit block"); }

private:
    [[noreturn]] static void refuse(const std::string& what) {
        throw std::runtime_error("read-only preset access: " + what);
    }

    ofxhost::Instance& instance_;
    std::vector<std::string> names_;
};

}  // namespace

void writePresetFile(ofxhost::Plugin& plugin, ofxhost::Instance& instance, const std::string& path) {
    if (!isProductEffect(plugin))
        throw InputError("--save-preset writes presets of the " + productWord() + " effect only");
    const XMLEffectDefinition& definition = productDefinition();
    InstancePresetAccess access(instance, definition);
    EffectPresetHandler handler(definition, productWord(), false, false);
    const PresetManager::ValueMap values = handler.collectAllParameterValues(access);
    std::string error;
    if (!lumivane::replaceFileContents(
            path, PresetManager::buildPresetXml(definition.getName(), definition.getVersion(), values, definition), error))
        throw InputError("cannot write preset '" + path + "': " + error);
}
}  // namespace lumivane_render
