// The world step with the threading switch off and on: 1,000 boxes falling
// into a heap (resting off, every body solved every step) and 96 walking
// figures. The worker count is the process's processors less one, so the
// same binary is run under taskset -c 0, 0-1, 0-3 and 0-7 for 0, 1, 3 and 7
// workers. Each threading-on run checks that it gives the bits of threading
// off (the last tick's checksum and the run's checksum sum; the off run is
// made untimed when none has been), so the two sides may be interleaved:
//   taskset -c 0-3 bench_threads --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// At the end a table sets off and on side by side (medians of the runs):
// wall time, the main thread's and the whole process's processor time a
// tick, their ratios, and whether every run did the same work. A threading-on
// run that takes more than 1.5 times the processor time of threading off
// (all threads) fails: the workers may not buy speed with idle spinning.
#include "tests/vehicles/figure_test_util.h"

#include "core/jobpool.h"
#include "physics/aphys.h"
#include "physics/aphys_phases.h"

#include "bench/physics_bench_scenes.h"
#include "bench/bench_clock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kBoxTicks = 300;
constexpr int kFigureTicks = 300;

APHYSOBJ* addBox(APHYSSCENE& w, const vec3& half, const vec3& at) { return addBoxBody(w, half, at); }

std::unique_ptr<APHYSSCENE> thousandBoxes(uint8_t threading)
{
    auto world = std::make_unique<APHYSSCENE>();
    APHYSSCENE& w = *world;
    APHYSOBJ* g = w.addObject();
    g->trans.pos = vec3(0, -0.5f, 0);
    AMESH m;
    m.makeBox(vec3(100, 0.5f, 100), Transform());
    g->ameshes.push_back(m);
    g->makeStatic(w);
    // 500 stacks of two on a 25 x 20 grid, 2.5 m apart, each box turned a
    // little and dropped from its own height: they land, the upper ones
    // topple or stay, and each stack is an island of its own.
    for (int k = 0; k < 1000; ++k) {
        const int stack = k / 2, level = k % 2;
        const float x = (float)(stack % 25) * 2.5f - 30.0f, z = (float)(stack / 25) * 2.5f - 25.0f;
        APHYSOBJ* box = addBox(w, vec3(0.5f, 0.5f, 0.5f),
                               vec3(x + 0.2f * (float)level * (float)((stack % 3) - 1), 0.7f + (float)level * 1.3f +
                                                                                           0.05f * (float)(stack % 7),
                                    z));
        box->angularVelocity = vec3(0.002f * (float)(stack % 5), 0.0f, 0.001f * (float)(k % 3));
    }
    w.settings.restSteps = 0;
    w.prepare(0);
    w.settings.threading = threading;
    return world;
}

struct Figures96 : FigureWorld {
    explicit Figures96(uint8_t threading)
    {
        for (int i = 0; i < 96; ++i) add((float)(i % 12) * 3.0f - 16.5f, (float)(i / 12) * 3.0f - 10.5f, 0.0f, i < 48 ? 0 : 1);
        hold(1, 3, 127);
        world->settings.threading = threading;
        run(60);
    }
};

// The most processor time (all threads) a threading-on run may take, as a
// multiple of threading off's.
constexpr double kMaxThreadedCpuRatio = 1.5;

// The checksums of threading off, kept for the threading-on runs, and its
// processor time (all threads, ms a tick) when no timed off run has been.
struct Reference {
    bool known = false;
    uint32_t last = 0;
    uint32_t sum = 0;
    double processCpu = 0.0;
};
Reference g_reference[2];

// Every run's figures, for the table at the end.
struct RunFigures {
    std::vector<double> wall[2];  // ms a tick, by threading
    std::vector<double> cpu[2];   // the main thread's processor ms a tick
    std::vector<double> processCpu[2];  // all threads' processor ms a tick
    bool allSame = true;
    bool cpuOver = false;  // a threading-on run past kMaxThreadedCpuRatio
    int runsOn = 0;
};
RunFigures g_runs[2];
ProcessorEvenness g_evenness;
const char* const kSceneNames[2] = {"1,000 boxes", "96 figures"};

// Wall, main-thread and process processor time of the timed ticks, and
// what the workers did in them.
struct Timing {
    double wall = 0.0, cpu = 0.0, process = 0.0;
    JobPoolTimes pool;
    std::chrono::steady_clock::time_point w0;
    double c0 = 0.0, p0 = 0.0;
    void start()
    {
        clearJobPoolTimes();
        w0 = std::chrono::steady_clock::now();
        c0 = threadSeconds();
        p0 = processSeconds();
    }
    void stop()
    {
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
        cpu += threadSeconds() - c0;
        process += processSeconds() - p0;
        const JobPoolTimes t = jobPoolTimes();
        pool.jobNanos += t.jobNanos;
        pool.lookNanos += t.lookNanos;
        pool.jobs += t.jobs;
        pool.withdrawn += t.withdrawn;
        pool.wakeCalls += t.wakeCalls;
        pool.callerSleeps += t.callerSleeps;
    }
};

