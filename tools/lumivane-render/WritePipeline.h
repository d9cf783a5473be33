#pragma once
// Frames written on a thread of their own while the next frame renders. At most `depth` writes
// run at a time (each holds its frame's picture, so memory stays bounded); queueing another
// first collects the oldest. Collecting a write runs its `done` step on the calling thread, in
// the order the frames were queued, or rethrows the write's failure there: the run stops with that
// one error, and the write itself leaves no partial file (writeImage replaces a file only when
// complete).
#include <cstddef>
#include <deque>
#include <functional>
#include <future>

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

// Threads the image library's encoders may use (OpenEXR's compression, conversions): those the
// render leaves free, at least one.
void setEncoderThreads(unsigned renderThreads);

}  // namespace lumivane_render
