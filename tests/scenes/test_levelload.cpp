// The start-up load of the embedded level and the preparation for play: the
// copies, the level id, figures at their markers, the objects that survive a
// write and re-read, and the level played deterministically.
#include "level_test_util.h"

#include "core/jobpool.h"
#include "physics/brain.h"
#include "qlang/qlang.h"
#include "terrain/detailpreset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Replaces the embedded block by the image of the current level for one test.
struct OwnStartupBlock {
    Buffer image;
    const uint8_t* savedBlock = g_startupLevelBlock;
    uint32_t savedSize = g_startupLevelBlockSize;
    OwnStartupBlock()
    {
        writeLevelFileImage(image);
        g_startupLevelBlock = image.bytes.begin();
        g_startupLevelBlockSize = image.size();
    }
    ~OwnStartupBlock()
    {
        g_startupLevelBlock = savedBlock;
        g_startupLevelBlockSize = savedSize;
    }
};

uint32_t liveObjects()
{
    uint32_t n = 0;
    for (const APHYSOBJ& o : mainScene->objs) n += o.state != APHYSOBJ::Empty;
    return n;
}

bool figureHasOwnerColour(const Brain& b, uint32_t colour)
{
    for (int i = 0; i < b.objectCount; ++i)
        for (const AELLIPSOID& e : b.objects[i]->ellipsoids)
            if ((e.color & 0xFFFFFFu) == colour) return true;
    return false;
}

}  // namespace

TEST(StartupLoad, EmbeddedLevelLoadsWithItsCopiesPresetsAndId)
{
    freshLevelState();
    ASSERT_NE(g_startupLevelBlock, nullptr);
    loadStartupLevel();
    EXPECT_EQ(g_startupLevelStatus, LEVEL_OK);
    EXPECT_EQ(g_detailPresets[0].level, 4u);
    EXPECT_EQ(g_detailPresets[1].level, 1u);
    EXPECT_EQ(g_detailPresets[2].level, 3u);
    ASSERT_GT(g_levelCopyPart1.size(), 0u);
    ASSERT_GT(g_levelCopyPart2.size(), 0u);
    ASSERT_GT(g_levelCopyWhole.size(), g_levelCopyPart2.size());
    Digest d;
    g_levelCopyPart1.digest(d);
    uint32_t id;
    memcpy(&id, d.bytes, 4);
    EXPECT_EQ(g_gamePlay.levelId, id);
    EXPECT_EQ(mainScene->preparedForPlay, 1);
    // Object 0, the ground slot without shapes, survives the write and re-read.
    EXPECT_EQ(mainScene->objs[0].state, APHYSOBJ::Static);
    // The level's parts: the car, the roads' meshes, the scripts' objects,
    // the gate and the mirrored arm.
    EXPECT_EQ(g_gamePlay.cars.size(), 1u);
    EXPECT_GT(mainScene->staticMeshes.size(), 2u);
    EXPECT_EQ(g_gamePlay.checkpoints.size(), 1u);
    EXPECT_EQ(mainScene->brains.size(), 2u);
    EXPECT_EQ(mainScene->terrain.sizeX, 512u);
    EXPECT_EQ(mainScene->terrain.slopeState, 1u);
    const HelperPose& scripted = g_gamePlay.helperPoses[8];
    ASSERT_NE(scripted.script.context, nullptr);
    EXPECT_EQ(scripted.script.context->errorMessage, "");
    EXPECT_EQ(scripted.script.context->stopMessage, "");
    EXPECT_EQ(scripted.script.createdObjects.size(), 11u);
}

TEST(StartupLoad, TheWorldHoldsWhatThePartsRebuild)
{
    freshLevelState();
    newEmptyLevel();
    addBox(*mainScene, vec3(0, 1, 0), vec3(0.5f, 0.5f, 0.5f), 20);
    // Neither meshes nor ellipsoids and not static: the writer leaves it out.
    APHYSOBJ* bare = mainScene->addObject();
    bare->trans.pos = vec3(5, 5, 5);
    // A removed object is not written either.
    addBox(*mainScene, vec3(3, 1, 0), vec3(0.5f, 0.5f, 0.5f), 20)->remove(*mainScene);
    OwnStartupBlock block;
    freshLevelState();
    loadStartupLevel();
    EXPECT_EQ(liveObjects(), 2u);
    EXPECT_EQ(mainScene->objs.size(), 2u);
    EXPECT_EQ(mainScene->objs[0].state, APHYSOBJ::Static);
    EXPECT_LT((mainScene->objs[1].trans.pos - vec3(0, 1, 0)).len(), 1e-4f);
}

