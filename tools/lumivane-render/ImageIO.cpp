#include "ImageIO.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ExrFiles.h"
#include "ImageCommon.h"
#include "ImageLibrary.h"
#include "plugin/FileReplace.h"

// Linked in where the image library is part of the program (the fuzz harnesses); the renderer
// loads it as a module.
extern "C" const lumivane_render::ImageLibrary* lumivane_render_image_library() __attribute__((weak));

namespace lumivane_render {

namespace {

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

// The module beside the program (the folder of /proc/self/exe).
std::string moduleBesideProgram() {
    std::string exe(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", &exe[0], exe.size() - 1);
    if (n <= 0) return "lumivane-render-formats.so";
    exe.resize(static_cast<size_t>(n));
    const size_t slash = exe.find_last_of('/');
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/lumivane-render-formats.so";
}

// Threads the library's codecs may use, and the library once loaded (both under the mutex).
struct LibraryThreads {
    std::mutex mutex;
    int wanted = 0;  // 0: the library's default
    const ImageLibrary* loaded = nullptr;
};
LibraryThreads& libraryThreads() {
    static LibraryThreads threads;
    return threads;
}

// The general image library, loaded once, the first time a file needs it; throws ImageError
// with `what` (the failed step) when it cannot be loaded.
const ImageLibrary& imageLibrary(const std::string& what) {
    static const ImageLibrary* library = nullptr;
    static std::string failure;
    static std::once_flag once;
    std::call_once(once, [] {
        if (lumivane_render_image_library) {
            library = lumivane_render_image_library();
        } else {
            const std::string path = moduleBesideProgram();
            void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            using Entry = const ImageLibrary* (*)();
            Entry entry = module ? reinterpret_cast<Entry>(::dlsym(module, "lumivane_render_image_library")) : nullptr;
            if (entry) library = entry();
            else {
                const char* why = ::dlerror();
                failure = "the image library could not be loaded (" + printable(why ? why : path) + ")";
            }
        }
        LibraryThreads& threads = libraryThreads();
        std::lock_guard<std::mutex> lock(threads.mutex);
        threads.loaded = library;
        if (library && threads.wanted > 0) library->setThreads(threads.wanted);
    });
    if (!library) throw ImageError(what + ": " + failure);
    return *library;
}

bool succeeded(const std::string& error) { return error.empty(); }

bool hasExrExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    return nameIs(path.substr(dot + 1), {"exr"});
}

}  // namespace

void withVisibleStderr(const std::function<void()>& show) { QuietStderr::visible(show); }

void setImageThreads(int threads) {
    exr::setThreads(threads);
    LibraryThreads& library = libraryThreads();
    std::lock_guard<std::mutex> lock(library.mutex);
    library.wanted = threads;
    if (library.loaded && threads > 0) library.loaded->setThreads(threads);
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

RgbaImage readImage(const std::string& path, ColourRule colour, const RowsFor& rowsFor) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) throw ImageError("cannot read image " + quoted(path) + ": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) throw ImageError("cannot read image " + quoted(path) + ": is a folder");
    if (dpxHeaderOverrunsFile(path, info.st_size))
        throw ImageError("cannot read image " + quoted(path) + ": the DPX header names more data than the file holds");

    QuietStderr quiet;
    if (exr::isExrFile(path)) {
        std::optional<RgbaImage> image = exr::read(path, colour, rowsFor);
        if (image) return std::move(*image);
    }
    RgbaImage image;
    const std::string error = imageLibrary("cannot read image " + quoted(path)).read(path, colour, rowsFor, image);
    if (!succeeded(error)) throw ImageError(error);
    return image;
}

RgbaImage readImage(const std::string& path, ColourRule colour) {
    std::vector<float> pixels;
    RgbaImage image = readImage(path, colour, [&pixels](const RgbaImage& info) {
        pixels.resize(static_cast<size_t>(info.width) * static_cast<size_t>(info.height) * 4);
        return MutableRows{pixels.data(), static_cast<ptrdiff_t>(info.width) * 4};
    });
    image.pixels = std::move(pixels);
    return image;
}

OutputFormat outputFormatOf(const std::string& path, const WriteSettings& settings) {
    OutputFormat format;
    if (hasExrExtension(path)) {
        format.name = "openexr";
        checkCompression(format.name, settings.compression);
    } else {
        const std::string error = imageLibrary("cannot write image " + quoted(path)).outputFormat(path, settings, format);
        if (!succeeded(error)) throw ImageError(error);
    }
    if (settings.pngBits != 8 && settings.pngBits != 16) throw ImageError("PNG depth must be 8 or 16 bits");
    if (settings.half && format.name != "openexr")
        throw ImageError("--half writes OpenEXR only; " + quoted(path) + " is not an .exr file");
    return format;
}

void writeImage(const std::string& path, const RgbaImage& image, const WriteSettings& settings,
                const std::function<void()>& encoded) {
    writeImage(path, RgbaRows{image.pixels.data(), static_cast<ptrdiff_t>(image.width) * 4, image.width, image.height},
               settings, encoded);
}

namespace {

// Calls `encoded` once: when told to, or at the end of the write at the latest.
class EncodedNotice {
public:
    explicit EncodedNotice(const std::function<void()>& encoded) : encoded_(encoded) {}
    ~EncodedNotice() { now(); }
    EncodedNotice(const EncodedNotice&) = delete;
    EncodedNotice& operator=(const EncodedNotice&) = delete;
    void now() {
        if (encoded_ && !given_) {
            given_ = true;
            encoded_();
        }
    }

private:
    const std::function<void()>& encoded_;
    bool given_ = false;
};

}  // namespace

void writeImage(const std::string& path, const RgbaRows& image, const WriteSettings& settings,
                const std::function<void()>& encoded) {
    EncodedNotice notice(encoded);
    const OutputFormat format = outputFormatOf(path, settings);
    auto fail = [&](const std::string& why) { return ImageError("cannot write image " + quoted(path) + ": " + why); };
    if (image.width <= 0 || image.height <= 0 || image.top == nullptr) throw fail("empty image");
    const std::string problem = lumivane::replaceTargetProblem(path);
    if (!problem.empty()) throw fail(problem);
    if (format.name == "openexr") {
        QuietStderr quiet;
        exr::write(path, image, settings, [&notice] { notice.now(); });
        return;
    }
    std::string bytes;
    {
        QuietStderr quiet;
        const std::string error = imageLibrary("cannot write image " + quoted(path)).encode(path, image, settings, format, bytes);
        notice.now();
        if (!succeeded(error)) throw ImageError(error);
    }
    std::string error;
    if (!lumivane::replaceFileContents(path, bytes, error)) throw fail(error);
}

}  // namespace lumivane_render
