#include "core/jobpool.h"
#include "core/locks.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

void startPoolOnce()
{
    static std::once_flag once;
    std::call_once(once, startWorkers);
}

// A job written the way the engine's jobs are: every participant takes the
// next index from a shared counter under lock 2 until none is left.
struct SplitJob {
    int32_t next = 0;
    int32_t count = 0;
    std::vector<int32_t> hits;
    std::mutex idsMutex;
    std::set<std::thread::id> participants;
};

void splitJob(void* arg)
{
    SplitJob& job = *(SplitJob*)arg;
    {
        std::lock_guard<std::mutex> lock(job.idsMutex);
        job.participants.insert(std::this_thread::get_id());
    }
    for (;;) {
        lockSection(2);
        int32_t i = job.next < job.count ? job.next++ : -1;
        unlockSection(2);
        if (i < 0) break;
        job.hits[(size_t)i] += 1;  // each index is owned by exactly one participant
    }
}

std::atomic<int32_t> g_noWaitRuns{0};
void countRun(void*) { g_noWaitRuns.fetch_add(1); }

}  // namespace

TEST(JobPool, WorkerCountAndEngagement)
{
    struct Count {
        int32_t processors, workers;
    };
    for (Count c : {Count{0, 0}, Count{1, 0}, Count{2, 1}, Count{8, 7}, Count{32, 31}, Count{64, 31}})
        EXPECT_EQ(workerCountFor(c.processors), c.workers) << c.processors;

    struct Engage {
        int32_t workers, count;
        bool noWait;
        int32_t engaged;
    };
    const Engage cases[] = {
        {7, 32, false, 7}, {31, 32, false, 31}, {7, 1, false, 0}, {0, 32, false, 0},
        {7, 3, false, 2},  {7, 3, true, 3},     {7, 0, false, 0}, {7, -4, true, 0},
    };
    for (const Engage& e : cases)
        EXPECT_EQ(engagedWorkers(e.workers, e.count, e.noWait), e.engaged) << e.workers << " " << e.count;
}

TEST(JobPool, ProcessorCountIsTheAffinitysNotTheMachines)
{
    // Narrow this thread's affinity to its first one, two and three allowed
    // processors (as taskset does for a process) and put it back afterwards.
    cpu_set_t original;
    CPU_ZERO(&original);
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    struct Restore {
        cpu_set_t* mask;
        ~Restore() { sched_setaffinity(0, sizeof *mask, mask); }
    } restore{&original};
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &original)) allowed.push_back(cpu);
    EXPECT_EQ(allowedProcessorCount(), (int32_t)allowed.size());

    for (size_t k = 1; k <= 3 && k <= allowed.size(); ++k) {
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        for (size_t i = 0; i < k; ++i) CPU_SET(allowed[i], &narrow);
        ASSERT_EQ(sched_setaffinity(0, sizeof narrow, &narrow), 0);
        EXPECT_EQ(allowedProcessorCount(), (int32_t)k);
    }
}

namespace {

// Rounds of the split job; returns how many rounds some engaged worker did
// not take part in (it had not started when the caller's run ended).
int splitRounds(int rounds)
{
    int short_ = 0;
    for (int round = 0; round < rounds; ++round) {
        SplitJob job;
        job.count = 5000;
        job.hits.assign(5000, 0);
        runOnWorkers(splitJob, &job, 32, false);
        // Returned only after every worker that started had finished: the
        // work is all done, once.
        for (int32_t i = 0; i < job.count; ++i) {
            EXPECT_EQ(job.hits[(size_t)i], 1) << "round " << round << " index " << i;
            if (job.hits[(size_t)i] != 1) return -1;
        }
        EXPECT_LE((int32_t)job.participants.size(), 1 + std::min(g_workerCount, 31)) << "round " << round;
        EXPECT_TRUE(job.participants.count(std::this_thread::get_id()));
        if ((int32_t)job.participants.size() < 1 + std::min(g_workerCount, 31)) ++short_;
    }
    return short_;
}

}  // namespace

TEST(JobPool, TheWorkIsSplitOnceAmongTheParticipants)
{
    startPoolOnce();
    RecordProperty("rounds_without_every_worker", splitRounds(200));
}

