#include "ExrFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include <unistd.h>

#include <Iex.h>
#include <ImfChannelList.h>
#include <half.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfOutputFile.h>
#include <ImfPartType.h>
#include <ImfThreading.h>

#include "ImageCommon.h"
#include "plugin/FileReplace.h"

namespace lumivane_render::exr {

namespace {

// Rows converted and handed to the library at a time (whole blocks of every compression, which
// the library codes on its threads).
constexpr int kBand = 64;

// The library's message on one line, without a trailing full stop.
std::string reasonOf(const std::exception& e) {
    std::string text = printable(e.what());
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    return text.empty() ? "damaged file" : text;
}

// The base of a frame-buffer slice whose row y of the file lies at `first` + (y - y0) rows: the
// library adds x and y to a base that lies outside the band, so it is computed as an address,
// not as a pointer into the band. (Data windows start at column 0 here once `first` is offset.)
char* sliceBase(char* first, int y0, size_t yStride) {
    return reinterpret_cast<char*>(reinterpret_cast<intptr_t>(first) - static_cast<intptr_t>(y0) * static_cast<intptr_t>(yStride));
}

// The same for a band whose first pixel is column x0 of the file.
char* sliceBase(float* band, int channel, size_t xStride, size_t yStride, int x0, int y0) {
    return sliceBase(reinterpret_cast<char*>(reinterpret_cast<intptr_t>(band + channel) -
                                             static_cast<intptr_t>(x0) * static_cast<intptr_t>(xStride)),
                     y0, yStride);
}

// Channel order as the general library lists an OpenEXR file's: R, G, B, A first, then the
// others in the file's (alphabetical) order.
std::vector<std::string> listedChannels(const Imf::ChannelList& channels) {
    std::vector<std::string> names;
    for (auto c = channels.begin(); c != channels.end(); ++c) names.emplace_back(c.name());
    auto rank = [](const std::string& name) {
        static const char* const first[] = {"R", "G", "B", "A"};
        for (int i = 0; i < 4; ++i)
            if (name == first[i]) return i;
        return 4;
    };
    std::stable_sort(names.begin(), names.end(),
                     [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
    return names;
}

// An output stream over an open file: writes at the position the library asks for, and keeps
// the first failure (the library drops failures while it finishes a file).
class FileStream : public Imf::OStream {
public:
    FileStream(int fd, const std::string& name) : Imf::OStream(name.c_str()), fd_(fd) {}
    void write(const char c[], int n) override {
        size_t done = 0;
        while (done < static_cast<size_t>(n)) {
            const ssize_t k = ::pwrite(fd_, c + done, static_cast<size_t>(n) - done, static_cast<off_t>(position_ + done));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) {
                if (error_.empty()) error_ = std::strerror(k < 0 ? errno : EIO);
                throw Iex::IoExc(error_);
            }
            done += static_cast<size_t>(k);
        }
        position_ += done;
    }
    uint64_t tellp() override { return position_; }
    void seekp(uint64_t pos) override { position_ = pos; }
    const std::string& error() const { return error_; }

private:
    int fd_;
    uint64_t position_ = 0;
    std::string error_;
};

Imf::Compression compressionOf(const std::string& name) {
    static const std::pair<const char*, Imf::Compression> kinds[] = {
        {"none", Imf::NO_COMPRESSION},   {"rle", Imf::RLE_COMPRESSION},     {"zip", Imf::ZIP_COMPRESSION},
        {"zips", Imf::ZIPS_COMPRESSION}, {"piz", Imf::PIZ_COMPRESSION},     {"pxr24", Imf::PXR24_COMPRESSION},
        {"b44", Imf::B44_COMPRESSION},   {"b44a", Imf::B44A_COMPRESSION},   {"dwaa", Imf::DWAA_COMPRESSION},
        {"dwab", Imf::DWAB_COMPRESSION},
    };
    for (const auto& k : kinds)
        if (name == k.first) return k.second;
    return Imf::ZIP_COMPRESSION;
}

}  // namespace

bool isExrFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4];
    return in.read(magic, sizeof magic) && std::memcmp(magic, "\x76\x2f\x31\x01", 4) == 0;
}

