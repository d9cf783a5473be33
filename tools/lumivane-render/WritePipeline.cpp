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
constexpr int kWriterNice = 10;
}  // namespace

WritePipeline::~WritePipeline() {
    for (Job& job : jobs_)
        if (job.milliseconds.valid()) job.milliseconds.wait();
}

void WritePipeline::push(std::function<void()> write, std::function<void(double)> done) {
    while (jobs_.size() >= depth_) collectOldest();
    Job job;
    job.milliseconds = std::async(std::launch::async, [write = std::move(write)] {
        // The render keeps the processors it needs: the writer takes what it leaves (the encoder
        // threads it starts inherit this).
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kWriterNice);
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

void setEncoderThreads(unsigned renderThreads) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int free = renderThreads > 0 && renderThreads < cores ? static_cast<int>(cores - renderThreads) : 1;
    setImageThreads(free);
}

}  // namespace lumivane_render
