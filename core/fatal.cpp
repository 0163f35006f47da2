#include "core/fatal.h"

#include "core/profiler.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <csignal>
#include <unistd.h>

void (*g_crashReportHook)(const char* text) = nullptr;
void (*g_crashMessageHook)(const char* text) = nullptr;
FILE* g_logFile = nullptr;
int32_t g_timerDepth = 0;

namespace {

std::recursive_mutex g_locks[kLockCount];

const std::chrono::steady_clock::time_point g_runStart = std::chrono::steady_clock::now();

int64_t g_timerStack[32];

std::atomic<int> g_failing{0};

}  // namespace

std::string formatCrashReport(const char* expression, const char* file, int line, int a, int b)
{
    char head[1024];
    snprintf(head, sizeof head, "Great crash! %s: line %d: %s = %d,%d\n", file ? file : "", line,
             expression ? expression : "", a, b);
    std::string text = head;
    std::string scopes;
    formatTraceStack(scopes);
    // The scope list is cut so the whole report stays within the report buffer.
    size_t room = kCrashReportCapacity - 1 - text.size();
    if (scopes.size() > room) scopes.resize(room);
    text += scopes;
    return text;
}

void assertFail(const char* expression, const char* file, int line, int a, int b)
{
    // A failure inside the failure path (or on a second thread at the same time)
    // must not recurse: the first report wins, the rest just end.
    static thread_local bool inFailure = false;
    if (inFailure) _exit(kExitAssertion);
    inFailure = true;
    if (g_failing.exchange(1) != 0) {
        // Another thread is already reporting; it ends the process.
        for (;;) pause();
    }
    std::string text = formatCrashReport(expression, file, line, a, b);
    if (g_crashReportHook) g_crashReportHook(text.c_str());
    fputs(text.c_str(), stderr);
    fflush(stderr);
    if (g_crashMessageHook) g_crashMessageHook(text.c_str());
    if (FILE* f = fopen("assert.dat", "a")) {
        fputs(text.c_str(), f);
        fputs("\n", f);
        fclose(f);
    }
    fflush(nullptr);
    // Global objects are not destroyed and workers are not stopped.
    _exit(kExitAssertion);
}

void signalHandler(int signal) { assertFail("signal", "", 0, signal, 0); }

namespace {
// The signal stacks live as long as their threads, which is the whole run;
// they are kept here so they stay reachable.
void* g_signalStacks[64];
std::atomic<int> g_signalStackCount{0};
}  // namespace

void installThreadSignalStack()
{
    // Room for the report's formatting and file writing.
    constexpr size_t kSignalStackSize = 256 * 1024;
    stack_t stack = {};
    stack.ss_sp = malloc(kSignalStackSize);
    if (!stack.ss_sp) return;
    int slot = g_signalStackCount.fetch_add(1);
    if (slot < 64) g_signalStacks[slot] = stack.ss_sp;
    stack.ss_size = kSignalStackSize;
    sigaltstack(&stack, nullptr);
}

void installCrashSignalHandler()
{
    installThreadSignalStack();
    struct sigaction action = {};
    action.sa_handler = signalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    sigaction(SIGSEGV, &action, nullptr);
}

void logInt(const char* name, int32_t value)
{
    if (!g_logFile) return;
    fprintf(g_logFile, "%s = %d\n", name, value);
    fflush(g_logFile);
}

void logFloat(const char* name, double value)
{
    if (!g_logFile) return;
    fprintf(g_logFile, "%s (=) %g\n", name, value);
    fflush(g_logFile);
}

std::string intToString(int32_t value)
{
    char s[16];
    snprintf(s, sizeof s, "%d", value);
    return s;
}

int64_t runClockMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 g_runStart)
        .count();
}

void timerStart()
{
    if ((uint32_t)g_timerDepth >= 32)
        assertFail("(stackptr < sizeof(time)/sizeof(LARGE_INTEGER))", "winmain", 958, 0, 0);
    g_timerStack[g_timerDepth++] = runClockMicros();
}

int64_t timerStop()
{
    // A stop without a start is a caller error; report it rather than read below the stack.
    if (g_timerDepth <= 0) assertFail("g_timerDepth > 0", "winmain", 966, g_timerDepth, 0);
    --g_timerDepth;
    return runClockMicros() - g_timerStack[g_timerDepth];
}

void lockSection(int index)
{
    if ((unsigned)index >= (unsigned)kLockCount) assertFail("index < 32", "winmain", 1001, index, 0);
    g_locks[index].lock();
}

void unlockSection(int index)
{
    if ((unsigned)index >= (unsigned)kLockCount) assertFail("index < 32", "winmain", 1007, index, 0);
    g_locks[index].unlock();
}