// Printed when the process ends, after the benchmark library's own table.
struct SideBySide {
    ~SideBySide()
    {
        bool any = false;
        for (const RunFigures& r : g_runs) any = any || !r.wall[0].empty() || !r.wall[1].empty();
        if (!any) return;
        const double even = g_evenness.timeAtEnd();
        std::printf("\nthreading off and on side by side, %d workers, medians of the runs (ms a tick):\n",
                    (int)g_workerCount);
        std::printf("%-12s %5s %9s %9s %7s %9s %9s %7s %9s %9s %7s  %s\n", "scene", "runs", "off wall", "on wall",
                    "off/on", "off cpu", "on cpu", "off/on", "off proc", "on proc", "on/off", "work");
        for (int scene = 0; scene < 2; ++scene) {
            const RunFigures& r = g_runs[scene];
            if (r.wall[0].empty() && r.wall[1].empty()) continue;
            const double offWall = medianOf(r.wall[0]), onWall = medianOf(r.wall[1]);
            const double offCpu = medianOf(r.cpu[0]), onCpu = medianOf(r.cpu[1]);
            const double offProc = medianOf(r.processCpu[0]), onProc = medianOf(r.processCpu[1]);
            std::printf("%-12s %2zu/%-2zu %9.3f %9.3f %7.2f %9.3f %9.3f %7.2f %9.3f %9.3f %7.2f  %s%s\n",
                        kSceneNames[scene], r.wall[0].size(), r.wall[1].size(), offWall, onWall,
                        onWall > 0 ? offWall / onWall : 0.0, offCpu, onCpu, onCpu > 0 ? offCpu / onCpu : 0.0, offProc,
                        onProc, offProc > 0 ? onProc / offProc : 0.0,
                        r.runsOn == 0 ? "no threading-on run"
                        : r.allSame  ? "same bits on every run"
                                     : "OTHER BITS: threading on did other work",
                        r.cpuOver ? "; PROCESSOR TIME: a threading-on run took more than 1.5 x" : "");
        }
        printWhenUneven(even, "");
        endWithFailures();
    }
} g_sideBySide;

// Each phase's share of the step on the main thread: the serial phases and
// the ones the workers shorten.
void printPhases(const char* scene, uint8_t threading)
{
    const StepPhaseTimes& t = g_stepPhaseTimes;
    int64_t total = 0;
    for (int p = 0; p < kPhaseCount; ++p) total += t.nanos[p];
    if (total <= 0 || t.steps == 0) return;
    std::fprintf(stderr, "%s threading %u, %d workers, us per step by phase:", scene, (unsigned)threading,
                 threading ? (int)g_workerCount : 0);
    for (int p = 0; p < kPhaseCount; ++p)
        std::fprintf(stderr, " %s %.0f (%.1f%%),", stepPhaseName(p), (double)t.nanos[p] * 1e-3 / (double)t.steps,
                     100.0 * (double)t.nanos[p] / (double)total);
    std::fprintf(stderr, " objects' processor time on all threads %.0f\n",
                 (double)t.objectWorkNanos * 1e-3 / (double)t.steps);
}

