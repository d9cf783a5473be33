#pragma once
// Frames written on a thread of their own while the next frame renders. At most `depth` writes
// run at a time (each holds its frame's picture, so memory stays bounded); queueing another
// first collects the oldest. Collecting a write runs its `done` step on the calling thread, in
// the order the frames were queued, or rethrows the write's failure there: the run stops with that
// one error, and the write itself leaves no partial file (writeImage replaces a file only when
// complete).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "ofxhost/Image.h"

namespace lumivane_render {

class WritePipeline {
public:
    explicit WritePipeline(size_t depth = 1) : depth_(depth < 1 ? 1 : depth) {}
    // Waits for the writes still running; their results and failures are dropped (the run is
    // already ending with an error of its own).
    ~WritePipeline();
    WritePipeline(const WritePipeline&) = delete;
    WritePipeline& operator=(const WritePipeline&) = delete;

    // Starts `write` once fewer than `depth` writes run; `done` receives its time in milliseconds
    // when it is collected.
    void push(std::function<void()> write, std::function<void(double)> done);
    // Collects every write in order.
    void finish();

private:
    struct Job {
        std::future<double> milliseconds;
        std::function<void(double)> done;
    };
    void collectOldest();

    size_t depth_;
    std::deque<Job> jobs_;
};

// Output images handed to renders in turn, as a host's frame buffers: at most `count` exist (made
// as needed), and taking one waits until a write gives one back. A write gives its picture back
// as soon as it is encoded (the file is then synced and renamed without it).
class FrameBuffers {
public:
    FrameBuffers(size_t count, int width, int height) : count_(count < 1 ? 1 : count), width_(width), height_(height) {}
    FrameBuffers(const FrameBuffers&) = delete;
    FrameBuffers& operator=(const FrameBuffers&) = delete;

    std::shared_ptr<ofxhost::Image> take();
    void giveBack(const std::shared_ptr<ofxhost::Image>& image);

private:
    std::mutex mutex_;
    std::condition_variable returned_;
    size_t count_;
    int width_, height_;
    std::vector<std::shared_ptr<ofxhost::Image>> free_;
    size_t made_ = 0;
};

// Threads the encoders may use (OpenEXR's compression, conversions): every core. Beside renders
// they run at the writers' lower priority, so the render keeps the processors it uses.
void setEncoderThreads(bool besideRenders);

}  // namespace lumivane_render
