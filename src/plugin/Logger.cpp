#include "plugin/Logger.h"

#include <cctype>
#include <cstdarg>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* levelPrefix(LogLevel level) {
    switch (level) {
    case LogLevel::Info: return "[INFO] ";
    case LogLevel::Debug: return "[DEBUG] ";
    default: return "[ERROR] ";
    }
}

// Opens the log for writing, truncating, without following a symbolic link planted at
// the path (the log lives in a world-writable directory).
FILE* openLogFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "w");
    if (!f) ::close(fd);
    return f;
}

// Takes the lock that makes this process the owner of a shared log name; -1 when another
// process holds it (or the lock file cannot be used).
int takeOwnership(const std::string& lockPath) {
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The process that owns the lock is the one that took it, not a child forked from it (the
// child shares the lock through the inherited descriptor).
pid_t s_ownerPid = 0;

} // namespace

Logger& Logger::getInstance() {
    static Logger instance;
    return instance;
}

// Constructed when the shared object loads, so the log exists before any other code runs.
namespace {
struct LoggerEarlyInit {
    LoggerEarlyInit() { Logger::getInstance(); }
} s_loggerEarlyInit;
} // namespace

Logger::~Logger() {
    std::lock_guard<std::mutex> lock(mutex);
    if (file) {
        if (level >= LogLevel::Info) {
            std::fputs("[INFO] === Logger Destroyed ===\n", file);
        }
        std::fclose(file);
        file = nullptr;
    }
    releaseOwnershipLocked();
}

void Logger::releaseOwnershipLocked() {
    // In a forked child, closing the inherited descriptor leaves the parent's lock in place.
    if (ownershipFd >= 0) ::close(ownershipFd);
    ownershipFd = -1;
    ownershipPath.clear();
}

std::string Logger::timestamp() {
    char buf[80];
    std::time_t now = std::time(nullptr);
    std::tm tmv;
    localtime_r(&now, &tmv);
    if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv) == 0) buf[0] = '\0';
    return buf;
}

void Logger::shiftBackupsLocked() {
    const std::string b1 = logFilePath + ".1";
    const std::string b2 = logFilePath + ".2";
    std::remove(b2.c_str());
    std::rename(b1.c_str(), b2.c_str());
}

void Logger::setEffectName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    effectName = name;
    messageCounter = 0;
    if (file) {
        std::fprintf(file, "[INFO] === Switching to new effect: %s ===\n", name.c_str());
        std::fflush(file);
        std::fclose(file);
        file = nullptr;
    }
    const std::string shared = directory + effectName + "_plugin_log.txt";
    const std::string own =
        directory + effectName + "_plugin_log." + std::to_string(::getpid()) + ".txt";
    if (ownershipPath != shared + ".lock" || s_ownerPid != ::getpid()) {
        releaseOwnershipLocked();
        ownershipFd = takeOwnership(shared + ".lock");
        if (ownershipFd >= 0) {
            ownershipPath = shared + ".lock";
            s_ownerPid = ::getpid();
        }
    }
    auto startFile = [&](const std::string& path) {
        logFilePath = path;
        shiftBackupsLocked();
        struct stat st;
        if (::lstat(logFilePath.c_str(), &st) == 0) {
            std::rename(logFilePath.c_str(), (logFilePath + ".1").c_str());
        }
        file = openLogFile(logFilePath);
    };
    if (ownershipFd >= 0) {
        // A log under this process's own name is left from an earlier process of the same id.
        for (const char* suffix : {"", ".1", ".2"}) ::unlink((own + suffix).c_str());
        startFile(shared);
    }
    // Another process owns the shared name, or it is not ours to write (another user's file).
    if (!file) startFile(own);
    if (file) {
        std::fprintf(file, "=== %s Plugin Session Started ===\n", effectName.c_str());
        std::fprintf(file, "Session time: %s\n", timestamp().c_str());
        std::fprintf(file, "Log file: %s\n", logFilePath.c_str());
        std::fprintf(file, "Max log size: %zu MB, backups: %d\n", static_cast<size_t>(2), kBackupCount);
        std::fflush(file);
    }
}

void Logger::setDebugLevel(LogLevel newLevel) {
    std::lock_guard<std::mutex> lock(mutex);
    level = newLevel;
    if (file) {
        const char* name = "ERROR";
        if (newLevel == LogLevel::Info) name = "INFO";
        else if (newLevel == LogLevel::Debug) name = "DEBUG";
        std::fprintf(file, "Debug level: %s\n", name);
        std::fflush(file);
    }
}

void Logger::setDebugLevel(const std::string& levelText) {
    std::string lower;
    for (char c : levelText) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::lock_guard<std::mutex> lock(mutex);
    if (lower == "debug") level = LogLevel::Debug;
    else if (lower == "info") level = LogLevel::Info;
    else level = LogLevel::Error;
}

LogLevel Logger::getDebugLevel() {
    std::lock_guard<std::mutex> lock(mutex);
    return level;
}

void Logger::checkSizeLocked() {
    if (++messageCounter < kSizeCheckInterval) return;
    messageCounter = 0;
    if (!file || logFilePath.empty()) return;
    long pos = std::ftell(file);
    if (pos < 0 || pos < kMaxLogSize) return;
    std::fprintf(file, "[INFO] === Log rotation triggered (size: %ld bytes) ===\n", pos);
    std::fflush(file);
    std::fclose(file);
    file = nullptr;
    shiftBackupsLocked();
    std::rename(logFilePath.c_str(), (logFilePath + ".1").c_str());
    file = openLogFile(logFilePath);
    if (file) {
        std::fprintf(file, "=== %s Plugin Log Continued (rotation) ===\n", effectName.c_str());
        std::fprintf(file, "Rotation time: %s\n", timestamp().c_str());
        std::fprintf(file, "Previous log backed up to: %s.1\n", logFilePath.c_str());
        std::fflush(file);
    }
}

void Logger::writeLocked(LogLevel msgLevel, const char* format, va_list args) {
    checkSizeLocked();
    if (!file) return;
    std::fputs(levelPrefix(msgLevel), file);
    std::vfprintf(file, format, args);
    std::fputc('\n', file);
    if (msgLevel == LogLevel::Error) std::fflush(file);
}

void Logger::logMessage(LogLevel msgLevel, const char* format, ...) {
    std::lock_guard<std::mutex> lock(mutex);
    if (static_cast<int>(msgLevel) > static_cast<int>(level) || !file) return;
    va_list args;
    va_start(args, format);
    writeLocked(msgLevel, format, args);
    va_end(args);
}

void Logger::logMessage(const char* format, ...) {
    std::lock_guard<std::mutex> lock(mutex);
    if (level != LogLevel::Debug || !file) return;
    va_list args;
    va_start(args, format);
    writeLocked(LogLevel::Debug, format, args);
    va_end(args);
}

void Logger::flush() {
    std::lock_guard<std::mutex> lock(mutex);
    if (file) std::fflush(file);
}

std::string Logger::getLogFilePath() {
    std::lock_guard<std::mutex> lock(mutex);
    return logFilePath;
}

std::string Logger::getEffectName() {
    std::lock_guard<std::mutex> lock(mutex);
    return effectName;
}

void Logger::setLogDirectory(const std::string& dir) {
    std::lock_guard<std::mutex> lock(mutex);
    directory = dir;
    if (!directory.empty() && directory.back() != '/') directory += '/';
}
