// A tick of 96 walking figures (48 standing, 48 walking) on flat ground:
// the whole world step and its figure phase alone, threading off and on.
// Both start from the same state, 60 ticks in, and go back to it (untimed)
// so that every measured tick sees figures standing and walking: the world
// tick every 600 ticks, before the walkers reach the edge of the ground;
// the figure phase before every run, so that it is measured on the state a
// real tick meets (the controller's impulses are otherwise never integrated).
#include "tests/vehicles/figure_test_util.h"

#include "core/jobpool.h"

#include <benchmark/benchmark.h>

namespace {

struct NinetySixFigures : FigureWorld {
    APHYSSNAPSHOT start;
    explicit NinetySixFigures(uint8_t threading)
    {
        for (int i = 0; i < 96; ++i) add((float)(i % 12) * 3.0f - 16.5f, (float)(i / 12) * 3.0f - 10.5f, 0.0f, i < 48 ? 0 : 1);
        hold(1, 3, 127);
        world->settings.threading = threading;
        run(60);
        world->saveState(start);
    }
    // The figure phase as the world step runs it.
    void figurePhase()
    {
        APHYSSCENE& w = *world;
        for (Brain& b : w.brains) b.preStep(w);
        w.jobCounter = 0;
        if (w.settings.threading) runOnWorkers(brainJob, &w, (int32_t)w.brains.size(), false);
        else w.runBrains();
    }
};

void BM_FiguresWorldTick(benchmark::State& state)
{
    if (state.range(0)) startWorkers();
    NinetySixFigures s((uint8_t)state.range(0));
    int ticks = 0;
    for (auto _ : state) {
        if (++ticks == 600) {
            state.PauseTiming();
            s.world->loadState(s.start);
            ticks = 0;
            state.ResumeTiming();
        }
        s.world->step();
    }
}
BENCHMARK(BM_FiguresWorldTick)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FiguresPhase(benchmark::State& state)
{
    if (state.range(0)) startWorkers();
    NinetySixFigures s((uint8_t)state.range(0));
    // The world step keeps the workers awake through its phases, so its
    // figure phase never waits for one to wake: neither does this one.
    WorkersAwake awake(state.range(0) != 0 && g_workerCount > 0);
    for (auto _ : state) {
        state.PauseTiming();
        s.world->loadState(s.start);
        state.ResumeTiming();
        s.figurePhase();
    }
}
BENCHMARK(BM_FiguresPhase)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