void setThreads(int threads) { Imf::setGlobalThreadCount(std::max(0, threads)); }

std::optional<RgbaImage> read(const std::string& path, ColourRule colour, const RowsFor& rowsFor) {
    auto fail = [&](const std::string& why) { return ImageError("cannot read image " + quoted(path) + ": " + why); };
    try {
        Imf::MultiPartInputFile file(path.c_str(), Imf::globalThreadCount());
        const Imf::Header& header = file.header(0);
        if (header.hasType() && Imf::isDeepData(header.type())) throw fail("deep images are not supported");
        const std::vector<std::string> names = listedChannels(header.channels());
        if (names.empty()) throw fail("empty or volume image");
        const size_t count = std::min<size_t>(names.size(), 4);
        for (size_t c = 0; c < count; ++c) {
            const Imf::Channel& channel = header.channels()[names[c].c_str()];
            if (channel.xSampling != 1 || channel.ySampling != 1) return std::nullopt;
        }
        const Imath::Box2i data = header.dataWindow(), display = header.displayWindow();
        const int64_t width = int64_t(data.max.x) - data.min.x + 1, height = int64_t(data.max.y) - data.min.y + 1;
        const int64_t frameW = int64_t(display.max.x) - display.min.x + 1, frameH = int64_t(display.max.y) - display.min.y + 1;
        if (width < 1 || height < 1) throw fail("empty or volume image");
        if (std::max({width, height, frameW, frameH}) > kMaxImageSide)
            throw fail("the image is " + std::to_string(width) + "x" + std::to_string(height) +
                       (frameW != width || frameH != height
                            ? " in a " + std::to_string(frameW) + "x" + std::to_string(frameH) + " frame"
                            : std::string()) +
                       "; at most " + std::to_string(kMaxImageSide) + " pixels each way");

        Imf::InputPart part(file, 0);
        if (!part.isComplete()) {
            std::ifstream sized(path, std::ios::binary | std::ios::ate);
            throw fail("the file ends before its image data does (" + std::to_string(static_cast<long long>(sized.tellg())) +
                       " bytes, image data missing)");
        }

        RgbaImage image;
        image.width = static_cast<int>(width);
        image.height = static_cast<int>(height);
        image.frameWidth = frameW > 0 ? static_cast<int>(frameW) : image.width;
        image.frameHeight = frameH > 0 ? static_cast<int>(frameH) : image.height;
        image.left = data.min.x - display.min.x;
        image.top = data.min.y - display.min.y;
        image.channelNames = names;
        const bool integer = header.channels()[names[0].c_str()].type == Imf::UINT;
        std::vector<std::string> first(names.begin(), names.begin() + static_cast<ptrdiff_t>(count));
        const ChannelLayout layout =
            channelLayout(first, -1, colour == ColourRule::Srgb || (colour == ColourRule::Auto && integer));
        image.alpha = layout.alpha < 0 ? RgbaImage::Alpha::None : RgbaImage::Alpha::Premultiplied;

        const MutableRows to = rowsFor(image);
        const int band = std::min(kBand, image.height);
        std::vector<float> pixels(static_cast<size_t>(image.width) * static_cast<size_t>(band) * count);
        const size_t xStride = count * sizeof(float), yStride = xStride * static_cast<size_t>(image.width);
        for (int y = 0; y < image.height; y += band) {
            const int rows = std::min(band, image.height - y);
            Imf::FrameBuffer frame;
            for (size_t c = 0; c < count; ++c)
                frame.insert(names[c], Imf::Slice(Imf::FLOAT, sliceBase(pixels.data(), static_cast<int>(c), xStride, yStride,
                                                                       data.min.x, data.min.y + y),
                                                  xStride, yStride));
            part.setFrameBuffer(frame);
            part.readPixels(data.min.y + y, data.min.y + y + rows - 1);
            storeRows(layout, pixels.data(), image.width, rows, to, y);
        }
        return image;
    } catch (const ImageError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw fail("not enough memory for its pixels");
    } catch (const std::exception& e) {
        throw fail(reasonOf(e));
    }
}

