// Cost of the collision phase per physics step on two resting scenes: a heap
// of 500 boxes on a static ground mesh, and 200 ellipsoids on a field of
// static road polygons. Every shape is treated as having moved a little, so
// all its pairs and polygons are due, as in a busy step. Argument: the
// world's threading switch (0 single-threaded, 1 on the job pool).
#include "core/jobpool.h"
#include "physics/aphys.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

namespace {

AMESH posedStatic(AMESH m)
{
    m.update();
    m.setPose(Transform());
    m.updateWorldBox();
    m.computeRadius();
    return m;
}

// A flat grid of n x n square polygons of side `cell` at height y.
AMESH roadGrid(int n, float cell, float y)
{
    AMESH m;
    float start = -0.5f * (float)n * cell;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) m.verts.push_back(vec3(start + (float)i * cell, y, start + (float)j * cell));
    auto at = [n](int i, int j) { return (uint16_t)(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) m.addQuad(at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j));
    m.materiali = 4;
    return posedStatic(m);
}

std::unique_ptr<APHYSSCENE> newWorldWithGround()
{
    auto w = std::make_unique<APHYSSCENE>();
    APHYSOBJ* ground = w->addObject();
    ground->makeStatic(*w);
    return w;
}

// 500 unit boxes in ten layers of 7 x 7 (plus one), each layer resting 1 cm
// into the one below and the lowest 1 cm into the ground.
std::unique_ptr<APHYSSCENE> boxHeap()
{
    auto w = newWorldWithGround();
    AMESH ground;
    ground.makeBox(vec3(20.0f, 0.5f, 20.0f), Transform());
    w->staticMeshes.push_back(posedStatic(ground));
    for (int i = 0; i < 500; ++i) {
        int layer = i / 49, k = i % 49;
        float x = (float)(k % 7) * 1.05f - 3.15f + (layer % 2) * 0.5f;
        float z = (float)(k / 7) * 1.05f - 3.15f;
        APHYSOBJ* b = w->addObject();
        b->trans.pos = vec3(x, 0.99f + (float)layer * 0.99f, z);
        AMESH m;
        m.makeBox(vec3(0.5f, 0.5f, 0.5f), Transform());
        b->ameshes.push_back(m);
        b->updateMass(*w, 0, false, true);
    }
    w->prepare(0);
    return w;
}

// 200 ellipsoids (spheres and wheel shapes) resting 1 cm into a road field of
// 1 m polygons.
std::unique_ptr<APHYSSCENE> ellipsoidField()
{
    auto w = newWorldWithGround();
    w->staticMeshes.push_back(roadGrid(40, 1.0f, 0.0f));
    for (int i = 0; i < 200; ++i) {
        float x = (float)(i % 14) * 2.6f - 17.0f;
        float z = (float)(i / 14) * 2.6f - 17.0f;
        APHYSOBJ* b = w->addObject();
        AELLIPSOID e;
        float r = 0.4f + (float)(i % 5) * 0.1f;
        e.local.x = vec3(i % 2 ? 0.3f : r, 0, 0);
        e.local.y = vec3(0, r, 0);
        e.local.z = vec3(0, 0, r);
        b->ellipsoids.push_back(e);
        b->trans.pos = vec3(x, r - 0.01f, z);
        b->updateMass(*w, 0, false, true);
    }
    w->prepare(0);
    return w;
}

void runPhase(benchmark::State& state, APHYSSCENE& w)
{
    static std::once_flag once;
    std::call_once(once, startWorkers);
    w.settings.threading = (uint8_t)state.range(0);
    uint64_t contacts = 0;
    for (auto _ : state) {
        for (uint32_t b = 0; b < w.sap.newboxcnt; ++b) w.sap.consumeTravel(b, 1.0f);
        for (APHYSOBJ& o : w.objs) {
            for (AMESH& m : o.ameshes)
                for (SapRegionHit& h : m.staticRegion.hits) h.countdown = 0.0f;
            for (AELLIPSOID& e : o.ellipsoids)
                for (SapRegionHit& h : e.staticRegion.hits) h.countdown = 0.0f;
        }
        w.collide();
        contacts += w.collisionCount;
    }
    state.counters["contacts"] = benchmark::Counter((double)contacts / (double)state.iterations());
}

void BM_BoxHeap500(benchmark::State& state)
{
    auto w = boxHeap();
    runPhase(state, *w);
}

void BM_Ellipsoids200OnRoad(benchmark::State& state)
{
    auto w = ellipsoidField();
    runPhase(state, *w);
}

}  // namespace

BENCHMARK(BM_BoxHeap500)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ellipsoids200OnRoad)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
