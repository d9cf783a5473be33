#include "RenderCommand.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "Commands.h"
#include "HostImages.h"
#include "ImageIO.h"
#include "OverlayPicture.h"
#include "ParamValues.h"
#include "WritePipeline.h"
#include "RenderJob.h"
#include "ofx/api/ofxImageEffect.h"
#include "ofxhost/Error.h"
#include "ofxhost/Instance.h"
#include "ofxhost/Overlay.h"
#include "plugin/FrameworkControls.h"

namespace lumivane_render {

namespace {

using Clock = std::chrono::steady_clock;

// A render time as the user wrote it: whole frames without a fraction.
std::string timeText(double time) {
    std::ostringstream text;
    if (time == std::floor(time) && std::fabs(time) < 1e15)
        text << static_cast<long long>(time);
    else
        text << std::setprecision(10) << time;
    return text.str();
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- progress -------------------------------------------------------------------------------------

// Progress on a terminal: frames done of the range and, within a frame, the share of its passes
// done as the plug-in reports them through the progress suite.
class Progress {
public:
    Progress(std::ostream& err, long total, bool enabled) : err_(err), total_(total), enabled_(enabled) {}
    void update(long done) {
        if (!enabled_) return;
        done_ = done;
        draw(static_cast<double>(done), "");
        if (done == total_) withVisibleStderr([&] { err_ << "\n" << std::flush; });
    }
    // Share (0..1) of the current frame's passes done.
    void within(double fraction) {
        if (!enabled_ || !(fraction >= 0.0) || fraction >= 1.0) return;
        std::ostringstream note;
        note << " (frame " << static_cast<int>(fraction * 100.0) << "%)";
        draw(static_cast<double>(done_) + fraction, note.str());
    }
    void interrupt() {
        if (enabled_) err_ << "\n";
    }

private:
    void draw(double done, const std::string& note) {
        const int width = 30;
        const int filled = total_ > 0 ? std::clamp(static_cast<int>(width * done / static_cast<double>(total_)), 0, width) : width;
        // Earlier frames may be encoding meanwhile, with stderr sent away from their codecs.
        withVisibleStderr([&] {
            err_ << "\r[" << std::string(static_cast<size_t>(filled), '#')
                 << std::string(static_cast<size_t>(width - filled), '-') << "] " << done_ << "/" << total_ << " frames"
                 << note << std::string(note.empty() ? 12 : 0, ' ') << std::flush;
        });
    }

    std::ostream& err_;
    long total_;
    bool enabled_;
    long done_ = 0;
};

// Per-pass times of one frame, for --timing: what the plug-in reported of its own passes through
// the host's pass-timing suite, run on the CPUs the host offered it.
void printPassTimes(const std::vector<ofxhost::PassTime>& passes, unsigned threads, std::ostream& out) {
    if (passes.empty()) {
        out << "  (the plug-in reported no pass times)\n";
        return;
    }
    double total = 0;
    out << "  passes (timed by the plug-in, " << threads << (threads == 1 ? " thread" : " threads") << "):\n";
    for (const ofxhost::PassTime& p : passes) {
        std::ostringstream label;
        label << p.process << " " << p.kernel;
        if (p.execution >= 0 && p.kernel != "final_processing") label << " #" << p.execution + 1;
        if (p.execution < 0) label << " (all passes)";
        out << "    " << std::left << std::setw(34) << label.str() << std::right << std::fixed << std::setprecision(1)
            << std::setw(9) << p.milliseconds << " ms" << std::defaultfloat << "\n";
        total += p.milliseconds;
    }
    out << "    " << std::left << std::setw(34) << "all passes" << std::right << std::fixed << std::setprecision(1)
        << std::setw(9) << total << " ms" << std::defaultfloat << "\n";
}


// The host, the plug-in and its instance a render runs in.
struct Session {
    explicit Session(const Options& o)
        : config(configFor(o)), bundle(bundlePath(o)), host(config), plugin(openPlugin(o, host, bundle)),
          context(chooseContext(o, *plugin)), instance(plugin->createInstance(context)) {}

    static ofxhost::HostConfig configFor(const Options& o) {
        ofxhost::HostConfig c = hostConfig(o);
        if (o.threads > 0) c.cpuCount = static_cast<unsigned>(o.threads);
        return c;
    }

    ofxhost::HostConfig config;
    ofxhost::Bundle bundle;
    ofxhost::Host host;
    std::unique_ptr<ofxhost::Plugin> plugin;
    std::string context;
    std::unique_ptr<ofxhost::Instance> instance;
    bool alphaMatteNoted = false;  // the note that a matte's alpha is used is given once
};

// An input file decoded into the image the clip gets, and what the file says of itself.
struct InputImage {
    std::shared_ptr<ofxhost::Image> image;
    RgbaImage file;  // no pixels
    int frameWidth() const { return file.frameWidth; }
    int frameHeight() const { return file.frameHeight; }
};

InputImage readInput(const std::string& path, ColourRule colour) {
    InputImage input;
    input.image = readHostImage(path, colour, input.file);
    return input;
}

// The inputs' first frame, and from it the frame: the first input's (they must all agree), else --size.
std::vector<InputImage> readFirstImages(RenderJob& job, const Options& o) {
    std::vector<InputImage> images;
    for (const Input& in : job.inputs) images.push_back(readInput(job.inputFile(in, job.frameAt(0)), job.writing.colour));
    if (!images.empty() && !job.demo) {
        job.width = images[0].frameWidth();
        job.height = images[0].frameHeight();
        if (o.sizeGiven && (job.width != o.width || job.height != o.height))
            throw InputError("--size " + sizeText(o.width, o.height) + " differs from the " + job.inputs[0].label +
                             " image (" + sizeText(job.width, job.height) + ")");
    }
    for (size_t i = 0; i < images.size(); ++i)
        if (images[i].frameWidth() != job.width || images[i].frameHeight() != job.height)
            throw InputError("size mismatch: " + (job.demo ? std::string("the demo scene") : job.inputs[0].label) + " is " +
                             sizeText(job.width, job.height) + ", " + job.inputs[i].label + " is " +
                             sizeText(images[i].frameWidth(), images[i].frameHeight()));
    return images;
}

// Values from --preset, then --set, given to the instance.
void applyValues(Session& s, const Options& o, std::ostream& err) {
    std::vector<ParamAssignment> assignments;
    if (!o.preset.empty())
        assignments = presetAssignments(*s.plugin, *s.instance, resolvePresetFile(o.preset, presetFolders(o, *s.plugin)), err);
    for (const std::string& set : o.sets) assignments.push_back(parseSetting(*s.instance, set));
    for (const ParamAssignment& a : assignments) applyAssignment(*s.instance, a);
}

// The render's alpha mode, and a note for formats that define theirs otherwise.
void takeAlphaMode(RenderJob& job, ofxhost::Instance& instance, std::ostream& err) {
    const std::vector<std::string> names = instance.paramNames();
    const char* control = controls::kPremultiplyOutput;
    job.writing.premultiplied =
        std::find(names.begin(), names.end(), control) != names.end() && instance.number(control) != 0.0;
    for (size_t i = 0; i < job.outs.size(); ++i)
        if (job.writing.premultiplied && job.formats[i].straightAlpha)
            err << "lumivane-render: note: " << printable(job.outs[i])
                << " holds straight alpha by its format; the render's alpha is premultiplied (" << control << ")\n";
}

// Images of one frame given to the clips: the matte as the plug-in reads it.
void connectInput(Session& s, const Options& o, const Input& in, InputImage image, const std::string& file,
                  std::ostream& err) {
    if (in.matte && selectMatteChannel(*image.image, image.file, o.matteChannel) == "a" && o.matteChannel == "auto" &&
        !s.alphaMatteNoted) {
        // Printed between renders, while earlier frames may be encoding.
        withVisibleStderr([&] {
            err << "lumivane-render: note: the matte '" << printable(file)
                << "' has no red: its alpha is used (--matte-channel auto)\n"
                << std::flush;
        });
        s.alphaMatteNoted = true;
    }
    s.instance->connect(in.clip, std::move(image.image));
}

void connectFirstFrame(Session& s, const RenderJob& job, const Options& o, std::vector<InputImage> images,
                       std::ostream& err) {
    if (job.demo) {
        const bool matte = !job.matteClip.empty() &&
                           std::none_of(job.inputs.begin(), job.inputs.end(), [](const Input& in) { return in.matte; });
        DemoImages demo = demoHostImages(job.width, job.height, matte);
        s.instance->connect(job.sourceClip, std::move(demo.source));
        if (matte) s.instance->connect(job.matteClip, std::move(demo.matte));
    }
    for (size_t i = 0; i < job.inputs.size(); ++i)
        connectInput(s, o, job.inputs[i], std::move(images[i]), job.inputFile(job.inputs[i], job.frameAt(0)), err);
}

// The viewer: the drags made before rendering; the overlay to draw over each frame, if asked for.
ofxhost::Overlay* prepareViewer(Session& s, const RenderJob& job, const Options& o, ofxhost::ViewerArgs& viewer) {
    viewer.time = job.timeAt(0);
    if (o.overlays.empty() && o.drags.empty()) return nullptr;
    if (!s.instance->hasOverlay()) throw InputError("the plug-in has no on-screen overlay (--overlays, --drag)");
    ofxhost::Overlay* overlay = &s.instance->overlay();
    s.instance->setTime(viewer.time);
    overlay->draw(viewer);  // an interact builds its handles when first drawn
    for (const Options::Drag& d : o.drags) {
        if (overlay->penDown(d.x1, d.y1, viewer) != kOfxStatOK) {
            std::ostringstream at;
            at << d.x1 << "," << d.y1;
            throw InputError("--drag: no overlay handle at " + at.str());
        }
        overlay->penMotion(d.x2, d.y2, viewer);
        overlay->penUp(d.x2, d.y2, viewer);
    }
    return overlay;
}

// A frame that failed to render or to be written: the inputs and values were fine, so another
// run may succeed (kExitFrameFailed).
struct FrameError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Frame i's files are all there already (--skip-existing).
bool frameWritten(const RenderJob& job, unsigned long i) {
    std::vector<std::string> files;
    for (const std::string& pattern : job.outs) files.push_back(job.outputFile(pattern, i));
    if (!job.overlays.empty()) files.push_back(job.outputFile(job.overlays, i));
    return std::all_of(files.begin(), files.end(), [](const std::string& file) {
        struct stat info;
        return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    });
}

// Frame i's numbered inputs (the first frame's are connected already).
void loadFrameInputs(Session& s, const RenderJob& job, const Options& o, unsigned long i, std::ostream& err) {
    if (i == 0) return;
    for (const Input& in : job.inputs) {
        if (!in.perFrame) continue;
        const std::string file = job.inputFile(in, job.frameAt(i));
        s.instance->disconnect(in.clip);  // the last frame's image goes before the next is read
        InputImage image = readInput(file, job.writing.colour);
        if (image.frameWidth() != job.width || image.frameHeight() != job.height)
            throw InputError("size mismatch: '" + file + "' is " + sizeText(image.frameWidth(), image.frameHeight()) +
                             ", the frame " + sizeText(job.width, job.height));
        connectInput(s, o, in, std::move(image), file, err);
    }
}

// Every output was checked before the first frame: a write that fails now (a full disk, an I/O
// error) is a failed frame.
template <typename Picture>
void writeOutput(const std::string& path, const Picture& image, const WriteSettings& settings,
                 const std::function<void()>& encoded = nullptr) {
    try {
        writeImage(path, image, settings, encoded);
    } catch (const ImageError& e) {
        throw FrameError(e.what());
    }
}

// Writes frame i's picture to every output straight from the host's rows; `encoded` is called
// once the last one no longer reads them.
std::vector<std::string> writeFrame(const RenderJob& job, const ofxhost::Image& output, unsigned long i,
                                    const std::function<void()>& encoded) {
    std::vector<std::string> written;
    for (size_t k = 0; k < job.outs.size(); ++k) {
        written.push_back(job.outputFile(job.outs[k], i));
        writeOutput(written.back(), rowsOf(output), job.writing, k + 1 == job.outs.size() ? encoded : nullptr);
    }
    return written;
}

// Frame i's picture with the overlay drawn over it (the instance's overlay, so on this thread).
std::string writeOverlayPicture(const RenderJob& job, const ofxhost::Image& output, unsigned long i,
                                ofxhost::Overlay& overlay, ofxhost::ViewerArgs& viewer) {
    viewer.time = job.timeAt(i);
    overlay.draw(viewer);
    RgbaImage withOverlay = fromHostImage(output);
    paintOverlay(withOverlay, overlay.drawCommands(), output.bounds().x1, output.bounds().y1);
    const std::string path = job.outputFile(job.overlays, i);
    writeOutput(path, withOverlay, job.writing);
    return path;
}

// Renders and writes every frame of the job.
void renderFrames(Session& s, const RenderJob& job, const Options& o, ofxhost::Overlay* overlay,
                  ofxhost::ViewerArgs& viewer, std::ostream& out, std::ostream& err) {
    Progress progress(err, static_cast<long>(std::min<unsigned long>(job.count, LONG_MAX)), isatty(STDERR_FILENO));
    s.instance->setProgressHandler([&progress](double fraction) { progress.within(fraction); });
    ofxhost::RenderArgs args;
    args.sequentialRender = job.count > 1;
    args.outputBounds = OfxRectI{0, 0, job.width, job.height};
    const std::string size = sizeText(job.width, job.height);
    if (job.sequence) s.instance->beginSequenceRender(static_cast<double>(job.first), static_cast<double>(job.last), args);
    double renderTotal = 0, writeTotal = 0;
    // Frame i + 1 renders while frame i is encoded, and frame i + 2 may render while frame i's file
    // is synced and renamed: two output images and two writes at most.
    setEncoderThreads(job.count > 1);
    FrameBuffers buffers(2, job.width, job.height);
    WritePipeline writes(2);
    unsigned long skipped = 0;
    for (unsigned long i = 0; i < job.count; ++i) {
        if (o.skipExisting && frameWritten(job, i)) {
            ++skipped;
            progress.update(static_cast<long>(std::min<unsigned long>(i + 1, LONG_MAX)));
            continue;
        }
        loadFrameInputs(s, job, o, i, err);
        const double time = job.timeAt(i);
        s.instance->setTime(time);
        args.time = time;
        std::shared_ptr<ofxhost::Image> buffer = buffers.take();
        args.outputImage = buffer;
        const Clock::time_point renderStart = Clock::now();
        ofxhost::RenderResult result = s.instance->render(args);
        const double renderMs = millisecondsSince(renderStart);
        args.outputImage.reset();
        // A buffer that does not fit the output (another depth) was not used: the host made the image.
        if (result.output != buffer) {
            buffers.giveBack(buffer);
            buffer.reset();
        }
        if (result.status != kOfxStatOK || !result.output) {
            progress.interrupt();
            std::string reason = ofxhost::statusName(result.status);
            for (const ofxhost::Message& m : s.host.messages()) reason += "; " + m.text;
            throw FrameError("render failed at time " + timeText(time) + ": " + reason);
        }
        renderTotal += renderMs;
        // The overlay is drawn here, between renders; the pictures are written on the writer's thread.
        auto written = std::make_shared<std::vector<std::string>>();
        double overlayMs = 0.0;
        if (overlay && !job.overlays.empty()) {
            const Clock::time_point overlayStart = Clock::now();
            written->push_back(writeOverlayPicture(job, *result.output, i, *overlay, viewer));
            overlayMs = millisecondsSince(overlayStart);
        }
        std::shared_ptr<const ofxhost::Image> picture = result.output;
        std::vector<ofxhost::PassTime> passes = i == 0 ? result.passes : std::vector<ofxhost::PassTime>{};
        writes.push([&job, &buffers, picture, buffer, i, written]() mutable {
            // The buffer goes back once the picture is encoded, or when the write fails.
            auto giveBack = [&buffers, &buffer] {
                buffers.giveBack(buffer);
                buffer.reset();
            };
            struct Guard {
                std::function<void()> step;
                ~Guard() { step(); }
            } guard{giveBack};
            std::vector<std::string> files = writeFrame(job, *picture, i, giveBack);
            written->insert(written->begin(), files.begin(), files.end());
        },
                    [&, time, renderMs, overlayMs, i, written, passes = std::move(passes)](double picturesMs) {
                        const double writeMs = picturesMs + overlayMs;
                        writeTotal += writeMs;
                        if (o.timing) {
                            out << "frame " << timeText(time) << ": render " << std::fixed << std::setprecision(1)
                                << renderMs << " ms, write " << writeMs << " ms" << std::defaultfloat << "\n";
                            if (i == 0)
                                printPassTimes(passes,
                                               s.config.cpuCount > 0 ? s.config.cpuCount
                                                                     : std::max(1u, std::thread::hardware_concurrency()),
                                               out);
                        }
                        if (!job.sequence || job.count == 1)
                            for (const std::string& path : *written) out << "wrote " << path << " (" << size << ")\n";
                    });
        // The bar counts rendered frames: their pictures are on their way to the files.
        progress.update(static_cast<long>(std::min<unsigned long>(i + 1, LONG_MAX)));
    }
    writes.finish();
    if (job.sequence) {
        s.instance->endSequenceRender(static_cast<double>(job.first), static_cast<double>(job.last), args);
        if (job.count > 1 && skipped < job.count)
            for (const std::string& pattern : job.outs)
                out << "wrote " << job.count - skipped << " frames " << frameFileName(pattern, job.first) << " .. "
                    << frameFileName(pattern, job.last) << " (" << size << ")\n";
    }
    if (skipped > 0) out << "skipped " << skipped << " of " << job.count << " frames: their files exist\n";
    if (o.timing && job.count > 1)
        out << "total: render " << std::fixed << std::setprecision(1) << renderTotal << " ms ("
            << renderTotal / static_cast<double>(job.count) << " ms per frame), write " << writeTotal << " ms"
            << std::defaultfloat << "\n";
}

}  // namespace

int runRender(const Options& o, std::ostream& out, std::ostream& err) {
    try {
        // Everything the user asked for is checked before the first frame.
        RenderJob job = planOutputs(o);
        Session s(o);
        planInputs(job, o, s.plugin->describeInContext(s.context));
        // Nothing renders yet: the first inputs are decoded on every core.
        setImageThreads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
        std::vector<InputImage> firstImages = readFirstImages(job, o);
        // The frame is the project: spatial defaults given in normalised coordinates refer to it.
        s.instance->setProjectSize(job.width, job.height);
        checkResources(job);

        applyValues(s, o, err);
        if (o.savePresetGiven) {
            writePresetFile(*s.plugin, *s.instance, o.savePreset);
            out << "wrote preset " << o.savePreset << "\n";
            if (o.outs.empty()) return 0;
        }
        takeAlphaMode(job, *s.instance, err);

        connectFirstFrame(s, job, o, std::move(firstImages), err);
        ofxhost::ViewerArgs viewer;
        ofxhost::Overlay* overlay = prepareViewer(s, job, o, viewer);
        renderFrames(s, job, o, overlay, viewer, out, err);
        return 0;
    } catch (const InputError& e) {
        err << "lumivane-render: error: " << printable(e.what()) << "\n";
        return kExitError;
    } catch (const ImageError& e) {
        err << "lumivane-render: error: " << printable(e.what()) << "\n";
        return kExitError;
    } catch (const FrameError& e) {
        err << "lumivane-render: error: " << printable(e.what()) << "\n";
        return kExitFrameFailed;
    }
}

}  // namespace lumivane_render
