// Plane clipping of a 100-vertex hull: the operation the collision test runs
// once per face plane of the other mesh. The output mesh is reused, as the
// collision contexts reuse their scratch meshes, so the figures show the
// steady state without list growth.
#include "core/amesh.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// A 50-sided frustum: 100 vertices, 52 faces.
void hull(AMESH& m)
{
    m.makeCylinder(vec3(0, -1, 0), 1.0f, vec3(0, 1, 0), 0.7f, 50);
    m.setPose(Transform());
    m.faceLength = m.polys.size();
}

// 64 planes through points near the centre, tilted every way, so that cuts
// cross the side faces and the caps in varying numbers.
void planes(Plane out[64])
{
    for (int i = 0; i < 64; ++i) {
        double a = i * 2.399963, b = (i % 7) * 0.45 - 1.3;
        vec3 n((float)(std::cos(a) * std::cos(b)), (float)std::sin(b), (float)(std::sin(a) * std::cos(b)));
        out[i].normal = normalized(n);
        out[i].d = (float)((i % 5) * 0.1 - 0.2);
    }
}

// Argument 0: the cap is one polygon; 1: the cap is triangulated.
void BM_ClipByPlaneCapped(benchmark::State& state)
{
    const bool triangulate = state.range(0) != 0;
    AMESH in, out;
    hull(in);
    Plane p[64];
    planes(p);
    uint32_t i = 0;
    for (auto _ : state) {
        float r = clipMeshByPlane(out, in, p[i++ & 63], -1.0f, triangulate);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClipByPlaneCapped)->ArgName("triangulated")->Arg(0)->Arg(1);

void BM_ClipByPlaneOpen(benchmark::State& state)
{
    AMESH in, out;
    hull(in);
    in.computeWorldPlanes();
    Plane p[64];
    planes(p);
    uint32_t i = 0;
    for (auto _ : state) {
        bool ok = clipMeshByPlaneOpen(out, in, p[i++ & 63], 0);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClipByPlaneOpen);

// The collision test's sequence: clip by every face plane of a second hull in
// turn, alternating two scratch meshes.
void BM_ClipByMesh(benchmark::State& state)
{
    AMESH a, b, result;
    hull(a);
    b.makeBox(vec3(0.8f, 0.8f, 0.8f), Transform());
    Transform t;
    t.pos = vec3(0.5f, 0.3f, 0.2f);
    b.setPose(t);
    for (auto _ : state) {
        bool ok = result.clipByMesh(a, b, 0.0f, true);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClipByMesh);

}  // namespace
