#include "ImageCommon.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>

namespace lumivane_render {

std::string quoted(const std::string& path) { return "'" + printable(path) + "'"; }

bool nameIs(const std::string& name, std::initializer_list<const char*> names) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* n : names)
        if (lower == n) return true;
    return false;
}

bool storesStraightAlpha(const std::string& format) {
    static const std::set<std::string> straight = {"png", "targa", "bmp", "webp", "gif", "ico", "heif"};
    return straight.count(format) != 0;
}

void checkCompression(const std::string& format, const std::string& compression) {
    if (compression.empty()) return;
    const size_t colon = compression.find(':');
    const std::string kind = compression.substr(0, colon);
    std::set<std::string> kinds, levelled;
    if (format == "openexr") {
        kinds = {"none", "rle", "zip", "zips", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"};
        levelled = {"zip", "zips", "dwaa", "dwab"};
    } else if (format == "tiff") {
        kinds = {"none", "lzw", "zip", "packbits"};
        levelled = {"zip"};
    } else {
        throw ImageError("--compression applies to OpenEXR and TIFF output, not to " + format);
    }
    bool ok = kinds.count(kind) != 0;
    if (ok && colon != std::string::npos) {
        const std::string level = compression.substr(colon + 1);
        ok = levelled.count(kind) != 0 && !level.empty() && level.size() <= 6 &&
             level.find_first_not_of("0123456789") == std::string::npos;
    }
    if (!ok) {
        std::string list;
        for (const std::string& k : kinds) list += (list.empty() ? "" : ", ") + k;
        throw ImageError("unknown " + format + " compression '" + printable(compression) + "' (" + list + ")");
    }
}

ChannelLayout channelLayout(const std::vector<std::string>& names, int markedAlpha, bool decode) {
    ChannelLayout layout;
    layout.count = static_cast<int>(std::min<size_t>(names.size(), 4));
    layout.alpha = markedAlpha >= 0 && markedAlpha < layout.count ? markedAlpha : -1;
    if (layout.alpha < 0)
        for (int c = 0; c < layout.count; ++c)
            if (nameIs(names[static_cast<size_t>(c)], {"a", "alpha"})) layout.alpha = c;
    for (int c = 0; c < layout.count && layout.colour.size() < 3; ++c)
        if (c != layout.alpha) layout.colour.push_back(c);
    layout.decode = decode;
    return layout;
}

void storeRows(const ChannelLayout& layout, const float* pixels, int width, int rows, const MutableRows& to, int firstRow) {
    const size_t n = static_cast<size_t>(layout.count);
    for (int y = 0; y < rows; ++y) {
        float* out = to.top + static_cast<ptrdiff_t>(firstRow + y) * to.stride;
        const float* in = pixels + static_cast<size_t>(y) * static_cast<size_t>(width) * n;
        for (int x = 0; x < width; ++x, in += n, out += 4) {
            float rgb[3] = {0.0f, 0.0f, 0.0f};
            if (layout.colour.size() >= 3) {
                for (int c = 0; c < 3; ++c) rgb[c] = in[layout.colour[static_cast<size_t>(c)]];
            } else if (!layout.colour.empty()) {
                rgb[0] = rgb[1] = rgb[2] = in[layout.colour[0]];  // grey
            }
            for (int c = 0; c < 3; ++c) out[c] = layout.decode ? srgbToLinear(rgb[c]) : rgb[c];
            out[3] = layout.alpha >= 0 ? in[layout.alpha] : 1.0f;
        }
    }
}

float srgbToLinear(float v) {
    const float a = std::fabs(v);
    const float l = a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f);
    return std::copysign(l, v);
}

float linearToSrgb(float v) {
    const float a = std::fabs(v);
    const float e = a <= 0.0031308f ? a * 12.92f : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f;
    return std::copysign(e, v);
}

namespace {

// The length of the UTF-8 sequence at text[i] if it is a whole, well-formed one of a printable
// character (no C1 control), else 0.
size_t utf8Length(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    const unsigned lead = byte(0);
    size_t length = 0;
    unsigned low = 0x80, high = 0xbf;  // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) length = 2;
    else if (lead >= 0xe0 && lead <= 0xef) length = 3, low = lead == 0xe0 ? 0xa0 : 0x80, high = lead == 0xed ? 0x9f : 0xbf;
    else if (lead >= 0xf0 && lead <= 0xf4) length = 4, low = lead == 0xf0 ? 0x90 : 0x80, high = lead == 0xf4 ? 0x8f : 0xbf;
    else return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xbf) return 0;
    if (lead == 0xc2 && byte(1) < 0xa0) return 0;  // U+0080..U+009F: controls
    return length;
}

}  // namespace

std::string printable(const std::string& text) {
    std::string out;
    bool space = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r' || c == '\t') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        const size_t length = c >= 0x80 ? utf8Length(text, i) : 1;
        if (c < 0x20 || c == 0x7f || length == 0) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else {
            out.append(text, i, length);
            i += length - 1;
        }
    }
    return out;
}

}  // namespace lumivane_render