TEST(JobPool, WorkersThatCannotStartAreNotWaitedFor)
{
    // Every thread of the process on one processor, as on a machine whose
    // other processors are busy: a worker runs only when the caller lets the
    // processor go. The caller's run takes the whole work, the late workers'
    // offers are taken back, and the rounds still do the work once and
    // leave the pool ready, also for a job that every worker must run.
    startPoolOnce();
    if (g_workerCount < 1) GTEST_SKIP() << "needs a worker";
    cpu_set_t original;
    CPU_ZERO(&original);
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &original)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    std::vector<pid_t> tasks;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') tasks.push_back((pid_t)atoi(e->d_name));
        closedir(dir);
    }
    for (pid_t t : tasks) sched_setaffinity(t, sizeof one, &one);
    const int shortRounds = splitRounds(300);
    for (pid_t t : tasks) sched_setaffinity(t, sizeof original, &original);
    // Workers that come too late or lose the processor in the middle of the
    // job are not handed it again: the job's bound has fallen to one worker
    // at most (a bound of none tries one again now and then).
    EXPECT_LE(engageBound(splitJob), 1);
    // Seven workers that all get the one processor during each of the
    // caller's 300 runs would mean the caller waits for them after all.
    EXPECT_GT(shortRounds, 0);
    RecordProperty("rounds_without_every_worker", shortRounds);

    g_noWaitRuns = 0;
    runOnWorkers(countRun, nullptr, 1, true);
    for (int i = 0; i < 5000 && g_noWaitRuns.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(g_noWaitRuns.load(), 1);
    EXPECT_GE(splitRounds(20), 0);
}

TEST(JobPool, CountOneRunsOnTheCallerAlone)
{
    startPoolOnce();
    SplitJob job;
    job.count = 100;
    job.hits.assign(100, 0);
    runOnWorkers(splitJob, &job, 1, false);
    EXPECT_EQ(job.participants, std::set<std::thread::id>{std::this_thread::get_id()});
    for (int32_t h : job.hits) EXPECT_EQ(h, 1);
}

