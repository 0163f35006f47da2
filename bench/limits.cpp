// Levels made to stop, stall or swamp the program, loaded as the program
// starts its level and then played: what each costs in time and in memory.
//
//   bench_limits --benchmark_filter=BM_TinyBodyPlays
//   bench_limits --benchmark_filter=BM_MillionCars
//   bench_limits --benchmark_filter=BM_ScriptLoops
//   bench_limits --benchmark_filter=BM_ManyScripts
//   bench_limits --benchmark_filter=BM_HugeScript
//   bench_limits --benchmark_filter=BM_PiledBodies
//   bench_limits --benchmark_filter=BM_WorstFractal
//   bench_limits --benchmark_filter=BM_JpegScans
//   bench_limits --benchmark_filter=BM_DlaRecipe
//   bench_limits --benchmark_filter=BM_ScriptNatives
//
// Each prints the load's status. peak_MiB is how far the process's peak
// resident memory rose over its size at the start of the timed part (the
// peak is reset after the level is made); run one benchmark per process.
// cpu_s is the processor time of the whole process over the timed part.
#include "core/image.h"
#include "core/jobpool.h"
#include "physics/aphys.h"
#include "scenes/levelfile.h"
#include "scenes/levelload.h"
#include "terrain/terrain.h"
#include "vehicles/gameplay.h"
#include "bench/bench_clock.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>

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

APHYSOBJ* boxAt(const vec3& at, const vec3& half, int32_t material, bool asStatic)
{
    APHYSOBJ* o = mainScene->addObject();
    o->trans.pos = at;
    o->ameshes.pushDefault()->makeBox(half, Transform());
    o->setMaterial(*mainScene, g_materials[material]);
    o->updateMass(*mainScene, 0, asStatic, true);
    return o;
}

void scriptPose(const char* text)
{
    HelperPose* p = g_gamePlay.helperPoses.pushDefault();
    p->type = 1;
    p->script.source.appendString(text);
}

// The current level as the program's embedded block, started as the program
// starts it and then played for `ticks`; the counters get the load's status,
// the time and the peak memory of the whole.
void startAndPlay(benchmark::State& state, int ticks)
{
    static Buffer image;
    writeLevelFileImage(image);
    g_startupLevelBlock = image.bytes.begin();
    g_startupLevelBlockSize = image.size();
    resetToEmptyLevel();
    double cpu = 0.0;
    for (auto _ : state) {
        resetPeakMemory();
        const double p0 = processSeconds();
        loadStartupLevel();
        mainScene->prepare(0);
        for (int i = 0; i < ticks; ++i) mainScene->step();
        cpu += processSeconds() - p0;
    }
    state.counters["status"] = (double)g_startupLevelStatus;
    state.counters["cars"] = (double)g_gamePlay.cars.size();
    state.counters["objects"] = (double)mainScene->objs.size();
    state.counters["due_pairs"] = (double)mainScene->sap.pairs.size();  // the last step's
    state.counters["cpu_s"] = cpu / (double)state.iterations();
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
    boxAt(vec3(0, 0, 0), vec3(50, 0.5f, 50), 1, true);
    boxAt(vec3(0, 2, 0), vec3(0.0005f, 0.0005f, 0.0005f), 20, false);
    startAndPlay(state, 200);
}
BENCHMARK(BM_TinyBodyPlays)->Unit(benchmark::kMillisecond)->Iterations(1);

// A million cars: the level's vehicle records share one settings blob.
void BM_MillionCars(benchmark::State& state)
{
    freshLevel();
    boxAt(vec3(0, 0, 0), vec3(50, 0.5f, 50), 1, true);
    for (uint32_t i = 0; i < 1000000; ++i) g_gamePlay.cars.pushDefault()->headWord = 2;
    startAndPlay(state, 10);
}
BENCHMARK(BM_MillionCars)->Unit(benchmark::kMillisecond)->Iterations(1);

// 200 helper points, each with an endless loop.
void BM_ScriptLoops(benchmark::State& state)
{
    freshLevel();
    for (int i = 0; i < 200; ++i) scriptPose("int i = 0i; while (1i) { i += 1i; }");
    startAndPlay(state, 10);
}
BENCHMARK(BM_ScriptLoops)->Unit(benchmark::kMillisecond)->Iterations(1);

// 20,000 helper points with a trivial script each.
void BM_ManyScripts(benchmark::State& state)
{
    freshLevel();
    for (int i = 0; i < 20000; ++i) scriptPose("int a = 1i;");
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
    scriptPose(text.c_str());
    startAndPlay(state, 10);
}
BENCHMARK(BM_HugeScript)->Unit(benchmark::kMillisecond)->Iterations(1);

// 2,000 boxes piled in one place over a floor, then 200 ticks of play: every
// pair of them overlaps, and the due pairs a step hands out are bounded.
void BM_PiledBodies(benchmark::State& state)
{
    freshLevel();
    boxAt(vec3(0, 0, 0), vec3(50, 0.5f, 50), 1, true);
    for (int i = 0; i < 2000; ++i) {
        const float d = 0.0005f * (float)i;
        boxAt(vec3(d, 1.5f + d, -d), vec3(0.5f, 0.5f, 0.5f), 1, false);
    }
    startAndPlay(state, 200);
}
BENCHMARK(BM_PiledBodies)->Unit(benchmark::kMillisecond)->Iterations(1);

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
    state.counters["cpu_s"] = cpu / (double)state.iterations();
    state.counters["peak_MiB"] = peakMemoryMiB();
}
BENCHMARK(BM_WorstFractal)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kSecond)->Iterations(1);

// A progressive JPEG of the largest picture a read accepts (4096 x 4096 of
// one grey) whose last scan, a refinement of the luma's AC coefficients, is
// repeated up to `scans` scans in all: with every coefficient 0 a repeat is a
// few end-of-band runs, a few dozen bytes, and one more pass over every block.
// The read's processor time and whether it was read.
void BM_JpegScans(benchmark::State& state)
{
    const int scans = (int)state.range(0);
    const uint32_t side = 4096;
    std::vector<uint8_t> rgb((size_t)side * side * 3, 128);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = side;
    cinfo.image_height = side;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_simple_progression(&cinfo);
    const int plainScans = cinfo.num_scans;
    jpeg_start_compress(&cinfo, TRUE);
    for (uint32_t y = 0; y < side; ++y) {
        JSAMPROW row = &rgb[(size_t)y * side * 3];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> file(out, out + size - 2);  // without the end-of-image marker
    free(out);
    size_t sos = 0;
    for (size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xDA) sos = i;
    const std::vector<uint8_t> lastScan(file.begin() + (std::ptrdiff_t)sos, file.end());
    for (int k = plainScans; k < scans; ++k) file.insert(file.end(), lastScan.begin(), lastScan.end());
    file.push_back(0xFF);
    file.push_back(0xD9);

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
    state.counters["cpu_s"] = cpu / (double)state.iterations();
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
    state.counters["cpu_s"] = cpu / (double)state.iterations();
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
    boxAt(vec3(0, 0, 0), vec3(50, 0.5f, 50), 1, true);
    scriptPose(scripts[state.range(0)].c_str());
    startAndPlay(state, 1);
}
BENCHMARK(BM_ScriptNatives)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
