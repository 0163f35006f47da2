// A play tick of a level with 20 cars, 20 walking figures and 500 loose
// boxes: the whole tick through the driver, then its phases one by one
// (input recording and decoding, the cars, the motors and rules, the camera,
// the world step, the snapshot, the hand-off to the renderer), and a rewind
// to a snapshot.
#include "tests/app/play_test_util.h"

#include "vehicles/figure.h"

#include <benchmark/benchmark.h>

namespace {

// Times a whole play tick and its separate phases on the level built here. Each benchmark first
// makes a BusyPlay, which sets the renderer, starts the level and runs it up to the measured
// state. The level lives in globals such as mainScene and g_gamePlay, so two BusyPlay objects must
// not overlap. A phase benchmark repeats its own calls without the rest of the tick, and what they
// change carries over to the next iteration.
void buildBusyLevel()
{
    APHYSSCENE& w = *mainScene;
    addGround(w, 150.0f);
    for (int i = 0; i < 20; ++i) {
        CarSpec spec;
        spec.at = vec3(-60.0f + 6.0f * (float)i, 0.0f, -40.0f);
        Car& car = addCar(w, g_gamePlay, spec);
        car.settings.idleMode = 1;
    }
    for (int i = 0; i < 20; ++i) {
        // The result can be null, and the level then simply has one figure fewer.
        Brain* b = generateHumanoid(w, vec3(-40.0f + 4.0f * (float)i, 0.0f, 30.0f), 0.0f, 0xE89833u, 0xFFFFFFu, 0xFF3000u);
        if (b) b->controlSource = 0;
    }
    // Two layers of 25 by 10 boxes, 4 units apart: box 260 is in the upper layer at (-10, 1.6,
    // -10).
    for (int i = 0; i < 500; ++i)
        addBox(w, vec3(-50.0f + 4.0f * (float)(i % 25), 0.5f + 1.1f * (float)(i / 250), -10.0f + 4.0f * (float)((i / 25) % 10)),
               vec3(0.5f, 0.5f, 0.5f));
    addLongTrack(g_gamePlay);
}

// The level played for a second, with a renderer that keeps the draw bins.
struct BusyPlay {
    PlayTestRenderer renderer;
    BusyPlay()
    {
        renderer.renderWidth = 1280;
        renderer.renderHeight = 720;
        // Set before startPlay, so that the level's start and its ticks already find this
        // renderer.
        g_renderer = &renderer;
        startPlay(buildBusyLevel);
        g_keyPressed[0x0F] = 1;
        // Stays down through the warm-up and the measured ticks, until the destructor clears the
        // table.
        g_keyDown[0x48] = 1;
        for (int i = 0; i < 181; ++i) simul();  // off the 90-tick pose frames
    }
    ~BusyPlay()
    {
        std::memset(g_keyDown, 0, sizeof g_keyDown);
        // The renderer member is destroyed right after this body, so the global must not keep
        // pointing at it.
        g_renderer = nullptr;
    }
};

void BM_PlayTick(benchmark::State& state)
{
    BusyPlay p;
    // Set after the warm-up, so that both arguments start from a level played in the same way.
    g_renderedFrame = (uint8_t)state.range(0);
    for (auto _ : state) simul();
    state.counters["objects"] = (double)mainScene->objs.size();
}
BENCHMARK(BM_PlayTick)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PlayPhaseInput(benchmark::State& state)
{
    BusyPlay p;
    for (auto _ : state) {
        // Remembers the end of the stream. If it is 1,000 bytes long, the new record starts at
        // 1,000, decoding reads from there, and the resize cuts the stream back to 1,000, so it
        // does not grow with the iterations.
        uint32_t at = g_replay.stream.size();
        recordInput(g_gamePlay, g_replay.stream, 0);
        g_replay.stream.readPos = at;
        GamePlay::decodeReplayInput(g_gamePlay.players[0], g_gamePlay, g_replay, 0, 0);
        g_replay.stream.resize(at);
    }
}
BENCHMARK(BM_PlayPhaseInput)->Unit(benchmark::kMicrosecond);

void BM_PlayPhaseCars(benchmark::State& state)
{
    BusyPlay p;
    for (auto _ : state)
        for (uint32_t i = 0; i < g_gamePlay.cars.size(); ++i) g_gamePlay.cars[i].step(*mainScene, (int32_t)i, g_gamePlay, false);
}
BENCHMARK(BM_PlayPhaseCars)->Unit(benchmark::kMicrosecond);

void BM_PlayPhaseMotorsAndRules(benchmark::State& state)
{
    BusyPlay p;
    for (auto _ : state) {
        g_gamePlay.runJointMotors();
        g_gamePlay.postStep(1);
    }
}
BENCHMARK(BM_PlayPhaseMotorsAndRules)->Unit(benchmark::kMicrosecond);

void BM_PlayPhaseCamera(benchmark::State& state)
{
    BusyPlay p;
    for (auto _ : state) g_gamePlay.updateCamera();
}
BENCHMARK(BM_PlayPhaseCamera)->Unit(benchmark::kMicrosecond);

void BM_PlayPhaseWorldStep(benchmark::State& state)
{
    BusyPlay p;
    for (auto _ : state) mainScene->step();
}
BENCHMARK(BM_PlayPhaseWorldStep)->Unit(benchmark::kMicrosecond);

void BM_PlayPhaseSnapshot(benchmark::State& state)
{
    BusyPlay p;
    APHYSSNAPSHOT snap;
    for (auto _ : state) {
        mainScene->saveState(snap);
        // Emptied so that the game state is written from the start of the buffer, not behind the
        // previous iteration's.
        snap.gameState.resize(0);
        g_gamePlay.saveState(snap.gameState);
    }
    state.counters["bytes"] = (double)snap.memoryBytes();
}
BENCHMARK(BM_PlayPhaseSnapshot)->Unit(benchmark::kMicrosecond);

void BM_PlayPhaseSubmission(benchmark::State& state)
{
    BusyPlay p;
    for (auto _ : state) mainScene->submitToRenderer();
}
BENCHMARK(BM_PlayPhaseSubmission)->Unit(benchmark::kMicrosecond);

void BM_PlayRewind(benchmark::State& state)
{
    BusyPlay p;
    // The index needs a non-empty list, so the warm-up must have stored a snapshot. Each iteration
    // loads this same one, the world first and then the game state kept inside it.
    APHYSSNAPSHOT& snap = mainScene->snapshots[mainScene->snapshots.size() - 1];
    for (auto _ : state) {
        mainScene->loadState(snap);
        g_gamePlay.loadState(snap.gameState);
    }
}
BENCHMARK(BM_PlayRewind)->Unit(benchmark::kMicrosecond);

}  // namespace