void report(benchmark::State& state, int scene, uint8_t threading, const Timing& timing, int ticks, uint32_t last,
            uint32_t sum)
{
    state.counters["ms_per_tick"] = timing.wall * 1e3 / ticks;
    state.counters["cpu_ms_per_tick"] = timing.cpu * 1e3 / ticks;
    state.counters["proc_cpu_ms_per_tick"] = timing.process * 1e3 / ticks;
    state.counters["workers"] = threading ? (double)g_workerCount : 0.0;
    RunFigures& runs = g_runs[scene];
    runs.wall[threading].push_back(timing.wall * 1e3 / ticks);
    runs.cpu[threading].push_back(timing.cpu * 1e3 / ticks);
    runs.processCpu[threading].push_back(timing.process * 1e3 / ticks);
    Reference& r = g_reference[scene];
    if (!threading && !r.known) {
        r.known = true;
        r.last = last;
        r.sum = sum;
    }
    const bool same = r.known && r.last == last && r.sum == sum;
    state.counters["same_bits"] = same ? 1.0 : 0.0;
    if (threading) ++runs.runsOn;
    if (!same) {
        runs.allSame = false;
        failRun(state, threading ? "threading on gave other bits than threading off"
                                 : "threading off gave other bits than its first run");
    }
    if (threading) {
        // Against the plain runs' processor time (all threads), or the
        // untimed reference run's when no plain run has been timed yet.
        const double plain = runs.processCpu[0].empty() ? r.processCpu : medianOf(runs.processCpu[0]);
        const double used = timing.process * 1e3 / ticks;
        state.counters["plain_proc_cpu_ms_per_tick"] = plain;
        if (same && failWhenThreadsTakeMore(state, kSceneNames[scene], plain, used, kMaxThreadedCpuRatio))
            runs.cpuOver = true;
    }
    if (threading) {
        // The workers' side of the processor time: in jobs (which the work
        // split across cores makes longer than on one), looking for the next
        // job, and the wake-ups (each a system call on the waker).
        const double perTick = 1.0 / (double)ticks;
        std::fprintf(stderr,
                     "%s workers a tick: %.3f ms in %.1f jobs, %.3f ms looking for one, %.1f wake-up calls, %.1f "
                     "wake-ups for a job taken back; the caller slept %.1f times waiting for them\n",
                     kSceneNames[scene], (double)timing.pool.jobNanos * 1e-6 * perTick, (double)timing.pool.jobs * perTick,
                     (double)timing.pool.lookNanos * 1e-6 * perTick, (double)timing.pool.wakeCalls * perTick,
                     (double)timing.pool.withdrawn * perTick, (double)timing.pool.callerSleeps * perTick);
    }
    std::fprintf(stderr, "%s threading %u: last checksum %08X, sum %08X%s\n", scene == 0 ? "boxes" : "figures",
                 (unsigned)threading, last, sum, same ? " (same bits)" : " (OTHER BITS)");
}

// The threading-off checksums of a scene, made untimed when no off run has
// been (random interleaving may run the on side first).
template <typename Run>
void needReference(int scene, Run run)
{
    Reference& r = g_reference[scene];
    if (r.known) return;
    const double p0 = processSeconds();
    r.last = run(r.sum);
    r.processCpu = (processSeconds() - p0) * 1e3 / (scene == 0 ? kBoxTicks : kFigureTicks);
    r.known = true;
}

// `ticks` steps of the world: the last tick's checksum, and in `sum` the sum
// of every tick's.
uint32_t stepFor(APHYSSCENE& world, int ticks, uint32_t& sum)
{
    sum = 0;
    for (int t = 0; t < ticks; ++t) {
        world.step();
        sum += world.checksum;
    }
    return world.checksum;
}

uint32_t runBoxesOff(uint32_t& sum)
{
    auto world = thousandBoxes(0);
    return stepFor(*world, kBoxTicks, sum);
}

uint32_t runFiguresOff(uint32_t& sum)
{
    auto figures = std::make_unique<Figures96>(0);
    return stepFor(*figures->world, kFigureTicks, sum);
}

void BM_Boxes1000(benchmark::State& state)
{
    const uint8_t threading = (uint8_t)state.range(0);
    g_evenness.timeAtStartOnce();
    if (threading) {
        startWorkers();
        needReference(0, runBoxesOff);
    }
    Timing timing;
    int ticks = 0;
    uint32_t last = 0, sum = 0;
    g_stepPhaseTimes.on = true;
    clearStepPhaseTimes();
    for (auto _ : state) {
        state.PauseTiming();
        auto world = thousandBoxes(threading);
        state.ResumeTiming();
        timing.start();
        stepFor(*world, kBoxTicks, sum);
        timing.stop();
        ticks += kBoxTicks;
        last = world->checksum;
        state.counters["contacts"] = (double)world->collisionCount;
        state.counters["islands"] = (double)world->islandCount;
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
    printPhases("boxes", threading);
    g_stepPhaseTimes.on = false;
    report(state, 0, threading, timing, ticks, last, sum);
}
BENCHMARK(BM_Boxes1000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Figures96(benchmark::State& state)
{
    const uint8_t threading = (uint8_t)state.range(0);
    g_evenness.timeAtStartOnce();
    if (threading) {
        startWorkers();
        g_stepPhaseTimes.on = false;
        needReference(1, runFiguresOff);
    }
    Timing timing;
    int ticks = 0;
    uint32_t last = 0, sum = 0;
    g_stepPhaseTimes.on = true;
    clearStepPhaseTimes();
    for (auto _ : state) {
        state.PauseTiming();
        g_stepPhaseTimes.on = false;  // not the settling ticks of the set-up
        auto figures = std::make_unique<Figures96>(threading);
        g_stepPhaseTimes.on = true;
        state.ResumeTiming();
        timing.start();
        stepFor(*figures->world, kFigureTicks, sum);
        timing.stop();
        ticks += kFigureTicks;
        last = figures->world->checksum;
        state.PauseTiming();
        figures.reset();
        state.ResumeTiming();
    }
    printPhases("figures", threading);
    g_stepPhaseTimes.on = false;
    report(state, 1, threading, timing, ticks, last, sum);
}
BENCHMARK(BM_Figures96)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
