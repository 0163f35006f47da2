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

constexpr int32_t kMaxWorkers = kMaxWorkerBound;

// Each worker sleeps on its own word until the caller hands it a job: the
// word counts the jobs handed to it. A worker looks at its word for a few
// microseconds before it sleeps, so jobs that follow each other closely find
// it awake.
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
    // Its share of JobPoolTimes (added to by the worker alone).
    std::atomic<int64_t> jobNanos{0}, lookNanos{0}, jobs{0}, withdrawn{0};
};

// The one job: written by the caller before it hands the job out (the release
// stores of the offers publish it), read by the engaged workers.
struct Job {
    JobFunction fn = nullptr;
    void* arg = nullptr;
    int32_t engaged = 0;  // workers it was handed to: slots 0 .. engaged - 1
};

Job g_job;
alignas(64) std::atomic<int32_t> g_pending{0};  // engaged workers not yet finished
// Set while the caller sleeps (or is about to) on g_pending: only then does
// the last worker to finish make a wake-up call.
alignas(64) std::atomic<uint32_t> g_callerSleeping{0};
// Made by startWorkers and never destroyed: the workers wait on them until the
// process ends, also while static destructors run at a normal exit.
WorkerSlot* g_slots = nullptr;

// Sleeping workers are woken as a tree: the caller wakes the first two, and
// each worker that takes the job wakes the next two of its own. The caller
// makes two wake-up calls however many workers it engages, and a worker that
// comes too late for the job (the caller has finished it) wakes nobody.
constexpr int32_t kWakeFanOut = 2;

// Looks before sleeping: a few microseconds of pauses, and while a world step
// runs (its jobs follow each other with serial stretches between) up to this
// long by the clock. A wake-up costs the caller a system call and the worker
// tens of microseconds of processor time; a look that does not find the next
// job costs its length. Many of a step's serial stretches last 10-30 us: with
// looks of 30 us rather than 10 the 1,000-box and 96-figure worlds step 8-11 %
// faster for 1-2 % more processor time (longer looks add processor time
// faster than they save wall time).
constexpr uint32_t kSpins = 64;
constexpr int64_t kAwakeLookNanos = 30000;

alignas(64) std::atomic<int64_t> g_wakeCalls{0};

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

// Who runs the job on this thread: 0 for the caller, 1 + the slot for a
// worker.
thread_local int32_t t_runnerIndex = 0;

// Looks at `word` while `waiting(value)` holds, or until the look's time is
// up; returns the last value read.
template <typename T, typename Waiting>
T lookWhile(const std::atomic<T>& word, Waiting waiting)
{
    T now = word.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < kSpins && waiting(now); ++i) {
        relax();
        now = word.load(std::memory_order_acquire);
    }
    if (!waiting(now) || !keptAwake()) return now;
    const int64_t until = steadyNanos() + kAwakeLookNanos;
    while (waiting(now)) {
        for (uint32_t i = 0; i < kSpins && waiting(now); ++i) {
            relax();
            now = word.load(std::memory_order_acquire);
        }
        if (steadyNanos() >= until) break;
    }
    return now;
}

alignas(64) std::atomic<int64_t> g_callerSleeps{0};

// Until every engaged worker has finished its job. The workers that took it
// are running it and finish within its last piece of work: the caller looks
// for a while, then sleeps. With none running it returns at once.
void waitForWorkers()
{
    int32_t p = lookWhile(g_pending, [](int32_t pending) { return pending != 0; });
    if (p != 0) g_callerSleeps.fetch_add(1, std::memory_order_relaxed);
    while (p != 0) {
        // As the workers' sleep: announce it, then look again.
        g_callerSleeping.store(1, std::memory_order_seq_cst);
        p = g_pending.load(std::memory_order_seq_cst);
        if (p != 0) g_pending.wait(p, std::memory_order_acquire);
        g_callerSleeping.store(0, std::memory_order_relaxed);
        p = g_pending.load(std::memory_order_acquire);
    }
}

