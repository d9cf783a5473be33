#include "AudioSource.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "ToolError.h"

namespace tolvane {

namespace {

constexpr size_t kReadChunkFrames = 16384;
constexpr float kLargestSample = 16.0f;  // 24 dB above full scale

// While libsndfile probes a file, the decoders behind it print notes of their own on standard
// error (the MP3 decoder does for any file it cannot sync to); the tool's errors are one line.
class QuietStandardError {
public:
    QuietStandardError() {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) ::dup2(null, 2);
        if (null >= 0) ::close(null);
    }
    ~QuietStandardError() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_ = -1;
};

// Why libsndfile could not open a file that exists and is a regular file.
std::string openFailure() {
    switch (sf_error(nullptr)) {
    case SF_ERR_SYSTEM: return sf_strerror(nullptr);
    case SF_ERR_MALFORMED_FILE: return std::string("the file is damaged (") + sf_strerror(nullptr) + ")";
    case SF_ERR_UNSUPPORTED_ENCODING: return std::string("unsupported encoding (") + sf_strerror(nullptr) + ")";
    default: return "not a format it can decode";
    }
}

// Not-a-number and infinity read as silence, and absurd values (a damaged float file) are
// limited: beyond this, no level or spectrum means anything, and their squares would overflow.
float saneSample(float v) {
    if (!std::isfinite(v)) return 0.0f;
    return std::clamp(v, -kLargestSample, kLargestSample);
}

// libsndfile opens a WAV or AIFF file whose audio chunk is longer than the file holds and
// quietly reads what there is; its log of the header says "data : DECLARED (should be HELD)".
// An Ogg stream that stops without its end says "File ended unexpectedly". Streaming writers
// that did not know the length leave 0 or all ones in the chunk size: that is no damage.
std::string truncationIn(SNDFILE* file) {
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log - 1);
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("File ended unexpectedly") != std::string::npos) return "the stream ends without its end mark";
        if (line.rfind("data", 0) != 0 && line.rfind("SSND", 0) != 0) continue;
        unsigned long long declared = 0, held = 0;
        const size_t colon = line.find(':');
        if (colon == std::string::npos ||
            std::sscanf(line.c_str() + colon + 1, " %llu (should be %llu)", &declared, &held) != 2)
            continue;
        const bool placeholder = declared == 0 || declared >= 0x7FFFFFFFull;
        if (!placeholder && declared > held)
            return "its header declares " + std::to_string(declared) + " bytes of audio, the file holds " +
                   std::to_string(held);
    }
    return {};
}

} // namespace

AudioSource::AudioSource(const std::string& path) : path_(path) {
    // Opened without blocking and checked before anything is read: a FIFO or a device would
    // otherwise hold the tool (and the plug-in's analysis) forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) throw ToolError("audio file not found: " + path);
        if (err == EISDIR) throw ToolError("'" + path + "' is a folder, not an audio file");
        throw ToolError("cannot open audio file '" + path + "': " + std::strerror(err));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);
        ::close(fd);
        if (folder) throw ToolError("'" + path + "' is a folder, not an audio file");
        throw ToolError("'" + path + "' is not a regular file (a pipe, device or socket); give an audio file");
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    SF_INFO info {};
    {
        QuietStandardError quiet;
        file_ = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    }
    if (!file_) throw ToolError("cannot read '" + path + "' as audio: " + openFailure());
    const std::string truncation = truncationIn(file_);
    if (!truncation.empty()) {
        sf_close(file_);
        file_ = nullptr;
        throw ToolError("'" + path + "' is damaged or cut short: " + truncation);
    }
    sampleRate_ = info.samplerate;
    channels_ = info.channels;
    frameCount_ = info.frames;
    if (channels_ <= 0 || sampleRate_ <= 0) {
        sf_close(file_);
        file_ = nullptr;
        throw ToolError("'" + path + "' has no usable audio stream");
    }
    if (frameCount_ == 0) {
        sf_close(file_);
        file_ = nullptr;
        throw ToolError("'" + path + "' contains no audio samples");
    }
    estimatedLength_ = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
    interleaved_.resize(kReadChunkFrames * static_cast<size_t>(channels_));
}

AudioSource::~AudioSource() {
    if (file_) sf_close(file_);
}

size_t AudioSource::readMono(float* out, size_t maxFrames) {
    size_t done = 0;
    const size_t ch = static_cast<size_t>(channels_);
    const float scale = 1.0f / static_cast<float>(channels_);
    while (done < maxFrames) {
        const size_t want = std::min(maxFrames - done, kReadChunkFrames);
        const sf_count_t got = sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(want));
        if (got <= 0) {
            if (sf_error(file_) != SF_ERR_NO_ERROR)
                throw ToolError("'" + path_ + "' is damaged or cut short: decoding failed (" + sf_strerror(file_) + ")");
            break;
        }
        const float* in = interleaved_.data();
        for (sf_count_t i = 0; i < got; ++i, in += ch) {
            float sum = 0.0f;
            for (size_t c = 0; c < ch; ++c) sum += saneSample(in[c]);
            out[done + static_cast<size_t>(i)] = ch == 1 ? sum : sum * scale;
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

} // namespace tolvane

namespace tolvane {

bool AudioSource::endsEarly(int64_t framesRead) const {
    if (frameCount_ <= 0 || framesRead >= frameCount_) return false;
    // MP3 lengths without a length header are estimates from the bit rate.
    if (estimatedLength_) return frameCount_ - framesRead > std::max<int64_t>(frameCount_ / 50, 4 * 1152);
    return true;
}

} // namespace tolvane
