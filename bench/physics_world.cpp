// Physics world: one step of 2,000 free-falling bodies (integration and the
// checksum; the collision and balancing phases are still empty), and the mass
// recomputation of a body made of 50 shapes.
#include "physics/aphys.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Both benchmarks build their APHYSSCENE before timing starts and give their bodies box meshes
// through addBox, so the timed loops hold only step() or updateMass(). The falling bodies are
// prepared once and carry their motion from one iteration to the next; the mass benchmark works on
// the same body again and again.
void addBox(APHYSOBJ& obj, const vec3& h, const vec3& c)
{
    AMESH m;
    Transform t;
    t.pos = c;
    m.makeBox(h, t);
    obj.ameshes.push_back(m);
}

void BM_StepFreeFall2000(benchmark::State& state)
{
    auto world = std::make_unique<APHYSSCENE>();
    APHYSSCENE& w = *world;
    for (int i = 0; i < 2000; ++i) {
        APHYSOBJ* o = w.addObject();
        // Fills a grid of 50 by 40 places, 3 units apart: body 123 stands at x = 69, z = 6.
        o->trans.pos = vec3((float)(i % 50) * 3.0f, 1e6f, (float)(i / 50) * 3.0f);
        addBox(*o, vec3(0.5f, 0.4f, 0.3f), vec3());
        o->setMaterial(w, g_materials[20]);
        o->angularVelocity = vec3(0.001f * (float)(i % 7), 0.002f, 0.0f);
    }
    w.prepare(0);
    for (auto _ : state) {
        w.step();
        benchmark::DoNotOptimize(w.checksum);
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_StepFreeFall2000)->Unit(benchmark::kMicrosecond);

void BM_UpdateMass50Shapes(benchmark::State& state)
{
    auto world = std::make_unique<APHYSSCENE>();
    APHYSSCENE& w = *world;
    APHYSOBJ* o = w.addObject();
    // Box 7 gets the size vector (0.27, 0.3, 0.1) and the centre (2, 0.5, 0).
    for (int i = 0; i < 40; ++i)
        addBox(*o, vec3(0.2f + 0.01f * (float)i, 0.3f, 0.1f), vec3((float)(i % 5), (float)(i / 5) * 0.5f, 0.0f));
    for (int i = 0; i < 10; ++i) {
        AELLIPSOID e;
        // The axes are not of unit length: they alone carry the ellipsoid's size.
        e.local.x = vec3(0.3f, 0, 0);
        e.local.y = vec3(0, 0.2f, 0);
        e.local.z = vec3(0, 0, 0.25f);
        e.local.pos = vec3((float)i * 0.4f, -1.0f, 0.5f);
        o->ellipsoids.push_back(e);
    }
    for (auto _ : state) {
        o->updateMass(w, 0, false, true);
        benchmark::DoNotOptimize(o->mass);
    }
}
BENCHMARK(BM_UpdateMass50Shapes)->Unit(benchmark::kMicrosecond);

}  // namespace