void write(const std::string& path, const RgbaRows& rows, const WriteSettings& settings,
           const std::function<void()>& encoded) {
    auto fail = [&](const std::string& why) { return ImageError("cannot write image " + quoted(path) + ": " + why); };
    Imf::Header header(rows.width, rows.height);
    const std::string& compression = settings.compression;
    const size_t colon = compression.find(':');
    header.compression() = compressionOf(compression.empty() ? "zip" : compression.substr(0, colon));
    if (colon != std::string::npos) {
        const int level = std::stoi(compression.substr(colon + 1));
        if (header.compression() == Imf::DWAA_COMPRESSION || header.compression() == Imf::DWAB_COMPRESSION)
            header.dwaCompressionLevel() = static_cast<float>(level);
        else
            header.zipCompressionLevel() = level;
    }
    static const char* const kNames[] = {"R", "G", "B", "A"};
    for (const char* name : kNames) header.channels().insert(name, Imf::Channel(settings.half ? Imf::HALF : Imf::FLOAT));
    // Colour is linear in a float file unless every file is taken as sRGB.
    const bool encode = settings.colour == ColourRule::Srgb;

    std::string error;
    const bool written = lumivane::replaceFileWith(
        path,
        [&](int fd, const std::string& temporary) -> std::string {
            FileStream stream(fd, temporary);
            try {
                {
                    Imf::OutputFile file(stream, header, Imf::globalThreadCount());
                    // The host's rows go a band at a time through a buffer in the file's row order.
                    const int band = std::min(kBand, rows.height);
                    std::vector<float> pixels(static_cast<size_t>(rows.width) * static_cast<size_t>(band) * 4);
                    std::vector<half> halves(settings.half ? pixels.size() : 0);
                    const size_t valueBytes = settings.half ? sizeof(half) : sizeof(float);
                    const size_t xStride = 4 * valueBytes, yStride = xStride * static_cast<size_t>(rows.width);
                    for (int y = 0; y < rows.height; y += band) {
                        const int count = std::min(band, rows.height - y);
                        for (int r = 0; r < count; ++r) {
                            const float* in = rows.top + static_cast<ptrdiff_t>(y + r) * rows.stride;
                            float* out = pixels.data() + static_cast<size_t>(r) * static_cast<size_t>(rows.width) * 4;
                            if (!encode) {
                                std::memcpy(out, in, static_cast<size_t>(rows.width) * 4 * sizeof(float));
                                continue;
                            }
                            for (int x = 0; x < rows.width; ++x, in += 4, out += 4) {
                                for (int c = 0; c < 3; ++c) out[c] = linearToSrgb(in[c]);
                                out[3] = in[3];
                            }
                        }
                        // Half floats are rounded here (to nearest, ties to even): the library
                        // writes only the type each channel has.
                        char* first = reinterpret_cast<char*>(pixels.data());
                        if (settings.half) {
                            const size_t n = static_cast<size_t>(rows.width) * static_cast<size_t>(count) * 4;
                            for (size_t i = 0; i < n; ++i) halves[i] = half(pixels[i]);
                            first = reinterpret_cast<char*>(halves.data());
                        }
                        Imf::FrameBuffer frame;
                        for (int c = 0; c < 4; ++c)
                            frame.insert(kNames[c],
                                         Imf::Slice(settings.half ? Imf::HALF : Imf::FLOAT,
                                                    sliceBase(first + static_cast<size_t>(c) * valueBytes, y, yStride),
                                                    xStride, yStride));
                        file.setFrameBuffer(frame);
                        file.writePixels(count);
                    }
                }  // the line offsets are written as the file closes
                if (encoded) encoded();
                if (!stream.error().empty()) return stream.error();
                // The new file must open again as this image before it may replace anything.
                Imf::InputFile check(temporary.c_str(), 1);
                const Imath::Box2i window = check.header().dataWindow();
                if (!check.isComplete() || window.max.x - window.min.x + 1 != rows.width ||
                    window.max.y - window.min.y + 1 != rows.height)
                    return "the encoded image does not read back";
            } catch (const std::bad_alloc&) {
                return "not enough memory to encode the image";
            } catch (const std::exception& e) {
                return stream.error().empty() ? reasonOf(e) : stream.error();
            }
            return std::string();
        },
        error);
    if (!written) throw fail(error);
}

}  // namespace lumivane_render::exr