TEST(JobPool, NoWaitLeavesTheJobToTheWorkers)
{
    startPoolOnce();
    if (g_workerCount < 2) GTEST_SKIP() << "needs at least two workers";
    g_noWaitRuns = 0;
    runOnWorkers(countRun, nullptr, 2, true);
    for (int i = 0; i < 5000 && g_noWaitRuns.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(g_noWaitRuns.load(), 2);
    // The pool is ready for the next job.
    SplitJob job;
    job.count = 1000;
    job.hits.assign(1000, 0);
    runOnWorkers(splitJob, &job, 32, false);
    for (int32_t h : job.hits) EXPECT_EQ(h, 1);
}

TEST(JobPool, JobsReachWorkersWhetherAwakeDozingOrAsleep)
{
    // A worker that is handed a job while it spins is not woken by a call;
    // one that sleeps must be. Jobs every worker has to run, handed out
    // while the workers are kept awake, just after (when they still spin)
    // and long after (when they sleep): a lost wake-up leaves a run short.
    startPoolOnce();
    if (g_workerCount < 1) GTEST_SKIP() << "needs a worker";
    const int pauses[] = {0, 50, 250, 400, 3000};  // microseconds after the workers were let go
    for (int round = 0; round < 40; ++round) {
        const bool awake = round % 3 == 0;
        if (awake) keepWorkersAwake(true);
        g_noWaitRuns = 0;
        runOnWorkers(countRun, nullptr, g_workerCount, true);
        for (int i = 0; i < 5000 && g_noWaitRuns.load() < g_workerCount; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(g_noWaitRuns.load(), g_workerCount) << "round " << round;
        if (awake) keepWorkersAwake(false);
        std::this_thread::sleep_for(std::chrono::microseconds(pauses[round % 5]));
    }
    // And jobs the caller shares still split their work once.
    SplitJob job;
    job.count = 1000;
    job.hits.assign(1000, 0);
    runOnWorkers(splitJob, &job, 32, false);
    for (int32_t h : job.hits) EXPECT_EQ(h, 1);
}

// An idle worker looks for the next job only for a short while, then sleeps:
// also while a world step keeps the workers awake, so a step that waits on
// its main thread (or a busy machine) does not have them burn processors.
TEST(JobPool, IdleWorkersSleepAfterAShortLook)
{
    startPoolOnce();
    if (g_workerCount < 1) GTEST_SKIP() << "needs a worker";
    struct Case {
        const char* when;
        bool keptAwake;
        bool noWait;
    };
    const Case cases[] = {
        {"while a world step keeps them awake, after a shared job", true, false},
        {"while a world step keeps them awake, after a job left to them", true, true},
        {"after a shared job", false, false},
        {"after a job left to them", false, true},
    };
    for (const Case& c : cases) {
        if (c.keptAwake) keepWorkersAwake(true);
        g_noWaitRuns = 0;
        if (c.noWait) {
            runOnWorkers(countRun, nullptr, g_workerCount, true);
            for (int i = 0; i < 5000 && g_noWaitRuns.load() < g_workerCount; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            SplitJob job;
            job.count = 1000;
            job.hits.assign(1000, 0);
            runOnWorkers(splitJob, &job, 32, false);
        }
        // Bounded generously: on a busy machine a worker may wait long for
        // a processor before it gets to its sleep.
        int32_t asleep = 0;
        for (int i = 0; i < 5000 && (asleep = sleepingWorkerCount()) < g_workerCount; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(asleep, g_workerCount) << c.when;
        if (c.keptAwake) keepWorkersAwake(false);
    }
    // And they wake for the next job.
    SplitJob job;
    job.count = 1000;
    job.hits.assign(1000, 0);
    runOnWorkers(splitJob, &job, 32, false);
    for (int32_t h : job.hits) EXPECT_EQ(h, 1);
}

namespace {

int64_t steadyMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A job whose workers are still running when the caller's own run ends, and
// finish two microseconds later: the caller's run waits until a worker has
// started, then lets them go. Each worker notes when it finished.
struct LingerJob {
    std::thread::id caller;
    std::atomic<int32_t> started{0};
    std::atomic<int32_t> callerDone{0};
    std::atomic<int64_t> letGoAt{0};
    std::atomic<int64_t> lastFinish{0};
};

void lingerJob(void* arg)
{
    LingerJob& job = *(LingerJob*)arg;
    if (std::this_thread::get_id() == job.caller) {
        // Bounded by the clock: a worker may wait long for a processor.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (job.started.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        job.letGoAt.store(steadyMicros());
        job.callerDone.store(1);
        return;
    }
    job.started.fetch_add(1);
    while (job.callerDone.load() == 0) __builtin_ia32_pause();
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(2);
    while (std::chrono::steady_clock::now() < until) __builtin_ia32_pause();
    const int64_t now = steadyMicros();
    int64_t last = job.lastFinish.load();
    while (now > last && !job.lastFinish.compare_exchange_weak(last, now)) {
    }
}

}  // namespace

// The caller waits for the workers still running its job by looking for them
// to finish before it sleeps: a sleep costs it a wake-up call from the last
// worker and a wake-up's delay, on every job of a step. Judged on the runs
// whose workers all finished within a few microseconds of being let go,
// well inside the look of a step (a busy machine leaves fewer of them).
TEST(JobPool, TheCallerLooksForRunningWorkersBeforeItSleeps)
{
    startPoolOnce();
    if (g_workerCount < 1) GTEST_SKIP() << "needs a worker";
    constexpr int kRuns = 100;
    constexpr int64_t kQuickMicros = 6;
    int quickRuns = 0;
    int64_t sleepsInQuickRuns = 0;
    // On a machine too busy for the workers to start in time, at most two
    // seconds of it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    keepWorkersAwake(true);
    for (int run = 0; run < kRuns && std::chrono::steady_clock::now() < giveUp; ++run) {
        LingerJob job;
        job.caller = std::this_thread::get_id();
        clearJobPoolTimes();
        runOnWorkers(lingerJob, &job, g_workerCount + 1, false);
        const int64_t sleeps = jobPoolTimes().callerSleeps;
        if (job.started.load() == 0 || job.lastFinish.load() - job.letGoAt.load() > kQuickMicros) continue;
        ++quickRuns;
        sleepsInQuickRuns += sleeps;
    }
    keepWorkersAwake(false);
    if (quickRuns < 20) GTEST_SKIP() << "the machine is too busy: " << quickRuns << " of " << kRuns << " runs were quick";
    // A worker may still lose its processor between its job's end and its
    // report of it.
    EXPECT_LE(sleepsInQuickRuns, quickRuns / 10) << "of " << quickRuns << " quick runs";
}

namespace {

template <int N>
void kindJob(void*)
{
}

}  // namespace

// Kinds of job past the pool's table share its last entry: the bound the
// pool reports for one of them is the one its runs use, lowered by the runs
// of the others.
TEST(JobPool, KindsPastTheTableReportTheBoundTheyShare)
{
    startPoolOnce();
    if (g_workerCount < 1) GTEST_SKIP() << "needs a worker";
    const JobFunction kinds[] = {kindJob<0>,  kindJob<1>,  kindJob<2>,  kindJob<3>,  kindJob<4>,  kindJob<5>,
                                 kindJob<6>,  kindJob<7>,  kindJob<8>,  kindJob<9>,  kindJob<10>, kindJob<11>,
                                 kindJob<12>, kindJob<13>, kindJob<14>, kindJob<15>, kindJob<16>, kindJob<17>};
    for (JobFunction k : kinds) runOnWorkers(k, nullptr, 2, false);
    // The caller ends each run at once, before a sleeping worker can wake
    // for it: every run of the last kind lowers the shared bound.
    const JobFunction last = kinds[17], other = kinds[16];
    for (int i = 0; i < 64 && engageBound(other) > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        runOnWorkers(last, nullptr, 2, false);
    }
    EXPECT_EQ(engageBound(other), engageBound(last));
    EXPECT_LT(engageBound(other), g_workerCount);
}

// A kind whose runs found no worker worth engaging is run alone: the caller
// asks first and takes a one-thread course, and its asking counts as such
// runs, so that the kind is tried with a worker again in time. A kind that
// engages workers is left to them and its bound is not touched.
TEST(JobPool, AKindRunAloneIsTriedWithAWorkerAgainWhenAskedOften)
{
    startPoolOnce();
    if (g_workerCount < 1) GTEST_SKIP() << "needs a worker";
    // (Past the table's kinds this one shares its last entry: no other kind
    // runs while the test does.)
    const JobFunction kind = kindJob<100>;
    setEveryEngageBound(kMaxWorkerBound);
    EXPECT_FALSE(runsAloneNow(kind));
    EXPECT_EQ(engageBound(kind), g_workerCount) << "asking changed the bound of a kind that engages workers";

    // The caller ends each run at once, before a sleeping worker can wake
    // for it: each run lowers the bound until none is engaged.
    for (int i = 0; i < 256 && engageBound(kind) > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        runOnWorkers(kind, nullptr, 2, false);
    }
    ASSERT_EQ(engageBound(kind), 0) << "no run of the kind went late";
    for (int32_t i = 1; i < kRunsAloneBeforeRetry; ++i) ASSERT_TRUE(runsAloneNow(kind)) << i;
    EXPECT_EQ(engageBound(kind), 0);
    EXPECT_TRUE(runsAloneNow(kind)) << "the last of the alone runs before a retry";
    EXPECT_EQ(engageBound(kind), 1) << "tried with one worker again";
    EXPECT_FALSE(runsAloneNow(kind));
    setEveryEngageBound(kMaxWorkerBound);
}

TEST(JobPool, EngageBoundFollowsHowRunsWent)
{
    constexpr int64_t us = 1000;
    struct Judged {
        int64_t run, wait;
        int32_t engaged, joined;
        EngageOutcome outcome;
        const char* what;
    };
    const Judged judged[] = {
        {100 * us, 10 * us, 3, 3, EngageOutcome::Joined, "all in time"},
        {100 * us, 10 * us, 3, 1, EngageOutcome::Partly, "one of three in time"},
        {100 * us, 10 * us, 3, 0, EngageOutcome::Late, "none in time"},
        {100 * us, 5000 * us, 3, 3, EngageOutcome::Straggled, "a worker lost its processor"},
        {100 * us, 5000 * us, 3, 1, EngageOutcome::Straggled, "the one that joined lost it"},
        {1000 * us, 300 * us, 3, 3, EngageOutcome::Joined, "a long job's last piece"},
        {10 * us, 150 * us, 3, 3, EngageOutcome::Joined, "below the straggle time"},
        {10 * us, kStraggleNanos + 1, 3, 3, EngageOutcome::Straggled, "just past it"},
        {50 * us, 0, 0, 0, EngageOutcome::Alone, "no worker engaged"},
    };
    for (const Judged& j : judged) EXPECT_EQ(judgeRun(j.run, j.wait, j.engaged, j.joined), j.outcome) << j.what;

    struct Step {
        int32_t bound, workers;
        EngageOutcome outcome;
        int32_t runs;  // the same outcome this many times
        int32_t after;
        const char* what;
    };
    const Step steps[] = {
        {7, 7, EngageOutcome::Straggled, 1, 3, "halved"},
        {7, 7, EngageOutcome::Straggled, 3, 0, "to none"},
        {7, 7, EngageOutcome::Late, 1, 6, "one less"},
        {0, 7, EngageOutcome::Late, 1, 0, "not below none"},
        {5, 7, EngageOutcome::Partly, 20, 5, "kept"},
        {3, 7, EngageOutcome::Joined, kRunsBeforeMore - 1, 3, "not yet more"},
        {3, 7, EngageOutcome::Joined, kRunsBeforeMore, 4, "one more"},
        {3, 7, EngageOutcome::Joined, 4 * kRunsBeforeMore, 7, "up to the workers"},
        {31, 7, EngageOutcome::Joined, 1, 7, "clipped to the workers"},
        {0, 7, EngageOutcome::Alone, kRunsAloneBeforeRetry - 1, 0, "alone a while"},
        {0, 7, EngageOutcome::Alone, kRunsAloneBeforeRetry, 1, "then one is tried"},
        {0, 0, EngageOutcome::Alone, 2 * kRunsAloneBeforeRetry, 0, "no workers to try"},
        {4, 7, EngageOutcome::Alone, 2 * kRunsAloneBeforeRetry, 4, "alone for a small count"},
    };
    for (const Step& st : steps) {
        int32_t bound = st.bound, good = 0, alone = 0;
        for (int32_t r = 0; r < st.runs; ++r) bound = nextEngageBound(bound, st.workers, st.outcome, good, alone);
        EXPECT_EQ(bound, st.after) << st.what;
    }
    // A late or straggling run in between starts the count of good runs over.
    int32_t bound = 3, good = 0, alone = 0;
    for (int32_t r = 0; r < kRunsBeforeMore - 1; ++r) bound = nextEngageBound(bound, 7, EngageOutcome::Joined, good, alone);
    bound = nextEngageBound(bound, 7, EngageOutcome::Late, good, alone);
    EXPECT_EQ(bound, 2);
    bound = nextEngageBound(bound, 7, EngageOutcome::Joined, good, alone);
    EXPECT_EQ(bound, 2);
}

namespace {

// Runners taking chunks from shared homes in a fixed interleaving: runner r
// takes (r + turn) % 3 + 1 chunks on each turn, so walks overtake each other
// and reach other homes in every order.
std::vector<std::vector<uint32_t>> walkInTurns(HomeShares& shares, int32_t runners)
{
    std::vector<HomeWalk> walks;
    for (int32_t r = 0; r < runners; ++r) walks.emplace_back(shares, r);
    std::vector<std::vector<uint32_t>> taken((size_t)runners);
    std::vector<bool> done((size_t)runners, false);
    for (int32_t turn = 0, left = runners; left > 0; ++turn) {
        for (int32_t r = 0; r < runners; ++r) {
            for (int32_t k = 0; k < (r + turn) % 3 + 1 && !done[(size_t)r]; ++k) {
                uint32_t first = 0, end = 0;
                if (!walks[(size_t)r].take(first, end)) {
                    done[(size_t)r] = true;
                    --left;
                    break;
                }
                EXPECT_LT(first, end);
                EXPECT_LE(end - first, shares.chunk);
                for (uint32_t i = first; i < end; ++i) taken[(size_t)r].push_back(i);
            }
        }
    }
    return taken;
}

struct HomeLayout {
    uint32_t items, chunk;
    std::vector<uint32_t> sizes;  // empty: reset(items, chunk) over the pool's homes
    int32_t runners;
};

void layOut(HomeShares& shares, const HomeLayout& c)
{
    if (c.sizes.empty()) {
        shares.reset(c.items, c.chunk);
    } else {
        shares.setHomes(c.sizes.data(), (int32_t)c.sizes.size(), c.chunk);
    }
}

}  // namespace

TEST(HomeShares, EveryItemIsTakenOnceAndEachRunnerStartsAtHome)
{
    startPoolOnce();
    const HomeLayout cases[] = {
        {1000, 32, {}, 1}, {1000, 32, {}, 3},  {1000, 32, {}, 8},      {31, 32, {}, 5},
        {0, 8, {}, 4},     {5, 1, {}, 9},      {100, 8, {40, 0, 35, 25}, 4},
        {100, 8, {0, 0, 0, 100}, 6},           {9, 4, {3, 3, 3}, 2},   {64, 2, {64}, 5},
        {400, 4, {100, 90, 110, 100}, 4},      {400, 4, {100, 90, 110, 100}, 7},
    };
    for (const HomeLayout& c : cases) {
        HomeShares shares;
        layOut(shares, c);
        // Each home's range as laid out, before any take.
        std::vector<uint32_t> homeOfItem(c.items, 999);
        for (int32_t h = 0; h < shares.homeCount; ++h)
            for (uint32_t i = shares.homes[h].next.load(); i < shares.homes[h].end; ++i) homeOfItem[i] = (uint32_t)h;
        bool everyHomeOutlastsATurn = true;
        for (int32_t h = 0; h < shares.homeCount; ++h)
            everyHomeOutlastsATurn = everyHomeOutlastsATurn &&
                                     std::count(homeOfItem.begin(), homeOfItem.end(), (uint32_t)h) > 3 * (long)c.chunk;
        for (uint32_t i = 0; i < c.items; ++i) {
            ASSERT_NE(homeOfItem[i], 999u) << "item " << i << " is in no home";
            if (c.sizes.empty()) {
                EXPECT_EQ(HomeShares::homeOf(i, c.items, c.chunk, shares.homeCount), (int32_t)homeOfItem[i])
                    << c.items << " items, item " << i;
            }
        }
        const auto taken = walkInTurns(shares, c.runners);
        std::vector<int32_t> count(c.items, 0);
        for (int32_t r = 0; r < c.runners; ++r) {
            const auto& list = taken[(size_t)r];
            for (uint32_t i : list) {
                ASSERT_LT(i, c.items) << "runner " << r << " took past the end";
                ++count[i];
            }
            // A runner's first chunk is its own home's, when no other runner
            // could have emptied that home before it came (every home holds
            // more than one turn's chunks).
            if (r < shares.homeCount && everyHomeOutlastsATurn) {
                ASSERT_FALSE(list.empty());
                EXPECT_EQ(homeOfItem[list.front()], (uint32_t)r) << "runner " << r;
            }
        }
        for (uint32_t i = 0; i < c.items; ++i) EXPECT_EQ(count[i], 1) << "item " << i << " of " << c.items;
    }
}

namespace {

struct HomeJob {
    HomeShares shares;
    std::vector<std::atomic<int32_t>> hits;
    std::atomic<int32_t> runnerSeen[32] = {};
    std::atomic<int32_t> pastTheEnd{0};
    explicit HomeJob(uint32_t n) : hits(n) {}
};

void homeJob(void* argument)
{
    HomeJob& job = *static_cast<HomeJob*>(argument);
    const int32_t runner = jobRunnerIndex();
    if (runner >= 0 && runner < 32) job.runnerSeen[runner].fetch_add(1);
    HomeWalk walk(job.shares);
    uint32_t first = 0, end = 0;
    while (walk.take(first, end)) {
        for (uint32_t i = first; i < end; ++i) {
            if (i < job.hits.size())
                job.hits[i].fetch_add(1);
            else
                job.pastTheEnd.fetch_add(1);
        }
        // Some work a chunk, so that runners overlap.
        volatile float x = 1.0f;
        for (int k = 0; k < 200; ++k) x = x * 1.0001f;
    }
}

}  // namespace

TEST(HomeShares, PoolRunnersEachHaveTheirOwnIndexAndTakeEveryItemOnce)
{
    startPoolOnce();
    if (g_workerCount == 0) GTEST_SKIP() << "no workers on one processor";
    for (int run = 0; run < 100; ++run) {
        HomeJob job(5000);
        job.shares.reset(5000, 16);
        runOnWorkers(homeJob, &job, 64, false);
        for (uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(job.hits[i].load(), 1) << "item " << i;
        EXPECT_EQ(job.pastTheEnd.load(), 0);
        EXPECT_EQ(job.runnerSeen[0].load(), 1) << "the caller runs the job once";
        for (int32_t r = 0; r < 32; ++r) EXPECT_LE(job.runnerSeen[r].load(), 1) << "runner index " << r << " twice";
    }
}
