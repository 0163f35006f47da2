// Levels made to stop, stall or swamp the program, loaded as the program
// starts its level and then played: what each costs in time and in memory.
//
//   bench_limits --benchmark_filter=BM_TinyBodyPlays
//   bench_limits --benchmark_filter=BM_MillionCars
//   bench_limits --benchmark_filter=BM_ScriptLoops
//   bench_limits --benchmark_filter=BM_ManyScripts
//   bench_limits --benchmark_filter=BM_HugeScript
//   bench_limits --benchmark_filter=BM_PiledBodies
//   bench_limits --benchmark_filter=BM_PiledLoop
//   bench_limits --benchmark_filter=BM_PiledFigures
//   bench_limits --benchmark_filter=BM_WorstFractal
//   bench_limits --benchmark_filter=BM_CommandStreamLoad
//   bench_limits --benchmark_filter=BM_TouchingStack
//   bench_limits --benchmark_filter=BM_NeedleOnTheGround
//   bench_limits --benchmark_filter=BM_SnapshotRing
//   bench_limits --benchmark_filter=BM_JpegScans
//   bench_limits --benchmark_filter=BM_DlaRecipe
//   bench_limits --benchmark_filter=BM_ScriptNatives
//   bench_limits --benchmark_filter=BM_ShapesPerBody
//   bench_limits --benchmark_filter=BM_OneTriangleMeshes
//   bench_limits --benchmark_filter=BM_RepeatingPolygons
//   bench_limits --benchmark_filter=BM_SharedCylinder
//   bench_limits --benchmark_filter=BM_ShapesOneCommandAtATime
//
// Each prints the load's status. peak_MiB is how far the process's peak
// resident memory rose over its size at the start of the timed part (the
// peak is reset after the level is made); run one benchmark per process.
// cpu_s is the processor time of the whole process over the timed part.
#include "app/playglobals.h"
#include "app/simulation.h"
#include "core/image.h"
#include "core/jobpool.h"
#include "editor/commands.h"
#include "editor/editorui.h"
#include "physics/aphys.h"
#include "platform/window.h"
#include "render/comborender.h"
#include "scenes/levelfile.h"
#include "scenes/levelload.h"
#include "scenes/records.h"
#include "scenes/sceneserializer.h"
#include "terrain/terrain.h"
#include "vehicles/gameplay.h"
#include "bench/bench_clock.h"
#include "tools/levelgen/limitlevels.h"
#include "tests/core/jpeg_test_util.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// A line of /proc/self/status ("VmHWM:", "VmRSS:") in MiB, 0 when unknown.
double statusMiB(const char* key)
{
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return 0.0;
    char line[256];
    double kib = 0.0;
    while (fgets(line, sizeof line, f))
        if (std::strncmp(line, key, std::strlen(key)) == 0) kib = atof(line + std::strlen(key));
    fclose(f);
    return kib / 1024.0;
}

double g_residentAtStart = 0.0;

// Starts the peak anew at the current resident size, which is kept: the
// counters give the peak's growth over it (memory the set-up keeps does not
// count).
void resetPeakMemory()
{
    if (FILE* f = fopen("/proc/self/clear_refs", "w")) {
        fputs("5", f);
        fclose(f);
    }
    g_residentAtStart = statusMiB("VmRSS:");
}

double peakMemoryMiB() { return statusMiB("VmHWM:") - g_residentAtStart; }

void freshLevel()
{
    numberMaterials();
    resetToEmptyLevel();
    newEmptyLevel();
    mainScene->settings.threading = 0;
}

// The longest of the ticks timed, in milliseconds of the calling thread's
// processor time: the levels play with threading off, and the goal is a
// tick's work on one core, which a loaded machine does not stretch.
struct TickClock {
    double worstMs = 0.0;
    int worstTick = -1;
    template <class Tick>
    void time(int tick, Tick&& run)
    {
        const double t0 = threadSeconds();
        run();
        const double ms = (threadSeconds() - t0) * 1000.0;
        if (ms > worstMs) {
            worstMs = ms;
            worstTick = tick;
        }
    }
    void count(benchmark::State& state) const
    {
        state.counters["worst_tick_ms"] = worstMs;
        state.counters["worst_tick"] = (double)worstTick;
    }
};

// The farthest any body got from where play started (metres).
float farthestTravel(const std::vector<vec3>& start)
{
    float farthest = 0.0f;
    for (uint32_t i = 0; i < start.size() && i < mainScene->objs.size(); ++i)
        if (mainScene->objs[i].state == APHYSOBJ::Active)
            farthest = std::max(farthest, (mainScene->objs[i].trans.pos - start[i]).len());
    return farthest;
}

