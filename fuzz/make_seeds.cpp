// Writes the seed files that are not in the tree as such: the sidecar sample in both container
// modes, and small images in every format the renderer writes, each written by the project's
// own code (the tool's encoder, the renderer's image layer).
//
//   make_seeds SAMPLE_JSON OUT_DIR   fills OUT_DIR/sidecar and OUT_DIR/image
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "ImageIO.h"
#include "audio/AudioSidecarFormat.h"

namespace {

bool writeBytes(const std::string& path, const std::string& prefix, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << prefix;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_seeds SAMPLE_JSON OUT_DIR\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string json = text.str();
    const std::string out = argv[2];
    for (const char* dir : {"", "/sidecar", "/image"}) ::mkdir((out + dir).c_str(), 0755);

    bool ok = !json.empty();
    ok = ok && writeBytes(out + "/sidecar/plain.json", "", std::vector<char>(json.begin(), json.end()));
    for (uint8_t mode : {sidecar::kTajModeStored, sidecar::kTajModeScrambledCompressed}) {
        const auto container = sidecar::encodeTajContainer(json, mode, sidecar::kDefaultSidecarKey);
        ok = ok && !container.empty() &&
             writeBytes(out + "/sidecar/mode" + std::to_string(mode) + ".tolvane_audio", "",
                        std::vector<char>(container.begin(), container.end()));
    }

    // A 7x5 gradient with a soft alpha, so that every channel holds something.
    lumivane_render::RgbaImage image;
    image.width = image.frameWidth = 7;
    image.height = image.frameHeight = 5;
    image.pixels.resize(7 * 5 * 4);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            float* p = image.pixel(x, y);
            p[0] = x / 6.0f;
            p[1] = y / 4.0f;
            p[2] = 0.25f;
            p[3] = (x + y) / 10.0f;
        }
    // The prefix byte is the harness's index of the extension (image_fuzz.cpp).
    struct Seed { const char* name; char index; const char* compression; int pngBits; };
    const Seed seeds[] = {{"zip.exr", 0, "zip", 8},   {"piz.exr", 0, "piz", 8},   {"none.exr", 0, "none", 8},
                          {"8.png", 1, "", 8},        {"16.png", 1, "", 16},      {"10.dpx", 2, "", 8},
                          {"lzw.tif", 3, "lzw", 8},   {"zip.tif", 3, "zip", 8},   {"q.jpg", 4, "", 8}};
    for (const Seed& seed : seeds) {
        const std::string file = out + "/image/" + seed.name;
        try {
            lumivane_render::WriteSettings settings;
            settings.compression = seed.compression;
            settings.pngBits = seed.pngBits;
            lumivane_render::writeImage(file, image, settings);
        } catch (const std::exception& e) {
            std::cerr << "make_seeds: " << seed.name << ": " << e.what() << "\n";
            ok = false;
            continue;
        }
        std::ifstream written(file, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        ok = ok && writeBytes(file, std::string(1, seed.index), bytes);
    }
    if (!ok) std::cerr << "make_seeds: some seeds could not be written\n";
    return ok ? 0 : 1;
}
