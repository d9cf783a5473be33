#pragma once
// File images handed to the test host and taken back from it, the demo scene as file images,
// and the matte channel the plug-in gets.
#include <memory>
#include <string>

#include "ImageIO.h"
#include "ofxhost/Image.h"

namespace lumivane_render {

// A file decoded straight into a host image placed in its frame: files run top-down, OpenFX rows
// bottom-up, so the pixels' bounds are counted from the bottom of the frame. `file` gets what
// the file says of itself (without pixels).
std::shared_ptr<ofxhost::Image> readHostImage(const std::string& path, ColourRule colour, RgbaImage& file);
RgbaImage fromHostImage(const ofxhost::Image& host);

// The demo scene drawn straight into the images handed to the clips (the matte only when asked).
struct DemoImages {
    std::shared_ptr<ofxhost::Image> source;
    std::shared_ptr<ofxhost::Image> matte;
};
DemoImages demoHostImages(int width, int height, bool withMatte);

// A host image's rows, top row first, where they lie (for writing without a copy).
RgbaRows rowsOf(const ofxhost::Image& host);

// The matte as the plug-in reads it (its red channel): the channel chosen (r, g, b, a or
// luminance) in every channel. "auto" chooses red when the matte has any red, else the alpha of
// a file that has one (a cut-out export keeps its shape in alpha alone). Returns the channel used.
std::string selectMatteChannel(ofxhost::Image& matte, const RgbaImage& file, const std::string& choice);

}  // namespace lumivane_render
