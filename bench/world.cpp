// World rendering figures on the headless device (llvmpipe), 1280 x 720:
// a frame of terrain, 500 objects (boxes and ellipsoids) and sea on render
// path 0 and on paths 2 and 3, split into the main
// thread's submission and the wait for completion, against a bare loop that
// draws the same buffers with the same programs, set up once; and the CPU
// parts: the terrain grid, the sea squares of a 1024 x 1024 coast, the draw
// lists of 2,000 objects (order kept and changed), the instance mesh of
// 1,000 ellipsoids. Each preset level's frame, multisampled and not, and the
// same frames split by pass with the device's timestamps; a recorded frame's
// grab and write.
#include "render/combodx.h"
#include "render/terrainmesh.h"
#include "tests/render/render_test_util.h"

#include "core/image.h"
#include "terrain/detailpreset.h"
#include "platform/window.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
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
template <class Frame>
void timeFrames(benchmark::State& state, Frame frame)
{
    double submit = 0.0, complete = 0.0;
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
    timeFrames(state, [&] { r.frame(); });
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
// samples; 4, 5: path 3 with 126 and 207), multisampling on (arg 1) or off.
void BM_FramePreset(benchmark::State& state)
{
    ComboDX& r = presetScene((uint32_t)state.range(0), state.range(1) != 0);
    timeFrames(state, [&] { r.frame(); });
    state.counters["sky_samples"] = r.detail.renderPath >= 2 ? (double)skySampleCount(r.detail.count) : 0.0;
}

// The same frames split by pass: the device's time between each pass's
// timestamps and the main thread's time submitting it, per frame, with
// multisampling as the show starts (on).
void BM_FramePresetPasses(benchmark::State& state)
{
    ComboDX& r = presetScene((uint32_t)state.range(0), gpuMaxSamples() > 1);
    gpuSetPassTiming(true);
    gpuClearPassTimes();
    timeFrames(state, [&] { r.frame(); });
    gpuCollectPassTimes(true);
    gpuSetPassTiming(false);
    GpuPassTime passes[kGpuPassNames];
    const uint32_t names = gpuPassTimes(passes);
    const double frames = gpuPassTimeFrames() > 0 ? (double)gpuPassTimeFrames() : 1.0;
    double deviceTotal = 0.0;
    for (uint32_t i = 0; i < names; ++i) {
        std::string name = passes[i].name;
        for (char& c : name) c = c == ' ' ? '_' : c;
        state.counters["gpu_" + name] = passes[i].deviceMs / frames;
        state.counters["cpu_" + name] = passes[i].submitMs / frames;
        deviceTotal += passes[i].deviceMs;
    }
    state.counters["gpu_sum"] = deviceTotal / frames;
    gpuClearPassTimes();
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

// The same draws with nothing recomputed: the renderer's own buffers and
// programs, textures, samplers and constants bound once; per frame only a
// clear, the draw calls and the present.
void BM_BareLoopSameDraws(benchmark::State& state)
{
    ComboDX& r = startedRenderer();
    g_opt_windowed = 0;
    buildWorldScene(r);
    r.detail.renderPath = 0;
    r.frame();  // makes every buffer once
    finishDevice();
    r.updateCameraMatrices(r.camera, r.viewHalfWidth, 0.0f, 0.0f);
    r.setObjectTransform(r.identityTransform);
    // Constants: the forward path's, once.
    r.setLightConstants();
    float terrainMatrix[4][4];
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) terrainMatrix[i][k] = r.viewProjMat[i][k] * (i < 3 ? 2.0f : 1.0f);
    const Transform& c = r.camera;
    const float columns[3][4] = {{c.x.x, c.y.x, c.z.x, 0}, {c.x.y, c.y.y, c.z.y, 0}, {c.x.z, c.y.z, c.z.z, 0}};
    for (int i = 0; i < 3; ++i) gpuSetVertexConstant(8 + (uint32_t)i, columns[i]);
    const float pos[4] = {c.pos.x, c.pos.y, c.pos.z, 0}, half[4] = {c.pos.x * 0.5f, c.pos.y * 0.5f, c.pos.z * 0.5f, 1};
    const float axisZ[4] = {c.z.x, c.z.y, c.z.z, 0}, one[4] = {1, 1, 0, 0};
    const float terrainScale[4] = {1.0f / (float)r.terrainWidth, 1.0f / (float)r.terrainHeight, 0, 0};
    float offset[4] = {(float)(((int32_t)c.pos.x + 16) / 32 * 32) * 0.5f, 0, (float)(((int32_t)c.pos.z + 16) / 32 * 32) * 0.5f, 1};
    gpuSetVertexConstant(12, pos);
    gpuSetPixelConstant(12, half);
    gpuSetVertexConstant(13, axisZ);
    gpuSetVertexConstant(19, one);
    gpuSetPixelConstant(19, terrainScale);
    gpuSetVertexConstant(20, offset);
    GpuSamplerState border;
    border.magFilter = border.minFilter = border.mipFilter = GpuFilter::Point;
    border.addressU = border.addressV = GpuAddress::Border;
    gpuSetSamplerState(kGpuVertexStage, border);
    gpuSetTexture(kGpuVertexStage, &r.terrainTexture);
    gpuSetTexture(3, &r.terrainDetailMap.texture);
    r.bindTexture(1, 63);
    uint32_t terrainProgram = r.program(17, 40), batchProgram = r.program(11, 21), ellipsoidProgram = r.program(1, 20);
    // The object pass's sampler (anisotropic, as the pass sets it) and the terrain's.
    GpuSamplerState objectSampler;
    objectSampler.magFilter = GpuFilter::Point;
    objectSampler.minFilter = GpuFilter::Anisotropic;
    objectSampler.maxAnisotropy = 6;
    const GpuSamplerState terrainSampler = border;
    gpuSetSamplerState(0, terrainSampler);
    GpuSamplerState atlas;
    atlas.magFilter = GpuFilter::Point;
    gpuSetSamplerState(1, atlas);
    GpuRenderState opaque;
    opaque.cull = GpuCull::None;
    gpuSetRenderState(opaque);
    gpuSetRenderTarget(0, nullptr);
    gpuSetDepthStencil(&r.finalDepthSurface.texture);
    gpuSetViewport(0, 0, r.renderWidth, r.renderHeight);
    timeFrames(state, [&] {
        gpuClear(kGpuClearTarget | kGpuClearDepth | kGpuClearStencil, 0x00CCE5FFu, 1.0f, 0);
        gpuSetProgram(terrainProgram);
        gpuSetTexture(0, &r.terrainTexture);
        gpuSetVertexMatrix(0, terrainMatrix);
        gpuDrawIndexed32(GpuLayout::Position, r.terrainVertices.buffer, r.terrainIndices.buffer, 0,
                         r.terrainTriangles * 3);
        gpuSetVertexMatrix(0, r.viewProjMat);
        gpuSetSamplerState(0, objectSampler);
        gpuSetProgram(ellipsoidProgram);
        uint32_t first = 0;
        for (const DrawRange& run : r.frameMesh.instanceRanges) {
            gpuSetTexture(0, &r.slotTextures[run.key]);
            gpuDrawArrays(GpuLayout::Box, r.frameBoxVertices.buffer, first, run.count);
            first += run.count;
        }
        gpuSetProgram(batchProgram);
        for (uint32_t b = 0; b < r.allobjs.size(); ++b) {
            uint32_t start = 0;
            for (const DrawRange& run : r.allobjs[b].drawRanges) {
                gpuSetTexture(0, &r.slotTextures[run.key]);
                gpuDrawIndexed(GpuLayout::Mesh, r.batchBuffers[b].vertices.buffer, r.batchBuffers[b].meshIndices.buffer,
                               start, run.count);
                start += run.count;
            }
        }
        gpuSetSamplerState(0, terrainSampler);
        gpuPresent(0, 0, r.renderWidth, r.renderHeight, 0, 0, r.renderWidth, r.renderHeight);
    });
}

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
BENCHMARK(BM_RecordedFrameGrabAndWrite)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();
BENCHMARK(BM_FramePath3)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BareLoopSameDraws)->Unit(benchmark::kMillisecond)->Iterations(20);