// The current level as the program's embedded block, started as the program
// starts it and then played for `ticks`; the counters get the load's status,
// its processor time, the worst tick, the farthest a body got and the peak
// memory of the whole.
void startAndPlay(benchmark::State& state, int ticks)
{
    static Buffer image;
    writeLevelFileImage(image);
    g_startupLevelBlock = image.bytes.begin();
    g_startupLevelBlockSize = image.size();
    resetToEmptyLevel();
    double loadCpu = 0.0;
    TickClock clock;
    float farthest = 0.0f;
    for (auto _ : state) {
        resetPeakMemory();
        const double p0 = processSeconds();
        loadStartupLevel();
        if (g_mode != 0) restartSimulation(0);
        loadCpu += processSeconds() - p0;
        mainScene->settings.threading = 0;
        std::vector<vec3> start;
        for (const APHYSOBJ& o : mainScene->objs) start.push_back(o.trans.pos);
        for (int i = 0; i < ticks; ++i) {
            clock.time(i, [] { mainScene->step(); });
            farthest = std::max(farthest, farthestTravel(start));
        }
    }
    state.counters["load_cpu_s"] = loadCpu / (double)state.iterations();
    clock.count(state);
    state.counters["farthest_m"] = farthest;
    state.counters["figures"] = (double)mainScene->brains.size();
    state.counters["joints"] = (double)mainScene->joints.size();
    state.counters["status"] = (double)g_startupLevelStatus;
    state.counters["cars"] = (double)g_gamePlay.cars.size();
    state.counters["objects"] = (double)mainScene->objs.size();
    state.counters["due_pairs"] = (double)mainScene->sap.pairs.size();  // the last step's
    state.counters["peak_MiB"] = peakMemoryMiB();
    fprintf(stderr, "load status: %s\n", levelStatusText(g_startupLevelStatus).c_str());
    resetToEmptyLevel();
    g_startupLevelBlock = nullptr;
    g_startupLevelBlockSize = 0;
}

// A 1 mm wood box saved as a level object, then 200 ticks of play.
void BM_TinyBodyPlays(benchmark::State& state)
{
    freshLevel();
    boxBody(vec3(0, 0, 0), vec3(50, 0.5f, 50), 1, true);
    boxBody(vec3(0, 2, 0), vec3(0.0005f, 0.0005f, 0.0005f), 20, false);
    startAndPlay(state, 200);
}
BENCHMARK(BM_TinyBodyPlays)->Unit(benchmark::kMillisecond)->Iterations(1);

// A million cars: the level's vehicle records share one settings blob.
void BM_MillionCars(benchmark::State& state)
{
    freshLevel();
    boxBody(vec3(0, 0, 0), vec3(50, 0.5f, 50), 1, true);
    for (uint32_t i = 0; i < 1000000; ++i) g_gamePlay.cars.pushDefault()->headWord = 2;
    startAndPlay(state, 10);
}
BENCHMARK(BM_MillionCars)->Unit(benchmark::kMillisecond)->Iterations(1);

// 200 helper points, each with an endless loop.
void BM_ScriptLoops(benchmark::State& state)
{
    freshLevel();
    for (int i = 0; i < 200; ++i) addScriptPose("int i = 0i; while (1i) { i += 1i; }");
    startAndPlay(state, 10);
}
BENCHMARK(BM_ScriptLoops)->Unit(benchmark::kMillisecond)->Iterations(1);

// 20,000 helper points with a trivial script each.
void BM_ManyScripts(benchmark::State& state)
{
    freshLevel();
    for (int i = 0; i < 20000; ++i) addScriptPose("int a = 1i;");
    startAndPlay(state, 10);
}
BENCHMARK(BM_ManyScripts)->Unit(benchmark::kMillisecond)->Iterations(1);

// One script of 16 MB of statements.
void BM_HugeScript(benchmark::State& state)
{
    freshLevel();
    std::string text;
    const char* line = "int a = 1i; a += 2i; a = a * 3i;\n";
    while (text.size() + std::strlen(line) < (16u << 20) - 1) text += line;
    addScriptPose(text.c_str());
    startAndPlay(state, 10);
}
BENCHMARK(BM_HugeScript)->Unit(benchmark::kMillisecond)->Iterations(1);

// A floor and `count` bodies of the given half extents and material piled in
// one place over it, each half a millimetre from the last.
std::vector<APHYSOBJ*> pileOnAFloor(uint32_t count, const vec3& half, int32_t material)
{
    freshLevel();
    boxBody(vec3(0, 0, 0), vec3(50, 0.5f, 50), 1, true);
    std::vector<APHYSOBJ*> pile;
    for (uint32_t i = 0; i < count; ++i) {
        const float d = 0.0005f * (float)i;
        pile.push_back(boxBody(vec3(d, 1.5f + d, -d), half, material, false));
    }
    return pile;
}

// 2,000 boxes piled in one place over a floor, then 200 ticks of play: every
// pair of them overlaps, and the due pairs a step hands out are bounded.
void BM_PiledBodies(benchmark::State& state)
{
    pileOnAFloor(2000, vec3(0.5f, 0.5f, 0.5f), 1);
    startAndPlay(state, 200);
}
BENCHMARK(BM_PiledBodies)->Unit(benchmark::kMillisecond)->Iterations(1);

