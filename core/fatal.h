// The fatal-failure path, diagnostic logging, the timing stack and the lock table.
//
// Every failed index check and internal condition in the engine ends here. The
// application shell adds what needs a window or a connection through the hooks
// below; everything else (report text, "assert.dat", exit code) lives here so
// that every library and test gets the same behaviour.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Ends the process: formats "Great crash! %s: line %d: %s = %d,%d\n" with
// (file, line, expression, a, b), appends the open profiler scopes, hands the
// text to the shell's hooks, appends it to "assert.dat" in the current folder,
// prints it to stderr and exits with kExitAssertion.
[[noreturn]] void assertFail(const char* expression, const char* file, int line, int a, int b);

// Exit code of a failed assertion or a fatal signal (non-zero so shells and CI see it).
constexpr int kExitAssertion = 3;

// Largest report text; a longer scope list is cut to fit.
constexpr size_t kCrashReportCapacity = 1048576;

// Builds the report text exactly as assertFail writes it (bounded by kCrashReportCapacity).
std::string formatCrashReport(const char* expression, const char* file, int line, int a, int b);

// Hooks set by the application shell. Both may be null.
// g_crashReportHook: sends the report to the game server when connected.
// g_crashMessageHook: shows the report in a message box when windowed.
extern void (*g_crashReportHook)(const char* text);
extern void (*g_crashMessageHook)(const char* text);

// The access-violation handler: assertFail with expression "signal", an empty
// file name, line 0 and the signal number.
[[noreturn]] void signalHandler(int signal);
// Installs signalHandler for SIGSEGV on an alternate signal stack, so that a
// stack overflow is reported as well. Call once per process.
void installCrashSignalHandler();
// Gives the calling thread its own alternate signal stack (the main thread gets
// one from installCrashSignalHandler; other threads call this when they start).
void installThreadSignalStack();

// Checks an internal condition; on failure reports the condition text with the
// module name and the line of the check.
#define ORV_CHECK(cond, module, a, b)                                              \
    do {                                                                           \
        if (!(cond)) assertFail(#cond, module, __LINE__, (int)(a), (int)(b));      \
    } while (0)

// Diagnostic log. Nothing opens it in a normal run, so the printers are no-ops
// unless a developer points g_logFile at a stream.
extern FILE* g_logFile;
void logInt(const char* name, int32_t value);
void logFloat(const char* name, double value);

std::string intToString(int32_t value);

// Timing stack: 32 nested readings of the steady clock; timerStop returns the
// microseconds since the matching timerStart. Main thread only.
void timerStart();
int64_t timerStop();
extern int32_t g_timerDepth;

// Microseconds since the start of the run (the steady clock's origin is fixed
// at the first call, during static initialisation).
int64_t runClockMicros();

// The table of 32 re-entrant critical sections, used by fixed index:
// 0 job descriptor, 2 physics shared counters / terrain rows, 3 renderer,
// 5 network queues, 6 profiler scopes, 7 sound-effect mix events.
constexpr int kLockCount = 32;
void lockSection(int index);
void unlockSection(int index);

// RAII helper for code that may leave a section on more than one path.
struct SectionLock {
    explicit SectionLock(int index) : index_(index) { lockSection(index_); }
    ~SectionLock() { unlockSection(index_); }
    SectionLock(const SectionLock&) = delete;
    SectionLock& operator=(const SectionLock&) = delete;
    int index_;
};
