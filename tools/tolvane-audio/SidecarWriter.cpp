#include "SidecarWriter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "ToolError.h"
#include "ToolVersion.h"

namespace tolvane {

namespace {

// Five decimals are far finer than any use of a 0..1 control value, and keep the text short.
// A value that is not a finite number never reaches the document (JSON would hold null).
double finite(double v) { return std::isfinite(v) ? v : 0.0; }
double rounded(double v, double scale) { return finite(std::round(v * scale) / scale); }

constexpr int kCompressionLevel = 6;

// The temporary file being written, for the signal handlers.
char g_temporaryPath[PATH_MAX];
volatile sig_atomic_t g_temporaryActive = 0;

void removeTemporaryAndDie(int sig) {
    if (g_temporaryActive) ::unlink(g_temporaryPath);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void forgetTemporary() { g_temporaryActive = 0; }

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

} // namespace

std::string buildSidecarJson(const AnalysisResult& analysis, const SourceInfo& source) {
    using json = nlohmann::ordered_json;
    json doc;
    doc["format"] = "tolvane_vfx_audio_analysis";
    doc["version"] = "1.0";
    doc["metadata"] = {{"source_file", source.fileName},
                       {"sample_rate", source.sampleRate},
                       {"channels", source.channels},
                       {"tempo_bpm", rounded(analysis.tempoBpm, 1e3)},
                       {"generator", std::string("tolvane_audio ") + kToolVersion}};
    doc["timing"] = {{"analysis_rate", analysis.settings.frameRate()},
                     {"duration_seconds", finite(analysis.durationSeconds)},
                     {"total_frames", analysis.frames.size()},
                     {"hop_size", analysis.settings.hop},
                     {"window_size", analysis.settings.window}};
    json names = json::array();
    json divisors = json::object();
    for (int c = 0; c < kChannelCount; ++c) {
        names.push_back(kChannelNames[c]);
        divisors[kChannelNames[c]] = finite(analysis.peaks[static_cast<size_t>(c)]);
    }
    doc["channel_order"] = names;
    doc["stems"] = json::array({"mix"});
    json frames = json::array();
    for (const AnalysisFrame& f : analysis.frames) {
        json row = json::array();
        for (float v : f) row.push_back(rounded(v, 1e5));
        frames.push_back(std::move(row));
    }
    doc["frames"] = json::object({{"mix", std::move(frames)}});
    json beats = json::array();
    for (double t : analysis.beatTimes) beats.push_back(rounded(t, 1e6));
    doc["beat_times"] = std::move(beats);
    doc["normalization"] = {{"silent", analysis.silent}, {"divisors", divisors}};
    return doc.dump() + "\n";
}

std::vector<uint8_t> sidecarBytes(const std::string& json, bool plainJson, const sidecar::SidecarKey& key) {
    if (json.size() > sidecar::kMaxUncompressedBytes) {
        throw ToolError("the analysis is too large for the plug-in to read (" + std::to_string(json.size() >> 20) +
                        " MB of text, at most " + std::to_string(sidecar::kMaxUncompressedBytes >> 20) + " MB)");
    }
    if (plainJson) return std::vector<uint8_t>(json.begin(), json.end());
    // zlib's default level: within 3% of the best size, in a sixth of its time.
    std::vector<uint8_t> bytes =
        sidecar::encodeTajContainer(json, sidecar::kTajModeScrambledCompressed, key, kCompressionLevel);
    if (bytes.empty()) throw ToolError("could not compress the analysis");
    return bytes;
}

void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string folder = folderOf(path);
    std::string temporary = folder + "/.tolvane_audio-XXXXXX";
    if (temporary.size() >= sizeof g_temporaryPath)
        throw ToolError("cannot write sidecar '" + path + "': the path is too long");

    // The name is registered before the file exists, so that a signal at any point after
    // mkostemp finds it.
    std::memcpy(g_temporaryPath, temporary.c_str(), temporary.size() + 1);
    const int fd = ::mkostemp(g_temporaryPath, O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        throw ToolError("cannot write sidecar in '" + folder + "': " + std::strerror(err));
    }
    g_temporaryActive = 1;
    temporary = g_temporaryPath;

    auto fail = [&](int err) {
        ::unlink(temporary.c_str());
        forgetTemporary();
        return ToolError("cannot write sidecar '" + path + "': " + std::strerror(err));
    };

    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) {
        const int err = errno;
        ::close(fd);
        throw fail(err);
    }
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            throw fail(err);
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        throw fail(err);
    }
    if (::close(fd) != 0) throw fail(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int err = errno;
        throw fail(err);
    }
    forgetTemporary();
    // Make the new name durable too; a failure here leaves a complete file either way.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

void removeTemporaryFileOnSignals() {
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        struct sigaction sa {};
        sa.sa_handler = removeTemporaryAndDie;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
}

} // namespace tolvane