// 1,792 boxes piled in one place, pinned into one loop (each to the next, the
// last to the first: the world's every joint), then 200 ticks of play.
void BM_PiledLoop(benchmark::State& state)
{
    const std::vector<APHYSOBJ*> boxes = pileOnAFloor(MaxJoints, vec3(0.5f, 0.5f, 0.5f), 1);
    for (uint32_t i = 0; i < MaxJoints; ++i) {
        APHYSOBJ* a = boxes[i];
        APHYSOBJ* b = boxes[(i + 1) % MaxJoints];
        mainScene->addJoint(a, b, a->trans.pos, vec3(1, 0, 0), vec3(1, 0, 0), vec3(0, 0, 1), vec3(0, 0, 1), -1.0f, 0.0f,
                            nullptr);
    }
    startAndPlay(state, 200);
}
BENCHMARK(BM_PiledLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

// 600 walking-figure markers in one place (the figures the world holds are
// made, the rest removed), then 200 ticks of play.
void BM_PiledFigures(benchmark::State& state)
{
    for (APHYSOBJ* m : pileOnAFloor(600, vec3(0.3f, 0.9f, 0.3f), 20)) {
        m->markerByte = 2;
        m->localOrigin = vec3(0.0f, -0.9f, 0.0f);
    }
    startAndPlay(state, 200);
}
BENCHMARK(BM_PiledFigures)->Unit(benchmark::kMillisecond)->Iterations(1);

// Replays the recipe into a cleared terrain once per iteration: the processor
// seconds of all replays, the last replay's result.
double replayTimed(benchmark::State& state, Buffer& recipe, Terrain& t, int32_t& result)
{
    double cpu = 0.0;
    for (auto _ : state) {
        recipe.readPos = 0;
        t.clear();
        resetPeakMemory();
        const double p0 = processSeconds();
        result = applyTerrainRecipe(recipe, t);
        cpu += processSeconds() - p0;
    }
    return cpu;
}

// The largest fractal record (4 x 4 units, 2048 x 2048 samples) at the
// iterations its cost allows, on one participant: the replay's processor time, and a digest
// of the heights (the same before and after). Second argument: 0 a view
// inside the set, 1 a view at its cusp, where orbits creep towards their
// cycle and every sample runs to the cap.
void BM_WorstFractal(benchmark::State& state)
{
    const uint32_t kind = (uint32_t)state.range(0);
    const bool cusp = state.range(1) != 0;
    FractalView view;
    view.kind = kind;
    // The most a record of this size and kind may ask.
    view.maxIterations = fractalIterationCap(kind, kMaxRecipeSize, kMaxRecipeSize);
    view.heightScale = 0.01f;
    view.span = cusp ? 0.001f : 0.05f;
    const float inside[4] = {-0.1f, 0.3f, 0.0f, 0.0f};
    const float cusps[4] = {0.25f, 0.5f, 0.3849002f, 0.5823f};
    view.centreX = cusp ? cusps[kind] : inside[kind];
    view.centreY = kind == 1 && cusp ? 0.5f : 0.0f;
    // The absolute division with no parameter folds every point between
    // radius 1/80 and 80 onto itself for ever: a view where all run to the cap.
    if (kind == 1 && cusp) view.span = 0.5f;
    const float params[6] = {1.0f, 0.6f, 1.0f, 200.0f, 0, 0};
    Buffer recipe;
    writeRecipeRecord(recipe, kMaxRecipeSize, kMaxRecipeSize, 0, 4242, 3, params, &view);
    const int32_t savedJobs = g_terrainJobCount;
    g_terrainJobCount = 1;
    Terrain t;
    int32_t result = 0;
    const double cpu = replayTimed(state, recipe, t, result);
    g_terrainJobCount = savedJobs;
    uint32_t h = 2166136261u;
    for (uint32_t w : t.samples) h = (h ^ w) * 16777619u;
    fprintf(stderr, "kind %u %s: recipe %u bytes, %u x %u samples, %u iterations, heights digest %08X\n", kind,
            cusp ? "cusp" : "inside", recipe.size(), t.sizeX, t.sizeY, view.maxIterations, h);
    state.counters["load_cpu_s"] = cpu / (double)state.iterations();
    state.counters["peak_MiB"] = peakMemoryMiB();
}
BENCHMARK(BM_WorstFractal)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kSecond)->Iterations(1);

// A command stream as a level file holds it (container kind 2): packed,
// padded, enciphered.
void commandStreamFile(const Buffer& stream, Buffer& container)
{
    container.writeU32(kLevelMagic);
    container.writeU32(kLevelContainerVersion);
    container.writeU32(0);
    container.writeU32(kLevelKindCommands);
    container.writeU32(stream.size());
    container.appendBuffer(stream);
    container.compressLzo();
    container.appendString("                ");
    container.encipher(kLevelPassPhrase);
}

// The stream as a command-stream level file, loaded through the editor's
// load route once per iteration and, when it loads, played from the editor
// for `ticks` ticks: the processor seconds of all loads with the start of
// play, the last load's status and the file's size.
double timedStreamLoads(benchmark::State& state, const Buffer& container, int ticks, TickClock& clock,
                        int32_t& status, uint32_t& packedBytes)
{
    packedBytes = container.size();
    double cpu = 0.0;
    for (auto _ : state) {
        freshLevel();
        Buffer image;
        image.appendBuffer(container);
        resetPeakMemory();
        const double p0 = processSeconds();
        status = loadLevelFromBuffer(image);
        if (status == LEVEL_OK) startPlayFromEditor(false);
        cpu += processSeconds() - p0;
        mainScene->settings.threading = 0;
        for (int tick = 0; tick < ticks && status == LEVEL_OK; ++tick) clock.time(tick, [] { mainScene->step(); });
    }
    return cpu;
}

// The current world as one INSERT_SCENE command at the origin.
void insertSceneCommand(Buffer& stream)
{
    SceneSerializer scene;
    scene.reset();
    scene.writeScene(mainScene, &g_gamePlay, PART_WORLD | PART_GAME, kNoFilter);
    stream.writeU32(kCommandBase + CMD_INSERT_SCENE);
    stream.writeVec3(vec3(0, 2, 0));
    stream.writeU32(scene.stream.size());
    stream.appendBuffer(scene.stream);
}

