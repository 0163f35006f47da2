// Road, gate and ray-query costs of making a level playable and of the
// editor's cursor:
//
//   bench_roads --benchmark_min_time=1
//
// A 1 km road (1,024 samples) built cold, restored from the road cache and
// fitted into a 1024 x 1024 terrain; rebuildRoads of eight roads cold and
// from the cache; 50 gates over them; 1,000 ray queries, cold and warm.
#include "core/jobpool.h"
#include "physics/aphys.h"
#include "roads/gates.h"
#include "roads/roads.h"
#include "terrain/raycast.h"
#include "terrain/terrain.h"
#include "vehicles/gameplay.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Times road meshes, gates and terrain rays on small generated worlds. A Scene empties the road
// cache, makes its terrain from the one-record recipe written here and lays chains of road points
// in game.helperPoses. The benchmarks then call Road::buildMesh directly, or go through buildRoad
// and rebuildRoads, where clearing g_roadCache inside the loop makes the difference between cold
// and cached. Recipe and cache are global, so only one Scene should be in use at a time. The ray
// benchmarks do without a Scene and share a static terrain.
void flatRecipe(uint32_t units)
{
    g_terrainRecipe.resize(0);
    g_terrainRecipe.readPos = 0;
    const float p[6] = {5.0f, 0, 0, 0, 0, 0};
    writeRecipeRecord(g_terrainRecipe, units, units, 0, 1, 0, p, nullptr);
}

// A winding road of about `length` metres starting at (x, z), 11 m high.
void windingRoad(GamePlay& game, float x, float z, float length)
{
    // Links are indices into the whole list, so a road must know where its own points begin. With
    // 21 points per 1,000 m, the second road starts at 21 and its first point links to 22.
    const uint32_t first = game.helperPoses.size();
    const uint32_t n = (uint32_t)(length / 50.0f) + 1;
    for (uint32_t i = 0; i < n; ++i) {
        HelperPose* p = game.helperPoses.pushDefault();
        p->type = HelperPose::RoadPoint;
        p->position = vec3(x + 8.0f * (float)(i % 2), 11.0f, z + 50.0f * (float)i);
        // Only the first point has no predecessor, and only the last gets kNoPose as its next;
        // together they mark the two ends of the chain.
        p->linkedFrom = i == 0 ? 0 : 1;
        p->next = i + 1 < n ? (uint16_t)(first + i + 1) : kNoPose;
    }
}

// A game and a world with parallel roads, 120 m apart in x. The cache is cleared both on
// construction and on destruction, so no benchmark finds roads left by another.
struct Scene {
    GamePlay game;
    std::unique_ptr<APHYSSCENE> world = std::make_unique<APHYSSCENE>();
    Scene(uint32_t units, uint32_t roads, float length)
    {
        static bool started = false;
        if (!started) {
            startWorkers();
            started = true;
        }
        game.reset();
        clearRoadCache(g_roadCache);
        flatRecipe(units);
        // Reset before the update, so that a digest left by an earlier Scene with the same recipe
        // cannot match for this new world.
        g_terrainCacheDigest = Digest{};
        updateTerrainFromRecipe(world->terrain);
        for (uint32_t r = 0; r < roads; ++r) windingRoad(game, 40.0f + 120.0f * (float)r, 20.0f, length);
    }
    ~Scene() { clearRoadCache(g_roadCache); }
};

void BM_OneKilometreRoadCold(benchmark::State& state)
{
    Scene s(1, 1, 1000.0f);
    Road road;
    road.load(s.game.helperPoses, 0);
    for (auto _ : state) {
        arcvector<AMESH> out;
        // Called directly with a new output list, so each iteration builds the meshes again.
        road.buildMesh(1024, false, nullptr, nullptr, false, true, &out);
        benchmark::DoNotOptimize(out.size());
    }
}
BENCHMARK(BM_OneKilometreRoadCold)->Unit(benchmark::kMillisecond);

void BM_OneKilometreRoadFromCache(benchmark::State& state)
{
    Scene s(1, 1, 1000.0f);
    buildRoad(s.game, *s.world, 0, ROADS_MESHES, false);  // fills the cache
    for (auto _ : state) {
        // Without this the list would gain the road's meshes again in each iteration.
        s.world->staticMeshes.clear();
        buildRoad(s.game, *s.world, 0, ROADS_MESHES, false);
        benchmark::DoNotOptimize(s.world->staticMeshes.size());
    }
}
BENCHMARK(BM_OneKilometreRoadFromCache)->Unit(benchmark::kMillisecond);

void BM_OneKilometreRoadFitted1024(benchmark::State& state)
{
    Scene s(2, 1, 1000.0f);
    Road road;
    road.load(s.game.helperPoses, 0);
    // The terrain is not restored in between: later iterations start from what the earlier ones
    // left.
    for (auto _ : state) road.buildMesh(1024, false, nullptr, &s.world->terrain, true, false, nullptr);
}
BENCHMARK(BM_OneKilometreRoadFitted1024)->Unit(benchmark::kMillisecond);

