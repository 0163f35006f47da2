// Level tests work on the program's own world (mainScene) and game object
// (g_gamePlay), as the level code does: fresh module state, the test level
// built from source, and a level played tick by tick with its checksums.
#pragma once

#include "scene_test_util.h"

#include "physics/aphys.h"
#include "roads/roads.h"
#include "scenes/levelfile.h"
#include "scenes/levelload.h"
#include "scenes/sceneserializer.h"
#include "terrain/terrain.h"
#include "tools/levelgen/startuplevel.h"
#include "vehicles/gameplay.h"

#include <cstring>
#include <vector>

// Forgets every level and every cache the level code keeps between loads.
inline void freshLevelState()
{
    numberMaterials();
    clearRoadCache(g_roadCache);
    g_roadsDigest = Digest{};
    g_terrainCacheDigest = Digest{};
    g_terrainModifierHash = 0;
    mainScene->settings.threading = 0;
    resetToEmptyLevel();
}

inline void buildTestLevel()
{
    freshLevelState();
    newEmptyLevel();
    buildStartupLevel();
}

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(const Buffer& b) { return Bytes(b.bytes.begin(), b.bytes.end()); }
inline void fill(Buffer& b, const Bytes& bytes)
{
    b.resize(0);
    b.readPos = 0;
    if (!bytes.empty()) b.assign(bytes.data(), (uint32_t)bytes.size());
}

// The level as one scene stream (everything the stream carries).
inline Bytes currentSceneStream()
{
    SceneSerializer s;
    s.reset();
    s.writeScene(mainScene, &g_gamePlay, PART_WORLD | PART_GAME, kNoFilter);
    return bytesOf(s.stream);
}

// Play starts: the world prepared, the cars on their objects.
inline void startPlay()
{
    mainScene->prepare(0);
    for (uint32_t i = 0; i < g_gamePlay.cars.size(); ++i) g_gamePlay.cars[i].attachObjects(*mainScene, (int32_t)i);
}

// One tick: every car drives forwards, the world steps.
inline void playTick()
{
    for (uint32_t i = 0; i < g_gamePlay.cars.size(); ++i) {
        Car& car = g_gamePlay.cars[i];
        std::memset(car.controls, 0, sizeof car.controls);
        car.controls[2] = 1.0f;
    }
    for (uint32_t i = 0; i < g_gamePlay.cars.size(); ++i) g_gamePlay.cars[i].step(*mainScene, (int32_t)i, g_gamePlay, false);
    mainScene->step();
}

// The world's checksum folded with the cars' run-time blocks.
inline uint32_t levelChecksum()
{
    uint32_t h = 2166136261u ^ mainScene->checksum;
    for (const Car& c : g_gamePlay.cars) {
        const uint8_t* p = c.runStateBegin();
        for (size_t i = 0; i < c.runStateSize(); ++i) h = (h ^ p[i]) * 16777619u;
    }
    return h;
}

inline std::vector<uint32_t> playTicks(int ticks)
{
    std::vector<uint32_t> sums;
    for (int t = 0; t < ticks; ++t) {
        playTick();
        sums.push_back(levelChecksum());
    }
    return sums;
}