// A command-stream level (container kind 2) loaded through the editor's load
// route: one INSERT_SCENE command brings `objects` bodies of `meshes` boxes
// each, then `count` commands of one kind follow (0 no-op, 1 a body moved a
// millimetre, 2 the level mirrored, 3 a body turned about its place, 4 a
// body stretched and shrunk in turn, 5 its material changed). The
// load's CPU time and its status; the objects the level ends with show that
// both runs of a comparison did the same work.
void BM_CommandStreamLoad(benchmark::State& state)
{
    const uint32_t objects = (uint32_t)state.range(0);
    const uint32_t count = (uint32_t)state.range(1);
    const uint32_t kind = (uint32_t)state.range(2);
    const uint32_t meshes = (uint32_t)state.range(3);
    installEditorHooks();
    freshLevel();
    Buffer container;
    writeCommandStreamLevel(container, objects, meshes, count, (int32_t)kind);
    int32_t status = LEVEL_OK;
    uint32_t packed = 0;
    TickClock clock;
    const double cpu = timedStreamLoads(state, container, 20, clock, status, packed);
    uint32_t inUse = 0;
    for (const APHYSOBJ& o : mainScene->objs) inUse += o.state != APHYSOBJ::Empty ? 1 : 0;
    fprintf(stderr, "%u bodies of %u boxes, %u commands of kind %u (%u bytes packed): load status: %s; %u objects\n",
            objects, meshes, count, kind, packed, levelStatusText(status).c_str(), inUse);
    state.counters["status"] = (double)status;
    state.counters["objects"] = (double)inUse;
    state.counters["load_cpu_s"] = cpu / (double)state.iterations();
    clock.count(state);
    state.counters["peak_MiB"] = peakMemoryMiB();
    resetToEmptyLevel();
}
BENCHMARK(BM_CommandStreamLoad)
    ->Args({600, 2000, 0, 6})
    ->Args({600, 100000, 0, 6})
    ->Args({600, 99999, 0, 6})
    ->Args({600, 2000, 1, 6})
    ->Args({600, 100000, 1, 6})
    ->Args({600, 99999, 1, 6})
    ->Args({2000, 2000, 2, 1})
    ->Args({2000, 100000, 2, 1})
    ->Args({2000, 100000, 3, 1})
    ->Args({2000, 99999, 3, 1})
    ->Args({600, 2000, 4, 6})
    ->Args({600, 99999, 4, 6})
    ->Args({600, 2000, 5, 6})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// ---------------------------------------------------------------- stacks, needles and the snapshot ring

// The current level as the program's embedded block, loaded as the program
// starts it; the load's status and its processor seconds.
int32_t loadAsTheProgram(double* loadCpu = nullptr)
{
    static Buffer image;
    image.resize(0);
    image.readPos = 0;
    writeLevelFileImage(image);
    g_startupLevelBlock = image.bytes.begin();
    g_startupLevelBlockSize = image.size();
    resetToEmptyLevel();
    const double p0 = processSeconds();
    loadStartupLevel();
    if (g_mode != 0) restartSimulation(0);
    if (loadCpu) *loadCpu = processSeconds() - p0;
    g_startupLevelBlock = nullptr;
    g_startupLevelBlockSize = 0;
    fprintf(stderr, "load status: %s\n", levelStatusText(g_startupLevelStatus).c_str());
    return g_startupLevelStatus;
}

// 12 x 12 x 12 touching unit boxes on a slab (1,728 bodies), 600 steps: the
// boxes that end more than 0.5 m from where they started, and the most due
// pairs a step handed out.
void BM_TouchingStack(benchmark::State& state)
{
    freshLevel();
    boxBody(vec3(0, -0.5f, 0), vec3(40, 0.5f, 40), 1, true);
    for (int y = 0; y < 12; ++y)
        for (int z = 0; z < 12; ++z)
            for (int x = 0; x < 12; ++x) {
                APHYSOBJ* o = mainScene->addObject();
                o->trans.pos = vec3((float)x - 5.5f, 0.5f + (float)y, (float)z - 5.5f);
                AMESH* m = o->ameshes.pushDefault();
                m->makeBox(vec3(0.5f, 0.5f, 0.5f), Transform());
                m->materiali = 18;
                m->density = 1.0f;
                o->updateMass(*mainScene, 0, false, true);
            }
    double loadCpu = 0.0;
    loadAsTheProgram(&loadCpu);
    mainScene->settings.threading = 0;
    std::vector<vec3> start;
    for (const APHYSOBJ& o : mainScene->objs) start.push_back(o.trans.pos);
    uint32_t mostPairs = 0, stepsCutShort = 0;
    TickClock clock;
    double cpu = 0.0;
    resetPeakMemory();
    for (auto _ : state) {
        const double p0 = processSeconds();
        for (int t = 0; t < 600; ++t) {
            clock.time(t, [] { mainScene->step(); });
            mostPairs = std::max(mostPairs, mainScene->sap.pairs.size());
            if (mainScene->sap.resumeBox != 0 || mainScene->sap.resumeEntry != 0) ++stepsCutShort;
        }
        cpu += processSeconds() - p0;
    }
    uint32_t moved = 0;
    for (uint32_t i = 0; i < start.size() && i < mainScene->objs.size(); ++i)
        if ((mainScene->objs[i].trans.pos - start[i]).len() > 0.5f) ++moved;
    state.counters["bodies"] = (double)start.size() - 1;
    state.counters["moved_over_half_m"] = (double)moved;
    state.counters["most_due_pairs"] = (double)mostPairs;
    state.counters["steps_cut_short"] = (double)stepsCutShort;
    clock.count(state);
    state.counters["load_cpu_s"] = loadCpu;
    state.counters["ticks_cpu_s"] = cpu / (double)state.iterations();
    state.counters["peak_MiB"] = peakMemoryMiB();
    resetToEmptyLevel();
}
BENCHMARK(BM_TouchingStack)->Unit(benchmark::kMillisecond)->Iterations(1);

