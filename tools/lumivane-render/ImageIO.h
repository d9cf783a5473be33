#pragma once
// Image files of the command-line renderer: OpenEXR through its own library, TIFF, DPX, PNG,
// JPEG and the other formats through OpenImageIO, chosen by the extension when writing and by
// the content when reading. Images are RGBA 32-bit float in memory, rows from
// the top of the picture down as files store them.
//
// Colour: files of integer samples (8/16-bit PNG, JPEG, TIFF, 10-bit DPX) hold sRGB-encoded
// values, float and half files linear ones. Reading linearises the colour channels of the
// former and writing encodes them again, so the effect always works on linear light; alpha is
// never encoded. ColourRule::Linear takes every file as linear (values as stored), Srgb every
// file as sRGB-encoded.
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumivane_render {

// The largest image side the renderer reads, renders or writes.
constexpr int kMaxImageSide = 16384;

enum class ColourRule { Auto, Linear, Srgb };

struct RgbaImage {
    // The pixels held: width x height x 4, top row first.
    int width = 0;
    int height = 0;
    std::vector<float> pixels;
    // The frame the pixels belong to (an OpenEXR display window; for other files the image
    // itself) and where the pixels sit in it: the column and row (counted from the top) of the
    // top-left pixel. The pixels may cover only part of the frame, or reach beyond it.
    int frameWidth = 0;
    int frameHeight = 0;
    int left = 0;
    int top = 0;
    // What the file said about its alpha: none (opaque), straight or premultiplied.
    enum class Alpha { None, Straight, Premultiplied } alpha = Alpha::Premultiplied;
    // Channels of the file: their count and names as stored ("R", "A", "Y", ...).
    std::vector<std::string> channelNames;

    float* pixel(int x, int y) { return &pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4]; }
    const float* pixel(int x, int y) const {
        return &pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
    }
    bool coversFrame() const { return left == 0 && top == 0 && width == frameWidth && height == frameHeight; }
};

// A file that cannot be read or written, with a message fit for the user (one line).
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where decoded rows go: the first of width x height RGBA floats and the distance from one row to
// the next in floats (negative for an image stored bottom-up, as OpenFX stores it).
struct MutableRows {
    float* top = nullptr;
    ptrdiff_t stride = 0;
};
// Called once a file's geometry is known (`info` has all but the pixels): where its rows go.
using RowsFor = std::function<MutableRows(const RgbaImage& info)>;

// Reads the first image of a file (channels a file lacks are filled: grey expands to RGB, a
// missing alpha is 1; a file of alpha alone gives black with that alpha). Images larger than
// kMaxImageSide either way are refused before their pixels are read.
RgbaImage readImage(const std::string& path, ColourRule colour = ColourRule::Auto);
// The same, decoded straight into the rows `rowsFor` gives (a host image); returns what the
// file says of itself, without pixels.
RgbaImage readImage(const std::string& path, ColourRule colour, const RowsFor& rowsFor);

struct WriteSettings {
    ColourRule colour = ColourRule::Auto;
    int pngBits = 8;          // 8 or 16
    std::string compression;  // empty: the format's default (OpenEXR "zip", TIFF "zip")
    bool premultiplied = false;  // the alpha mode of the pixels (recorded where the format can)
    bool half = false;           // OpenEXR: 16-bit half floats instead of 32-bit floats
};

// Rows of RGBA floats to write, top row first: row y (counted from the top) at top + y * stride
// floats (a negative stride walks an image stored bottom-up, as OpenFX stores it, from its top).
struct RgbaRows {
    const float* top = nullptr;
    ptrdiff_t stride = 0;  // floats
    int width = 0;
    int height = 0;
};

// What an output path will be written as; throws ImageError when the extension names no
// format the renderer writes or the settings do not suit it (a compression the format lacks).
struct OutputFormat {
    std::string name;          // "openexr", "png", "tiff", ...
    bool straightAlpha = false;  // the format defines its alpha as straight
    bool hasAlpha = true;        // the format stores an alpha channel
};
OutputFormat outputFormatOf(const std::string& path, const WriteSettings& settings);

// Encodes the image (OpenEXR: into a new file beside `path`; other formats: in memory, then into
// such a file) and renames it over `path` only once it is complete and reads back: every write,
// the fsync and the close are checked, so an earlier file under the name survives any failure
// (a full disk).
// `encoded`, when given, is called once the pixels are no longer read (before the file is synced
// and renamed), also when the write fails.
void writeImage(const std::string& path, const RgbaImage& image, const WriteSettings& settings,
                const std::function<void()>& encoded = {});
// The same from rows that stay where they are (the encoder reads them, or bands of them converted).
void writeImage(const std::string& path, const RgbaRows& image, const WriteSettings& settings,
                const std::function<void()>& encoded = {});

// The sRGB transfer functions (IEC 61966-2-1), applied to colour channels.
float srgbToLinear(float v);
float linearToSrgb(float v);

// Threads the encoders and decoders may use (OpenEXR's compression, the other formats' codecs).
void setImageThreads(int threads);

// `text` on one line with control bytes, and bytes that are not well-formed UTF-8, shown as \xNN,
// for messages that quote outside input (file names, bytes from files).
std::string printable(const std::string& text);

// Runs `show` (which writes to stderr and flushes) with stderr reaching the user even while a
// picture is being encoded on another thread (encoders' own complaints are sent away meanwhile).
void withVisibleStderr(const std::function<void()>& show);

}  // namespace lumivane_render
