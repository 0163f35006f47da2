// The job pool: min(allowed processors - 1, 31) workers started once before
// the window and never stopped. A job is one function with one argument; the
// caller and the engaged workers all run it, and the job divides its work
// itself by taking indices from shared counters.
#pragma once

#include <atomic>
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
// and do not run it. Each job function engages at most as many workers as
// its own earlier runs found worth it (engageBound). With noWait the caller
// neither runs the job nor waits, and every engaged worker runs it. Main
// thread only; a job never calls it.
void runOnWorkers(JobFunction fn, void* arg, int32_t count, bool noWait);

// Inside a job: this thread's place among the job's runners (0 is the
// caller, which with noWait does not run it). A job may give each runner a
// home share of its work to take first, so that the same thread keeps
// touching the same data from one run to the next.
int32_t jobRunnerIndex();

// How a shared run of a job went, for the bound on the workers its function
// engages: no worker engaged; every engaged worker joined in time; some did;
// none did (they came after the caller had finished the job, and their
// wake-ups were for nothing); or the caller waited long after its own run,
// on a worker that lost its processor in the middle of the job (a busy
// machine).
enum class EngageOutcome { Alone, Joined, Partly, Late, Straggled };
// A wait after the caller's run longer than this, and longer than the run
// itself, is a worker that lost its processor.
constexpr int64_t kStraggleNanos = 200000;
// Runs that every engaged worker joined before the bound grows by one.
constexpr int32_t kRunsBeforeMore = 8;
// Runs on the caller alone before a bound of none tries one worker again.
constexpr int32_t kRunsAloneBeforeRetry = 64;
EngageOutcome judgeRun(int64_t callerRunNanos, int64_t waitNanos, int32_t engaged, int32_t joined);
// The next bound: halved after a straggler, one less when no worker came in
// time, unchanged when some did, one more after kRunsBeforeMore runs that all joined, and one again after
// kRunsAloneBeforeRetry runs alone at none; at most `workers`.
int32_t nextEngageBound(int32_t bound, int32_t workers, EngageOutcome outcome, int32_t& goodRuns, int32_t& runsAlone);
// The bound of a job function now (the worker count before its first run).
int32_t engageBound(JobFunction fn);
// True when the pool would run a job of fn's kind on the calling thread alone
// (its runs found no worker worth engaging); the call counts as such a run,
// so that the kind is tried with a worker again in time. A caller with a
// one-thread course cheaper than the job's then takes that course.
bool runsAloneNow(JobFunction fn);
// Every kind's bound set to `bound` (kinds not met yet included) and their
// run counts cleared: a test's way to a pool whose kinds all run alone, and
// back (kMaxWorkerBound).
void setEveryEngageBound(int32_t bound);
constexpr int32_t kMaxWorkerBound = 31;

// Between keepWorkersAwake(true) and the matching keepWorkersAwake(false),
// and for a few hundred microseconds after, an idle worker looks for the
// next job for about thirty microseconds before it sleeps (otherwise for a
// few), for a run of jobs with short serial stretches between them. Calls
// nest. Main thread only.
void keepWorkersAwake(bool on);

// What the workers did since the last clear, for benches that look for
// where a threaded run's processor time goes: steady-clock time in jobs and
// in looks for the next one, jobs run, hand-outs a worker found taken back
// (its wake-up was for nothing), wake-up calls made, and the caller's waits
// for the workers that ended in a sleep (its look did not see them finish).
struct JobPoolTimes {
    int64_t jobNanos = 0;
    int64_t lookNanos = 0;
    int64_t jobs = 0;
    int64_t withdrawn = 0;
    int64_t wakeCalls = 0;
    int64_t callerSleeps = 0;
};
JobPoolTimes jobPoolTimes();
void clearJobPoolTimes();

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

// Work of `items` items split into homes, one for each runner the pool can
// have: a runner takes chunks of its own home first, in order, then those
// left in the other homes. The same items go to the same thread from one run
// to the next while every runner comes in time, and none waits for a late
// one. Homes are laid out for every worker the pool has (not only those a
// run engages), so they stay where they are when the engage bound moves.
struct HomeShares {
    static constexpr int32_t kMaxHomes = 32;
    struct alignas(64) Home {
        std::atomic<uint32_t> next{0};  // the first item not yet taken
        uint32_t end = 0;
    };
    Home homes[kMaxHomes];
    int32_t homeCount = 1;
    uint32_t chunk = 1;
    // The homes for this pool: even runs of whole chunks.
    static int32_t homesForPool();
    // Before the job is handed out: `itemCount` items split evenly in
    // whole chunks.
    void reset(uint32_t itemCount, uint32_t chunkSize);
    // Or homes of the given sizes, one after the other.
    void setHomes(const uint32_t* sizes, int32_t count, uint32_t chunkSize);
    // Or homes of the items grouped by homeOf(i) (below `homes`): place(at, i)
    // puts item i at position `at`, each home's items in their order.
    template <typename HomeOf, typename Place>
    void groupByHome(uint32_t itemCount, int32_t homes, uint32_t chunkSize, HomeOf homeOf, Place place)
    {
        uint32_t sizes[kMaxHomes] = {};
        uint32_t starts[kMaxHomes] = {};
        for (uint32_t i = 0; i < itemCount; ++i) ++sizes[homeOf(i)];
        for (int32_t h = 1; h < homes; ++h) starts[h] = starts[h - 1] + sizes[h - 1];
        for (uint32_t i = 0; i < itemCount; ++i) place(starts[homeOf(i)]++, i);
        setHomes(sizes, homes, chunkSize);
    }
    // The home of an item's chunk under reset(itemCount, chunkSize).
    static int32_t homeOf(uint32_t item, uint32_t itemCount, uint32_t chunkSize, int32_t homes);
};

// One runner's walk over the homes.
struct HomeWalk {
    explicit HomeWalk(HomeShares& shares);
    // The walk of a given runner (tests).
    HomeWalk(HomeShares& shares, int32_t runner);
    // The next chunk [first, end); false when every home is empty.
    bool take(uint32_t& first, uint32_t& end);
    HomeShares& shares;
    int32_t start;
    int32_t visited = 0;
};
