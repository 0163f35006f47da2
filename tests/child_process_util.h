// A forked child that must end by itself: the tests of readers that could
// block (a FIFO, a folder) run them in one, so that a hang fails instead of
// stalling the suite.
#pragma once

#include <csignal>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Waits up to `seconds` for `child`; true with its status when it ended,
// false (the child killed) when it still ran.
inline bool childEndsWithin(pid_t child, double seconds, int& status)
{
    const int polls = (int)(seconds * 50.0);
    for (int i = 0; i < polls; ++i) {
        if (waitpid(child, &status, WNOHANG) == child) return true;
        usleep(20000);
    }
    if (waitpid(child, &status, WNOHANG) == child) return true;
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return false;
}
