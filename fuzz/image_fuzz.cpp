// Image files read through the renderer's image layer. The first byte picks the file's
// extension (the reader the library chooses first), the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "ImageIO.h"

namespace {
const char* const kExtensions[] = {".exr", ".png", ".dpx", ".tif", ".jpg", ".tga", ".img"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string extension = kExtensions[data[0] % (sizeof kExtensions / sizeof kExtensions[0])];
    const std::string path = fuzz::writeScratch(data + 1, size - 1, extension);
    try {
        lumivane_render::readImage(path);
    } catch (const lumivane_render::ImageError&) {
    }
    return 0;
}