// A wake-up call for a worker that sleeps and whose offer still stands.
void wakeIfAsleep(int32_t index)
{
    WorkerSlot& slot = g_slots[index];
    if (slot.sleeping.load(std::memory_order_seq_cst) != 0 &&
        slot.offer.load(std::memory_order_relaxed) == kOffered) {
        slot.handed.notify_one();
        g_wakeCalls.fetch_add(1, std::memory_order_relaxed);
    }
}

void workerThread(int32_t index)
{
    installThreadSignalStack();  // a crash on a worker is reported like one on the main thread
    WorkerSlot& slot = g_slots[index];
    uint32_t seen = 0;
    for (;;) {
        const int64_t lookStart = steadyNanos();
        uint32_t now = lookWhile(slot.handed, [seen](uint32_t handed) { return handed == seen; });
        slot.lookNanos.fetch_add(steadyNanos() - lookStart, std::memory_order_relaxed);
        while (now == seen) {
            // Announce the sleep, then look once more: the caller (or the
            // worker that wakes this one) reads the flag after the job was
            // handed out, so either it sees the flag and makes the call, or
            // this look sees the job.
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
        if (slot.offer.exchange(kTaken, std::memory_order_acq_rel) != kOffered) {
            slot.withdrawn.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        const int64_t jobStart = steadyNanos();
        // The job stays until this worker has finished it, and with it the
        // count of workers it was handed to.
        const int32_t engaged = g_job.engaged;
        for (int32_t k = 1; k <= kWakeFanOut; ++k) {
            const int32_t next = (index + 1) * kWakeFanOut + k - 1;
            if (next < engaged) wakeIfAsleep(next);
        }
        setFpuPrecision();
        t_runnerIndex = index + 1;
        g_job.fn(g_job.arg);
        slot.jobNanos.fetch_add(steadyNanos() - jobStart, std::memory_order_relaxed);
        slot.jobs.fetch_add(1, std::memory_order_relaxed);
        if (g_pending.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
            g_callerSleeping.load(std::memory_order_seq_cst) != 0)
            g_pending.notify_one();
    }
}

// ---- how many workers a kind of job is handed to
//
// Each kind of job (its function) keeps a bound on the workers it engages,
// learnt from its own runs: a worker that arrives when the caller has
// finished the job cost a wake-up for nothing, and a caller that waits long
// after its own run waited on a worker that lost its processor in the
// middle of the job (a busy machine). Both lower the bound; runs that every
// engaged worker joined in time raise it again, and a bound of none is tried
// again now and then. The bound changes only who runs which share of a job,
// never its result.
struct JobKind {
    JobFunction fn = nullptr;
    int32_t bound = kMaxWorkers;
    int32_t goodRuns = 0;
    int32_t runsAlone = 0;
};
constexpr int32_t kJobKinds = 16;
JobKind g_jobKinds[kJobKinds];

JobKind& jobKindOf(JobFunction fn)
{
    for (JobKind& k : g_jobKinds) {
        if (k.fn == fn) return k;
        if (k.fn == nullptr) {
            k.fn = fn;
            return k;
        }
    }
    // More kinds than the table holds share its last entry.
    return g_jobKinds[kJobKinds - 1];
}

}  // namespace

EngageOutcome judgeRun(int64_t callerRunNanos, int64_t waitNanos, int32_t engaged, int32_t joined)
{
    if (engaged <= 0) return EngageOutcome::Alone;
    // A worker that kept its processor finishes within its last piece of
    // work after the caller's run ends.
    if (waitNanos > kStraggleNanos && waitNanos > callerRunNanos) return EngageOutcome::Straggled;
    if (joined == 0) return EngageOutcome::Late;
    return joined == engaged ? EngageOutcome::Joined : EngageOutcome::Partly;
}

int32_t nextEngageBound(int32_t bound, int32_t workers, EngageOutcome outcome, int32_t& goodRuns, int32_t& runsAlone)
{
    if (bound > workers) bound = workers;
    switch (outcome) {
    case EngageOutcome::Straggled:
        goodRuns = 0;
        return bound / 2;
    case EngageOutcome::Late:
        goodRuns = 0;
        return bound > 0 ? bound - 1 : 0;
    case EngageOutcome::Partly:
        return bound;
    case EngageOutcome::Joined:
        if (++goodRuns >= kRunsBeforeMore && bound < workers) {
            goodRuns = 0;
            return bound + 1;
        }
        return bound;
    case EngageOutcome::Alone:
        if (bound == 0 && workers > 0 && ++runsAlone >= kRunsAloneBeforeRetry) {
            runsAlone = 0;
            return 1;
        }
        return bound;
    }
    return bound;
}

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
    // A job left to the workers must reach every one it names.
    JobKind* kind = noWait || engaged == 0 ? nullptr : &jobKindOf(fn);
    if (kind && engaged > kind->bound) engaged = kind->bound;
    if (engaged == 0) {
        t_runnerIndex = 0;
        if (!noWait) fn(arg);
        if (kind) kind->bound = nextEngageBound(kind->bound, g_workerCount, EngageOutcome::Alone, kind->goodRuns,
                                                kind->runsAlone);
        return;
    }
    // A job is handed out only after the previous one has finished on every
    // worker (noWait jobs included), so the descriptor is free to rewrite.
    waitForWorkers();
    g_job.fn = fn;
    g_job.arg = arg;
    g_job.engaged = engaged;
    g_pending.store(engaged, std::memory_order_relaxed);
    // From the last to the first: a worker that sees its own job has every
    // later slot's job handed out already, and so its wake-up calls are not
    // lost (the woken worker's look happens after the hand-out).
    for (int32_t i = engaged - 1; i >= 0; --i) {
        // The release store publishes the job to a worker that reads the
        // offer without having seen this hand-out.
        g_slots[i].offer.store(kOffered, std::memory_order_release);
        g_slots[i].handed.fetch_add(1, std::memory_order_seq_cst);
    }
    for (int32_t i = 0; i < kWakeFanOut && i < engaged; ++i) wakeIfAsleep(i);
    if (noWait) return;
    const int64_t started = steadyNanos();
    t_runnerIndex = 0;
    fn(arg);
    const int64_t ran = steadyNanos();
    // The caller's run ends only when the job's work is all handed out:
    // workers that have not taken the job by now would find none.
    int32_t joined = engaged;
    for (int32_t i = 0; i < engaged; ++i) {
        uint32_t offered = kOffered;
        if (g_slots[i].offer.compare_exchange_strong(offered, kWithdrawn, std::memory_order_acq_rel)) {
            g_pending.fetch_sub(1, std::memory_order_acq_rel);
            --joined;
        }
    }
    waitForWorkers();
    const EngageOutcome outcome = judgeRun(ran - started, steadyNanos() - ran, engaged, joined);
    kind->bound = nextEngageBound(kind->bound, g_workerCount, outcome, kind->goodRuns, kind->runsAlone);
}