// The needle a level ended the program with: a box of half extents
// (0.0023, 16, 0.001), density 0.4, tilted on the ground, saved as a level
// and started as the program starts it, then 400 ticks of play. Argument 1:
// a slender rod just inside the bound (100:1) in its place.
void BM_NeedleOnTheGround(benchmark::State& state)
{
    freshLevel();
    boxBody(vec3(0, -0.5f, 0), vec3(100, 0.5f, 100), 1, true);
    const vec3 half = state.range(0) ? vec3(0.0102f, 1.0f, 0.0102f) : vec3(0.0023f, 16.0f, 0.001f);
    APHYSOBJ* o = mainScene->addObject();
    rotateByRotationVector(o->trans.x, vec3(1.2f, 0.4f, 0.0f));
    rotateByRotationVector(o->trans.y, vec3(1.2f, 0.4f, 0.0f));
    rotateByRotationVector(o->trans.z, vec3(1.2f, 0.4f, 0.0f));
    const Transform& t = o->trans;
    o->trans.pos = vec3(0, std::fabs(t.x.y) * half.x + std::fabs(t.y.y) * half.y + std::fabs(t.z.y) * half.z + 0.001f, 0);
    AMESH* m = o->ameshes.pushDefault();
    m->makeBox(half, Transform());
    m->materiali = 17;
    m->density = 0.4f;
    o->updateMass(*mainScene, 0, false, true);
    double loadCpu = 0.0;
    const int32_t status = loadAsTheProgram(&loadCpu);
    mainScene->settings.threading = 0;
    TickClock clock;
    float farthest = 0.0f;
    const uint32_t rod = mainScene->objs.size() - 1;
    const vec3 start = mainScene->objs[rod].trans.pos;
    resetPeakMemory();
    for (auto _ : state) {
        if (status != 0) continue;  // refused: nothing plays
        for (int tick = 0; tick < 400; ++tick) {
            clock.time(tick, [] { mainScene->step(); });
            farthest = std::max(farthest, (mainScene->objs[rod].trans.pos - start).len());
        }
    }
    state.counters["status"] = (double)status;
    state.counters["farthest_m"] = farthest;
    state.counters["load_cpu_s"] = loadCpu;
    clock.count(state);
    state.counters["peak_MiB"] = peakMemoryMiB();
    resetToEmptyLevel();
}
BENCHMARK(BM_NeedleOnTheGround)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The two levels whose breaking pieces filled the snapshots, played 8,000
// ticks through the per-tick driver (a snapshot every 8th tick, the ring of
// the program): the peak memory, the worst tick, and the bytes and number of
// the snapshots holding data at the end, with the share the pieces' copies
// take. First argument 0: 1,000 wood boxes dropped 20 m onto a slab, turned
// to land on edges and corners; 1: 6 wood blocks swung by motored hinges
// through 30 small wood boxes. Second argument 0: the ring without its byte
// bound (the 1,000 boxes then only 2,000 ticks: they passed 2 GB).
void BM_SnapshotRing(benchmark::State& state)
{
    freshLevel();
    if (state.range(0) == 0)
        buildDroppedWoodBoxes(1000);
    else
        buildSwungWoodBlocks();
    Buffer file;
    writeLevelFileImage(file);
    // The driver's panels draw into a renderer's bins; no frame is drawn.
    ComboRender renderer;
    renderer.renderWidth = 1280;
    renderer.renderHeight = 720;
    ComboRender* const savedRenderer = g_renderer;
    g_renderer = &renderer;
    resetRunState();
    double loadCpu = 0.0;
    const int32_t status = loadAsTheProgram(&loadCpu);
    mainScene->settings.threading = 0;
    g_renderedFrame = 0;
    const bool bounded = state.range(1) != 0;
    g_snapshotBytesKept = bounded ? kSnapshotBytesKept : ~0ull;
    const int ticks = bounded || state.range(0) != 0 ? 8000 : 2000;
    TickClock clock;
    resetPeakMemory();
    for (auto _ : state)
        for (int tick = 0; tick < ticks && !g_quit; ++tick) clock.time(tick, [] { simul(); });
    g_snapshotBytesKept = kSnapshotBytesKept;
    uint64_t bytes = 0, pieceBytes = 0;
    uint32_t holding = 0;
    for (const APHYSSNAPSHOT& s : mainScene->snapshots)
        if (s.holdsData()) {
            bytes += s.memoryBytes();
            pieceBytes += s.addedObjectBytes();
            ++holding;
        }
    fprintf(stderr, "level file %u bytes, load status: %s\n", file.size(), levelStatusText(status).c_str());
    state.counters["level_bytes"] = (double)file.size();
    state.counters["load_cpu_s"] = loadCpu;
    state.counters["status"] = (double)status;
    state.counters["objects"] = (double)mainScene->objs.size();
    state.counters["pieces"] = (double)(mainScene->objs.size() - mainScene->preparedObjects);
    state.counters["ticks"] = (double)mainScene->tick;
    state.counters["snapshots_with_data"] = (double)holding;
    state.counters["snapshot_MiB"] = (double)bytes / 1048576.0;
    state.counters["piece_copies_MiB"] = (double)pieceBytes / 1048576.0;
    clock.count(state);
    state.counters["peak_MiB"] = peakMemoryMiB();
    resetToEmptyLevel();
    g_renderer = savedRenderer;
}
BENCHMARK(BM_SnapshotRing)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kSecond)->Iterations(1);

