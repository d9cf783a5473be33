// An audio file opened with libsndfile and read as one mono signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;

namespace tolvane {

class AudioSource {
public:
    // Throws ToolError with a one-line reason when the file is missing, is not a regular file
    // (a FIFO or device is refused, never waited on), is not audio libsndfile can decode, or
    // holds no samples.
    explicit AudioSource(const std::string& path);
    ~AudioSource();
    AudioSource(const AudioSource&) = delete;
    AudioSource& operator=(const AudioSource&) = delete;

    int sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    int64_t frameCount() const { return frameCount_; }  // as the file header states it

    // Reads up to maxFrames frames, all channels averaged into one; samples that are not
    // finite read as 0, and larger than 16 in size as 16 (with their sign). Returns the frames
    // read, 0 at the end of the file.
    size_t readMono(float* out, size_t maxFrames);

    // Whether the samples ended before the length the file's header states, after reading
    // `framesRead` frames in all (an MP3's estimated length is allowed a 2% shortfall).
    bool endsEarly(int64_t framesRead) const;

private:
    std::string path_;
    SNDFILE* file_ = nullptr;
    int sampleRate_ = 0;
    int channels_ = 0;
    int64_t frameCount_ = 0;
    bool estimatedLength_ = false;
    std::vector<float> interleaved_;
};

} // namespace tolvane
