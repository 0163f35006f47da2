#include "core/jobpool.h"

#include "core/crashsignal.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <sched.h>
#include <thread>
#include <unistd.h>

int32_t g_workerCount = 0;

void setFpuPrecision() {}

namespace {

constexpr int32_t kMaxWorkers = 31;

// Each worker sleeps on its own word until the caller hands it a job: the
// word counts the jobs handed to it. A job takes a few tens of microseconds
// and the next one of a world step usually follows within a few, so a worker
// first looks at its word for a short while before it sleeps. The look is
// bounded by the clock: between jobs a worker burns at most that long,
// however busy the machine, and leaves the processors to others after it.
//
// The offer says whether the job handed is still to be taken. A job hands
// out its own work, so once the caller has run it to the end there is none
// left: a worker that has not started by then (on a busy machine it may wait
// milliseconds for a processor) is not waited for. The caller takes the offer
// back and the worker, when it wakes, finds nothing to run.
constexpr uint32_t kWithdrawn = 0;
constexpr uint32_t kOffered = 1;
constexpr uint32_t kTaken = 2;

struct alignas(64) WorkerSlot {
    std::atomic<uint32_t> handed{0};
    std::atomic<uint32_t> offer{kWithdrawn};
    // Set while the worker sleeps (or is about to) on its word: only then
    // does handing it a job cost a wake-up call.
    std::atomic<uint32_t> sleeping{0};
};

// The one job: written by the caller before it hands the job out (the release
// store of a worker's word publishes it), read by the engaged workers.
struct Job {
    JobFunction fn = nullptr;
    void* arg = nullptr;
};

Job g_job;
alignas(64) std::atomic<int32_t> g_pending{0};  // engaged workers not yet finished
// Set while the caller sleeps (or is about to) on g_pending: only then does
// the last worker to finish make a wake-up call.
alignas(64) std::atomic<uint32_t> g_callerSleeping{0};
// Made by startWorkers and never destroyed: the workers wait on them until the
// process ends, also while static destructors run at a normal exit.
WorkerSlot* g_slots = nullptr;

// Looks between jobs: a few microseconds of pauses, and while a world step
// runs (its jobs follow each other with short serial stretches between) up
// to this long by the clock. A sleeping worker takes tens of microseconds to
// wake and the caller pays a system call to wake it, so a look that finds the
// next job saves both; one that does not costs this much of a processor.
constexpr uint32_t kSpins = 256;
constexpr int64_t kAwakeLookNanos = 30000;

// Nonzero while the main thread runs a sequence of jobs with short serial
// stretches between them (a world step).
alignas(64) std::atomic<int32_t> g_keepAwake{0};
// And until this time (steady clock, nanoseconds) after the last such run
// ended: the next world step usually follows within a few tens of
// microseconds. A program that steps in real time lets them sleep in between.
alignas(64) std::atomic<int64_t> g_awakeUntil{0};
constexpr int64_t kAwakeAfterNanos = 300000;

int64_t steadyNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool keptAwake()
{
    return g_keepAwake.load(std::memory_order_relaxed) != 0 ||
           steadyNanos() < g_awakeUntil.load(std::memory_order_relaxed);
}

inline void relax() { __builtin_ia32_pause(); }

// Looks at `word` until it differs from `seen` or the look's time is up;
// returns the last value read.
template <typename T>
T lookAWhile(const std::atomic<T>& word, T seen)
{
    T now = word.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < kSpins && now == seen; ++i) {
        relax();
        now = word.load(std::memory_order_acquire);
    }
    if (now != seen || !keptAwake()) return now;
    const int64_t until = steadyNanos() + kAwakeLookNanos;
    while (now == seen) {
        for (uint32_t i = 0; i < kSpins && now == seen; ++i) {
            relax();
            now = word.load(std::memory_order_acquire);
        }
        if (steadyNanos() >= until) break;
    }
    return now;
}

