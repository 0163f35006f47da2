// Starts the real program headless and ends it the way a user's desktop does:
// SIGTERM becomes SDL's quit event, which ends the main loop like closing the
// window. The program reads no arguments or settings, so there is no other
// way in.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <limits.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string programPath()
{
    char self[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    std::string dir(self, (size_t)n);
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../show/orvanthe";  // the build puts the program in show/ beside tests/
}

// True once the process has installed a handler for the signal.
bool catchesSignal(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (signal - 1)) & 1;
        }
    }
    return false;
}

// Waits up to `seconds` for the child; -1 when it is still running.
int waitFor(pid_t pid, double seconds, int& status)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

struct RunResult {
    bool started = false;
    bool stillRunningBeforeTerm = false;
    bool exited = false;
    int code = -1;
    bool assertDat = false;
};

RunResult runHeadless(const std::string& folder, double runSeconds)
{
    RunResult result;
    std::string program = programPath();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(120);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl(program.c_str(), "orvanthe", (char*)nullptr);
        _exit(121);
    }
    if (pid < 0) return result;
    result.started = true;
    // Until SDL has its SIGTERM handler, a SIGTERM would just kill the process.
    for (int i = 0; i < 1000 && !catchesSignal(pid, SIGTERM); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::duration<double>(runSeconds));
    int status = 0;
    result.stillRunningBeforeTerm = waitpid(pid, &status, WNOHANG) == 0;
    kill(pid, SIGTERM);
    if (waitFor(pid, 30.0, status) != 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return result;
    }
    result.exited = WIFEXITED(status);
    result.code = result.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
    struct stat st;
    result.assertDat = stat((folder + "/assert.dat").c_str(), &st) == 0;
    return result;
}

std::string makeFolder()
{
    char dir[] = "/tmp/orv_programXXXXXX";
    return mkdtemp(dir) ? dir : "";
}

}  // namespace

TEST(Program, RunsHeadlessAndEndsCleanly)
{
    ASSERT_EQ(access(programPath().c_str(), X_OK), 0) << programPath();
    std::string folder = makeFolder();
    ASSERT_FALSE(folder.empty());
    // No soundtrack in this folder: a silent run.
    RunResult r = runHeadless(folder, 2.0);
    EXPECT_TRUE(r.stillRunningBeforeTerm);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.assertDat);
    unlink((folder + "/assert.dat").c_str());
    rmdir(folder.c_str());
}

TEST(Program, PlaysTheSoundtrackAndEndsCleanly)
{
    std::string folder = makeFolder();
    ASSERT_FALSE(folder.empty());
    std::string raw = folder + "/tone.raw", mp3 = folder + "/vorrel_soundtrack.mp3";
    {
        std::ofstream f(raw, std::ios::binary);
        for (int i = 0; i < 44100 * 3; ++i) {
            int16_t s = (int16_t)((i % 100) * 200 - 10000);
            f.write((const char*)&s, 2);
        }
    }
    std::string cmd = "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m m " + raw + " " + mp3 +
                      " 2>/dev/null";
    if (system(cmd.c_str()) != 0) {
        unlink(raw.c_str());
        rmdir(folder.c_str());
        GTEST_SKIP() << "the lame encoder is not installed";
    }
    RunResult r = runHeadless(folder, 1.5);
    EXPECT_TRUE(r.stillRunningBeforeTerm);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.assertDat);
    unlink(raw.c_str());
    unlink(mp3.c_str());
    unlink((folder + "/assert.dat").c_str());
    rmdir(folder.c_str());
}
