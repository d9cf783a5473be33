#pragma once
// What the three process schedules share: images of the argument blocks as sources of the loops,
// scratch memory kept across frames, work split over the runtime's threads, step times. CPU
// runtime only.

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "kernels/cpu/CpuSchedule.h"
#include "kernels/cpu/PassJobs.h"

namespace lumivane::kernels::cpu::detail {

// The image a source entry's texture shows at the frame's pixel centres, as the loops read it: a
// texture of the frame's size with the image settings, or one texel that every bilinear blend
// returns unchanged (0, a power of two, not finite; texture 0 reads as transparent black). False
// for any other texture.
bool imageSourceOf(cudaTextureObject_t texture, int channelSelect, int width, int height, ImageSource& out);
// The same for source entry `slot` of the run, on the run's frame (false for a result an earlier
// process left as planes).
bool sourceOf(const ProcessRun& run, int slot, ImageSource& out);
// Channel `channel` of source entry `slot`: as sourceOf, or the plane (or constant) an earlier
// process left for that channel.
bool sourceChannelOf(const ProcessRun& run, int slot, int channel, ImageSource& out);

// The value a kernel routes from texel (x, y) of an image (channelSelect), as sampleMatte does.
float routedTexel(const ImageSource& image, int x, int y);

// Float memory from a pool kept across frames (64-byte aligned, contents left from earlier use:
// the loops write what they read, apart from row padding whose results nobody reads).
class Scratch {
public:
    explicit Scratch(size_t floats);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    float* data() const { return data_; }

private:
    float* data_;
    size_t capacity_;
};

// A width x height plane, rows padded to a multiple of 64 floats (loops write whole vectors).
class PlaneBuffer {
public:
    PlaneBuffer(int width, int height);
    const Plane& plane() const { return plane_; }

private:
    Scratch memory_;
    Plane plane_;
};

constexpr ptrdiff_t paddedStride(int width) { return (static_cast<ptrdiff_t>(width) + 63) / 64 * 64; }

// Runs fn(i) for i in [0, count) on the CPU runtime's worker threads.
void parallelFor(size_t count, const std::function<void(size_t)>& fn);

// Runs fn(begin, end) over [0, units) in pieces of at least `grain` units, several per thread.
void parallelRanges(int units, int grain, const std::function<void(int, int)>& fn);

// Column strips [x0, x1) of kStripWidth columns, several strips per piece.
void parallelStrips(int width, const std::function<void(int, int)>& fn);

// The frame of a process run: its size and the RGBA rows its result goes to.
struct FrameRows {
    int width = 0;
    int height = 0;
    float* rgba = nullptr;
    ptrdiff_t stride = 0;  // floats
};
// False when the frame is empty or the rows cannot hold it.
bool frameRowsOf(const ProcessRun& run, FrameRows& frame);

// Step times for ProcessRun::stepTimes.
class StepClock {
public:
    explicit StepClock(std::vector<StepTime>* times) : times_(times), start_(std::chrono::steady_clock::now()) {}
    void lap(const char* step);

private:
    std::vector<StepTime>* times_;
    std::chrono::steady_clock::time_point start_;
};

// Gaussian taps of a blur of radius R (pixels): weights[0 .. taps], cut where a weight falls
// below 0.0001 as the kernels stop, and their sum in the kernels' order.
struct BlurWeights {
    std::vector<float> weights;
    int taps = 0;
    float wsum = 0.0f;
};
BlurWeights blurWeights(float sigma, int maxTaps, bool edge);
// A blur pass over a width x height frame with those weights (inputs and outputs still to set).
BlurJob blurJobOf(const BlurWeights& weights, int width, int height, bool edge);
// The horizontal pass over rows and the vertical one over column strips, on the workers.
void blurAcross(const PassLoops& loops, const BlurJob& job);
void blurDown(const PassLoops& loops, const BlurJob& job);

// The three schedules: the run's one kernel with its execution count.
bool runMatteSchedule(const ProcessRun& run, int executions, const PassLoops& loops, std::vector<StepTime>* steps);
bool runEdgeSchedule(const ProcessRun& run, int executions, const PassLoops& loops, std::vector<StepTime>* steps);
bool runGlowSchedule(const ProcessRun& run, int executions, const PassLoops& loops, std::vector<StepTime>* steps);

}  // namespace lumivane::kernels::cpu::detail

