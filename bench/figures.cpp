// A tick of 96 walking figures (48 standing, 48 walking) on flat ground:
// the whole world step and its figure phase alone, threading off and on.
#include "tests/vehicles/figure_test_util.h"

#include "core/jobpool.h"

#include <benchmark/benchmark.h>

#include <mutex>

namespace {

struct NinetySixFigures : FigureWorld {
    explicit NinetySixFigures(uint8_t threading)
    {
        for (int i = 0; i < 96; ++i) add((float)(i % 12) * 3.0f - 16.5f, (float)(i / 12) * 3.0f - 10.5f, 0.0f, i < 48 ? 0 : 1);
        hold(1, 3, 127);
        world->settings.threading = threading;
        run(60);
    }
};

void BM_FiguresWorldTick(benchmark::State& state)
{
    if (state.range(0)) startWorkers();
    NinetySixFigures s((uint8_t)state.range(0));
    for (auto _ : state) s.world->step();
}
BENCHMARK(BM_FiguresWorldTick)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FiguresPhase(benchmark::State& state)
{
    if (state.range(0)) startWorkers();
    NinetySixFigures s((uint8_t)state.range(0));
    APHYSSCENE& w = *s.world;
    for (auto _ : state) {
        for (Brain& b : w.brains) b.preStep(w);
        w.jobCounter = 0;
        if (w.settings.threading) runOnWorkers(brainJob, &w, 1, false);
        else w.runBrains();
    }
}
BENCHMARK(BM_FiguresPhase)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
