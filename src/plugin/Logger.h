#pragma once
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

// Process-wide diagnostic log: one text file under /tmp named after the effect, three
// levels, a header per session and size-based rotation with two backups.
//
// Several processes may run the plug-in at once (renders on one farm node, two hosts). The
// file named after the effect, and its backups, belong to one process at a time: the one that
// holds a lock on "<log file>.lock" (taken at session start, kept until the session ends).
// Any other process writes its own "<effect>_plugin_log.<pid>.txt" beside it, with the same
// sessions and rotation, so no process ever rotates or truncates another one's log.
enum class LogLevel : int { Error = 0, Info = 1, Debug = 2 };

class Logger {
public:
    static Logger& getInstance();

    // Starts a new session: shifts the backups and opens a fresh file for the effect.
    void setEffectName(const std::string& name);
    void setDebugLevel(LogLevel level);
    void setDebugLevel(const std::string& levelText);
    LogLevel getDebugLevel();

    void logMessage(LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Debug-level message.
    void logMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void flush();

    std::string getLogFilePath();
    std::string getEffectName();

    // Directory the log lives in ("/tmp/" in the product). Tests point it elsewhere.
    void setLogDirectory(const std::string& directory);

    static constexpr long kMaxLogSize = 2097152;
    static constexpr int kBackupCount = 2;
    static constexpr int kSizeCheckInterval = 100;

    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

private:
    Logger() = default;
    void shiftBackupsLocked();
    void releaseOwnershipLocked();
    void checkSizeLocked();
    void writeLocked(LogLevel level, const char* format, va_list args);
    static std::string timestamp();

    FILE* file = nullptr;
    std::string effectName = "UnknownEffect";
    std::string logFilePath;
    LogLevel level = LogLevel::Error;
    std::mutex mutex;
    int messageCounter = 0;
    std::string directory = "/tmp/";
    int ownershipFd = -1;        // lock on the shared name's lock file while this process owns it
    std::string ownershipPath;   // that lock file
};
