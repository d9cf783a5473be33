#pragma once
// The general image library's side of the image files (TIFF, DPX, PNG, JPEG and the other formats
// it knows; OpenEXR is read and written by the renderer itself). It lives in a module of its
// own, loaded the first time such a file is read or written: the library and the hundreds of
// libraries under it cost a render that never touches those formats nothing (their code and
// start-up data are some 120 MB resident).
#include <string>

#include "ImageIO.h"

namespace lumivane_render {

struct ImageLibrary {
    const char* version;  // e.g. "OpenImageIO 2.4.7.1"
    // Each returns an empty string when it succeeded, else the whole error line.
    // The first image of a file (not OpenEXR), decoded into the rows `rowsFor` gives; `info` gets
    // what the file says of itself.
    std::string (*read)(const std::string& path, ColourRule colour, const RowsFor& rowsFor, RgbaImage& info);
    // The format that writes `path` (by its extension), and its compression checked (the renderer
    // checks the rest of the settings and the rows).
    std::string (*outputFormat)(const std::string& path, const WriteSettings& settings, OutputFormat& format);
    // The whole file in memory (in the format outputFormat gave), checked to open again as this image.
    std::string (*encode)(const std::string& path, const RgbaRows& rows, const WriteSettings& settings,
                          const OutputFormat& format, std::string& bytes);
    // Threads the library's codecs may use.
    void (*setThreads)(int threads);
};

}  // namespace lumivane_render

// The module's one entry point.
extern "C" const lumivane_render::ImageLibrary* lumivane_render_image_library();