void setEveryEngageBound(int32_t bound)
{
    for (JobKind& k : g_jobKinds) {
        k.bound = bound;
        k.goodRuns = 0;
        k.runsAlone = 0;
    }
}

bool runsAloneNow(JobFunction fn)
{
    if (g_workerCount == 0) return true;
    JobKind& kind = jobKindOf(fn);
    if (kind.bound > 0) return false;
    kind.bound = nextEngageBound(kind.bound, g_workerCount, EngageOutcome::Alone, kind.goodRuns, kind.runsAlone);
    return true;
}

int32_t jobRunnerIndex() { return t_runnerIndex; }

int32_t engageBound(JobFunction fn)
{
    for (const JobKind& k : g_jobKinds) {
        if (k.fn == fn) return k.bound < g_workerCount ? k.bound : g_workerCount;
        if (k.fn == nullptr) return g_workerCount;
    }
    // Past the table's kinds: the last entry's, which such kinds share.
    const JobKind& last = g_jobKinds[kJobKinds - 1];
    return last.bound < g_workerCount ? last.bound : g_workerCount;
}

JobPoolTimes jobPoolTimes()
{
    JobPoolTimes t;
    for (int32_t i = 0; i < g_workerCount; ++i) {
        const WorkerSlot& slot = g_slots[i];
        t.jobNanos += slot.jobNanos.load(std::memory_order_relaxed);
        t.lookNanos += slot.lookNanos.load(std::memory_order_relaxed);
        t.jobs += slot.jobs.load(std::memory_order_relaxed);
        t.withdrawn += slot.withdrawn.load(std::memory_order_relaxed);
    }
    t.wakeCalls = g_wakeCalls.load(std::memory_order_relaxed);
    t.callerSleeps = g_callerSleeps.load(std::memory_order_relaxed);
    return t;
}

