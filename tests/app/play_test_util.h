// Plays levels built in code through the per-tick driver, on a test renderer
// whose draw bins are read back. The level builder is a plain function, so a
// test can swap in another level (the start-up level, once it is carried)
// without changing its checks.
#pragma once

#include "app/playcamera.h"
#include "app/playglobals.h"
#include "app/replay.h"
#include "app/simulation.h"
#include "app/statusmessages.h"
#include "app/gui.h"
#include "physics/aphys.h"
#include "platform/input.h"
#include "platform/scancodes.h"
#include "platform/window.h"
#include "render/comborender.h"
#include "scenes/levelload.h"
#include "terrain/detailpreset.h"
#include "vehicles/gameplay.h"
#include "tests/vehicles/vehicle_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// A renderer that remembers the screenshot and recording calls.
struct PlayTestRenderer : ComboRender {
    std::vector<std::string> screenshots;
    void saveScreenshot(const char* path) override { screenshots.push_back(path); }
    void setRecording(int32_t on) override { recording = (uint32_t)on; }
};

// A camera track of two points: the camera moves from z -30 to -40 over `endTick` ticks.
inline void addLongTrack(GamePlay& g, int32_t endTick = 1000000)
{
    for (int i = 0; i < 2; ++i) {
        CameraTrackPoint* p = g.cameraTrack.pushDefault();
        p->camera = Transform();
        p->camera.pos = vec3(0.0f, 6.0f, i == 0 ? -30.0f : -40.0f);
        p->tick = i == 0 ? 0 : endTick;
    }
}

// A box of material `material` at `at` (moving unless `fixed`).
inline APHYSOBJ* addBox(APHYSSCENE& w, const vec3& at, const vec3& half, int32_t material = 1, bool fixed = false)
{
    APHYSOBJ* o = w.addObject();
    o->trans.pos = at;
    AMESH m;
    m.makeBox(half, Transform());
    m.materiali = material;
    o->ameshes.push_back(m);
    if (fixed)
        o->makeStatic(w);
    else
        o->updateMass(w, 0, false, true);
    return o;
}

// The small play level the driver tests share: ground, a drivable car, a
// stack of boxes, a hinged flap whose motor program swings it, and a long
// camera track. Built into the program's own world and game object.
inline void buildSmallPlayLevel()
{
    APHYSSCENE& w = *mainScene;
    addGround(w, 100.0f, 0.0f, 20.0f);
    CarSpec spec;
    spec.at = vec3(0.0f, 0.0f, 0.0f);
    Car& car = addCar(w, g_gamePlay, spec);
    car.settings.idleMode = 0;
    for (int i = 0; i < 3; ++i) addBox(w, vec3(6.0f, 0.5f + 1.01f * (float)i, 10.0f), vec3(0.5f, 0.5f, 0.5f));
    APHYSOBJ* post = addBox(w, vec3(-6.0f, 1.0f, 10.0f), vec3(0.2f, 1.0f, 0.2f), 1, true);
    APHYSOBJ* flap = addBox(w, vec3(-5.0f, 1.0f, 10.0f), vec3(0.8f, 0.6f, 0.05f));
    w.addJoint(post, flap, vec3(-5.8f, 1.0f, 10.0f), vec3(0, 1, 0), vec3(0, 1, 0), vec3(0, 1, 0), vec3(0, 1, 0), -1.0f,
               -3.0f, nullptr);
    g_gamePlay.jointMotors.resize(w.joints.size());
    JointMotor& m = g_gamePlay.jointMotors[0];
    JointProgram* p = m.programs.pushDefault();
    p->kind = JointProgram::WhenIdle;
    p->loop = 1;
    for (float target : {1.0f, 0.0f}) {
        JointProgramStep* s = p->steps.pushDefault();
        s->time = 1.0f;
        s->targetA = target;
    }
    addLongTrack(g_gamePlay);
}

using LevelBuilder = void (*)();

// The keys of a scripted run by world tick: Tab takes the car, it drives,
// turns and brakes.
inline void scriptedDrivingKeys(int32_t tick)
{
    if (tick == 5) g_keyPressed[0x0F] = 1;
    g_keyDown[0x48] = (tick > 20 && tick < 900) || (tick > 2000 && tick < 3500);
    g_keyDown[0x4B] = tick > 300 && tick < 420;
    g_keyDown[0x4D] = tick > 2500 && tick < 2700;
    g_keyDown[0x50] = tick > 3600 && tick < 3800;
    g_keyDown[0x1D] = tick > 4000 && tick < 4100;
}

// The level the program carries, loaded as its first tick loads it.
inline void buildStartupLevel() { loadStartupLevel(); }

// The program's input and play switches as at the start of a run; every
// tick of a test draws a frame.
inline void resetPlayGlobals()
{
    resetRunState();
    g_renderedFrame = 1;
}

// Sets the program's globals as a fresh play of the level and restarts it.
inline void startPlay(LevelBuilder build)
{
    resetPlayGlobals();
    mainScene->clear();
    g_gamePlay.reset();
    g_mode = 2;
    build();
    // A builder that loads a level as the program does starts play itself.
    if (g_mode != 0) restartSimulation(0);
}

// A test's own renderer in place of the program's for the test's lifetime,
// and a fresh play of a level.
struct PlayFixture : ::testing::Test {
    PlayTestRenderer renderer;
    ComboRender* saved = nullptr;

    void SetUp() override
    {
        saved = g_renderer;
        renderer.renderWidth = 1000;
        renderer.renderHeight = 800;
        g_renderer = &renderer;
    }
    void TearDown() override
    {
        g_renderer = saved;
        g_quit = 0;
        g_replayMode = 0;
        std::memset(g_keyDown, 0, sizeof g_keyDown);
        std::memset(g_keyPressed, 0, sizeof g_keyPressed);
    }
    void play(LevelBuilder build = buildSmallPlayLevel) { startPlay(build); }
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i) simul();
    }
};

// The characters of the glyph quads in a font bin, in drawing order.
inline std::string fontBinText(uint32_t bin)
{
    std::string s;
    const arcvector<DrawVertex>& list = g_renderer->drawBins[bin];
    for (uint32_t i = 0; i + 5 < list.size(); i += 6) {
        int32_t col = (int32_t)(list.first[i].u * 16.0f), row = (int32_t)(list.first[i].v * 16.0f);
        s.push_back((char)(row * 16 + col));
    }
    return s;
}

// All text drawn this tick, every font bin after another.
inline std::string allDrawnText()
{
    std::string s;
    for (uint32_t b = kFontBinFirst; b <= kFontBinFirst + kFontSizeMax; ++b) s += fontBinText(b);
    return s;
}

inline bool drawnTextContains(const std::string& text) { return allDrawnText().find(text) != std::string::npos; }
