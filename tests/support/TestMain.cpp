// Test entry point: every test binary runs with its own HOME and temporary folder, so
// user presets and other per-user files never touch the real account.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TestSupport.h"

namespace {
std::string g_scratch;
}

const std::string& testScratchDir() { return g_scratch; }

int main(int argc, char** argv) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/lumivane-test-XXXXXX";
    std::string buf = pattern;
    if (::mkdtemp(buf.data()) != nullptr) {
        g_scratch = buf;
        std::string home = g_scratch + "/home";
        ::mkdir(home.c_str(), 0700);
        ::setenv("HOME", home.c_str(), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    if (!g_scratch.empty() && !std::getenv("LUMIVANE_KEEP_TEST_DIRS")) {
        std::string cmd = g_scratch;  // removed without a shell
        removeTree(cmd);
    }
    return rc;
}

#include <ftw.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return std::remove(path);
}
} // namespace

std::string pluginLogPath(const std::string& word, pid_t pid) {
    const std::string own = "/tmp/" + word + "_plugin_log." + std::to_string(pid) + ".txt";
    struct stat st;
    return ::lstat(own.c_str(), &st) == 0 ? own : "/tmp/" + word + "_plugin_log.txt";
}

void removeTree(const std::string& path) {
    ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

SmallFilesystem::SmallFilesystem(const std::string& path, size_t bytes) : path_(path) {
    ::mkdir(path.c_str(), 0755);
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0)
        mounted_ = true;
    else
        reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
}

SmallFilesystem::~SmallFilesystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

void SmallFilesystem::fill(size_t leave) {
    if (!mounted_) return;
    struct statvfs fs;
    if (::statvfs(path_.c_str(), &fs) != 0) return;
    const size_t available = static_cast<size_t>(fs.f_bavail) * fs.f_frsize;
    if (available <= leave) return;
    std::FILE* f = std::fopen((path_ + "/filler").c_str(), "wb");
    if (!f) return;
    const std::vector<char> zeros(available - leave, 0);
    std::fwrite(zeros.data(), 1, zeros.size(), f);
    std::fclose(f);
}

#include <sys/wait.h>

#include <fstream>
#include <sstream>

CommandRun runCommand(const std::string& commandLine) {
    const std::string errFile = testScratchDir() + "/command_stderr.txt";  // outside the tests' folders
    const std::string cmd = commandLine + " 2>" + errFile;
    CommandRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = ::pclose(p);
    r.exited = WIFEXITED(st);
    r.status = r.exited ? WEXITSTATUS(st) : -1;
    std::ifstream e(errFile);
    std::stringstream ss;
    ss << e.rdbuf();
    r.err = ss.str();
    return r;
}