// A progressive JPEG of the largest picture a read accepts (4096 x 4096 of
// one grey) whose last scan, a refinement of the luma's AC coefficients, is
// repeated up to `scans` scans in all: with every coefficient 0 a repeat is a
// few end-of-band runs, a few dozen bytes, and one more pass over every block.
// The read's processor time and whether it was read.
void BM_JpegScans(benchmark::State& state)
{
    const int scans = (int)state.range(0);
    // The library's usual script has 10 scans.
    const std::vector<uint8_t> plain = progressiveJpeg(4096, 4096, true);
    const int plainScans = 10;
    const std::vector<uint8_t> file = withLastScanRepeated(plain, scans > plainScans ? scans - plainScans : 0);

    int read = 0;
    double cpu = 0.0;
    for (auto _ : state) {
        Image image;
        resetPeakMemory();
        const double p0 = processSeconds();
        read = loadJpegMemory(file.data(), file.size(), image);
        cpu += processSeconds() - p0;
    }
    fprintf(stderr, "%d scans in %zu bytes: %s\n", scans > plainScans ? scans : plainScans, file.size(),
            read ? "read" : "refused");
    state.counters["read"] = (double)read;
    state.counters["load_cpu_s"] = cpu / (double)state.iterations();
    state.counters["peak_MiB"] = peakMemoryMiB();
}
BENCHMARK(BM_JpegScans)->Arg(10)->Arg(64)->Arg(256)->Arg(5000)->Unit(benchmark::kSecond)->Iterations(1);

// A DLA record of each size (units of 512 samples) and a few seeds: the
// replay's processor time and its result.
void BM_DlaRecipe(benchmark::State& state)
{
    const uint32_t unitsX = (uint32_t)state.range(0), unitsY = (uint32_t)state.range(1);
    const uint32_t seed = (uint32_t)state.range(2);
    const float params[6] = {0, 0, 0, 0, 0, 0};
    Buffer recipe;
    writeRecipeRecord(recipe, unitsX, unitsY, 0, seed, 4, params, nullptr);
    Terrain t;
    int32_t result = 0;
    const double cpu = replayTimed(state, recipe, t, result);
    fprintf(stderr, "DLA %u x %u units, seed %u: result %d, %u x %u samples\n", unitsX, unitsY, seed, result, t.sizeX,
            t.sizeY);
    state.counters["result"] = (double)result;
    state.counters["load_cpu_s"] = cpu / (double)state.iterations();
    state.counters["peak_MiB"] = peakMemoryMiB();
}
BENCHMARK(BM_DlaRecipe)
    ->ArgsProduct({{1, 2, 4}, {1, 2, 4}, {4242}})
    ->Args({4, 4, 1})
    ->Args({4, 4, 77777})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// One scene script whose natives do the work: 0 one body merged from 2,000
// boxes, 1 an endless rotateobj, 2 an endless transformall over 2,000 boxes,
// 3 an endless setmaterial on a body merged from 2,000 boxes, 4 endless cuts
// of a cylinder. The load's status says whether the step budget stopped it.
void BM_ScriptNatives(benchmark::State& state)
{
    const char* boxes = "int i = 0i; while (i < 2000i) { addbox(vec3(1,1,1), vec3(0, i, 0)); i += 1i; }";
    const std::string scripts[] = {
        std::string("beginobject(); ") + boxes + " endobject();",
        "int a = addbox(vec3(1,1,1), vec3(0,1,0)); while (1i) { rotateobj(a, vec3(0,0,0), vec3(0,0.1,0)); }",
        std::string(boxes) + " while (1i) { transformall(vec3(0,0,0), vec3(0,0.001,0)); }",
        std::string("beginobject(); ") + boxes + " int b = endobject(); while (1i) { setmaterial(b, 1i); }",
        "int c = addcylinder(vec3(0,0,0), 2, vec3(0,10,0), 2); float y = 9.5;"
        " while (1i) { cut(c, vec3(0.01,1,0), vec3(0,y,0)); y -= 0.0001; }",
    };
    freshLevel();
    boxBody(vec3(0, 0, 0), vec3(50, 0.5f, 50), 1, true);
    addScriptPose(scripts[state.range(0)].c_str());
    startAndPlay(state, 1);
}
BENCHMARK(BM_ScriptNatives)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---------------------------------------------------------------- shapes and triangles

