#include "RenderJob.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <set>
#include <sstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ofx/api/ofxImageEffect.h"
#include "plugin/FileReplace.h"

namespace lumivane_render {

namespace {

// The first frame-number field of a pattern: where it starts, how long it is and its width.
struct FrameField {
    size_t at = std::string::npos;
    size_t length = 0;
    int width = 0;
    bool zeroPad = false;
};

FrameField findFrameField(const std::string& pattern) {
    // Only the file name may hold the field: a folder named "50%done" is not a pattern.
    const size_t slash = pattern.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    for (size_t i = start; i < pattern.size(); ++i) {
        if (pattern[i] == '#') {
            size_t j = i;
            while (j < pattern.size() && pattern[j] == '#') ++j;
            return FrameField{i, j - i, static_cast<int>(std::min<size_t>(j - i, 18)), true};
        }
        if (pattern[i] != '%') continue;
        size_t j = i + 1;
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) ++j;
        if (j >= pattern.size() || pattern[j] != 'd') continue;
        const std::string digits = pattern.substr(i + 1, j - i - 1);
        FrameField field{i, j + 1 - i, 0, !digits.empty() && digits[0] == '0'};
        field.width = digits.empty() || digits.size() > 2 ? 0 : std::atoi(digits.c_str());
        return field;
    }
    return FrameField{};
}

// Memory one frame takes: every input and the output in the host, the plug-in's working
// images (its two ping-pong images, one result per process, its effect output and its
// copies of the inputs) and the writer's copies of the output. Float RGBA throughout.
constexpr double kPluginWorkingImages = 8.0;
constexpr double kWriterImages = 3.0;

double frameBytes(int width, int height, size_t inputs) {
    const double image = 16.0 * static_cast<double>(width) * static_cast<double>(height);
    return image * (2.0 * static_cast<double>(inputs) + 1.0 + kPluginWorkingImages + kWriterImages);
}

// Memory this process may use: what the system has available, within the address-space limit.
double availableBytes() {
    double available = 0;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    double kb = 0;
    std::string unit;
    while (meminfo >> key >> kb >> unit)
        if (key == "MemAvailable:") available = kb * 1024.0;
    if (available <= 0) available = static_cast<double>(sysconf(_SC_AVPHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        available = std::min(available, static_cast<double>(limit.rlim_cur));
    return available;
}

std::string gigabytes(double bytes) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(bytes < 1e9 ? 2 : 1) << bytes / 1e9 << " GB";
    return text.str();
}

// An output pattern: a frame field when frames are numbered (and a whole frame for one), and its
// first file's folder.
void checkOutput(const RenderJob& job, const std::string& option, const std::string& pattern) {
    if (!job.sequence && job.time != std::floor(job.time) && hasFrameField(pattern))
        throw InputError(option + " " + pattern + " numbers its frames: give --frames or a whole --time");
    if (job.sequence && job.count > 1 && !hasFrameField(pattern))
        throw InputError("--frames " + std::to_string(job.first) + "-" + std::to_string(job.last) +
                         " needs a frame number field such as %04d or #### in " + option + " " + pattern);
    const std::string file = frameFileName(pattern, job.first);
    const std::string problem = lumivane::replaceTargetProblem(file);
    if (!problem.empty()) throw InputError("cannot write image '" + file + "': " + problem);
}

// The clip a matte feeds: the input the effect marks as a mask, else its first optional input.
std::string matteClipOf(const ofxhost::ContextDescription& d) {
    auto flag = [](const ofxhost::ClipDescription& c, const char* property) {
        return c.name != kOfxImageEffectOutputClipName && c.properties.has(property) && c.properties.getInt(property) != 0;
    };
    for (const ofxhost::ClipDescription& c : d.clips)
        if (flag(c, kOfxImageClipPropIsMask)) return c.name;
    for (const ofxhost::ClipDescription& c : d.clips)
        if (flag(c, kOfxImageClipPropOptional)) return c.name;
    return std::string();
}

}  // namespace

bool hasFrameField(const std::string& pattern) { return findFrameField(pattern).at != std::string::npos; }

std::string frameFileName(const std::string& pattern, long frame) {
    const FrameField field = findFrameField(pattern);
    if (field.at == std::string::npos) return pattern;
    std::ostringstream number;
    const unsigned long magnitude = frame < 0 ? 0UL - static_cast<unsigned long>(frame) : static_cast<unsigned long>(frame);
    if (frame < 0) number << '-';
    number << std::setw(field.width > 0 ? field.width - (frame < 0 ? 1 : 0) : 0) << std::setfill(field.zeroPad ? '0' : ' ')
           << magnitude;
    return pattern.substr(0, field.at) + number.str() + pattern.substr(field.at + field.length);
}

std::string sizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

RenderJob planOutputs(const Options& o) {
    RenderJob job;
    job.writing.colour = o.colorspace == "linear" ? ColourRule::Linear
                         : o.colorspace == "srgb" ? ColourRule::Srgb
                                                  : ColourRule::Auto;
    job.writing.pngBits = o.pngBits;
    job.writing.half = o.half;
    job.writing.compression = o.compression;
    job.sequence = o.framesGiven;
    // One --time renders the frame of that number: a frame field in an output name takes it.
    job.first = o.framesGiven ? o.firstFrame : static_cast<long>(o.time);
    job.last = o.framesGiven ? o.lastFrame : job.first;
    job.count = static_cast<unsigned long>(job.last) - static_cast<unsigned long>(job.first) + 1UL;
    job.time = o.time;
    job.width = o.width;
    job.height = o.height;
    // Without --out: lumivane.png, unless only the overlay picture was asked for.
    job.outs = !o.outs.empty() ? o.outs
                               : (o.overlays.empty() ? std::vector<std::string>{"lumivane.png"} : std::vector<std::string>{});
    for (const std::string& pattern : job.outs) {
        job.formats.push_back(outputFormatOf(pattern, job.writing));
        checkOutput(job, "--out", pattern);
    }
    job.overlays = o.overlays;
    if (!o.overlays.empty()) {
        outputFormatOf(o.overlays, job.writing);
        checkOutput(job, "--overlays", o.overlays);
    }
    if (o.savePresetGiven) {
        const std::string problem = lumivane::replaceTargetProblem(o.savePreset);
        if (!problem.empty()) throw InputError("cannot write preset '" + o.savePreset + "': " + problem);
    }
    return job;
}

void planInputs(RenderJob& job, const Options& o, const ofxhost::ContextDescription& clips) {
    std::string inputClips;
    for (const ofxhost::ClipDescription& c : clips.clips)
        if (c.name != kOfxImageEffectOutputClipName) inputClips += (inputClips.empty() ? "" : ", ") + c.name;
    auto hasClip = [&](const std::string& name) {
        return !name.empty() && name != kOfxImageEffectOutputClipName && clips.clip(name) != nullptr;
    };
    job.sourceClip = hasClip(kOfxImageEffectSimpleSourceClipName) ? kOfxImageEffectSimpleSourceClipName : "";
    job.matteClip = matteClipOf(clips);
    auto feed = [&](const std::string& clip, const std::string& label, const std::string& pattern) {
        if (!hasClip(clip))
            throw InputError("the plug-in has no " + (clip.empty() ? label + " input clip" : "input clip '" + clip + "'") +
                             " in the " + clips.context + " context (" +
                             (inputClips.empty() ? std::string("it has none") : "its inputs: " + inputClips) + ")");
        for (const Input& in : job.inputs)
            if (in.clip == clip) throw InputError("the input clip '" + clip + "' is given twice");
        job.inputs.push_back(Input{clip, label, pattern, clip == job.matteClip, hasFrameField(pattern)});
    };
    if (!o.source.empty()) feed(kOfxImageEffectSimpleSourceClipName, "source", o.source);
    if (!o.matte.empty()) feed(job.matteClip, "matte", o.matte);
    for (const auto& [clip, file] : o.clips) feed(clip, clip, file);

    // Input frame numbers: the frames rendered, or a whole --time.
    if (!job.sequence && job.time != std::floor(job.time))
        for (const Input& in : job.inputs)
            if (in.perFrame)
                throw InputError("the " + in.label + " '" + in.pattern + "' numbers its frames: give --frames or a whole --time");
    job.demo = !job.sourceClip.empty() && std::none_of(job.inputs.begin(), job.inputs.end(), [&](const Input& in) {
        return in.clip == job.sourceClip;
    });
}

void checkResources(const RenderJob& job) {
    const double need = frameBytes(job.width, job.height, job.inputs.size() + (job.demo ? 2 : 0));
    const double available = availableBytes();
    if (need > available)
        throw InputError("a " + sizeText(job.width, job.height) + " frame needs about " + gigabytes(need) +
                         " of memory; " + gigabytes(available) + " is available");

    // Every numbered input file is there before the first frame renders, and no output would
    // replace one of them.
    std::set<std::pair<dev_t, ino_t>> inputFiles;
    for (const Input& in : job.inputs) {
        const unsigned long files = in.perFrame && job.sequence ? job.count : 1;
        for (unsigned long i = 0; i < files; ++i) {
            const std::string file = job.inputFile(in, job.frameAt(i));
            struct stat info;
            if (::stat(file.c_str(), &info) != 0) throw InputError("cannot read image '" + file + "': " + std::strerror(errno));
            inputFiles.insert({info.st_dev, info.st_ino});
        }
    }
    for (const std::string& pattern : job.outs)
        for (unsigned long i = 0; i < (inputFiles.empty() ? 0 : job.count); ++i) {
            const std::string file = frameFileName(pattern, job.frameAt(i));
            struct stat info;
            if (::stat(file.c_str(), &info) == 0 && inputFiles.count({info.st_dev, info.st_ino}))
                throw InputError("--out " + pattern + " would overwrite the input image '" + file + "'");
        }
}

}  // namespace lumivane_render
