// The real program started headless in a folder of its own and ended the
// way a user's desktop ends it: SIGTERM becomes SDL's quit event, which ends
// the main loop like closing the window.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

inline std::string programPath()
{
    char self[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    std::string dir(self, (size_t)n);
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../show/orvanthe";  // the build puts the program in show/ beside tests/
}

// True once the child runs the program: before its execv the forked child
// still carries the test process's own signal handlers.
inline bool runsProgram(pid_t pid, const std::string& program)
{
    char exe[PATH_MAX], wanted[PATH_MAX];
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
    if (n <= 0 || !realpath(program.c_str(), wanted)) return false;
    exe[n] = 0;
    return std::string(exe) == wanted;
}

// True once the process has installed a handler for the signal.
inline bool catchesSignal(pid_t pid, int signal)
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
inline int waitFor(pid_t pid, double seconds, int& status)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// How long a program that caught SIGTERM may take to end.
constexpr double kTermSeconds = 150.0;

struct RunResult {
    bool started = false;
    bool stillRunningBeforeTerm = false;
    bool exited = false;
    int code = -1;
    bool assertDat = false;
};

// The audio driver "disk" writes what the mixer plays into folder/audio.raw
// (48 kHz stereo, signed 16-bit) at the pace of a sound card. After
// `runSeconds` the program is ended, or, when `ready` is given, once it
// returns true (checked for up to 60 s more).
inline RunResult runHeadless(const std::string& folder, double runSeconds, const char* audioDriver = "dummy",
                      const std::function<bool()>& ready = nullptr, const std::vector<std::string>& args = {})
{
    RunResult result;
    std::string program = programPath();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(120);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", audioDriver, 1);
        setenv("SDL_DISKAUDIOFILE", (folder + "/audio.raw").c_str(), 1);
        std::vector<char*> argv;
        argv.push_back((char*)"orvanthe");
        for (const std::string& a : args) argv.push_back((char*)a.c_str());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(121);
    }
    if (pid < 0) return result;
    result.started = true;
    // Until the program's SDL has its SIGTERM handler, a SIGTERM would just
    // kill the process (or, before the execv, reach the test's own handler).
    for (int i = 0; i < 1000 && !(runsProgram(pid, program) && catchesSignal(pid, SIGTERM)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::duration<double>(runSeconds));
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ready && !ready() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int status = 0;
    result.stillRunningBeforeTerm = waitpid(pid, &status, WNOHANG) == 0;
    kill(pid, SIGTERM);
    // The handler only sets a flag: the program ends at its main loop's next
    // pass, which a machine loaded with twice as many jobs as cores delays
    // (its start-up, the shaders' compilation, can take a minute then).
    if (waitFor(pid, kTermSeconds, status) != 0) {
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