TEST(StartupLoad, MarkersBecomeFiguresWithTheirOwnerSlots)
{
    freshLevelState();
    newEmptyLevel();
    const int8_t markers[6] = {1, 2, 15, 0, -1, 16};
    for (int i = 0; i < 6; ++i) {
        APHYSOBJ* m = addBox(*mainScene, vec3(4.0f * (float)i, 1.0f, 0.0f), vec3(0.3f, 0.9f, 0.3f), 20);
        m->markerByte = markers[i];
        m->localOrigin = vec3(0.0f, -0.9f, 0.0f);
    }
    OwnStartupBlock block;
    freshLevelState();
    loadStartupLevel();
    ASSERT_EQ(mainScene->brains.size(), 3u);
    const int8_t slots[3] = {0, 1, 14};
    const uint32_t colours[3] = {kFirstOwnerColour, kOtherOwnerColour, kOtherOwnerColour};
    for (uint32_t i = 0; i < 3; ++i) {
        const Brain& b = mainScene->brains[i];
        EXPECT_EQ(b.ownerSlot, slots[i]);
        EXPECT_TRUE(figureHasOwnerColour(b, colours[i])) << i;
        // The figure stands on its marker's base point.
        float lowest = 1e9f;
        vec3 centre;
        for (int k = 0; k < b.objectCount; ++k) {
            lowest = std::min(lowest, b.objects[k]->trans.pos.y);
            centre += b.objects[k]->trans.pos * (1.0f / (float)b.objectCount);
        }
        EXPECT_NEAR(centre.x, 4.0f * (float)i, 0.5f);
        EXPECT_NEAR(centre.z, 0.0f, 0.5f);
        EXPECT_NEAR(lowest, 0.1f, 0.3f);
    }
    // The marker objects are out of play; markers 0, -1 and 16 stay objects.
    uint32_t markersLeft = 0;
    for (const APHYSOBJ& o : mainScene->objs)
        if (o.state != APHYSOBJ::Empty && o.ameshes.size() == 1 && o.markerByte != 0) ++markersLeft;
    EXPECT_EQ(markersLeft, 2u);
}

TEST(StartupLoad, MarkersPastTheFigureCapacityAreRemovedNotCrashed)
{
    freshLevelState();
    newEmptyLevel();
    for (int i = 0; i < 100; ++i) {
        APHYSOBJ* m = addBox(*mainScene, vec3(3.0f * (float)(i % 10), 1.0f, 3.0f * (float)(i / 10)),
                             vec3(0.3f, 0.9f, 0.3f), 20);
        m->markerByte = 2;
        m->localOrigin = vec3(0.0f, -0.9f, 0.0f);
    }
    OwnStartupBlock block;
    freshLevelState();
    loadStartupLevel();
    EXPECT_LE(mainScene->brains.size(), MaxBrains);
    EXPECT_GT(mainScene->brains.size(), 0u);
    // No marker is left in play.
    for (const APHYSOBJ& o : mainScene->objs) {
        if (o.state != APHYSOBJ::Empty) {
            EXPECT_EQ(o.markerByte, 0);
        }
    }
}

TEST(StartupLoad, EditorBackupOnlyInTheEditor)
{
    buildTestLevel();
    const std::string path = "/tmp/orv_backup_" + std::to_string(getpid()) + ".dat";
    remove(path.c_str());
    EXPECT_EQ(saveEditorBackup(path.c_str()), LEVEL_OK);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    int32_t editorMode = 1;
    const int32_t* saved = g_physicsHooks.appMode;
    g_physicsHooks.appMode = &editorMode;
    EXPECT_EQ(saveEditorBackup(path.c_str()), LEVEL_OK);
    g_physicsHooks.appMode = saved;
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(loadLevelFile(path.c_str()), LEVEL_OK);
    EXPECT_EQ(g_gamePlay.cars.size(), 1u);
    remove(path.c_str());
}

