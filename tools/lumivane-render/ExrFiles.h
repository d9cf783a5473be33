#pragma once
// OpenEXR files read and written with OpenEXR's own library: the renderer's usual input and
// output, without the general image library and everything it loads.
#include <functional>
#include <optional>
#include <string>

#include "ImageIO.h"

namespace lumivane_render::exr {

// Whether the file starts as an OpenEXR file does.
bool isExrFile(const std::string& path);

// The first part of an OpenEXR file, decoded into the rows `rowsFor` gives. Files this reader
// leaves to the general library (channels sampled below full resolution) give no value, before
// `rowsFor` is called. Throws ImageError.
std::optional<RgbaImage> read(const std::string& path, ColourRule colour, const RowsFor& rowsFor);

// Writes an OpenEXR file (RGBA, float or half) beside `path` and renames it over `path` once
// it is complete and reads back; `encoded` is called once the rows are no longer read. The
// caller has checked the rows, the target and the settings (writeImage). Throws ImageError.
void write(const std::string& path, const RgbaRows& rows, const WriteSettings& settings,
           const std::function<void()>& encoded);

// Threads OpenEXR compresses and decompresses on.
void setThreads(int threads);

}  // namespace lumivane_render::exr
