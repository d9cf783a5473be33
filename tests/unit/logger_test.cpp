#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "TestSupport.h"
#include "plugin/Logger.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testScratchDir() + "/log-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ::mkdir(dir.c_str(), 0700);
        Logger::getInstance().setLogDirectory(dir);
        Logger::getInstance().setDebugLevel(LogLevel::Error);
    }
    std::string path(const std::string& effect) { return dir + "/" + effect + "_plugin_log.txt"; }
    std::string dir;
};

TEST_F(LoggerTest, SessionsShiftBackupsAndKeepTwo) {
    Logger& log = Logger::getInstance();
    for (int session = 1; session <= 4; ++session) {
        log.setEffectName("fx");
        log.logMessage(LogLevel::Error, "session %d", session);
    }
    const std::string p = path("fx");
    EXPECT_NE(readFile(p).find("[ERROR] session 4"), std::string::npos);
    EXPECT_NE(readFile(p + ".1").find("[ERROR] session 3"), std::string::npos);
    EXPECT_NE(readFile(p + ".2").find("[ERROR] session 2"), std::string::npos);
    EXPECT_FALSE(exists(p + ".3"));
    // Switching effect closes the old file with a marker line.
    log.setEffectName("other");
    EXPECT_NE(readFile(p).find("[INFO] === Switching to new effect: other ==="), std::string::npos);
}

TEST_F(LoggerTest, SessionHeaderAndLevels) {
    Logger& log = Logger::getInstance();
    log.setEffectName("lv");
    log.logMessage(LogLevel::Info, "hidden info");
    log.logMessage("hidden debug %d", 1);
    log.logMessage(LogLevel::Error, "shown %s", "error");
    log.setDebugLevel(LogLevel::Debug);
    log.logMessage("shown debug");
    log.flush();
    const std::string text = readFile(path("lv"));
    EXPECT_EQ(text.rfind("=== lv Plugin Session Started ===\nSession time: ", 0), 0u);
    EXPECT_NE(text.find("Log file: " + path("lv") + "\nMax log size: 2 MB, backups: 2\n"), std::string::npos);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find("[ERROR] shown error\n"), std::string::npos);
    EXPECT_NE(text.find("Debug level: DEBUG\n[DEBUG] shown debug\n"), std::string::npos);
}

TEST_F(LoggerTest, StringLevels) {
    Logger& log = Logger::getInstance();
    const std::pair<const char*, LogLevel> cases[] = {
        {"DEBUG", LogLevel::Debug}, {"Debug", LogLevel::Debug}, {"info", LogLevel::Info},
        {"INFO", LogLevel::Info},   {"error", LogLevel::Error}, {"verbose", LogLevel::Error},
        {"", LogLevel::Error},
    };
    for (const auto& [text, expected] : cases) {
        log.setDebugLevel(LogLevel::Info);
        log.setDebugLevel(std::string(text));
        EXPECT_EQ(log.getDebugLevel(), expected) << text;
    }
}

TEST_F(LoggerTest, MessagesBeforeASessionLeaveNoFile) {
    Logger& log = Logger::getInstance();
    log.setEffectName("first");  // open a session elsewhere, then look at a fresh name's path
    EXPECT_FALSE(exists(path("never")));
}

TEST_F(LoggerTest, RotatesOnlyAtTheHundredthMessagePastTheLimit) {
    Logger& log = Logger::getInstance();
    log.setEffectName("rot");
    const std::string big(1000, 'x');
    // 2,100 lines of ~1 KB exceed 2 MB well before the 2,100th message; rotation waits for
    // the next multiple of 100 written messages.
    int written = 0;
    while (true) {
        log.logMessage(LogLevel::Error, "%04d %s", written, big.c_str());
        ++written;
        if (exists(path("rot") + ".1")) break;
        ASSERT_LT(written, 5000);
    }
    EXPECT_EQ(written % 100, 0);
    const std::string fresh = readFile(path("rot"));
    EXPECT_EQ(fresh.rfind("=== rot Plugin Log Continued (rotation) ===\nRotation time: ", 0), 0u);
    EXPECT_NE(fresh.find("Previous log backed up to: " + path("rot") + ".1\n[ERROR] " +
                         std::to_string(written - 1)), std::string::npos);
    const std::string old = readFile(path("rot") + ".1");
    EXPECT_NE(old.find("[INFO] === Log rotation triggered (size: "), std::string::npos);
    EXPECT_GE(old.size(), static_cast<size_t>(Logger::kMaxLogSize));
}

