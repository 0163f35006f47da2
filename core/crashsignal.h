// The access-violation handler: a crash in any thread ends in the same report
// as a failed assertion (core/fatal.h).
#pragma once

// assertFail with expression "signal", an empty file name, line 0 and the
// signal number.
[[noreturn]] void signalHandler(int signal);
// Installs signalHandler for SIGSEGV on an alternate signal stack, so that a
// stack overflow is reported as well. Call once per process.
void installCrashSignalHandler();
// Gives the calling thread its own alternate signal stack (the main thread gets
// one from installCrashSignalHandler; other threads call this when they start).
void installThreadSignalStack();