// The current level started as the program starts it (the level file made
// before the clock starts), then `ticks` ticks of play: the load's processor
// time, the worst tick and the peak memory of the whole.
void loadAndTick(benchmark::State& state, int ticks)
{
    static Buffer image;
    image.resize(0);
    image.readPos = 0;
    writeLevelFileImage(image);
    TickClock clock;
    double loadCpu = 0.0;
    int32_t status = 0;
    resetPeakMemory();
    for (auto _ : state) {
        g_startupLevelBlock = image.bytes.begin();
        g_startupLevelBlockSize = image.size();
        resetToEmptyLevel();
        const double p0 = processSeconds();
        loadStartupLevel();
        if (g_mode != 0) restartSimulation(0);
        loadCpu += processSeconds() - p0;
        status = g_startupLevelStatus;
        g_startupLevelBlock = nullptr;
        g_startupLevelBlockSize = 0;
        fprintf(stderr, "load status: %s\n", levelStatusText(status).c_str());
        mainScene->settings.threading = 0;
        for (int tick = 0; tick < ticks && status == 0; ++tick) clock.time(tick, [] { mainScene->step(); });
    }
    uint32_t shapes = 0;
    for (const APHYSOBJ& o : mainScene->objs)
        if (o.state != APHYSOBJ::Empty) shapes += o.ameshes.size() + o.ellipsoids.size();
    state.counters["status"] = (double)status;
    state.counters["shapes"] = (double)shapes;
    state.counters["load_cpu_s"] = loadCpu / (double)state.iterations();
    clock.count(state);
    state.counters["peak_MiB"] = peakMemoryMiB();
    resetToEmptyLevel();
}

// Bodies of many ellipsoids, all of a body's at one place, stacked so that
// each body's ellipsoids overlap every one of the next body's: every pair of
// shapes of neighbouring bodies overlaps. First argument the bodies, second
// the ellipsoids each, third the ticks played.
void BM_ShapesPerBody(benchmark::State& state)
{
    const uint32_t bodies = (uint32_t)state.range(0), each = (uint32_t)state.range(1);
    freshLevel();
    boxBody(vec3(0, -0.5f, 0), vec3(50, 0.5f, 50), 1, true);
    for (uint32_t b = 0; b < bodies; ++b) {
        APHYSOBJ* o = mainScene->addObject();
        o->trans.pos = vec3(0, 0.5f + 0.95f * (float)b, 0);
        for (uint32_t k = 0; k < each; ++k) {
            AELLIPSOID* e = o->ellipsoids.pushDefault();
            e->local = Transform();
            e->local.x = vec3(0.5f, 0, 0);
            e->local.y = vec3(0, 0.5f, 0);
            e->local.z = vec3(0, 0, 0.5f);
            e->materiali = 19;
            e->density = g_materials[19].density;
            e->updateRadius();
        }
        o->updateMass(*mainScene, 0, false, true);
    }
    loadAndTick(state, (int)state.range(2));
}
BENCHMARK(BM_ShapesPerBody)
    ->Args({2, 2000, 3})
    ->Args({2, 5000, 1})
    ->Args({20, 1000, 1})
    ->Args({2, 1, 200})
    ->Args({2, 32, 200})
    ->Args({4, 32, 200})
    ->Args({31, 128, 200})
    ->Args({127, 32, 200})
    ->Args({255, 16, 200})
    ->Args({511, 8, 200})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A command-stream level whose one INSERT_SCENE brings `meshes` fixed