void clearJobPoolTimes()
{
    for (int32_t i = 0; i < g_workerCount; ++i) {
        WorkerSlot& slot = g_slots[i];
        slot.jobNanos.store(0, std::memory_order_relaxed);
        slot.lookNanos.store(0, std::memory_order_relaxed);
        slot.jobs.store(0, std::memory_order_relaxed);
        slot.withdrawn.store(0, std::memory_order_relaxed);
    }
    g_wakeCalls.store(0, std::memory_order_relaxed);
    g_callerSleeps.store(0, std::memory_order_relaxed);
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

int32_t HomeShares::homesForPool()
{
    const int32_t count = g_workerCount + 1;
    return count < kMaxHomes ? count : kMaxHomes;
}

void HomeShares::reset(uint32_t itemCount, uint32_t chunkSize)
{
    chunk = chunkSize > 0 ? chunkSize : 1;
    const uint32_t chunks = (itemCount + chunk - 1) / chunk;
    homeCount = homesForPool();
    for (int32_t h = 0; h < homeCount; ++h) {
        const uint32_t first = (uint32_t)((uint64_t)chunks * (uint32_t)h / (uint32_t)homeCount) * chunk;
        const uint32_t end = (uint32_t)((uint64_t)chunks * (uint32_t)(h + 1) / (uint32_t)homeCount) * chunk;
        homes[h].next.store(first, std::memory_order_relaxed);
        homes[h].end = end < itemCount ? end : itemCount;
    }
}

void HomeShares::setHomes(const uint32_t* sizes, int32_t count, uint32_t chunkSize)
{
    chunk = chunkSize > 0 ? chunkSize : 1;
    homeCount = count < kMaxHomes ? (count > 0 ? count : 1) : kMaxHomes;
    uint32_t first = 0;
    for (int32_t h = 0; h < homeCount; ++h) {
        const uint32_t size = h < count ? sizes[h] : 0;
        homes[h].next.store(first, std::memory_order_relaxed);
        first += size;
        homes[h].end = first;
    }
}

int32_t HomeShares::homeOf(uint32_t item, uint32_t itemCount, uint32_t chunkSize, int32_t homes)
{
    const uint32_t chunks = (itemCount + chunkSize - 1) / chunkSize;
    if (chunks == 0) return 0;
    const uint32_t c = item / chunkSize;
    // The last home whose first chunk, chunks * h / homes, is c or before.
    return (int32_t)((((uint64_t)c + 1) * (uint32_t)homes + chunks - 1) / chunks) - 1;
}

HomeWalk::HomeWalk(HomeShares& shares) : HomeWalk(shares, jobRunnerIndex()) {}

HomeWalk::HomeWalk(HomeShares& shares, int32_t runner) : shares(shares)
{
    start = runner < shares.homeCount ? runner : runner % shares.homeCount;
}

bool HomeWalk::take(uint32_t& first, uint32_t& end)
{
    while (visited < shares.homeCount) {
        int32_t h = start + visited;
        if (h >= shares.homeCount) h -= shares.homeCount;
        HomeShares::Home& home = shares.homes[h];
        if (home.next.load(std::memory_order_relaxed) < home.end) {
            const uint32_t at = home.next.fetch_add(shares.chunk, std::memory_order_relaxed);
            if (at < home.end) {
                first = at;
                end = at + shares.chunk < home.end ? at + shares.chunk : home.end;
                return true;
            }
        }
        ++visited;
    }
    return false;
}
