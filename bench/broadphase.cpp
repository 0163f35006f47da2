// Broad-phase cost per physics step for a field of moving boxes: the
// incremental sort with its overlap tracking, and the pair build with the
// countdown write-back of a narrow phase.
#include "physics/sapdist.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

struct Body {
    vec3 pos, vel;
    float radius;
    int32_t id;
};

struct Field {
    std::vector<Body> bodies;
    SapDist sap;
    float extent;
    uint64_t seed = 99;

    float uniform(float lo, float hi)
    {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return lo + (hi - lo) * (float)(seed >> 40) * (1.0f / 16777216.0f);
    }

    // One draw per statement, so that every compiler builds the same field
    // (z first, the order the benchmark's field has always had under gcc).
    vec3 uniformVector(float lo, float hi)
    {
        float z = uniform(lo, hi);
        float y = uniform(lo, hi);
        float x = uniform(lo, hi);
        return vec3(x, y, z);
    }

    explicit Field(int count)
    {
        // About the density of a busy scene: a body every 4 m on average.
        extent = 2.0f * std::cbrt((float)count) * 1.6f;
        for (int i = 0; i < count; ++i) {
            Body b;
            b.pos = uniformVector(-extent, extent);
            float speed = (i % 10 == 0) ? 0.3f : 0.02f;
            b.vel = uniformVector(-speed, speed);
            b.radius = uniform(0.3f, 1.5f);
            b.id = sap.addBox((uint32_t)i, 0, 0);
            bodies.push_back(b);
        }
        move();
        sap.update();
    }

    void move()
    {
        for (Body& b : bodies) {
            b.pos += b.vel;
            for (int axis = 0; axis < 3; ++axis)
                if (std::fabs(b.pos[axis]) > extent) b.vel[axis] = b.pos[axis] > 0 ? -std::fabs(b.vel[axis]) : std::fabs(b.vel[axis]);
            vec3 r(b.radius, b.radius, b.radius);
            sap.setBox(b.id, b.pos - r, b.pos + r);
            sap.consumeTravel((uint32_t)b.id, b.vel.len() * 1.0001f);
        }
    }

    // Stands in for the narrow phase: the clearance of the enclosed spheres.
    uint32_t pairsAndCountdowns()
    {
        sap.buildPairs();
        for (uint32_t k = 0; k < sap.pairs.size(); ++k) {
            const SapPair& p = sap.pairs[k];
            const Body& a = bodies[p.a];
            const Body& b = bodies[p.b];
            float gap = (b.pos - a.pos).len() - a.radius - b.radius;
            SapDist::storeCountdown(p, gap > 0 ? gap : 0.0f);
        }
        sap.flushUnlinks();
        return sap.pairs.size();
    }
};

// Moving every box and the incremental sort with overlap tracking.
void BM_BroadphaseUpdate(benchmark::State& state)
{
    Field field((int)state.range(0));
    for (int warm = 0; warm < 50; ++warm) {
        field.move();
        field.sap.update();
        field.pairsAndCountdowns();
    }
    for (auto _ : state) {
        field.move();
        field.sap.update();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A whole broad-phase step: move, update, then yield the due pairs and store
// their clearance.
void BM_BroadphaseStep(benchmark::State& state)
{
    Field field((int)state.range(0));
    for (int warm = 0; warm < 50; ++warm) {
        field.move();
        field.sap.update();
        field.pairsAndCountdowns();
    }
    uint64_t pairs = 0, overlaps = 0;
    for (auto _ : state) {
        field.move();
        field.sap.update();
        pairs += field.pairsAndCountdowns();
    }
    for (uint32_t i = 0; i < field.sap.newboxcnt; ++i) overlaps += field.sap.boxes[i].overlaps.size();
    state.counters["pairs/step"] = benchmark::Counter((double)pairs / (double)state.iterations());
    state.counters["overlaps"] = benchmark::Counter((double)overlaps / 2.0);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_BroadphaseUpdate)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BroadphaseStep)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);
