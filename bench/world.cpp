// World rendering figures on the headless device (llvmpipe), 1280 x 720:
// a frame of terrain, 500 objects (boxes and ellipsoids) and sea on render
// path 0 and on paths 2 and 3, split into the main thread's submission and
// the wait for completion; each preset level's frame, multisampled and not,
// beside a plain program that draws the same triangles with the same
// multisampling (the engine's vertex stages and draws, one flat colour per
// pixel), the same split by pass with the device's timestamps, and path 0's
// frame with its pixel stages drawn flat one by one. Every
// frame benchmark checks that it drew: draw calls were made, no target was
// incomplete, and the picture read back shows the scene; it fails otherwise.
// On path 0 the frame and the plain program must also make as many draws.
// And the CPU parts: the terrain grid, the sea squares of a 1024 x 1024
// coast, the draw lists of 2,000 objects (order kept and changed), the
// instance mesh of 1,000 ellipsoids; a recorded frame's grab and write.
#include "render/combodx.h"
#include "render/terrainmesh.h"
#include "tests/render/render_test_util.h"
#include "bench/bench_clock.h"

#include "core/image.h"
#include "terrain/detailpreset.h"
#include "platform/window.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Waits until the device has finished everything submitted so far.
void finishDevice()
{
    GpuQuery fence;
    gpuIssueQuery(fence);
    while (gpuPollQuery(fence) == GpuResult::Busy) {
    }
    gpuReleaseQuery(fence);
}

// Runs the benchmark loop over one frame's work, timing the main thread's
// submission and the wait for the device apart.
// Processor time of the whole process in ms: the software device draws on
// threads of its own, which the benchmark's CPU time leaves out.
double processMs() { return processSeconds() * 1e3; }

template <class Frame>
void timeFrames(benchmark::State& state, Frame frame)
{
    double submit = 0.0, complete = 0.0;
    const double cpu0 = processMs();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        frame();
        auto t1 = std::chrono::steady_clock::now();
        finishDevice();
        auto t2 = std::chrono::steady_clock::now();
        submit += std::chrono::duration<double, std::milli>(t1 - t0).count();
        complete += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    double n = (double)state.iterations();
    state.counters["submit_ms"] = submit / n;
    state.counters["complete_ms"] = complete / n;
    state.counters["frame_ms"] = (submit + complete) / n;
    state.counters["frame_cpu_ms"] = (processMs() - cpu0) / n;
}

std::vector<uint32_t> coastSamples(int32_t size)
{
    std::vector<uint32_t> samples((size_t)size * size);
    for (int32_t z = 0; z < size; ++z)
        for (int32_t x = 0; x < size; ++x) {
            // A wavy coast: land west, marked sea east.
            int32_t coast = size / 2 + (int32_t)(60.0f * std::sin((float)z * 0.02f));
            bool sea = x > coast;
            int32_t h = sea ? -2000 : 200 + (x * 7 + z * 3) % 300;
            samples[(size_t)z * size + x] = (uint32_t)(32768 + h) | ((uint32_t)((x / 64) % 8) << 16) |
                                            (sea ? 0x1000000u : 0u);
        }
    return samples;
}

void provideSlot(int32_t slot)
{
    Image image;
    image.resize(64, 64);
    for (uint32_t i = 0; i < 64 * 64; ++i) image.pixels[i] = 0x20000000u | ((uint32_t)slot * 0x2F4F1Bu & 0xFFFFFFu);
    g_renderer->setTexture(slot, image);
}

ComboDX& startedRenderer()
{
    static bool started = false;
    ComboDX& r = theComboDX();
    if (!started) {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        platformInit();
        createAppWindows("Orvanthe Reach");
        r.desktopWidth = 1280;
        r.desktopHeight = 720;
        g_loadTextureSlot = provideSlot;
        startRenderer();
        started = true;
    }
    return r;
}

