// The start-up of a large level, stage by stage:
//
//   bench_levels --benchmark_min_time=1
//
// A level of 1,500 objects (boxes on a grid, ten of them figure markers, and
// sixty mirrored posts with jointed arms), a 1024 x 1024 recipe terrain, eight roads of twelve points, a gate on
// every road and a scripted structure, saved as a level-file image and started
// as the program starts its embedded level, with 1 and 8 terrain workers.
// Counters: milliseconds per stage (open, copies, figures, mirror, terrain,
// roads, scripts, gates) of the last start.
#include "core/jobpool.h"
#include "core/runclock.h"
#include "physics/aphys.h"
#include "roads/gates.h"
#include "roads/roads.h"
#include "scenes/levelfile.h"
#include "scenes/levelload.h"
#include "scenes/levelops.h"
#include "scenes/mirror.h"
#include "scenes/script.h"
#include "terrain/detailpreset.h"
#include "terrain/terrain.h"
#include "vehicles/gameplay.h"

#include <benchmark/benchmark.h>

namespace {

APHYSOBJ* box(const vec3& at, const vec3& half, int32_t material)
{
    APHYSOBJ* obj = mainScene->addObject();
    obj->trans.pos = at;
    obj->ameshes.pushDefault();
    obj->ameshes.getLast()->makeBox(half, Transform());
    obj->setMaterial(*mainScene, g_materials[material]);
    obj->updateMass(*mainScene, 0, g_materials[material].movable == 0, true);
    return obj;
}

// The level's file image, made once.
const Buffer& largeLevelImage()
{
    static Buffer image;
    if (image.size()) return image;
    numberMaterials();
    newEmptyLevel();
    g_terrainRecipe.resize(0);
    const float hills[6] = {-200.0f, 1.5f, 1.0f, 0, 0, 0};
    writeRecipeRecord(g_terrainRecipe, 2, 2, 0, 4242, 5, hills, nullptr);
    uint32_t made = 0;
    // Here i walks the grid cells while made counts objects, since a post cell yields two. Each 25
    // cells give 26 objects: 57 such groups make 1,482, and the last 18 come from cells 1425 to
    // 1441.
    for (uint32_t i = 0; made < 1500; ++i) {
        const float x = 200.0f + 12.0f * (float)(i % 50), z = 200.0f + 12.0f * (float)(i / 50);
        if (i % 25 == 0) {
            // A mirrored post with an arm: two objects, two more when mirrored.
            APHYSOBJ* post = box(vec3(x, 40.0f, z), vec3(0.3f, 1.0f, 0.3f), 1);
            post->renderFlags |= kObjectMirrored;
            APHYSOBJ* arm = box(vec3(x + 1.3f, 40.5f, z), vec3(1.0f, 0.1f, 0.1f), 20);
            // The joint sits where the arm meets the post: the arm's centre at x + 1.3 less its
            // half length of 1.0 gives x + 0.3, the post's side face.
            mainScene->addJoint(post, arm, vec3(x + 0.3f, 40.5f, z), vec3(), vec3(), vec3(0, 0, 1), vec3(0, 0, 1), 1.0f,
                                -3.0f, nullptr);
            made += 2;
        } else {
            APHYSOBJ* b = box(vec3(x, 40.0f, z), vec3(0.5f, 0.5f, 0.5f), i % 3 ? 20 : 1);
            if (i % 150 == 1) b->markerByte = 2;
            made += 1;
        }
    }
    // The joints were added straight to the scene, so the motor list is brought to the same length
    // before the level is saved.
    g_gamePlay.jointMotors.resize(mainScene->joints.size());
    for (uint32_t r = 0; r < 8; ++r) {
        // Links are absolute indexes into helperPoses, so a road's points are offset by the list's
        // length at its start. Each road adds 14 poses, 12 points and 2 gate ends: the second
        // road's points begin 14 entries after the first's.
        const uint32_t first = g_gamePlay.helperPoses.size();
        for (uint32_t i = 0; i < 12; ++i) {
            HelperPose* p = g_gamePlay.helperPoses.pushDefault();
            p->type = HelperPose::RoadPoint;
            p->position = vec3(100.0f + 100.0f * (float)r + 10.0f * (float)(i % 2), 30.0f, 100.0f + 70.0f * (float)i);
            p->linkedFrom = i == 0 ? 0 : 1;
            // The last point ends the chain with kNoPose; i + 1 there would link to the gate pose
            // that follows.
            p->next = i + 1 < 12 ? (uint16_t)(first + i + 1) : kNoPose;
        }
        const uint32_t gate = g_gamePlay.helperPoses.size();
        for (uint32_t k = 0; k < 2; ++k) {
            HelperPose* p = g_gamePlay.helperPoses.pushDefault();
            p->type = HelperPose::LinkedEnd;
            // The two ends lie 10 to either side of the road's base x, 90 and 110 for the first
            // road, at the z of point i = 5: 100 + 70 * 5 = 450.
            p->position = vec3(100.0f + 100.0f * (float)r - 10.0f + 20.0f * (float)k, 30.0f, 450.0f);
            p->linkedFrom = (uint16_t)k;
            p->next = k == 0 ? (uint16_t)(gate + 1) : kNoPose;
        }
    }
    HelperPose* scripted = g_gamePlay.helperPoses.pushDefault();
    scripted->type = 1;
    scripted->position = vec3(500, 40, 900);
    // The loop runs for i = 0 to 39, adding forty boxes in a column, one unit apart, upwards from
    // inputpos.
    scripted->script.source.appendString(
        "int i = 0i; while (i < 40i) { addbox(vec3(1,1,1), inputpos + vec3(0, i, 0)); i += 1i; }");
    writeLevelFileImage(image);
    return image;
}

double elapsedMs(uint64_t micros) { return (double)micros / 1000.0; }

void BM_LevelStartup(benchmark::State& state)
{
    startWorkers();
    // Built before the timed loop, and before the job count is changed, so making the image adds
    // nothing to the measurements.
    const Buffer& image = largeLevelImage();
    const int32_t savedJobs = g_terrainJobCount;
    g_terrainJobCount = (int32_t)state.range(0);
    double open = 0, copies = 0, figures = 0, mirror = 0, terrain = 0, roads = 0, scripts = 0, gates = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A cold start: no terrain or road cache.
        clearRoadCache(g_roadCache);
        g_roadsDigest = Digest{};
        g_terrainCacheDigest = Digest{};
        g_terrainModifierHash = 0;
        resetToEmptyLevel();
        g_startupLevelBlock = image.bytes.begin();
        g_startupLevelBlockSize = image.size();
        state.ResumeTiming();

        // The stages share one clock, so each start must be paired with its stop before the next
        // stage begins. The variables are overwritten on every pass, which is why the counters
        // show the last start and no average.
        timerStart();
        openStartupLevel();
        open = elapsedMs(timerStop());
        timerStart();
        makeStartupCopies();
        copies = elapsedMs(timerStop());
        mainScene->preparedForPlay = 1;
        timerStart();
        makeMarkerFigures();
        figures = elapsedMs(timerStop());
        timerStart();
        buildMirroredCopies(1);
        mirror = elapsedMs(timerStop());
        timerStart();
        // The recipe is a buffer with its own read position, so it is rewound for the terrain
        // stage to begin at the first record.
        g_terrainRecipe.readPos = 0;
        updateTerrainFromRecipe(mainScene->terrain);
        terrain = elapsedMs(timerStop());
        timerStart();
        updateRoadsAndTerrain(0);
        roads = elapsedMs(timerStop());
        timerStart();
        // The script stage is handed only g_gamePlay, so the scene must be set there first.
        g_gamePlay.world = mainScene;
        runSceneScripts(g_gamePlay);
        scripts = elapsedMs(timerStop());
        timerStart();
        buildLinkedPoseGeometry(g_gamePlay, *mainScene, 1);
        gates = elapsedMs(timerStop());
        // Outside the stage timers but inside the iteration, so the benchmark's total exceeds the
        // sum of the stage counters.
        propagateCarIndexes();
        benchmark::DoNotOptimize(mainScene->objs.size());
    }
    // The job count and the level block are globals that outlive this run, so they are put back
    // for whatever runs next in the process.
    g_terrainJobCount = savedJobs;
    g_startupLevelBlock = nullptr;
    g_startupLevelBlockSize = 0;
    state.counters["open_ms"] = open;
    state.counters["copies_ms"] = copies;
    state.counters["figures_ms"] = figures;
    state.counters["mirror_ms"] = mirror;
    state.counters["terrain_ms"] = terrain;
    state.counters["roads_ms"] = roads;
    state.counters["scripts_ms"] = scripts;
    state.counters["gates_ms"] = gates;
    // Read from the scene the last start left behind, so objects added by the stages, such as
    // mirrored copies, count along with the 1,500 saved ones.
    state.counters["objects"] = (double)mainScene->objs.size();
    state.counters["figures"] = (double)mainScene->brains.size();
}
// Real time is used because the work given to the terrain workers would not show in the calling
// thread's CPU time.
BENCHMARK(BM_LevelStartup)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
