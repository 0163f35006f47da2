// Terrain start-up costs: replaying 1024 x 1024 recipes (the largest part of
// the show's start-up time) with 1, 2 and 8 participants in the row jobs, and
// the play-start slope limiting pass.
//
//   bench_terrain --benchmark_min_time=1
//
// Times are wall-clock (the row jobs run on the worker pool). The Rows
// benchmarks time the threaded phase alone; the rest of a replay (slope
// limiting, blur, filter, island pass) runs on the calling thread.
#include "core/jobpool.h"
#include "terrain/terrain.h"

#include <benchmark/benchmark.h>

namespace {

void startPoolOnce()
{
    static bool started = false;
    if (!started) {
        startWorkers();
        started = true;
    }
}

// One 1024 x 1024 record of the type with the panel's parameters.
void recipeOf(Buffer& out, uint32_t type)
{
    static const float kRows[8][6] = {
        {5.0f, 0, 0, 0, 0, 0},          {20.0f, 2.9957323f, 7.6009026f, 0, 0, 0},
        {1.0f, 1.0f, 0, 0, 0, 0},       {10.0f, 0.6f, 2.0f, 200.0f, 0, 0},
        {0, 0, 0, 0, 0, 0},             {-200.0f, 1.5f, 1.0f, 0, 0, 0},
        {20.0f, 0.6f, 2.0f, 200.0f, 0, 0}, {20.0f, 0.6f, 2.0f, 200.0f, 0, 0},
    };
    FractalView view;
    writeRecipeRecord(out, 2, 2, 0, 20261212, type, kRows[type], &view);
}

void replay(benchmark::State& state, uint32_t type)
{
    startPoolOnce();
    Buffer recipe;
    recipeOf(recipe, type);
    g_terrainJobCount = (int32_t)state.range(0);
    Terrain t;
    for (auto _ : state) {
        recipe.readPos = 0;
        t.clear();
        benchmark::DoNotOptimize(applyTerrainRecipe(recipe, t));
    }
    g_terrainJobCount = 32;
    state.counters["workers"] = (double)g_workerCount;
}

void BM_ReplayMultioctave(benchmark::State& state) { replay(state, 5); }
void BM_ReplayDla(benchmark::State& state) { replay(state, 4); }
void BM_ReplayFractal(benchmark::State& state) { replay(state, 3); }

// The threaded phase alone: the row jobs over a 1024 x 1024 terrain.
void BM_FractalRows(benchmark::State& state)
{
    startPoolOnce();
    Terrain t;
    t.resize(1024, 1024);
    FractalJob job;
    job.terrain = &t;
    for (auto _ : state) {
        job.nextRow = 0;
        runOnWorkers(fractalRowsJob, &job, (int32_t)state.range(0), false);
    }
}

void BM_MultioctaveRows(benchmark::State& state)
{
    startPoolOnce();
    Terrain t;
    t.resize(1024, 1024);
    MultioctaveJob job;
    job.terrain = &t;
    job.seed = 20261212;
    job.baseHeight = -200.0f;
    job.heightScale = 1.5f;
    for (auto _ : state) {
        job.nextRow = 0;
        runOnWorkers(multioctaveRowsJob, &job, (int32_t)state.range(0), false);
    }
}

void BM_PlayStartSlopeLimit(benchmark::State& state)
{
    startPoolOnce();
    Buffer recipe;
    recipeOf(recipe, 5);
    Terrain source;
    applyTerrainRecipe(recipe, source);
    Terrain t;
    for (auto _ : state) {
        state.PauseTiming();
        t.copyFrom(source);
        state.ResumeTiming();
        limitSlope(t, 3.0f, 0.0f);
    }
}

}  // namespace

BENCHMARK(BM_ReplayMultioctave)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplayDla)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplayFractal)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FractalRows)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MultioctaveRows)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlayStartSlopeLimit)->Unit(benchmark::kMillisecond)->UseRealTime();