// Roads alone: the terrain pass is left out (slope state 0xFFFFFFFF).
void BM_RebuildEightRoadsCold(benchmark::State& state)
{
    Scene s(2, 8, 1000.0f);
    s.world->terrain.slopeState = 0xFFFFFFFFu;
    for (auto _ : state) {
        // Both have to be emptied: with only the mesh list cleared, the rebuild would restore the
        // roads from the cache.
        clearRoadCache(g_roadCache);
        s.world->staticMeshes.clear();
        rebuildRoads(s.game, *s.world, ROADS_MESHES);
    }
}
BENCHMARK(BM_RebuildEightRoadsCold)->Unit(benchmark::kMillisecond);

void BM_RebuildEightRoadsCached(benchmark::State& state)
{
    Scene s(2, 8, 1000.0f);
    s.world->terrain.slopeState = 0xFFFFFFFFu;
    // Fills the cache before timing starts.
    rebuildRoads(s.game, *s.world, ROADS_MESHES);
    for (auto _ : state) {
        s.world->staticMeshes.clear();  // an empty list makes the rebuild restore every road
        rebuildRoads(s.game, *s.world, ROADS_MESHES);
    }
}
BENCHMARK(BM_RebuildEightRoadsCached)->Unit(benchmark::kMillisecond);

void BM_FiftyGatesOverEightRoads(benchmark::State& state)
{
    Scene s(2, 8, 1000.0f);
    s.world->terrain.slopeState = 0xFFFFFFFFu;
    rebuildRoads(s.game, *s.world, ROADS_MESHES);
    // Marks where the road meshes end, so that the loop can drop the gates' meshes and keep the
    // roads.
    const uint32_t roadMeshes = s.world->staticMeshes.size();
    for (uint32_t g = 0; g < 50; ++g) {
        // Deals the gates out over the eight roads in turn: gate 10 falls on the third road, at x
        // = 280, z = 240, with its ends at x = 268 and 292.
        const float x = 40.0f + 120.0f * (float)(g % 8), z = 60.0f + 18.0f * (float)g;
        HelperPose* a = s.game.helperPoses.pushDefault();
        a->type = HelperPose::LinkedEnd;
        a->position = vec3(x - 12.0f, 11.0f, z);
        // With a already in the list, its size is the index that b is about to get. a must be
        // complete by now, since the next push may move the elements.
        a->next = (uint16_t)s.game.helperPoses.size();
        HelperPose* b = s.game.helperPoses.pushDefault();
        b->type = HelperPose::LinkedEnd;
        b->position = vec3(x + 12.0f, 11.0f, z);
        b->linkedFrom = 1;
    }
    for (auto _ : state) {
        // Takes back what the previous iteration built, so that each one starts with the roads
        // alone.
        s.world->staticMeshes.resize(roadMeshes);
        s.world->objs.clear();
        s.game.checkpoints.clear();
        s.game.checkpointCount = 0;
        buildLinkedPoseGeometry(s.game, *s.world, 1);
    }
}
BENCHMARK(BM_FiftyGatesOverEightRoads)->Unit(benchmark::kMillisecond);

void rays(benchmark::State& state, bool cold)
{
    Buffer recipe;
    const float p[6] = {-200.0f, 1.5f, 1.0f, 0, 0, 0};
    writeRecipeRecord(recipe, 2, 2, 0, 4242, 5, p, nullptr);
    static Terrain t;
    static bool made = false;
    if (!made) {
        startWorkers();
        applyTerrainRecipe(recipe, t);
        made = true;
    }
    // The terrain outlives the call, so a warm run also starts dirty, whatever ran before; only a
    // cold run sets the flag again in each iteration.
    t.dirty = 1;
    for (auto _ : state) {
        if (cold) t.dirty = 1;
        // Made anew so that each iteration starts from the generator's default state.
        Ranmar r;
        float sum = 0;
        for (int i = 0; i < 1000; ++i) {
            const float ox = (float)(r.next() % 2048), oz = (float)(r.next() % 2048);
            // Gives -1.00 to 0.99 in steps of 0.01: a remainder of 150 becomes 0.5. The fixed y of
            // -0.3 points each ray downwards.
            const float dx = (float)(r.next() % 200) * 0.01f - 1.0f, dz = (float)(r.next() % 200) * 0.01f - 1.0f;
            const float hit = raycastTerrain(t, vec3(ox, 150.0f, oz), vec3(dx, -0.3f, dz));
            // Misses count as zero, so the sum holds hit distances only.
            sum += hit < kRayMiss ? hit : 0.0f;
        }
        benchmark::DoNotOptimize(sum);
    }
}
void BM_ThousandRaysCold(benchmark::State& state) { rays(state, true); }
void BM_ThousandRaysWarm(benchmark::State& state) { rays(state, false); }
BENCHMARK(BM_ThousandRaysCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThousandRaysWarm)->Unit(benchmark::kMillisecond);

}  // namespace