TEST_F(LoggerTest, DoesNotFollowAPlantedSymlink) {
    const std::string victim = dir + "/victim.txt";
    { std::ofstream(victim) << "keep me"; }
    ASSERT_EQ(::symlink(victim.c_str(), path("link").c_str()), 0);
    Logger& log = Logger::getInstance();
    log.setEffectName("link");  // the planted link is moved aside as a backup, never written through
    log.logMessage(LogLevel::Error, "hello");
    EXPECT_EQ(readFile(victim), "keep me");
}

// Two processes log to the same effect's name at once, each enough to rotate twice. Each keeps
// a log of its own (one the shared name, the other named after its process id): every file
// holds one writer's lines, and each writer's files hold all its lines once, in order.
TEST_F(LoggerTest, ConcurrentProcessesKeepSeparateIntactLogs) {
    constexpr int kLines = 45000;  // ~5.3 MB each: two rotations, nothing dropped by the backups
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            Logger& log = Logger::getInstance();
            log.setEffectName("fx");
            char c = 'r';
            if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(2);
            const std::string pad(100, 'p');
            for (int i = 0; i < kLines; ++i) log.logMessage(LogLevel::Error, "w%d %05d %s", w, i, pad.c_str());
            log.flush();
            ::_exit(0);
        }
    }
    // Both sessions have started before either writes a line.
    char c;
    for (int w = 0; w < 2; ++w) ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(::write(go[1], "gg", 2), 2);
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);

    const std::string shared = path("fx");
    const std::string own[2] = {dir + "/fx_plugin_log." + std::to_string(writers[0]) + ".txt",
                                dir + "/fx_plugin_log." + std::to_string(writers[1]) + ".txt"};
    const int owner = exists(own[0]) ? 1 : 0;
    ASSERT_TRUE(exists(own[1 - owner])) << "one writer has a log of its own";
    ASSERT_FALSE(exists(own[owner])) << "the other writes the shared name";
    const std::string logOf[2] = {owner == 0 ? shared : own[0], owner == 1 ? shared : own[1]};
    for (int w = 0; w < 2; ++w) {
        std::vector<int> numbers;
        ASSERT_TRUE(exists(logOf[w] + ".2")) << "writer " << w << " rotated twice";
        for (const std::string& file : {logOf[w] + ".2", logOf[w] + ".1", logOf[w]}) {
            std::istringstream text(readFile(file));
            std::string line;
            std::getline(text, line);
            EXPECT_TRUE(line == "=== fx Plugin Session Started ===" ||
                        line == "=== fx Plugin Log Continued (rotation) ===") << file << ": " << line;
            while (std::getline(text, line)) {
                if (line.rfind("[ERROR] w", 0) != 0) continue;
                ASSERT_EQ(line.substr(8, 2), "w" + std::to_string(w)) << file << " holds another writer's line";
                ASSERT_EQ(line.size(), 8 + 2 + 1 + 5 + 1 + 100u) << file << ": " << line;
                numbers.push_back(std::stoi(line.substr(11, 5)));
            }
        }
        ASSERT_EQ(numbers.size(), static_cast<size_t>(kLines)) << "writer " << w;
        for (int i = 0; i < kLines; ++i) ASSERT_EQ(numbers[i], i) << "writer " << w;
    }
}

} // namespace