// Terrain with a coast, 500 objects (250 boxes, 250 ellipsoids), a camera over the coast.
void buildWorldScene(ComboDX& r)
{
    static std::vector<uint32_t> samples = coastSamples(512);
    r.setTerrain(512, 512, samples.data());
    r.clearScene();
    r.clearInstances();
    for (int32_t i = 0; i < 250; ++i) {
        vec3 at(480.0f + (float)(i % 25) * 4.0f, 12.0f + (float)(i / 25), 500.0f + (float)(i % 7) * 3.0f);
        RenderObj box;
        buildCube(box, i % 60, 0.8f, at);
        box.centre = at;
        box.radius = 1.4f;
        r.addObject(nullptr, box);
        Transform e;
        e.x = vec3(0.7f, 0, 0);
        e.y = vec3(0, 0.5f, 0);
        e.z = vec3(0, 0, 0.6f);
        e.pos = at + vec3(2.0f, 0.5f, 1.5f);
        r.instances[(uint32_t)(i % 64)].push_back(e);
    }
    r.reindexBatches();
    Transform camera;
    camera.pos = vec3(520.0f, 40.0f, 440.0f);
    vec3 z = vec3(0.0f, -0.45f, 1.0f);
    z = z * (1.0f / std::sqrt(dot(z, z)));
    camera.z = z;
    camera.x = vec3(1, 0, 0);
    camera.y = cross(z, camera.x);
    r.camera = camera;
    r.simTick = 1000;
    r.detail.lighting = 1;
    r.detail.shaderVariant = 2;
}

// Fails the benchmark with the reason, on its report and on stderr.
void failBenchmark(benchmark::State& state, const std::string& why)
{
    state.SkipWithError(why.c_str());
    fprintf(stderr, "%s\n", why.c_str());
}

