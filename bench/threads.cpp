// The world step with the threading switch off and on: 1,000 boxes falling
// into a heap (resting off, every body solved every step) and 96 walking
// figures. The worker count is the process's processors less one, so the
// same binary is run under taskset -c 0, 0-1, 0-3 and 0-7 for 0, 1, 3 and 7
// workers. Each run checks that threading on gives the bits of threading off
// (the last tick's checksum and the run's checksum sum) and says so.
#include "tests/vehicles/figure_test_util.h"

#include "core/jobpool.h"
#include "physics/aphys.h"
#include "physics/aphys_phases.h"

#include "bench/physics_bench_scenes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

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

// The checksums of threading off, kept for the threading-on runs.
struct Reference {
    bool known = false;
    uint32_t last = 0;
    uint32_t sum = 0;
};
Reference g_reference[2];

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
        std::fprintf(stderr, " %s %.0f (%.1f%%)%s", stepPhaseName(p), (double)t.nanos[p] * 1e-3 / (double)t.steps,
                     100.0 * (double)t.nanos[p] / (double)total, p + 1 < kPhaseCount ? "," : "\n");
}

void report(benchmark::State& state, int scene, uint8_t threading, double seconds, int ticks, uint32_t last, uint32_t sum)
{
    state.counters["ms_per_tick"] = seconds * 1e3 / ticks;
    state.counters["workers"] = threading ? (double)g_workerCount : 0.0;
    Reference& r = g_reference[scene];
    if (!threading) {
        r.known = true;
        r.last = last;
        r.sum = sum;
    }
    const bool same = r.known && r.last == last && r.sum == sum;
    state.counters["same_bits"] = same ? 1.0 : 0.0;
    if (threading && !same)
        state.SkipWithError(r.known ? "threading on gave other bits than threading off" : "run threading off first");
    std::fprintf(stderr, "%s threading %u: last checksum %08X, sum %08X%s\n", scene == 0 ? "boxes" : "figures",
                 (unsigned)threading, last, sum, threading ? (same ? " (same bits)" : " (OTHER BITS)") : "");
}

void BM_Boxes1000(benchmark::State& state)
{
    const uint8_t threading = (uint8_t)state.range(0);
    if (threading) startWorkers();
    double seconds = 0.0;
    int ticks = 0;
    uint32_t last = 0, sum = 0;
    g_stepPhaseTimes.on = true;
    clearStepPhaseTimes();
    for (auto _ : state) {
        state.PauseTiming();
        auto world = thousandBoxes(threading);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        sum = 0;
        for (int t = 0; t < kBoxTicks; ++t) {
            world->step();
            sum += world->checksum;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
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
    report(state, 0, threading, seconds, ticks, last, sum);
}
BENCHMARK(BM_Boxes1000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Figures96(benchmark::State& state)
{
    const uint8_t threading = (uint8_t)state.range(0);
    if (threading) startWorkers();
    double seconds = 0.0;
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
        const auto t0 = std::chrono::steady_clock::now();
        sum = 0;
        for (int t = 0; t < kFigureTicks; ++t) {
            figures->world->step();
            sum += figures->world->checksum;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ticks += kFigureTicks;
        last = figures->world->checksum;
        state.PauseTiming();
        figures.reset();
        state.ResumeTiming();
    }
    printPhases("figures", threading);
    g_stepPhaseTimes.on = false;
    report(state, 1, threading, seconds, ticks, last, sum);
}
BENCHMARK(BM_Figures96)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
