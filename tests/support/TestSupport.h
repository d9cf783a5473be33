#pragma once
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The scratch folder of this test binary (HOME is <scratch>/home).
const std::string& testScratchDir();

// What a command printed and how it ended.
struct CommandRun {
    bool exited = false;  // false: ended by a signal (a crash)
    int status = -1;      // exit status when exited
    std::string out;      // standard output
    std::string err;      // standard error
};

// Runs a shell command line; its standard error goes through a file in the scratch folder.
CommandRun runCommand(const std::string& commandLine);

// The diagnostic log that process `pid` writes for the effect `word` under /tmp: its own
// "<word>_plugin_log.<pid>.txt" when another process held the shared name at its session
// start, else the shared "<word>_plugin_log.txt".
std::string pluginLogPath(const std::string& word, pid_t pid = ::getpid());

// Removes a file or a folder with everything in it.
void removeTree(const std::string& path);

// A tiny file system (tmpfs of `bytes`) mounted at `path` for the lifetime of the object, to
// fill a disk on purpose. Mounting needs root and a mount namespace that allows it; when that
// fails, mounted() is false and `reason` says why (tests then skip).
class SmallFilesystem {
public:
    SmallFilesystem(const std::string& path, size_t bytes);
    ~SmallFilesystem();
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    // Fills the file system up to `leave` free bytes with a file named "filler".
    void fill(size_t leave);

private:
    std::string path_;
    bool mounted_ = false;
    std::string reason_;
};