// Whether the frames just timed drew: draw calls were made, no set of
// targets was incomplete (its draws would be lost), and the back buffer shows
// the scene: a fifth of it differs from the clear colour and it holds at
// least `colours` colours (16 for a lit frame; the plain program's one flat
// colour and the clear colour make 2). Fails the benchmark with the reason
// otherwise.
struct DrawCheck {
    uint32_t drawCalls = gpuDrawCallCount();
    uint32_t incomplete = gpuIncompleteTargetCount();
    bool passed(benchmark::State& state, const char* what, uint64_t frames, size_t colours = 16)
    {
        const uint32_t calls = gpuDrawCallCount() - drawCalls;
        state.counters[std::string(what) + "_draws"] = frames ? (double)calls / (double)frames : 0.0;
        std::string why;
        if (calls == 0) why = "made no draw call";
        if (gpuIncompleteTargetCount() != incomplete) why = std::string("drew into an incomplete target: ") + gpuLastIncompleteTarget();
        if (why.empty()) {
            const GpuTexture& bb = gpuBackBuffer();
            std::vector<uint32_t> px((size_t)bb.width * bb.height);
            if (!gpuReadTexture(bb, 0, 0, (int32_t)bb.width, (int32_t)bb.height, px.data())) {
                why = "could not read the picture back";
            } else {
                size_t scene = 0;
                std::vector<uint32_t> seen;
                for (size_t i = 0; i < px.size(); i += 7) {
                    const uint32_t c = px[i] & 0xFFFFFFu;
                    scene += c != 0xCCE5FFu && c != 0;
                    if (seen.size() <= colours && std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
                }
                if (scene * 5 < px.size() / 7 || seen.size() < colours) why = "the picture does not show the scene";
            }
        }
        if (why.empty()) return true;
        failBenchmark(state, std::string(what) + " " + why);
        return false;
    }
};

// The plain program: every vertex stage of the forward draws paired with one
// flat colour, drawn by the same calls into the same targets (multisampled
// when the renderer is), resolved and presented as a frame is. It keeps the
// passes' states, so it clips the terrain at the water line and culls the
// ellipsoid boxes' near faces as the frame does: the same triangles reach
// the pixels, and only the pixel stages differ.
const char* kFlatPixel = "#version 450 core\nout vec4 colour;\nvoid main() { colour = vec4(0.45, 0.55, 0.35, 1.0); }\n";

void plainFrame(ComboDX& r, uint32_t flatStage)
{
    r.flatPixelStage = flatStage;
    r.useSemiFinal = r.pixelFactor != 1 || r.antiAliasing != 0;
    gpuBeginPass("plain");
    r.updateBuffers();
    r.drawForwardScene();
    gpuEndPass();
    const int32_t w = r.pixelFactor * r.renderWidth, h = r.pixelFactor * r.renderHeight;
    if (r.useSemiFinal) gpuStretchRect(r.semiFinalSurfaceAA.texture, 0, 0, w, h, gpuBackBuffer(), 0, 0, w, h);
    gpuPresent(0, 0, r.outputWidth, r.outputHeight, 0, 0, r.outputWidth, r.outputHeight);
    r.flatPixelStage = 0;
}

// Times `frames` plain frames after one to warm up; milliseconds per frame.
// Times `frames` plain frames after one to warm up: milliseconds per frame
// by the wall clock and by the process's processor time.
void timePlainFrames(ComboDX& r, uint32_t flatStage, int frames, double& wallMs, double& cpuMs)
{
    plainFrame(r, flatStage);
    finishDevice();
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = processMs();
    for (int i = 0; i < frames; ++i) {
        plainFrame(r, flatStage);
        finishDevice();
    }
    wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / frames;
    cpuMs = (processMs() - cpu0) / frames;
}

void frameBenchmark(benchmark::State& state, uint32_t path)
{
    ComboDX& r = startedRenderer();
    g_opt_windowed = 0;
    buildWorldScene(r);
    r.detail.renderPath = path;
    r.clearDrawBins();
    // One frame to make the lazy buffers and the wave map.
    r.frame();
    finishDevice();
    DrawCheck check;
    timeFrames(state, [&] { r.frame(); });
    check.passed(state, "frame", state.iterations());
}

void BM_FramePath0(benchmark::State& state) { frameBenchmark(state, 0); }
void BM_FramePath2(benchmark::State& state) { frameBenchmark(state, 2); }

// The renderer with multisampling on or off, the scene at a preset level,
// and one frame drawn to make the lazy buffers.
ComboDX& presetScene(uint32_t level, bool multisampling)
{
    ComboDX& r = startedRenderer();
    if ((r.antiAliasing != 0) != multisampling) {
        g_opt_multisampling = multisampling ? 1 : 0;
        r.release();
        r.init();
    }
    g_opt_windowed = 0;
    buildWorldScene(r);
    initDetailPreset(r.detail, level);
    r.clearDrawBins();
    r.frame();
    finishDevice();
    return r;
}

// A frame at each preset level (1: path 0; 2, 3: path 2 with 18 and 63 sky
// samples; 4, 5: path 3 with 126 and 207), multisampling on (arg 1) or off,
// and beside it in the same run the plain program on the same triangles and
// samples: frame_ms, plain_ms and their ratio.
void BM_FramePreset(benchmark::State& state)
{
    ComboDX& r = presetScene((uint32_t)state.range(0), state.range(1) != 0);
    DrawCheck check;
    timeFrames(state, [&] { r.frame(); });
    if (!check.passed(state, "frame", state.iterations())) return;
    state.counters["sky_samples"] = r.detail.renderPath >= 2 ? (double)skySampleCount(r.detail.count) : 0.0;
    state.counters["multisampled"] = r.antiAliasing;
    uint32_t flat = gpuCompileStage(false, kFlatPixel);
    DrawCheck plainCheck;
    double plain = 0.0, plainCpu = 0.0;
    timePlainFrames(r, flat, 5, plain, plainCpu);
    for (uint32_t& p : r.flatPrograms) gpuReleaseProgram(p);
    gpuReleaseStage(flat);
    if (!plainCheck.passed(state, "plain", 6, 2)) return;
    // Path 0 draws its scene once, with the plain program's very calls: the
    // two must have made as many draws a frame.
    if (r.detail.renderPath == 0 && state.counters["frame_draws"].value != state.counters["plain_draws"].value) {
        char why[128];
        snprintf(why, sizeof why, "the plain program made %.1f draws a frame, the frame %.1f",
                 (double)state.counters["plain_draws"].value, (double)state.counters["frame_draws"].value);
        failBenchmark(state, why);
        return;
    }
    state.counters["plain_ms"] = plain;
    state.counters["plain_cpu_ms"] = plainCpu;
    state.counters["x_plain"] = state.counters["frame_ms"] / plain;
    state.counters["x_plain_cpu"] = state.counters["frame_cpu_ms"] / plainCpu;
}

// The same frames split by pass: the device's time between each pass's
// timestamps and the main thread's time submitting it, per frame, with
// multisampling as the show starts (on); the plain program's frame as the
// pass "plain" of the same run.
void BM_FramePresetPasses(benchmark::State& state)
{
    startedRenderer();  // the device answers how many samples it has only once it exists
    ComboDX& r = presetScene((uint32_t)state.range(0), gpuMaxSamples() > 1);
    gpuSetPassTiming(true);
    gpuClearPassTimes();
    DrawCheck check;
    timeFrames(state, [&] { r.frame(); });
    if (!check.passed(state, "frame", state.iterations())) {
        gpuSetPassTiming(false);
        return;
    }
    gpuCollectPassTimes(true);
    const double frames = gpuPassTimeFrames() > 0 ? (double)gpuPassTimeFrames() : 1.0;
    GpuPassTime passes[kGpuPassNames];
    uint32_t names = gpuPassTimes(passes);
    double deviceTotal = 0.0;
    for (uint32_t i = 0; i < names; ++i) {
        std::string name = passes[i].name;
        for (char& c : name) c = c == ' ' ? '_' : c;
        state.counters["gpu_" + name] = passes[i].deviceMs / frames;
        state.counters["cpu_" + name] = passes[i].submitMs / frames;
        state.counters["px_" + name] = (double)passes[i].pixelsShaded / frames;
        deviceTotal += passes[i].deviceMs;
    }
    state.counters["gpu_sum"] = deviceTotal / frames;
    // The plain program's frames, timed the same way.
    gpuClearPassTimes();
    uint32_t flat = gpuCompileStage(false, kFlatPixel);
    DrawCheck plainCheck;
    for (int i = 0; i < 5; ++i) {
        plainFrame(r, flat);
        gpuEndPassFrame();
        finishDevice();
    }
    for (uint32_t& p : r.flatPrograms) gpuReleaseProgram(p);
    gpuReleaseStage(flat);
    gpuCollectPassTimes(true);
    gpuSetPassTiming(false);
    if (!plainCheck.passed(state, "plain", 5, 2)) return;
    const double plainFrames = gpuPassTimeFrames() > 0 ? (double)gpuPassTimeFrames() : 1.0;
    names = gpuPassTimes(passes);
    for (uint32_t i = 0; i < names; ++i)
        if (std::string(passes[i].name) == "plain") {
            state.counters["gpu_plain"] = passes[i].deviceMs / plainFrames;
            state.counters["cpu_plain"] = passes[i].submitMs / plainFrames;
            state.counters["px_plain"] = (double)passes[i].pixelsShaded / plainFrames;
        }
    gpuClearPassTimes();
}

// Path 0's frame weighed stage by stage, on the same triangles and samples
// as BM_FramePreset/1/1: the frame as drawn; with the terrain's pixel stage
// (PS40), the batches' (PS21) or both drawn in the plain program's flat
// colour; and the plain program itself, whose only further change is the
// ellipsoid stage (PS20: its ray cast and texture read). One frame of each
// a round, the rounds interleaved so that a changing load falls on all
// alike; processor ms a frame of all threads, and each over the plain one.
void BM_FramePath0Stages(benchmark::State& state)
{
    ComboDX& r = presetScene(1, true);
    uint32_t flat = gpuCompileStage(false, kFlatPixel);
    struct Variant {
        const char* name;
        uint64_t mask;  // pixel stages drawn flat; plain: all, by its own frame
        double cpuMs = 0.0;
        uint32_t draws = 0;
    };
    Variant variants[] = {{"frame", 0},
                          {"terrain_flat", 1ull << 40},
                          {"batches_flat", 1ull << 21},
                          {"both_flat", 1ull << 40 | 1ull << 21},
                          {"plain", ~0ull}};
    auto drawOne = [&](const Variant& v) {
        if (v.mask == ~0ull) {
            plainFrame(r, flat);
        } else {
            r.flatPixelStage = v.mask ? flat : 0;
            r.flatPixelMask = v.mask;
            r.frame();
            r.flatPixelStage = 0;
            r.flatPixelMask = 0;
        }
        finishDevice();
    };
    for (const Variant& v : variants) drawOne(v);  // links the programs
    for (auto _ : state)
        for (Variant& v : variants) {
            DrawCheck check;
            const double cpu0 = processMs();
            drawOne(v);
            v.cpuMs += processMs() - cpu0;
            v.draws = gpuDrawCallCount() - check.drawCalls;
            if (!check.passed(state, v.name, 1, 2)) break;
        }
    for (uint32_t& p : r.flatPrograms) gpuReleaseProgram(p);
    gpuReleaseStage(flat);
    if (state.error_occurred()) return;
    const double n = (double)state.iterations();
    const Variant& plain = variants[4];
    for (const Variant& v : variants) {
        // Path 0 draws its scene with the plain program's very calls.
        if (v.draws != plain.draws) {
            char why[128];
            snprintf(why, sizeof why, "%s made %u draws, the plain program %u", v.name, v.draws, plain.draws);
            failBenchmark(state, why);
            return;
        }
        state.counters[std::string(v.name) + "_cpu_ms"] = v.cpuMs / n;
        if (&v != &plain) state.counters[std::string("x_plain_") + v.name] = v.cpuMs / plain.cpuMs;
    }
}

// One recorded frame's extra work: the grab (resolve, scale, read back) and
// the write of its picture and sound into the AVI file.
void BM_RecordedFrameGrabAndWrite(benchmark::State& state)
{
    ComboDX& r = startedRenderer();
    g_opt_windowed = 0;
    buildWorldScene(r);
    initDetailPreset(r.detail, 1);
    r.frame();
    finishDevice();
    Avi* avi = nullptr;
    WaveFormat f;
    f.formatTag = 1;
    f.channels = 1;
    f.samplesPerSecond = 44100;
    f.averageBytesPerSecond = 88200;
    f.blockAlign = 2;
    f.bitsPerSample = 16;
    Avi::open(avi, "/tmp/bench_recording.avi", 60, &f);
    std::vector<int16_t> sound(735, 0);
    Image image;
    double grab = 0.0, write = 0.0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        r.grabFrame(image);
        auto t1 = std::chrono::steady_clock::now();
        Avi::addFrame(avi, image.pixels, image.width, image.height);
        Avi::addAudio(avi, sound.data(), 735 * 2);
        auto t2 = std::chrono::steady_clock::now();
        grab += std::chrono::duration<double, std::milli>(t1 - t0).count();
        write += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    Avi::close(avi);
    remove("/tmp/bench_recording.avi");
    const double n = (double)state.iterations();
    const double bytes = (double)image.width * image.height * 4 + 735 * 2;
    state.counters["grab_ms"] = grab / n;
    state.counters["write_ms"] = write / n;
    state.counters["write_MB_per_s"] = write > 0.0 ? bytes * n / (write / 1000.0) / 1e6 : 0.0;
}
void BM_FramePath3(benchmark::State& state) { frameBenchmark(state, 3); }

void BM_Terragen(benchmark::State& state)
{
    for (auto _ : state) {
        TerrainMesh mesh;
        terragen(mesh);
        benchmark::DoNotOptimize(mesh.verts.first);
    }
}

void BM_BuildFlatSurfaceCoast1024(benchmark::State& state)
{
    std::vector<uint32_t> samples = coastSamples(1024);
    arcvector<vec3> out;
    for (auto _ : state) {
        buildFlatSurface(out, 1024, 1024, samples.data());
        benchmark::DoNotOptimize(out.first);
    }
    state.counters["triangles"] = (double)out.size() / 3.0;
}

void BM_BuildDrawLists2000(benchmark::State& state)
{
    static ComboRender r;
    r.clearScene();
    for (int32_t i = 0; i < 2000; ++i) {
        vec3 at((float)(i % 50) * 3.0f, 0.0f, (float)(i / 50) * 3.0f);
        RenderObj box;
        buildCube(box, i % 64, 1.0f, at);
        box.centre = at;
        box.radius = 1.7f;
        if (i % 500 == 0) r.openBatch();
        r.addObject(nullptr, box);
    }
    r.reindexBatches();
    bool moving = state.range(0) != 0;
    int32_t frame = 0;
    for (auto _ : state) {
        // Kept: the same camera every call; changed: the camera walks, the order moves.
        r.camera.pos = moving ? vec3((float)(frame % 150), 2.0f, (float)(frame % 120)) : vec3(75, 2, 60);
        ++frame;
        r.buildDrawLists(1, 50.0f, 63);
    }
    state.counters["copies"] = (double)r.drawListCopies;
}

void BM_DrawInstances1000(benchmark::State& state)
{
    static ComboRender r;
    r.clearInstances();
    for (int32_t i = 0; i < 1000; ++i) {
        Transform e;
        e.x = vec3(0.5f, 0, 0);
        e.y = vec3(0, 0.4f, 0);
        e.z = vec3(0, 0, 0.3f);
        e.pos = vec3((float)(i % 40) * 3.0f - 60.0f, 0.0f, (float)(i / 40) * 3.0f);
        r.instances[(uint32_t)(i % 64)].push_back(e);
    }
    RenderObj frameMesh;
    for (auto _ : state) {
        r.drawInstances(frameMesh, 70.0f);
        benchmark::DoNotOptimize(frameMesh.boxVertices.first);
    }
}

}  // namespace

BENCHMARK(BM_Terragen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildFlatSurfaceCoast1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildDrawLists2000)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawInstances1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FramePath0)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FramePath2)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FramePreset)
    ->ArgsProduct({{1, 2, 3, 4, 5}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_FramePresetPasses)->DenseRange(1, 5)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_FramePath0Stages)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_RecordedFrameGrabAndWrite)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();
BENCHMARK(BM_FramePath3)->Unit(benchmark::kMillisecond)->Iterations(10);
