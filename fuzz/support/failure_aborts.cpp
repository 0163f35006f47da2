// Linked into every fuzz target. A failed assertion is a finding, but the
// program's failure path ends with _exit, which libFuzzer cannot tell from a
// clean end and which keeps no input (and it writes assert.dat into the
// working folder). In a fuzz run the report goes to stderr and the process
// aborts instead: libFuzzer saves the input and prints the stack.
#include "core/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace {

void abortWithReport(const char* text)
{
    std::fputs(text, stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);
    std::abort();
}

struct Install {
    Install() { g_crashReportHook = abortWithReport; }
} g_install;

}  // namespace
