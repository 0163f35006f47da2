#include "core/crashsignal.h"

#include "core/fatal.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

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
