// The island solver in whole steps: pyramids of 820 boxes (40 at the base)
// and of 210 boxes settling on the ground, a chain of 100 hinged bodies swinging down, and a
// car-like body on four wheel suspensions driving. Each benchmark iteration
// builds the scene (not timed) and runs a fixed number of ticks; the counter
// "tick" is the time of one tick.
#include "bench/physics_bench_scenes.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

APHYSOBJ* addBody(APHYSSCENE& w, const vec3& half, const vec3& pos) { return addBoxBody(w, half, pos); }

void addGround(APHYSSCENE& w)
{
    APHYSOBJ* g = w.addObject();
    g->trans.pos = vec3(0, -0.5f, 0);
    AMESH m;
    m.makeBox(vec3(100, 0.5f, 100), Transform());
    g->ameshes.push_back(m);
    g->makeStatic(w);
}

// A flat pyramid of boxes, `base` at the bottom, each row on the one below.
void buildPyramid(APHYSSCENE& w, int base)
{
    addGround(w);
    float start = -0.5f * (float)(base - 1);
    for (int row = 0; row < base; ++row)
        for (int i = 0; i < base - row; ++i)
            addBody(w, vec3(0.5f, 0.5f, 0.5f), vec3(start + (float)i + 0.5f * (float)row, 0.5f + (float)row, 0));
    w.prepare(0);
}
void buildPyramid40(APHYSSCENE& w) { buildPyramid(w, 40); }
void buildPyramid20(APHYSSCENE& w) { buildPyramid(w, 20); }

void buildChain(APHYSSCENE& w)
{
    APHYSOBJ* prev = w.addObject();
    prev->trans.pos = vec3(0, 120, 0);
    prev->makeStatic(w);
    for (int i = 0; i < 100; ++i) {
        APHYSOBJ* link = addBody(w, vec3(0.5f, 0.1f, 0.1f), vec3(0.5f + (float)i, 120, 0));
        w.addJoint(prev, link, vec3((float)i, 120, 0), vec3(1, 0, 0), vec3(1, 0, 0), vec3(0, 0, 1), vec3(0, 0, 1), -1.0f,
                   -3.0f, nullptr);
        prev = link;
    }
    w.prepare(0);
}

void buildCar(APHYSSCENE& w)
{
    addGround(w);
    APHYSOBJ* body = w.addObject();
    body->trans.pos = vec3(0, 0.65f, 0);
    AMESH m;
    m.makeBox(vec3(1, 0.25f, 2), Transform());
    m.density = 0.5f;
    body->ameshes.push_back(m);
    body->updateMass(w, 0, false, true);
    for (int i = 0; i < 4; ++i) {
        float sx = (i & 1) ? -1.0f : 1.0f, sz = (i & 2) ? -1.4f : 1.4f;
        vec3 mount(sx, -0.3f, sz);
        AWHEELSUSPENSION* s = addSuspendedWheel(w, body, mount);
        s->driveTorque = sz < 0.0f ? 4e-6f : 0.0f;
        s->steeringAngle = sz > 0.0f ? 0.1f : 0.0f;
    }
    w.prepare(0);
}

void runTicks(benchmark::State& state, void (*build)(APHYSSCENE&), int ticks)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<APHYSSCENE>();
        build(*world);
        state.ResumeTiming();
        for (int t = 0; t < ticks; ++t) world->step();
        benchmark::DoNotOptimize(world->checksum);
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
    state.counters["tick"] = benchmark::Counter((double)ticks, benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
}

// The first 300 ticks of 820 boxes. Resting, they need more contacts than
// the 4,096 a step holds: the pairs beyond that are dropped, so this pyramid
// sags and partly falls while it is measured.
void BM_Pyramid820Settling(benchmark::State& state) { runTicks(state, buildPyramid40, 300); }
BENCHMARK(BM_Pyramid820Settling)->Unit(benchmark::kMillisecond);

// 210 boxes fit the contact capacity: they settle and fall asleep within the
// 300 ticks.
void BM_Pyramid210Settling(benchmark::State& state) { runTicks(state, buildPyramid20, 300); }
BENCHMARK(BM_Pyramid210Settling)->Unit(benchmark::kMillisecond);

void BM_Chain100Hinges(benchmark::State& state) { runTicks(state, buildChain, 300); }
BENCHMARK(BM_Chain100Hinges)->Unit(benchmark::kMillisecond);

void BM_CarOnFourSuspensions(benchmark::State& state) { runTicks(state, buildCar, 300); }
BENCHMARK(BM_CarOnFourSuspensions)->Unit(benchmark::kMillisecond);

}  // namespace
