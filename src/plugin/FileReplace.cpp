#include "plugin/FileReplace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivane {

namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

std::string replaceTargetProblem(const std::string& path) {
    if (path.empty()) return "empty file name";
    if (path.back() == '/') return "names a folder";
    const std::string folder = folderOf(path);
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0) return "folder " + folder + ": " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return "folder " + folder + ": " + std::strerror(ENOTDIR);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return "folder " + folder + ": " + std::strerror(errno);
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) return "is a symbolic link";
        if (S_ISDIR(info.st_mode)) return "is a folder";
        if (!S_ISREG(info.st_mode)) return "is not a regular file";
    } else if (errno != ENOENT) {
        return std::strerror(errno);
    }
    return std::string();
}

bool replaceFileContents(const std::string& path, const std::string& content, std::string& error) {
    return replaceFileWith(
        path,
        [&content](int fd, const std::string&) -> std::string {
            size_t written = 0;
            while (written < content.size()) {
                const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return std::strerror(n < 0 ? errno : EIO);
                written += static_cast<size_t>(n);
            }
            return std::string();
        },
        error);
}

bool replaceFileWith(const std::string& path,
                     const std::function<std::string(int fd, const std::string& temporary)>& fill, std::string& error) {
    const std::string folder = folderOf(path);
    std::string pattern = folder + "/." + baseOf(path) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const std::string temporary(name.data());
    auto fail = [&](int code) {
        error = std::strerror(code);
        ::unlink(temporary.c_str());
        return false;
    };

    // The new file gets the mode the target has, or the usual one for a new file.
    struct stat existing;
    const mode_t mode = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                            ? (existing.st_mode & 07777)
                            : (0666 & ~currentUmask());
    if (::fchmod(fd, mode) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(code);
    }
    std::string problem;
    try {
        problem = fill(fd, temporary);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (!problem.empty()) {
        ::close(fd);
        ::unlink(temporary.c_str());
        error = problem;
        return false;
    }
    if (::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(code);
    }
    if (::close(fd) != 0) return fail(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
    // The rename itself is durable once the folder is synced; a folder that cannot be synced
    // (some file systems refuse) does not undo a complete file.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace lumivane
