// The fatal-failure path: the crash report, "assert.dat" and the exit code.
//
// Every failed index check and internal condition in the engine ends here. The
// application shell adds what needs a window or a connection through the hooks
// below; everything else (report text, "assert.dat", exit code) lives here so
// that every library and test gets the same behaviour. The handler that turns
// an access violation into this report is in core/crashsignal.h.
#pragma once

#include <cstddef>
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

// Checks an internal condition; on failure reports the condition text with the
// module name and the line of the check.
#define ORV_CHECK(cond, module, a, b)                                              \
    do {                                                                           \
        if (!(cond)) assertFail(#cond, module, __LINE__, (int)(a), (int)(b));      \
    } while (0)
