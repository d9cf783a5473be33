#pragma once
// Parameter values of the render mode: --set texts and preset files turned into values for the
// instance's parameters (checked as the plug-in checks them), and the instance's values written
// back as a preset file.
#include <iosfwd>
#include <string>
#include <vector>

#include "ofxhost/Instance.h"
#include "ofxhost/Plugin.h"

namespace lumivane_render {

// One value to give a parameter: numbers per component, or text.
struct ParamAssignment {
    std::string name;
    std::vector<double> numbers;
    std::string text;
    bool isText = false;
};

// A --set NAME=VALUE for the instance; throws InputError with the reason.
ParamAssignment parseSetting(ofxhost::Instance& instance, const std::string& setting);
// Parses `text` for parameter `name` of the instance; throws InputError with the reason.
ParamAssignment parseAssignment(ofxhost::Instance& instance, const std::string& name, const std::string& text);
void applyAssignment(ofxhost::Instance& instance, const ParamAssignment& a);

// Values of a preset file for the instance's parameters, checked as the plug-in's own preset
// loader checks them (clamped into the declared range, non-finite values left out, each with a
// note); names the instance lacks are skipped, and so, for the product effect, are the framework
// controls its loader never takes (each with a note). A preset saved from another effect is refused.
std::vector<ParamAssignment> presetAssignments(ofxhost::Plugin& plugin, ofxhost::Instance& instance,
                                               const std::string& path, std::ostream& err);

// Writes the instance's current values as a preset file of the product effect, through a
// temporary file renamed over the target, so a failed write leaves an earlier file intact.
void writePresetFile(ofxhost::Plugin& plugin, ofxhost::Instance& instance, const std::string& path);

}  // namespace lumivane_render
