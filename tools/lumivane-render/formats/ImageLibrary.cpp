// The module that reads and writes the image files OpenEXR's own library does not: OpenImageIO
// and the codecs under it, loaded by the renderer only when such a file comes up.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include "ImageCommon.h"
#include "ImageLibrary.h"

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

bool isIntegerType(const OIIO::TypeDesc& type) {
    return type.basetype != OIIO::TypeDesc::FLOAT && type.basetype != OIIO::TypeDesc::HALF &&
           type.basetype != OIIO::TypeDesc::DOUBLE;
}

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
    std::string take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

// Rows decoded at a time: a band of them is held in the file's channels before being stored.
constexpr int kBand = 64;

RgbaImage readFile(const std::string& path, ColourRule colour, const RowsFor& rowsFor) {
    struct stat info;
    const int64_t fileBytes = ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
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

    RgbaImage image;
    image.width = spec.width;
    image.height = spec.height;
    image.frameWidth = frameW;
    image.frameHeight = frameH;
    image.left = spec.x - spec.full_x;
    image.top = spec.y - spec.full_y;
    for (int c = 0; c < spec.nchannels; ++c) image.channelNames.push_back(spec.channel_name(c));
    const ChannelLayout layout =
        channelLayout(image.channelNames, spec.alpha_channel,
                      colour == ColourRule::Srgb || (colour == ColourRule::Auto && isIntegerType(spec.format)));
    image.alpha = layout.alpha < 0 ? RgbaImage::Alpha::None
                                   : (spec.get_int_attribute("oiio:UnassociatedAlpha", 0) != 0
                                          ? RgbaImage::Alpha::Straight
                                          : RgbaImage::Alpha::Premultiplied);

    const MutableRows to = rowsFor(image);
    // Files stored in tiles are decoded whole, the others a band of rows at a time.
    const int band = spec.tile_width > 0 ? spec.height : std::min(kBand, spec.height);
    std::vector<float> pixels;
    try {
        pixels.resize(static_cast<size_t>(spec.width) * static_cast<size_t>(band) * static_cast<size_t>(layout.count));
    } catch (const std::bad_alloc&) {
        throw fail("not enough memory for its pixels");
    }
    for (int y = 0; y < spec.height; y += band) {
        const int rows = std::min(band, spec.height - y);
        const bool read = spec.tile_width > 0
                              ? in->read_image(0, 0, 0, layout.count, OIIO::TypeDesc::FLOAT, pixels.data())
                              : in->read_scanlines(0, 0, spec.y + y, spec.y + y + rows, 0, 0, layout.count,
                                                   OIIO::TypeDesc::FLOAT, pixels.data());
        if (!read) throw fail(reasonOf(in->geterror(), "damaged image data"));
        storeRows(layout, pixels.data(), spec.width, rows, to, y);
    }
    const std::string format = in->format_name();
    in->close();
    // A file cut short is an error however its reader took it. (The JPEG 2000 reader asks for
    // whole buffers at the end of any file and finds a cut itself.)
    if (watched.missingEnd() > 0 && format != "jpeg2000")
        throw fail("the file ends before its image data does (" + std::to_string(fileBytes) + " of " +
                   std::to_string(watched.missingEnd()) + " bytes)");
    if (format == "jpeg" && !jpegComplete(path))
        throw fail("the file ends before its image data does (" + std::to_string(fileBytes) +
                   " bytes, no end-of-image marker)");
    return image;
}

OutputFormat formatOf(const std::string& path, const WriteSettings& settings) {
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
    return format;
}

std::string encodeFile(const std::string& path, const RgbaRows& image, const WriteSettings& settings,
                       const OutputFormat& format) {
    auto fail = [&](const std::string& why) { return ImageError("cannot write image " + quoted(path) + ": " + why); };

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
        OIIO::Filesystem::IOMemReader reader(memory.bytes().data(), memory.bytes().size());
        OIIO::ImageSpec config;
        void* proxy = &reader;
        config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
        auto check = OIIO::ImageInput::open(path, &config);
        const bool readable = check && check->spec().width == image.width && check->spec().height == image.height;
        OIIO::geterror();
        if (!readable) throw fail("the encoded image does not read back");
    }
    return memory.take();
}

}  // namespace

namespace {

// The step's failure as the whole error line; `what` names the step for failures that are not
// the image layer's own.
template <typename Step>
std::string caught(const std::string& what, Step step) {
    try {
        step();
        return std::string();
    } catch (const ImageError& e) {
        return e.what();
    } catch (const std::bad_alloc&) {
        return what + ": not enough memory";
    } catch (const std::exception& e) {
        return what + ": " + printable(e.what());
    }
}

const ImageLibrary kLibrary = {
    "OpenImageIO " OIIO_VERSION_STRING,
    [](const std::string& path, ColourRule colour, const RowsFor& rowsFor, RgbaImage& info) {
        return caught("cannot read image " + quoted(path), [&] { info = readFile(path, colour, rowsFor); });
    },
    [](const std::string& path, const WriteSettings& settings, OutputFormat& format) {
        return caught("cannot write image " + quoted(path), [&] { format = formatOf(path, settings); });
    },
    [](const std::string& path, const RgbaRows& rows, const WriteSettings& settings, const OutputFormat& format,
       std::string& bytes) {
        return caught("cannot write image " + quoted(path), [&] { bytes = encodeFile(path, rows, settings, format); });
    },
    [](int threads) { OIIO::attribute("threads", threads); },
};

}  // namespace

}  // namespace lumivane_render

extern "C" __attribute__((visibility("default"))) const lumivane_render::ImageLibrary* lumivane_render_image_library() {
    return &lumivane_render::kLibrary;
}
