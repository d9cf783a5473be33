#pragma once
// The job of one render-mode run, worked out before anything renders: the outputs and frames
// (from the options alone, checked before the plug-in loads), and the inputs (from the options
// and the clips the effect describes in the chosen context: no clip name is assumed here).
#include <stdexcept>
#include <string>
#include <vector>

#include "ImageIO.h"
#include "Options.h"
#include "ofxhost/ContextDescription.h"

namespace lumivane_render {

// A problem with what the user asked for: reported as one line before anything renders.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The file of one frame: the first frame-number field of `pattern` replaced by the frame
// number. A field is printf-style ("%d", "%04d": zero-padded to 4 digits) or a run of '#'
// ("####": zero-padded to as many digits); a pattern without one is returned as it is.
std::string frameFileName(const std::string& pattern, long frame);
bool hasFrameField(const std::string& pattern);

std::string sizeText(int width, int height);

// One input clip fed from files: a frame-number pattern or one file.
struct Input {
    std::string clip;
    std::string label;      // how messages name it: "source", "matte" or the clip name
    std::string pattern;
    bool matte = false;     // the clip the effect takes its matte from
    bool perFrame = false;  // the pattern holds a frame number
};

struct RenderJob {
    WriteSettings writing;
    std::vector<std::string> outs;      // --out patterns (default lumivane.png unless only --overlays)
    std::vector<OutputFormat> formats;  // per --out
    std::string overlays;               // --overlays pattern, or empty

    // Frames: --frames first..last, or the one --time (first and last: its whole frame number).
    bool sequence = false;
    long first = 0;
    long last = 0;
    unsigned long count = 1;  // counted without overflow: the range may span every frame number
    double time = 0.0;

    // Inputs, by the clips the effect describes.
    std::string sourceClip;  // the effect's source clip, empty when it has none (generators, transitions)
    std::string matteClip;   // the clip a matte feeds, empty when it has none
    std::vector<Input> inputs;
    bool demo = false;       // the demo scene feeds the source (and the matte clip unless a matte is given)
    int width = 0;           // the frame: --size until the inputs give it
    int height = 0;

    double timeAt(unsigned long i) const { return sequence ? static_cast<double>(frameAt(i)) : time; }
    long frameAt(unsigned long i) const { return first + static_cast<long>(i); }
    std::string inputFile(const Input& in, long frame) const {
        return in.perFrame ? frameFileName(in.pattern, frame) : in.pattern;
    }
    std::string outputFile(const std::string& pattern, unsigned long i) const {
        return frameFileName(pattern, frameAt(i));
    }
};

// Outputs, frames and write settings from the options; every output's format and folder is
// checked here. Throws InputError or ImageError.
RenderJob planOutputs(const Options& options);

// The inputs the options give, fed to the clips the effect describes in `clips.context`.
// Throws InputError for a clip the effect lacks or one given twice.
void planInputs(RenderJob& job, const Options& options, const ofxhost::ContextDescription& clips);

// Refuses a frame the memory available cannot hold, a numbered input file that is not there,
// and an output that would replace an input. Throws InputError.
void checkResources(const RenderJob& job);

}  // namespace lumivane_render
