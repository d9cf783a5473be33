// Rendering on a farm: several renders sharing one node, and a Slurm array job over a frame
// range that loses a task midway and is finished by a resubmission.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "TestSupport.h"

namespace {

const std::string kRender = LUMIVANE_RENDER_EXE;
const std::string kSourceDir = LUMIVANE_SOURCE_DIR;

std::string shellQuoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

// Two renders of the debug-logging test effect at once on this machine. Each keeps a log of
// its own, whole: one session, every line complete, its own render's lines.
TEST(Farm, ConcurrentRendersLeaveTwoIntactLogs) {
    const std::string dir = testScratchDir() + "/concurrent";
    ::mkdir(dir.c_str(), 0755);
    const std::string bundle = std::string(LUMIVANE_TEST_BUNDLES) + "/render_chain.ofx.bundle";
    auto render = [&](int i) {
        return shellQuoted(kRender) + " --bundle " + shellQuoted(bundle) + " --size 320x180 --frames 1-6 --out " +
               shellQuoted(dir + "/r" + std::to_string(i) + ".%04d.exr") + " >/dev/null 2>&1 & ";
    };
    const CommandRun run =
        runCommand(render(0) + "a=$!; " + render(1) + "b=$!; wait $a; sa=$?; wait $b; echo $a $sa $b $?");
    std::istringstream words(run.out);
    pid_t pid[2];
    int status[2];
    ASSERT_TRUE(words >> pid[0] >> status[0] >> pid[1] >> status[1]) << run.out << run.err;
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(status[1], 0);

    const std::string path[2] = {pluginLogPath("render_chain", pid[0]), pluginLogPath("render_chain", pid[1])};
    ASSERT_NE(path[0], path[1]) << "both renders wrote " << path[0];
    std::string text[2];
    for (int i = 0; i < 2; ++i) {
        text[i] = readBytes(path[i]);
        EXPECT_EQ(text[i].rfind("=== render_chain Plugin Session Started ===\n", 0), 0u) << path[i];
        EXPECT_EQ(count(text[i], "Plugin Session Started"), 1u) << path[i];
        EXPECT_NE(text[i].find("\nLog file: " + path[i] + "\n"), std::string::npos) << path[i];
        std::istringstream lines(text[i]);
        for (std::string line; std::getline(lines, line);) {
            const bool whole = line.rfind("[ERROR] ", 0) == 0 || line.rfind("[INFO] ", 0) == 0 ||
                               line.rfind("[DEBUG] ", 0) == 0 || line.rfind("=== render_chain Plugin ", 0) == 0 ||
                               line.rfind("Session time: ", 0) == 0 || line.rfind("Log file: ", 0) == 0 ||
                               line.rfind("Max log size: ", 0) == 0 || line.rfind("Debug level: ", 0) == 0;
            ASSERT_TRUE(whole) << path[i] << " has a broken line: " << line;
        }
    }
    // The same six frames in each: the same render lines, as many in one log as in the other.
    const std::string frameLine = "'metal_only' has no kernels";
    EXPECT_GT(count(text[0], frameLine), 0u);
    EXPECT_EQ(count(text[0], frameLine), count(text[1], frameLine));
    for (const std::string& p : path)
        if (p.find("_plugin_log.txt") == std::string::npos) std::remove(p.c_str());
}

ino_t inodeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// --skip-existing renders the frames that miss a file (every output of the frame is written
// then) and leaves the frames whose files are all there untouched; the exit statuses tell a
// farm manager what a retry can do.
TEST(Farm, SkipExistingRendersOnlyFramesWithMissingFiles) {
    const std::string dir = testScratchDir() + "/skip";
    ::mkdir(dir.c_str(), 0755);
    const std::string args = shellQuoted(kRender) + " --size 32x18 --frames 1-4 --out " +
                             shellQuoted(dir + "/a.%04d.png") + " --out " + shellQuoted(dir + "/b.%04d.exr");
    ASSERT_EQ(runCommand(args).status, 0);
    auto file = [&](const char* prefix, int frame, const char* ext) {
        char name[32];
        std::snprintf(name, sizeof name, "/%s.%04d.%s", prefix, frame, ext);
        return dir + name;
    };
    const std::string frame2 = readBytes(file("a", 2, "png"));
    std::remove(file("a", 2, "png").c_str());  // frame 2 misses one of its two files
    std::remove(file("a", 4, "png").c_str());  // frame 4 misses both
    std::remove(file("b", 4, "exr").c_str());
    const ino_t kept1 = inodeOf(file("a", 1, "png")), kept3 = inodeOf(file("b", 3, "exr"));

    const CommandRun again = runCommand(args + " --skip-existing");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("wrote 2 frames"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("skipped 2 of 4 frames: their files exist"), std::string::npos) << again.out;
    EXPECT_EQ(inodeOf(file("a", 1, "png")), kept1);
    EXPECT_EQ(inodeOf(file("b", 3, "exr")), kept3);
    EXPECT_EQ(readBytes(file("a", 2, "png")), frame2);
    EXPECT_TRUE(exists(file("a", 4, "png")) && exists(file("b", 4, "exr")));

    // Nothing missing: nothing rendered, done.
    const CommandRun done = runCommand(args + " --skip-existing");
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_NE(done.out.find("skipped 4 of 4 frames"), std::string::npos) << done.out;
    EXPECT_EQ(done.out.find("wrote"), std::string::npos) << done.out;

    // A wrong command line and a missing input fail alike on any retry: 2 and 1 (a frame that
    // fails to be written is 3: RenderCli.AFullDiskNeverReplacesAGoodFile).
    EXPECT_EQ(runCommand(args + " --skip-existing=yes").status, 2);
    EXPECT_EQ(runCommand(args + " --source " + shellQuoted(dir + "/none.%04d.exr")).status, 1);
}

// A one-node Slurm cluster of this machine (tests/farm/slurm-cluster.sh), stopped at the end.
class SlurmCluster {
public:
    explicit SlurmCluster(const std::string& dir) : dir_(dir) {
        const CommandRun r = runCommand(script() + " start " + shellQuoted(dir_));
        if (r.exited && r.status == 77) {
            skip_ = r.err;
            return;
        }
        std::smatch m;
        if (r.exited && r.status == 0 && std::regex_search(r.out, m, std::regex("SLURM_CONF=(\\S+)")))
            conf_ = m[1];
        else
            error_ = r.out + r.err;
    }
    ~SlurmCluster() {
        if (skip_.empty()) runCommand(script() + " stop " + shellQuoted(dir_));
    }
    const std::string& skipReason() const { return skip_; }
    const std::string& error() const { return error_; }
    // A command line run with this cluster's configuration, in the cluster's folder.
    CommandRun run(const std::string& command) const {
        return runCommand("cd " + shellQuoted(dir_) + " && SLURM_CONF=" + shellQuoted(conf_) + " PATH=\"$PATH:/usr/sbin\" " + command);
    }
    // Waits until the job has left the queue.
    bool waitFor(const std::string& job, int seconds) const {
        for (int i = 0; i < seconds * 5; ++i) {
            const CommandRun q = run("squeue -h -j " + job + " -o %i");
            if (q.exited && q.status == 0 && q.out.find_first_not_of(" \n") == std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

private:
    static std::string script() { return shellQuoted(kSourceDir + "/tests/farm/slurm-cluster.sh"); }
    std::string dir_, conf_, skip_, error_;
};

std::string frameName(const std::string& folder, int frame) {
    char name[32];
    std::snprintf(name, sizeof name, "/f.%04d.png", frame);
    return folder + name;
}

// 12 frames in 4 tasks of 3; the second task is killed once its first frame is written. The
// same command with --skip-existing renders what is missing, and leaves what exists alone.
// Every frame equals, byte for byte, the frame of one process rendering the whole range.
TEST(Farm, SlurmArrayJobKilledMidwayResumesToTheSingleProcessFrames) {
#ifdef LUMIVANE_SANITIZED_BUILD
    GTEST_SKIP() << "the Slurm cluster test runs in the build without sanitizers";
#endif
    const std::string dir = testScratchDir() + "/slurm";
    ::mkdir(dir.c_str(), 0700);
    SlurmCluster cluster(dir);
    if (!cluster.skipReason().empty()) GTEST_SKIP() << "no Slurm test cluster: " << cluster.skipReason();
    ASSERT_TRUE(cluster.error().empty()) << cluster.error();

    // Heavy enough that a task spends a while on each frame. PNG: a file format that records no
    // time of writing (OpenEXR, TIFF and DPX files do), so equal pictures are equal files.
    const std::string scene =
        " --size 960x540 --set radius=30 --set use_advanced_noise=true --set noise_speed=2 --png-bits 16";
    const std::string reference = dir + "/reference", farm = dir + "/farm";
    ::mkdir(reference.c_str(), 0755);
    ::mkdir(farm.c_str(), 0755);
    const CommandRun single = runCommand(shellQuoted(kRender) + scene + " --threads 2 --frames 1-12 --out " +
                                         shellQuoted(reference + "/f.%04d.png"));
    ASSERT_EQ(single.status, 0) << single.err;

    const std::string submit = shellQuoted(kSourceDir + "/scripts/slurm-render") + " --render " + shellQuoted(kRender) +
                               " --chunk 3" + scene + " --frames 1-12 --out farm/f.%04d.png";
    auto jobOf = [](const CommandRun& r) {
        std::smatch m;
        return std::regex_search(r.out, m, std::regex("submitted job ([0-9]+)")) ? std::string(m[1]) : std::string();
    };
    const CommandRun first = cluster.run(submit);
    const std::string job = jobOf(first);
    ASSERT_FALSE(job.empty()) << first.out << first.err;
    EXPECT_NE(first.out.find("squeue -j " + job), std::string::npos) << first.out;

    // Task 1 renders frames 4 to 6: killed (SIGKILL, as a lost node) once frame 4 is there.
    bool killed = false;
    for (int i = 0; i < 3000 && !killed; ++i) {
        if (exists(frameName(farm, 4))) {
            const CommandRun k = cluster.run("scancel --full --signal=KILL " + job + "_1");
            ASSERT_EQ(k.status, 0) << k.err;
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(killed) << "frame 4 never appeared";
    ASSERT_TRUE(cluster.waitFor(job, 300)) << "the job did not finish";
    ASSERT_FALSE(exists(frameName(farm, 6))) << "task 1 finished before it was killed";

    std::map<int, ino_t> before;
    for (int f = 1; f <= 12; ++f) {
        struct stat st;
        if (::stat(frameName(farm, f).c_str(), &st) == 0) before[f] = st.st_ino;
    }
    EXPECT_GE(before.size(), 10u) << "tasks 0, 2 and 3 and the start of task 1";

    const CommandRun second = cluster.run(submit + " --skip-existing");
    const std::string again = jobOf(second);
    ASSERT_FALSE(again.empty()) << second.out << second.err;
    ASSERT_TRUE(cluster.waitFor(again, 300)) << "the resubmitted job did not finish";

    for (int f = 1; f <= 12; ++f) {
        const std::string got = readBytes(frameName(farm, f));
        ASSERT_FALSE(got.empty()) << "frame " << f << " missing";
        EXPECT_TRUE(got == readBytes(frameName(reference, f))) << "frame " << f << " differs from the single render";
        struct stat st;
        if (before.count(f) && ::stat(frameName(farm, f).c_str(), &st) == 0) {
            EXPECT_EQ(st.st_ino, before[f]) << "frame " << f << " existed and was written again";
        }
    }
}

}  // namespace
