#include "ImageIO.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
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

    // Runs `show` with stderr where it belongs, also while encoders work on other threads.
    static void visible(const std::function<void()>& show) {
        std::lock_guard<std::mutex> lock(mutex());
        const bool away = users() > 0 && saved() >= 0;
        int null = -1;
        if (away) {
            null = ::dup(STDERR_FILENO);
            ::dup2(saved(), STDERR_FILENO);
        }
        show();
        std::fflush(stderr);
        if (away && null >= 0) {
            ::dup2(null, STDERR_FILENO);
            ::close(null);
        }
    }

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

// A file read by a decoder, noting whether it asked for bytes past the end: a file cut short
// (many decoders fill what is missing with zeros or grey and call the image read). Reads may
// come from several threads (OpenEXR's pool).
class WatchedFile : public OIIO::Filesystem::IOFile {
public:
    using IOFile::IOFile;
    size_t read(void* buf, size_t size) override {
        const int64_t at = tell();
        return note(at, size, IOFile::read(buf, size));
    }
    size_t pread(void* buf, size_t size, int64_t offset) override {
        return note(offset, size, IOFile::pread(buf, size, offset));
    }
    // The end of the furthest read asked for that the file could not give, 0 when none.
    int64_t missingEnd() const { return missingEnd_.load(); }

private:
    size_t note(int64_t at, size_t size, size_t got) {
        if (got < size) {
            const int64_t end = at + static_cast<int64_t>(size);
            int64_t seen = missingEnd_.load();
            while (end > seen && !missingEnd_.compare_exchange_weak(seen, end)) {
            }
        }
        return got;
    }
    std::atomic<int64_t> missingEnd_{0};
};

// Whether a JPEG file reaches its end-of-image marker: the marker segments are walked from the
// start, the entropy-coded data of each scan skipped (a 0xFF in it is followed by 0x00 or a
// restart marker). Bytes after the marker are ignored.
bool jpegComplete(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() < 4 || at(0) != 0xff || at(1) != 0xd8) return false;
    size_t i = 2;
    bool inScan = false;
    while (i + 1 < bytes.size()) {
        if (at(i) != 0xff) {
            if (!inScan) return false;
            ++i;
            continue;
        }
        const unsigned marker = at(i + 1);
        if (marker == 0xd9) return true;
        if (marker == 0xff) {  // fill byte
            ++i;
            continue;
        }
        if (inScan && (marker == 0x00 || (marker >= 0xd0 && marker <= 0xd7))) {
            i += 2;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {  // markers without a length
            i += 2;
            continue;
        }
        if (i + 3 >= bytes.size()) return false;
        const size_t length = (static_cast<size_t>(at(i + 2)) << 8) | at(i + 3);
        if (length < 2) return false;
        i += 2 + length;
        inScan = marker == 0xda;
    }
    return false;
}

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
        if (size == 0) return 0;  // encoders may hand an empty write with no buffer at all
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

void withVisibleStderr(const std::function<void()>& show) { QuietStderr::visible(show); }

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

// A DPX file whose generic header names sections larger than the file itself (its user data
// above all): the library's reader allocates what the header asks for before it reads a byte of
// it, gigabytes for a damaged header. Such a file cannot be whole, so it is refused before.
static bool dpxHeaderOverrunsFile(const std::string& path, off_t fileBytes) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[36];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
    const bool big = std::memcmp(header, "SDPX", 4) == 0;
    if (!big && std::memcmp(header, "XPDS", 4) != 0) return false;  // not a DPX file
    auto field = [&](int at) {
        const unsigned char* b = header + at;
        return big ? (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3])
                   : (uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]);
    };
    // Image data offset, generic and industry header sizes, user data size.
    for (const int at : {4, 24, 28, 32}) {
        const uint32_t value = field(at);
        if (value != 0xFFFFFFFFu && static_cast<off_t>(value) > fileBytes) return true;  // all ones: not given
    }
    return false;
}

RgbaImage readImage(const std::string& path, ColourRule colour) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) throw ImageError("cannot read image " + quoted(path) + ": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) throw ImageError("cannot read image " + quoted(path) + ": is a folder");
    if (dpxHeaderOverrunsFile(path, info.st_size))
        throw ImageError("cannot read image " + quoted(path) + ": the DPX header names more data than the file holds");

    QuietStderr quiet;
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);  // values as stored; the alpha mode is reported
    // Read through a watched file where the format's reader takes one (the others read the file
    // themselves).
    WatchedFile watched(path, OIIO::Filesystem::IOProxy::Read);
    OIIO::ImageSpec watchedConfig = config;
    void* proxy = &watched;
    watchedConfig.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
    std::unique_ptr<OIIO::ImageInput> in;
    if (watched.mode() == OIIO::Filesystem::IOProxy::Read) in = OIIO::ImageInput::open(path, &watchedConfig);
    if (!in) {
        OIIO::geterror();
        in = OIIO::ImageInput::open(path, &config);
    }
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
    const std::string format = in->format_name();
    in->close();
    // A file cut short is an error however its reader took it. (The JPEG 2000 reader asks for
    // whole buffers at the end of any file and finds a cut itself.)
    if (watched.missingEnd() > 0 && format != "jpeg2000")
        throw fail("the file ends before its image data does (" + std::to_string(info.st_size) + " of " +
                   std::to_string(watched.missingEnd()) + " bytes)");
    if (format == "jpeg" && !jpegComplete(path))
        throw fail("the file ends before its image data does (" + std::to_string(info.st_size) +
                   " bytes, no end-of-image marker)");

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
        if (written && out->spec().tile_width > 0) {
            // A format the library writes in tiles (IFF) takes the whole picture at once.
            data.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * static_cast<size_t>(channels));
            convertRows(0, image.height);
            written = out->write_image(OIIO::TypeDesc::FLOAT, data.data());
        }
        for (int y = 0; written && out->spec().tile_width == 0 && y < image.height; y += band) {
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
