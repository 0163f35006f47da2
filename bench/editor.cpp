// The editor's costs: one command with its undo snapshot (and its read-back
// check) and one undo on a level of 1,500 objects, a replay of 10,000 commands, duplicating a car of
// 40 objects, and one frame of the editor's screen (selection lists, picking
// and panels, without the GPU frame) with 300 of 1,500 objects selected.
#include "app/gui.h"
#include "app/simulation.h"
#include "editor/commands.h"
#include "editor/editorstate.h"
#include "editor/editorui.h"
#include "platform/input.h"
#include "render/comborender.h"
#include "editor/undoredo.h"
#include "physics/aphys.h"
#include "scenes/levelload.h"
#include "scenes/undo.h"
#include "vehicles/gameplay.h"

#include <benchmark/benchmark.h>

namespace {

void command(Buffer& b, uint32_t n) { b.writeU32(n); }

int32_t runOne(Buffer& b) { return doEditorCommand(b); }

// A level of n cubes on the empty level, its state the newest undo state.
void levelOf(uint32_t n)
{
    numberMaterials();
    newEmptyLevel();
    for (uint32_t i = 0; i < n; ++i) {
        Buffer b;
        b.writeU32(kCommandBase + CMD_ADD_CUBE);
        b.writeVec3(vec3((float)(i % 40) * 2.0f, 1.0f, (float)(i / 40) * 2.0f));
        b.writeU32(20);
        executeEditorCommands(b);
    }
    takeUndoSnapshot();
}

void BM_CommandWithSnapshot(benchmark::State& state)
{
    levelOf(1500);
    for (auto _ : state) {
        Buffer b;
        command(b, CMD_MOVE_ITEMS);
        b.writeVec3(vec3(0.0f, 0.0f, 0.001f));
        b.writeU32(1);
        b.writeU32(7);
        benchmark::DoNotOptimize(runOne(b));
    }
}
BENCHMARK(BM_CommandWithSnapshot)->Unit(benchmark::kMillisecond);

// The read-back check every accepted edit passes: the level written and read
// through the level reader into a world of its own (part of the command's
// cost above).
void BM_ReadBackCheck(benchmark::State& state)
{
    levelOf(1500);
    Buffer level;
    saveSceneSnapshot(level);
    int32_t status = 0;
    for (auto _ : state) status = levelStateReadsBack(level);
    state.counters["status"] = (double)status;
}
BENCHMARK(BM_ReadBackCheck)->Unit(benchmark::kMillisecond);

void BM_Undo(benchmark::State& state)
{
    levelOf(1500);
    Buffer b;
    command(b, CMD_NOOP_5);
    runOne(b);
    for (auto _ : state) {
        benchmark::DoNotOptimize(undoEdit());
        state.PauseTiming();
        redoOneEdit();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Undo)->Unit(benchmark::kMillisecond);

void BM_Replay10000Commands(benchmark::State& state)
{
    numberMaterials();
    Buffer stream;
    for (uint32_t i = 0; i < 10000; ++i) {
        if (i < 1000) {
            stream.writeU32(kCommandBase + CMD_ADD_CUBE);
            stream.writeVec3(vec3((float)(i % 40) * 2.0f, 1.0f, (float)(i / 40) * 2.0f));
            stream.writeU32(20);
        } else {
            stream.writeU32(kCommandBase + CMD_MOVE_ITEMS);
            stream.writeVec3(vec3(0.0f, 0.0f, 0.001f));
            stream.writeU32(1);
            stream.writeU32(1 + i % 1000);
        }
    }
    for (auto _ : state) benchmark::DoNotOptimize(replayCommandStream(stream.bytes.begin(), stream.size()));
}
BENCHMARK(BM_Replay10000Commands)->Unit(benchmark::kMillisecond);

void BM_DuplicateCar40(benchmark::State& state)
{
    numberMaterials();
    Buffer stream;
    for (uint32_t i = 0; i < 40; ++i) {
        stream.writeU32(kCommandBase + CMD_ADD_CUBE);
        stream.writeVec3(vec3((float)i * 1.0f, 1.0f, 0.0f));
        stream.writeU32(20);
    }
    for (uint32_t i = 1; i < 40; ++i) {
        stream.writeU32(kCommandBase + CMD_ADD_JOINT);
        stream.writeU32(i);
        stream.writeU32(i + 1);
        stream.writeVec3(vec3(0.5f, 0, 0));
        stream.writeVec3(vec3(-0.5f, 0, 0));
    }
    stream.writeU32(kCommandBase + CMD_SET_VEHICLE_SETTINGS);
    stream.writeU32(1);
    stream.writeU32(2);
    stream.writeU32(2);
    CarSettings settings;
    stream.appendBytes(&settings, sizeof settings);
    replayCommandStream(stream.bytes.begin(), stream.size());
    takeUndoSnapshot();
    for (auto _ : state) {
        Buffer b;
        command(b, CMD_DUPLICATE_OBJECTS);
        b.writeU32(1);
        b.writeU32(1);
        benchmark::DoNotOptimize(runOne(b));
        state.PauseTiming();
        undoEdit();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DuplicateCar40)->Unit(benchmark::kMillisecond);

void BM_EditorFrame(benchmark::State& state)
{
    levelOf(1500);
    for (uint32_t i = 1; i < mainScene->objs.size(); i += 5) mainScene->objs[i].selected = 1;
    ComboRender renderer;  // draw bins only: no device
    renderer.renderWidth = 1280;
    renderer.renderHeight = 720;
    renderer.setProjection(1.0f, 0.5625f, 0.1f, 0.0f, 0.0f, 0.0f);
    ComboRender* saved = g_renderer;
    g_renderer = &renderer;
    g_mode = 1;
    ed_editorMode = kEdModeMain;
    ed_tool = kToolSelectByClick;
    ed_camera = FlyCamera(vec3(40.0f, 30.0f, -20.0f));
    g_mouseX = 640;
    g_mouseY = 400;
    uint32_t selected = 0;
    for (auto _ : state) {
        renderer.clearDrawBins();
        guiReset(g_gui);
        guiBeginFrame();
        editorstep();
        selected = ed_selection.size();
    }
    state.counters["selected"] = (double)selected;
    g_renderer = saved;
    g_mode = 2;
}
BENCHMARK(BM_EditorFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
