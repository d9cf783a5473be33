#include "WritePipeline.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ImageIO.h"

namespace lumivane_render {

namespace {
// The writers' priority: the lowest niceness, so that the render keeps the processors it uses and
// the writes take what it leaves (not the idle class, which a busy shared machine could starve).
constexpr int kWriterNice = 19;

void lowerPriority() { setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kWriterNice); }

}  // namespace

WritePipeline::~WritePipeline() {
    for (Job& job : jobs_)
        if (job.milliseconds.valid()) job.milliseconds.wait();
}

void WritePipeline::push(std::function<void()> write, std::function<void(double)> done) {
    while (jobs_.size() >= depth_) collectOldest();
    Job job;
    job.milliseconds = std::async(std::launch::async, [write = std::move(write)] {
        // The render keeps the processors it needs: the writer takes what it leaves.
        lowerPriority();
        const auto start = std::chrono::steady_clock::now();
        write();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    });
    job.done = std::move(done);
    jobs_.push_back(std::move(job));
}

void WritePipeline::finish() {
    while (!jobs_.empty()) collectOldest();
}

void WritePipeline::collectOldest() {
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    const double milliseconds = job.milliseconds.get();  // rethrows the write's failure
    if (job.done) job.done(milliseconds);
}

std::shared_ptr<ofxhost::Image> FrameBuffers::take() {
    std::unique_lock<std::mutex> lock(mutex_);
    returned_.wait(lock, [this] { return !free_.empty() || made_ < count_; });
    if (free_.empty()) {
        std::shared_ptr<ofxhost::Image> image = ofxhost::Image::create(width_, height_);
        ++made_;
        return image;
    }
    std::shared_ptr<ofxhost::Image> image = std::move(free_.back());
    free_.pop_back();
    return image;
}

void FrameBuffers::giveBack(const std::shared_ptr<ofxhost::Image>& image) {
    if (!image) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(image);
    }
    returned_.notify_one();
}

void setEncoderThreads(bool besideRenders) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (!besideRenders) {
        setImageThreads(cores);
        return;
    }
    // The encoders' threads are started again by a thread at the writers' priority, so that they
    // have it too (a thread inherits its scheduling from the thread that starts it).
    std::thread([cores] {
        lowerPriority();
        setImageThreads(0);
        setImageThreads(cores);
    }).join();
}

}  // namespace lumivane_render
