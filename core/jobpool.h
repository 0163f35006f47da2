// The job pool: min(allowed processors - 1, 31) workers started once before
// the window and never stopped. A job is one function with one argument; the
// caller and the engaged workers all run it, and the job divides its work
// itself by taking indices from shared counters.
#pragma once

#include <cstdint>

// x86-64 floats are SSE2 and already round to nearest at their own precision,
// so there is no x87 mode to set; every thread still calls this before
// simulation work, where the precision would be fixed.
void setFpuPrecision();

using JobFunction = void (*)(void* argument);

extern int32_t g_workerCount;

// min(processors - 1, 31), and 0 on a one-processor machine.
int32_t workerCountFor(int32_t processors);
// Processors this thread may run on (its CPU affinity, which a process started
// under taskset or in a CPU-limited container inherits), at least 1. More
// workers than that would only take turns on the same processors.
int32_t allowedProcessorCount();
// Workers engaged by a job of `count` participants: min(workers, count - 1),
// or min(workers, count) when the caller does not take part (noWait).
int32_t engagedWorkers(int32_t workerCount, int32_t count, bool noWait);

// Starts the workers for the processors this process may use; later calls do
// nothing.
void startWorkers();
// Starts workers until at least `atLeast` run (at most 31); the running ones
// are kept. Tests use it for a worker count of their own.
void startWorkersAtLeast(int32_t atLeast);
// Runs fn(arg) on up to count - 1 workers and on the caller, and returns when
// every engaged worker that started the job has finished. A job divides its
// work itself (shared counters), so when the caller's run returns the work is
// all handed out: workers that have not started by then are not waited for
// and do not run it. With noWait the caller neither runs the job nor waits,
// and every engaged worker runs it. Main thread only; a job never calls it.
void runOnWorkers(JobFunction fn, void* arg, int32_t count, bool noWait);

// Between keepWorkersAwake(true) and the matching keepWorkersAwake(false),
// and for a few hundred microseconds after, an idle worker looks for the
// next job for some tens of microseconds before it sleeps (otherwise for a
// few), for a run of jobs with short serial stretches between them. Calls
// nest. Main thread only.
void keepWorkersAwake(bool on);

// Workers asleep now, waiting for a job (an idle worker sleeps after a short
// look for the next one).
int32_t sleepingWorkerCount();

struct WorkersAwake {
    explicit WorkersAwake(bool on) : on(on)
    {
        if (on) keepWorkersAwake(true);
    }
    ~WorkersAwake()
    {
        if (on) keepWorkersAwake(false);
    }
    WorkersAwake(const WorkersAwake&) = delete;
    WorkersAwake& operator=(const WorkersAwake&) = delete;
    bool on;
};