// Until every engaged worker has finished its job. The workers that took it
// are running it and finish within its last piece of work: the caller looks
// for a while, then sleeps.
void waitForWorkers()
{
    int32_t p = lookAWhile(g_pending, 0);
    while (p != 0) {
        // As the workers' sleep: announce it, then look again.
        g_callerSleeping.store(1, std::memory_order_seq_cst);
        p = g_pending.load(std::memory_order_seq_cst);
        if (p != 0) g_pending.wait(p, std::memory_order_acquire);
        g_callerSleeping.store(0, std::memory_order_relaxed);
        p = g_pending.load(std::memory_order_acquire);
    }
}

void workerThread(int32_t index)
{
    installThreadSignalStack();  // a crash on a worker is reported like one on the main thread
    WorkerSlot& slot = g_slots[index];
    uint32_t seen = 0;
    for (;;) {
        uint32_t now = lookAWhile(slot.handed, seen);
        while (now == seen) {
            // Announce the sleep, then look once more: the caller hands out
            // a job and then reads the flag, so either it sees the flag and
            // wakes this worker, or this look sees the job.
            slot.sleeping.store(1, std::memory_order_seq_cst);
            now = slot.handed.load(std::memory_order_seq_cst);
            if (now == seen) slot.handed.wait(seen, std::memory_order_acquire);
            slot.sleeping.store(0, std::memory_order_relaxed);
            now = slot.handed.load(std::memory_order_acquire);
        }
        seen = now;
        // Only an offered job is run: it may have been taken back, or this
        // wake-up may be for a job this worker already ran (a later job's
        // offer is read when it woke late for an earlier one).
        if (slot.offer.exchange(kTaken, std::memory_order_acq_rel) != kOffered) continue;
        setFpuPrecision();
        g_job.fn(g_job.arg);
        if (g_pending.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
            g_callerSleeping.load(std::memory_order_seq_cst) != 0)
            g_pending.notify_one();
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

void startWorkers() { startWorkersAtLeast(workerCountFor(allowedProcessorCount())); }

void startWorkersAtLeast(int32_t atLeast)
{
    // The lock table's sections are ready from static initialisation; the
    // slots exist before any worker starts. Workers already running are kept
    // (tests of several folders each start the pool).
    if (!g_slots) g_slots = new WorkerSlot[kMaxWorkers];
    int32_t want = atLeast < kMaxWorkers ? atLeast : kMaxWorkers;
    for (int32_t i = g_workerCount; i < want; ++i) std::thread(workerThread, i).detach();
    if (want > g_workerCount) g_workerCount = want;
}

void runOnWorkers(JobFunction fn, void* arg, int32_t count, bool noWait)
{
    int32_t engaged = engagedWorkers(g_workerCount, count, noWait);
    if (engaged == 0) {
        if (!noWait) fn(arg);
        return;
    }
    // A job is handed out only after the previous one has finished on every
    // worker (noWait jobs included), so the descriptor is free to rewrite.
    waitForWorkers();
    g_job.fn = fn;
    g_job.arg = arg;
    g_pending.store(engaged, std::memory_order_relaxed);
    for (int32_t i = 0; i < engaged; ++i) {
        // The release store publishes the job to a worker that reads the
        // offer without having seen this hand-out.
        g_slots[i].offer.store(kOffered, std::memory_order_release);
        g_slots[i].handed.fetch_add(1, std::memory_order_seq_cst);
        if (g_slots[i].sleeping.load(std::memory_order_seq_cst) != 0) g_slots[i].handed.notify_one();
    }
    if (noWait) return;
    fn(arg);
    // The caller's run ends only when the job's work is all handed out:
    // workers that have not taken the job by now would find none.
    for (int32_t i = 0; i < engaged; ++i) {
        uint32_t offered = kOffered;
        if (g_slots[i].offer.compare_exchange_strong(offered, kWithdrawn, std::memory_order_acq_rel))
            g_pending.fetch_sub(1, std::memory_order_acq_rel);
    }
    waitForWorkers();
}

int32_t sleepingWorkerCount()
{
    int32_t n = 0;
    for (int32_t i = 0; i < g_workerCount; ++i) n += g_slots[i].sleeping.load(std::memory_order_relaxed) != 0;
    return n;
}

void keepWorkersAwake(bool on)
{
    if (!on) g_awakeUntil.store(steadyNanos() + kAwakeAfterNanos, std::memory_order_relaxed);
    g_keepAwake.fetch_add(on ? 1 : -1, std::memory_order_relaxed);
}