// A load makes the level's terrain from its recipe, whatever the world's
// terrain held before (here heights scribbled over, as a played or edited
// level may leave them), even though the level's roads are the same as those
// of the load before.
TEST(StartupLoad, ALoadMakesTheLevelsTerrainAnew)
{
    freshLevelState();
    loadStartupLevel();
    const TerrainGrid& t = mainScene->terrain;
    const std::vector<uint32_t> fresh(t.samples.begin(), t.samples.begin() + t.samples.size());
    const uint32_t meshes = mainScene->staticMeshes.size();
    ASSERT_GT(fresh.size(), 1000u);
    for (uint32_t i = 0; i < t.samples.size(); i += 7) mainScene->terrain.samples[i] = 40000u;
    loadStartupLevel();
    ASSERT_EQ(t.samples.size(), fresh.size());
    uint32_t differing = 0;
    for (uint32_t i = 0; i < t.samples.size(); ++i) differing += t.samples[i] != fresh[i];
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(mainScene->staticMeshes.size(), meshes);
}

// The embedded level played: the same checksum at every tick on every run,
// threaded or not, after a save and load, and from a snapshot restore.
constexpr uint32_t kGoldenLevelSum = 0xD58632F2u;

TEST(StartupLoad, TheLevelPlaysTheSameEveryRun)
{
    constexpr int kTicks = 2000;
    freshLevelState();
    loadStartupLevel();
    startPlay();
    std::vector<uint32_t> first = playTicks(kTicks);
    EXPECT_EQ(first.back(), kGoldenLevelSum);
    // The figures still stand on their feet.
    for (const Brain& b : mainScene->brains) {
        float highest = -1e9f, lowest = 1e9f;
        for (int k = 0; k < b.objectCount; ++k) {
            highest = std::max(highest, b.objects[k]->trans.pos.y);
            lowest = std::min(lowest, b.objects[k]->trans.pos.y);
        }
        EXPECT_GT(highest - lowest, 1.0f);
    }

    freshLevelState();
    loadStartupLevel();
    startPlay();
    EXPECT_EQ(playTicks(kTicks), first);

    startWorkers();
    freshLevelState();
    loadStartupLevel();
    mainScene->settings.threading = 1;
    startPlay();
    EXPECT_EQ(playTicks(kTicks), first);
    mainScene->settings.threading = 0;

    // The level saved as a level file and loaded again starts the same.
    freshLevelState();
    Buffer embedded;
    embedded.assign(g_startupLevelBlock, g_startupLevelBlockSize);
    ASSERT_EQ(loadLevelFromBuffer(embedded), LEVEL_OK);
    {
        OwnStartupBlock resaved;
        freshLevelState();
        loadStartupLevel();
        startPlay();
        EXPECT_EQ(playTicks(kTicks), first);
    }

    // A snapshot taken half way and restored plays the second half again.
    freshLevelState();
    loadStartupLevel();
    startPlay();
    std::vector<uint32_t> head = playTicks(kTicks / 2);
    APHYSSNAPSHOT snapshot;
    mainScene->saveState(snapshot);
    Buffer cars;
    for (const Car& c : g_gamePlay.cars) cars.appendBytes(c.runStateBegin(), (uint32_t)c.runStateSize());
    std::vector<uint32_t> tail = playTicks(kTicks / 2);
    mainScene->loadState(snapshot);
    uint32_t at = 0;
    for (Car& c : g_gamePlay.cars) {
        memcpy(c.runStateBegin(), cars.bytes.begin() + at, c.runStateSize());
        at += (uint32_t)c.runStateSize();
    }
    EXPECT_EQ(playTicks(kTicks / 2), tail);
    head.insert(head.end(), tail.begin(), tail.end());
    EXPECT_EQ(head, first);
}