// one-triangle meshes in bodies of 2,000 (argument 0): the load's processor
// time through the editor's load route.
void BM_OneTriangleMeshes(benchmark::State& state)
{
    const uint32_t meshes = (uint32_t)state.range(0);
    installEditorHooks();
    freshLevel();
    for (uint32_t done = 0; done < meshes;) {
        APHYSOBJ* o = mainScene->addObject();
        o->trans.pos = vec3((float)(done / 2000) * 4.0f, 0.0f, 0.0f);
        for (uint32_t k = 0; k < 2000 && done < meshes; ++k, ++done) {
            AMESH* m = o->ameshes.pushDefault();
            const vec3 at(0.0f, 0.01f * (float)k, 0.1f * (float)(k % 7));
            m->verts.push_back(at);
            m->verts.push_back(at + vec3(1, 0, 0));
            m->verts.push_back(at + vec3(0, 0, 1));
            m->addTriangle(0, 1, 2);
            m->update();
        }
        o->setMaterial(*mainScene, g_materials[1]);
        o->updateMass(*mainScene, 0, true, true);
    }
    Buffer stream;
    insertSceneCommand(stream);
    int32_t status = LEVEL_OK;
    uint32_t packed = 0;
    Buffer container;
    commandStreamFile(stream, container);
    TickClock clock;
    const double cpu = timedStreamLoads(state, container, 20, clock, status, packed);
    uint32_t shapes = 0;
    for (const APHYSOBJ& o : mainScene->objs)
        if (o.state != APHYSOBJ::Empty) shapes += o.ameshes.size();
    fprintf(stderr, "%u one-triangle meshes (%u bytes packed): load status: %s; %u meshes in the world\n", meshes, packed,
            levelStatusText(status).c_str(), shapes);
    state.counters["status"] = (double)status;
    state.counters["meshes"] = (double)shapes;
    state.counters["load_cpu_s"] = cpu / (double)state.iterations();
    clock.count(state);
    state.counters["peak_MiB"] = peakMemoryMiB();
    resetToEmptyLevel();
}
BENCHMARK(BM_OneTriangleMeshes)->Arg(120000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A command-stream level that brings its shapes one command at a time:
// `bodies` times ADD_CUBE and a SET_OBJECT_RECORD that gives the new cube a
// fixed body of one mesh of `triangles` triangles over 120 vertices, each
// body within the level's bounds alone, all of them far past the level's
// triangles. The load's processor time through the editor's load route and
// the command it stopped at.
void BM_ShapesOneCommandAtATime(benchmark::State& state)
{
    const uint32_t bodies = (uint32_t)state.range(0), triangles = (uint32_t)state.range(1);
    installEditorHooks();
    freshLevel();
    APHYSOBJ* o = mainScene->addObject();
    AMESH* m = o->ameshes.pushDefault();
    const uint16_t vertices = 120;
    for (uint16_t v = 0; v < vertices; ++v) {
        const float a = 0.05f * (float)v;
        m->verts.push_back(vec3(std::cos(a), 0.01f * (float)(v % 3), std::sin(a)));
    }
    uint32_t made = 0;
    for (uint16_t a = 0; a < vertices && made < triangles; ++a)
        for (uint16_t b = a + 1; b < vertices && made < triangles; ++b)
            for (uint16_t c = b + 1; c < vertices && made < triangles; ++c, ++made) m->addTriangle(a, b, c);
    m->update();
    o->setMaterial(*mainScene, g_materials[1]);
    o->updateMass(*mainScene, 0, true, true);
    Buffer record;
    writeObjectRecord(*o, record, false);
    Buffer stream;
    for (uint32_t k = 0; k < bodies; ++k) {
        stream.writeU32(kCommandBase + CMD_ADD_CUBE);
        stream.writeVec3(vec3(4.0f * (float)k, 1, 0));
        stream.writeU32(1);
        stream.writeU32(kCommandBase + CMD_SET_OBJECT_RECORD);
        stream.writeU32(1 + k);
        stream.appendBuffer(record);
    }
    Buffer container;
    commandStreamFile(stream, container);
    int32_t status = LEVEL_OK;
    uint32_t packed = 0;
    TickClock clock;
    const double cpu = timedStreamLoads(state, container, 20, clock, status, packed);
    fprintf(stderr, "%u bodies of %u triangles one command at a time (%u bytes packed): load status: %s; %s\n", bodies,
            triangles, packed, levelStatusText(status).c_str(), editorErrorText(ed_lastError).c_str());
    state.counters["status"] = (double)status;
    state.counters["stopped_at_command"] = (double)ed_lastError.command;
    state.counters["load_cpu_s"] = cpu / (double)state.iterations();
    clock.count(state);
    state.counters["peak_MiB"] = peakMemoryMiB();
    resetToEmptyLevel();
}
BENCHMARK(BM_ShapesOneCommandAtATime)->Args({40, 100000})->Unit(benchmark::kMillisecond)->Iterations(1);

// A fixed tetrahedron whose mesh also holds `polygons` polygons of 32,767
// corners that go round three of its vertices again and again (argument 0).
void BM_RepeatingPolygons(benchmark::State& state)
{
    freshLevel();
    boxBody(vec3(0, -0.5f, 0), vec3(50, 0.5f, 50), 1, true);
    APHYSOBJ* o = mainScene->addObject();
    o->trans.pos = vec3(0, 2, 0);
    AMESH* m = o->ameshes.pushDefault();
    m->verts.push_back(vec3(0, 0, 0));
    m->verts.push_back(vec3(1, 0, 0));
    m->verts.push_back(vec3(0, 1, 0));
    m->verts.push_back(vec3(0, 0, 1));
    m->makeTetrahedron();
    for (int64_t p = 0; p < state.range(0); ++p) {
        m->polys.push_back(32767);
        for (uint16_t k = 0; k < 32767; ++k) m->polys.push_back((uint16_t)(k % 3));
    }
    m->update();
    o->setMaterial(*mainScene, g_materials[1]);
    o->updateMass(*mainScene, 0, true, true);
    loadAndTick(state, 10);
}
BENCHMARK(BM_RepeatingPolygons)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

// `bodies` wood bodies of one cylinder of `segments` segments (2 x segments
// vertices) piled in one place over a slab, then 200 ticks (arguments 0, 1).
void BM_SharedCylinder(benchmark::State& state)
{
    const uint32_t bodies = (uint32_t)state.range(0);
    freshLevel();
    boxBody(vec3(0, -0.5f, 0), vec3(50, 0.5f, 50), 1, true);
    for (uint32_t b = 0; b < bodies; ++b) {
        APHYSOBJ* o = mainScene->addObject();
        const float d = 0.001f * (float)b;
        o->trans.pos = vec3(d, 1.0f + 0.05f * (float)b, -d);
        o->ameshes.pushDefault()->makeCylinder(vec3(0, -0.5f, 0), 0.5f, vec3(0, 0.5f, 0), 0.5f,
                                               (int32_t)state.range(1));
        o->setMaterial(*mainScene, g_materials[19]);
        o->updateMass(*mainScene, 0, false, true);
    }
    loadAndTick(state, 200);
}
BENCHMARK(BM_SharedCylinder)->Args({200, 2000})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
