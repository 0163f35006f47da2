// World snapshots of a 1,000-body world: saving one, restoring one, and the
// memory one snapshot holds (the "snapshot_bytes" counter). The world is a
// field of 25 piles of 40 boxes that has settled for 300 ticks, so the pair
// cache, the overlap lists and the shapes' static-geometry queries are full.
#include "physics/aphys.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void addBox(APHYSOBJ& obj, const vec3& h)
{
    AMESH m;
    m.makeBox(h, Transform());
    obj.ameshes.push_back(m);
}

std::unique_ptr<APHYSSCENE> settledWorld()
{
    auto world = std::make_unique<APHYSSCENE>();
    APHYSSCENE& w = *world;
    APHYSOBJ* ground = w.addObject();
    ground->trans.pos = vec3(0, -0.5f, 0);
    addBox(*ground, vec3(60, 0.5f, 60));
    ground->makeStatic(w);
    for (int i = 0; i < 1000; ++i) {
        int pile = i / 40, level = i % 40;
        APHYSOBJ* o = w.addObject();
        o->trans.pos = vec3((float)(pile % 5) * 6.0f - 12.0f + 0.05f * (float)(level % 3),
                            0.45f + 0.9f * (float)level, (float)(pile / 5) * 6.0f - 12.0f);
        addBox(*o, vec3(0.5f, 0.4f, 0.5f));
        o->updateMass(w, 0, false, true);
    }
    w.prepare(0);
    for (int t = 0; t < 300; ++t) w.step();
    return world;
}

void BM_SnapshotSave1000(benchmark::State& state)
{
    auto world = settledWorld();
    APHYSSNAPSHOT snap;
    for (auto _ : state) {
        world->saveState(snap);
        benchmark::DoNotOptimize(snap.checksum);
    }
    state.counters["snapshot_bytes"] = (double)snap.memoryBytes();
    state.counters["pair_cache_entries"] = (double)snap.pairCount;
}
BENCHMARK(BM_SnapshotSave1000)->Unit(benchmark::kMicrosecond);

void BM_SnapshotRestore1000(benchmark::State& state)
{
    auto world = settledWorld();
    APHYSSNAPSHOT snap;
    world->saveState(snap);
    for (auto _ : state) {
        world->loadState(snap);
        benchmark::DoNotOptimize(world->checksum);
    }
    state.counters["snapshot_bytes"] = (double)snap.memoryBytes();
}
BENCHMARK(BM_SnapshotRestore1000)->Unit(benchmark::kMicrosecond);

// The simulation's pattern: a step, and a save every 8th tick.
void BM_StepAndSaveEvery8th1000(benchmark::State& state)
{
    auto world = settledWorld();
    APHYSSNAPSHOT snap;
    for (auto _ : state) {
        for (int i = 0; i < 8; ++i) world->step();
        world->saveState(snap);
    }
}
BENCHMARK(BM_StepAndSaveEvery8th1000)->Unit(benchmark::kMillisecond);

}  // namespace
