#include "core/jobpool.h"

#include "core/crashsignal.h"
#include "core/locks.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <thread>
#include <unistd.h>

int32_t g_workerCount = 0;

void setFpuPrecision() {}

namespace {

constexpr int32_t kMaxWorkers = 31;

// An auto-reset event: a wait consumes the signal.
struct AutoResetEvent {
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;

    void set()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            signalled = true;
        }
        cv.notify_one();
    }
    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        signalled = false;
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return signalled; });
        signalled = false;
    }
};

// The one job descriptor, guarded by lock 0.
struct Job {
    JobFunction fn = nullptr;
    void* arg = nullptr;
    int32_t pending = 0;  // engaged workers not yet finished
};

Job g_job;
// Made by startWorkers and never destroyed: the workers wait on them until the
// process ends, also while static destructors run at a normal exit.
AutoResetEvent* g_workerEvents = nullptr;
AutoResetEvent* g_doneEvent = nullptr;

void workerThread(int32_t index)
{
    installThreadSignalStack();  // a crash on a worker is reported like one on the main thread
    for (;;) {
        g_workerEvents[index].wait();
        lockSection(0);
        JobFunction fn = g_job.fn;
        void* arg = g_job.arg;
        int32_t pending = g_job.pending;
        unlockSection(0);
        if (pending == 0) continue;  // a stale wake-up
        setFpuPrecision();
        fn(arg);
        lockSection(0);
        bool last = --g_job.pending == 0;
        unlockSection(0);
        if (last) g_doneEvent->set();
    }
}

}  // namespace

int32_t workerCountFor(int32_t processors)
{
    int32_t n = processors - 1;
    if (n < 0) n = 0;
    return n < kMaxWorkers ? n : kMaxWorkers;
}

int32_t allowedProcessorCount()
{
    // The affinity mask is as wide as the kernel's processor numbers: grow the
    // set until it fits (EINVAL means too small).
    for (int32_t width = 1024; width <= (1 << 16); width *= 2) {
        cpu_set_t* set = CPU_ALLOC(width);
        if (!set) break;
        size_t bytes = CPU_ALLOC_SIZE(width);
        int status = sched_getaffinity(0, bytes, set);
        int error = errno;
        int32_t count = status == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (status == 0) return count > 0 ? count : 1;
        if (error != EINVAL) break;
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? (int32_t)online : 1;
}

int32_t engagedWorkers(int32_t workerCount, int32_t count, bool noWait)
{
    int32_t wanted = noWait ? count : count - 1;
    int32_t engaged = workerCount < wanted ? workerCount : wanted;
    return engaged < 0 ? 0 : engaged;
}

void startWorkers()
{
    // Once per process: a second call (tests of several folders each start the
    // pool) keeps the workers that are running.
    if (g_workerEvents) return;
    g_workerCount = workerCountFor(allowedProcessorCount());
    // The lock table's sections are ready from static initialisation; the
    // events exist before any worker starts.
    g_workerEvents = new AutoResetEvent[kMaxWorkers];
    g_doneEvent = new AutoResetEvent;
    for (int32_t i = 0; i < g_workerCount; ++i) std::thread(workerThread, i).detach();
}

void runOnWorkers(JobFunction fn, void* arg, int32_t count, bool noWait)
{
    int32_t engaged = engagedWorkers(g_workerCount, count, noWait);
    lockSection(0);
    g_job.arg = arg;
    g_job.fn = fn;
    g_job.pending = engaged;
    unlockSection(0);
    // Reset before any worker wakes, so a finish of this job cannot be lost.
    if (engaged > 0) g_doneEvent->reset();
    for (int32_t i = 0; i < engaged; ++i) g_workerEvents[i].set();
    if (noWait) return;
    fn(arg);
    if (engaged > 0) g_doneEvent->wait();
}
