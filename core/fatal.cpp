#include "core/fatal.h"

#include "core/profiler.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

void (*g_crashReportHook)(const char* text) = nullptr;
void (*g_crashMessageHook)(const char* text) = nullptr;

namespace {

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
