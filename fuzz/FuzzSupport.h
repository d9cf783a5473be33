#pragma once
// Shared by the fuzz harnesses: a scratch file of this process for harnesses whose code under
// test reads from a path.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include <unistd.h>

namespace fuzz {

// The scratch files, removed when the process ends normally (the fuzzer's time is up).
struct ScratchFiles {
    std::set<std::string> paths;
    ~ScratchFiles() {
        for (const std::string& path : paths) std::remove(path.c_str());
    }
};

// Writes `size` bytes to a file of this process (in $TMPDIR or /tmp) whose name ends with
// `suffix`, and returns its path. The same path is reused for every input.
inline std::string writeScratch(const uint8_t* data, size_t size, const std::string& suffix) {
    static ScratchFiles scratch;
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumivane-fuzz-" +
                             std::to_string(::getpid()) + suffix;
    scratch.paths.insert(path);
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

}  // namespace fuzz
