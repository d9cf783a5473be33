#pragma once
// What the image readers and writers share, whichever library codes the file: names in
// messages, the formats' alpha and compression rules, and how a file's channels become the RGBA
// floats the host images hold.
#include <initializer_list>
#include <string>
#include <vector>

#include "ImageIO.h"

namespace lumivane_render {

std::string quoted(const std::string& path);
bool nameIs(const std::string& name, std::initializer_list<const char*> names);
// Formats whose alpha is defined as straight (unassociated).
bool storesStraightAlpha(const std::string& format);
// Throws ImageError when `compression` (what follows a ':' is the level) is not one the format offers.
void checkCompression(const std::string& format, const std::string& compression);

// Which of a file's first channels (up to four, in the order the reader lists them) are what:
// alpha as the file marks it (or by name), colour the others in order (one is grey); colour is
// decoded from sRGB when `decode`.
struct ChannelLayout {
    int count = 0;  // channels read per pixel
    int alpha = -1;
    std::vector<int> colour;
    bool decode = false;
};
ChannelLayout channelLayout(const std::vector<std::string>& names, int markedAlpha, bool decode);

// Stores `rows` rows of decoded pixels (layout.count floats each) as RGBA from row `firstRow` of
// `to` on: grey expands to RGB, a missing alpha is 1.
void storeRows(const ChannelLayout& layout, const float* pixels, int width, int rows, const MutableRows& to, int firstRow);

}  // namespace lumivane_render
