// The whole lumivane-render process on the demo scene with the default parameters, CPU runtime,
// as a user runs it: its peak resident memory per pixel for one frame at 1920x1080 and 3840x2160
// (and at 1080p from EXR files, and written as PNG)
// (the operating system's accounting of the finished child: libraries, the host's images, the
// plug-in's buffers, the encoder), the first frame's render time against the later frames', and a
// 24-frame EXR sequence's wall time against the sum of the render and write times `--timing`
// reports (below 1 when writes overlap renders). Each iteration starts one process; the counters
// are the last iteration's.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct ProcessResult {
    int status = -1;
    double wallMs = 0.0;
    long peakKiB = 0;
    std::string output;  // stdout and stderr
};

// Runs lumivane-render with `args` (CPU runtime), collecting its output, wall time and peak memory.
ProcessResult runRender(const std::vector<std::string>& args) {
    ProcessResult result;
    std::vector<std::string> all{LUMIVANE_RENDER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("LUMIVANE_RUNTIME", "cpu", 1);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return result;
    }
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peakKiB = usage.ru_maxrss;
    return result;
}

std::string scratchDir() {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("render_process_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir.string();
}

// "frame N: render R ms, write W ms" lines of --timing, in order.
struct FrameTimes {
    std::vector<double> render, write;
};
FrameTimes frameTimes(const std::string& output) {
    FrameTimes t;
    static const std::regex line(R"(frame -?\d+: render ([0-9.]+) ms, write ([0-9.]+) ms)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
        t.render.push_back(std::stod((*it)[1]));
        t.write.push_back(std::stod((*it)[2]));
    }
    return t;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One frame at H lines (16:9): the demo scene written as EXR (kind 0), EXR files of that size as
// source and matte written as EXR (kind 1), the demo scene written as PNG (kind 2, which loads
// the general image library).
void BM_PeakMemory(benchmark::State& state) {
    const int height = static_cast<int>(state.range(0));
    const int width = height * 16 / 9;
    const long kind = state.range(1);
    const std::string dir = scratchDir(), size = std::to_string(width) + "x" + std::to_string(height);
    std::vector<std::string> args{"--size", size, "--out", dir + (kind == 2 ? "/frame.png" : "/frame.exr")};
    if (kind == 1) {
        const ProcessResult plate = runRender({"--size", size, "--out", dir + "/plate.exr"});
        if (plate.status != 0) state.SkipWithError(plate.output.c_str());
        args = {"--source", dir + "/plate.exr", "--matte", dir + "/plate.exr", "--out", dir + "/frame.exr"};
    }
    ProcessResult r;
    for (auto _ : state) {
        r = runRender(args);
        if (r.status != 0) state.SkipWithError(r.output.c_str());
    }
    state.counters["peak bytes/pixel"] = static_cast<double>(r.peakKiB) * 1024.0 / (static_cast<double>(width) * height);
    state.counters["peak MiB"] = static_cast<double>(r.peakKiB) / 1024.0;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PeakMemory)
    ->ArgNames({"lines", "kind"})
    ->Args({1080, 0})
    ->Args({2160, 0})
    ->Args({1080, 1})
    ->Args({1080, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Frames 1-5 at 1080p on two threads: the first frame's render time and the median of the others.
void BM_FirstAndSteadyFrames(benchmark::State& state) {
    const std::string dir = scratchDir();
    FrameTimes t;
    for (auto _ : state) {
        const ProcessResult r =
            runRender({"--frames", "1-5", "--threads", "2", "--timing", "--out", dir + "/frame.%04d.exr"});
        if (r.status != 0) state.SkipWithError(r.output.c_str());
        t = frameTimes(r.output);
    }
    if (t.render.size() == 5) {
        const double first = t.render.front();
        const double steady = median(std::vector<double>(t.render.begin() + 1, t.render.end()));
        state.counters["first ms"] = first;
        state.counters["steady ms"] = steady;
        state.counters["first/steady"] = steady > 0.0 ? first / steady : 0.0;
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FirstAndSteadyFrames)->Unit(benchmark::kMillisecond)->Iterations(1);

// 24 frames of 1080p EXR: wall time over the sum of the render and write times.
void BM_Sequence(benchmark::State& state) {
    const std::string dir = scratchDir();
    ProcessResult r;
    FrameTimes t;
    for (auto _ : state) {
        r = runRender({"--frames", "1-24", "--timing", "--out", dir + "/frame.%04d.exr"});
        if (r.status != 0) state.SkipWithError(r.output.c_str());
        t = frameTimes(r.output);
    }
    double sum = 0.0;
    for (size_t i = 0; i < t.render.size(); ++i) sum += t.render[i] + t.write[i];
    state.counters["wall ms"] = r.wallMs;
    state.counters["render+write ms"] = sum;
    state.counters["wall/(render+write)"] = sum > 0.0 ? r.wallMs / sum : 0.0;
    state.counters["peak bytes/pixel"] = static_cast<double>(r.peakKiB) * 1024.0 / (1920.0 * 1080.0);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Sequence)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
