#include "ImageIO.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include "plugin/FileReplace.h"

namespace lumivane_render {

namespace {

// The library's error text: its first line (later ones repeat it), or the fallback.
std::string reasonOf(std::string text, const char* fallback) {
    const size_t start = text.find_first_not_of("\n");
    text = start == std::string::npos ? std::string() : text.substr(start, text.find('\n', start) - start);
    text = printable(text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    return text.empty() ? fallback : text;
}

std::string quoted(const std::string& path) { return "'" + printable(path) + "'"; }

bool isIntegerType(const OIIO::TypeDesc& type) {
    return type.basetype != OIIO::TypeDesc::FLOAT && type.basetype != OIIO::TypeDesc::HALF &&
           type.basetype != OIIO::TypeDesc::DOUBLE;
}

bool nameIs(const std::string& name, std::initializer_list<const char*> names) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* n : names)
        if (lower == n) return true;
    return false;
}

// Formats whose alpha is defined as straight (unassociated).
bool storesStraightAlpha(const std::string& format) {
    static const std::set<std::string> straight = {"png", "targa", "bmp", "webp", "gif", "ico", "heif"};
    return straight.count(format) != 0;
}

// The compressions each format offers (what follows a ':' is the level, where the format has one).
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

// Some codecs under the library print their complaints straight to standard error before the
// library reports them: while one works, stderr goes nowhere, so that an error stays one line.
// Frames are written on several threads: the first one in sends stderr away, the last one out
// brings it back.
class QuietStderr {
public:
    QuietStderr() {
        std::lock_guard<std::mutex> lock(mutex());
        if (users()++ > 0) return;
        std::fflush(stderr);
        saved() = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved() >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        std::lock_guard<std::mutex> lock(mutex());
        if (--users() > 0) return;
        std::fflush(stderr);
        if (saved() >= 0) {
            ::dup2(saved(), STDERR_FILENO);
            ::close(saved());
            saved() = -1;
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static int& users() {
        static int n = 0;
        return n;
    }
    static int& saved() {
        static int fd = -1;
        return fd;
    }
};

// An encoder's output in memory, written wherever the encoder seeks (TIFF goes back to earlier
// bytes and reads them again), so the file reaches the disk only once it is complete.
class MemoryOutput : public OIIO::Filesystem::IOProxy {
public:
    MemoryOutput() : IOProxy("", Write) {}
    const char* proxytype() const override { return "lumivane-memory"; }
    size_t write(const void* data, size_t size) override {
        const size_t n = pwrite(data, size, m_pos);
        m_pos += static_cast<int64_t>(n);
        return n;
    }
    size_t pwrite(const void* data, size_t size, int64_t offset) override {
        if (offset < 0) return 0;
        const size_t at = static_cast<size_t>(offset);
        if (bytes_.size() < at + size) bytes_.resize(at + size);
        std::memcpy(bytes_.data() + at, data, size);
        return size;
    }
    size_t read(void* data, size_t size) override {
        const size_t n = pread(data, size, m_pos);
        m_pos += static_cast<int64_t>(n);
        return n;
    }
    size_t pread(void* data, size_t size, int64_t offset) override {
        if (offset < 0 || static_cast<size_t>(offset) >= bytes_.size()) return 0;
        const size_t n = std::min(size, bytes_.size() - static_cast<size_t>(offset));
        std::memcpy(data, bytes_.data() + offset, n);
        return n;
    }
    size_t size() const override { return bytes_.size(); }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

}  // namespace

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

std::string printable(const std::string& text) {
    std::string out;
    bool space = false;
    for (unsigned char c : text) {
        if (c == '\n' || c == '\r' || c == '\t') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        if (c < 0x20 || c == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

RgbaImage readImage(const std::string& path, ColourRule colour) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) throw ImageError("cannot read image " + quoted(path) + ": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) throw ImageError("cannot read image " + quoted(path) + ": is a folder");

    QuietStderr quiet;
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);  // values as stored; the alpha mode is reported
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) throw ImageError("cannot read image " + quoted(path) + ": " + reasonOf(OIIO::geterror(), "not an image file"));
    const OIIO::ImageSpec spec = in->spec();
    auto fail = [&](const std::string& why) { return ImageError("cannot read image " + quoted(path) + ": " + why); };
    if (spec.deep) throw fail("deep images are not supported");
    if (spec.width < 1 || spec.height < 1 || spec.depth > 1 || spec.nchannels < 1) throw fail("empty or volume image");
    const int frameW = spec.full_width > 0 ? spec.full_width : spec.width;
    const int frameH = spec.full_height > 0 ? spec.full_height : spec.height;
    if (std::max({spec.width, spec.height, frameW, frameH}) > kMaxImageSide)
        throw fail("the image is " + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
                   (frameW != spec.width || frameH != spec.height
                        ? " in a " + std::to_string(frameW) + "x" + std::to_string(frameH) + " frame"
                        : std::string()) +
                   "; at most " + std::to_string(kMaxImageSide) + " pixels each way");

    const int n = std::min(spec.nchannels, 4);
    std::vector<float> data;
    try {
        data.resize(static_cast<size_t>(spec.width) * static_cast<size_t>(spec.height) * static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        throw fail("not enough memory for its pixels");
    }
    if (!in->read_image(0, 0, 0, n, OIIO::TypeDesc::FLOAT, data.data()))
        throw fail(reasonOf(in->geterror(), "damaged image data"));
    in->close();

    RgbaImage image;
    image.width = spec.width;
    image.height = spec.height;
    image.frameWidth = frameW;
    image.frameHeight = frameH;
    image.left = spec.x - spec.full_x;
    image.top = spec.y - spec.full_y;
    for (int c = 0; c < spec.nchannels; ++c) image.channelNames.push_back(spec.channel_name(c));

    // Which channel is which: alpha as the file marks it (or by name), colour the others in order.
    int alpha = spec.alpha_channel >= 0 && spec.alpha_channel < n ? spec.alpha_channel : -1;
    if (alpha < 0)
        for (int c = 0; c < n; ++c)
            if (nameIs(spec.channel_name(c), {"a", "alpha"})) alpha = c;
    std::vector<int> colourChannels;
    for (int c = 0; c < n && colourChannels.size() < 3; ++c)
        if (c != alpha) colourChannels.push_back(c);
    image.alpha = alpha < 0 ? RgbaImage::Alpha::None
                            : (spec.get_int_attribute("oiio:UnassociatedAlpha", 0) != 0 ? RgbaImage::Alpha::Straight
                                                                                          : RgbaImage::Alpha::Premultiplied);
    const bool decode = colour == ColourRule::Srgb || (colour == ColourRule::Auto && isIntegerType(spec.format));

    image.pixels.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
    const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    for (size_t i = 0; i < count; ++i) {
        const float* in4 = &data[i * static_cast<size_t>(n)];
        float* out = &image.pixels[i * 4];
        float rgb[3] = {0.0f, 0.0f, 0.0f};
        if (colourChannels.size() >= 3) {
            for (int c = 0; c < 3; ++c) rgb[c] = in4[colourChannels[static_cast<size_t>(c)]];
        } else if (!colourChannels.empty()) {
            rgb[0] = rgb[1] = rgb[2] = in4[colourChannels[0]];  // grey
        }
        for (int c = 0; c < 3; ++c) out[c] = decode ? srgbToLinear(rgb[c]) : rgb[c];
        out[3] = alpha >= 0 ? in4[alpha] : 1.0f;
    }
    return image;
}

OutputFormat outputFormatOf(const std::string& path, const WriteSettings& settings) {
    auto out = OIIO::ImageOutput::create(path);
    OIIO::geterror();  // a failed create leaves its message behind
    if (!out || !out->supports("ioproxy"))
        throw ImageError("unsupported image type " + quoted(path) + " (use .exr, .tif, .dpx, .png or .jpg)");
    OutputFormat format;
    format.name = out->format_name();
    format.straightAlpha = storesStraightAlpha(format.name);
    // DPX is written as RGB, as compositing pipelines exchange it (ten-bit RGBA comes out with
    // damaged alpha from the library's writer).
    format.hasAlpha = out->supports("alpha") != 0 && format.name != "dpx";
    checkCompression(format.name, settings.compression);
    if (settings.pngBits != 8 && settings.pngBits != 16) throw ImageError("PNG depth must be 8 or 16 bits");
    if (settings.half && format.name != "openexr")
        throw ImageError("--half writes OpenEXR only; " + quoted(path) + " is not an .exr file");
    return format;
}

void writeImage(const std::string& path, const RgbaImage& image, const WriteSettings& settings) {
    writeImage(path, RgbaRows{image.pixels.data(), static_cast<ptrdiff_t>(image.width) * 4, image.width, image.height},
               settings);
}

void writeImage(const std::string& path, const RgbaRows& image, const WriteSettings& settings) {
    const OutputFormat format = outputFormatOf(path, settings);
    auto fail = [&](const std::string& why) { return ImageError("cannot write image " + quoted(path) + ": " + why); };
    if (image.width <= 0 || image.height <= 0 || image.top == nullptr) throw fail("empty image");
    const std::string problem = lumivane::replaceTargetProblem(path);
    if (!problem.empty()) throw fail(problem);

    OIIO::TypeDesc type = OIIO::TypeDesc::UINT8;
    if (format.name == "openexr") type = settings.half ? OIIO::TypeDesc::HALF : OIIO::TypeDesc::FLOAT;
    else if (format.name == "hdr" || format.name == "fits") type = OIIO::TypeDesc::FLOAT;
    else if (format.name == "png") type = settings.pngBits == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8;
    else if (format.name == "tiff" || format.name == "dpx") type = OIIO::TypeDesc::UINT16;
    const bool encode = settings.colour == ColourRule::Srgb || (settings.colour == ColourRule::Auto && isIntegerType(type));
    const int channels = format.hasAlpha ? 4 : 3;

    OIIO::ImageSpec spec(image.width, image.height, channels, type);
    if (format.name == "dpx") spec.attribute("oiio:BitsPerSample", 10);
    if (format.name == "openexr") spec.attribute("compression", settings.compression.empty() ? "zip" : settings.compression);
    if (format.name == "tiff") spec.attribute("compression", settings.compression.empty() ? "zip" : settings.compression);
    if (format.name == "jpeg") spec.attribute("Compression", "jpeg:95");
    // The pixels are written as they are: the library must not (un)premultiply them. Formats
    // that can record the alpha mode are told which it is.
    if (channels == 4) spec.attribute("oiio:UnassociatedAlpha", format.straightAlpha || !settings.premultiplied ? 1 : 0);
    // (TIFF goes without the colour-space tag: written through memory it leaves a file without
    // its image length.)
    if (format.name != "tiff") spec.attribute("oiio:ColorSpace", encode ? "sRGB" : "Linear");

    // The rows go to the encoder a band at a time, as they are when nothing changes them, else
    // converted: never a copy of the whole picture. (A band holds whole blocks of the OpenEXR
    // compressions, which the encoder compresses on its threads.)
    const bool integer = isIntegerType(type);
    const bool convert = encode || integer || channels != 4;
    const int band = std::min(image.height, 256);
    std::vector<float> data(convert ? static_cast<size_t>(image.width) * static_cast<size_t>(band) * static_cast<size_t>(channels) : 0);
    auto convertRows = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* in = image.top + y * image.stride;
            float* out = &data[static_cast<size_t>(y - y0) * static_cast<size_t>(image.width) * static_cast<size_t>(channels)];
            for (int x = 0; x < image.width; ++x, in += 4, out += channels)
                for (int c = 0; c < channels; ++c) {
                    float v = c < 3 && encode ? linearToSrgb(in[c]) : in[c];
                    if (integer && !(v == v)) v = 0.0f;  // NaN has no integer code
                    out[c] = v;
                }
        }
    };

    MemoryOutput memory;
    {
        QuietStderr quiet;
        auto out = OIIO::ImageOutput::create(path, &memory);
        if (!out) throw fail(reasonOf(OIIO::geterror(), "no writer for this type"));
        bool written = out->open(path, spec);
        for (int y = 0; written && y < image.height; y += band) {
            const int y1 = std::min(image.height, y + band);
            if (convert) {
                convertRows(y, y1);
                written = out->write_scanlines(y, y1, 0, OIIO::TypeDesc::FLOAT, data.data());
            } else {
                written = out->write_scanlines(y, y1, 0, OIIO::TypeDesc::FLOAT, image.top + y * image.stride,
                                               4 * sizeof(float), image.stride * static_cast<ptrdiff_t>(sizeof(float)));
            }
        }
        if (!written || !out->close()) throw fail(reasonOf(out->geterror(), "the image could not be encoded"));
    }

    // The encoded file must open again as this image before it may replace anything.
    {
        QuietStderr quiet;
        OIIO::Filesystem::IOMemReader reader(memory.bytes().data(), memory.bytes().size());
        OIIO::ImageSpec config;
        void* proxy = &reader;
        config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
        auto check = OIIO::ImageInput::open(path, &config);
        const bool readable = check && check->spec().width == image.width && check->spec().height == image.height;
        OIIO::geterror();
        if (!readable) throw fail("the encoded image does not read back");
    }
    std::string error;
    if (!lumivane::replaceFileContents(path, memory.bytes(), error)) throw fail(error);
}

}  // namespace lumivane_render
