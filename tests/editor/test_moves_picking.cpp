// Moves with attachments, group scaling, and what picking finds under a ray.
#include "editor_test_util.h"

#include "editor/picking.h"
#include "app/simulation.h"
#include "app/statusmessages.h"
#include "platform/window.h"
#include "scenes/levelops.h"

#include <gtest/gtest.h>

namespace {

APHYSOBJ& obj(int32_t i) { return mainScene->objs[(uint32_t)i]; }

// The editor mode: the world's ray test sees helper poses and skips object 0.
struct EditorMode {
    int32_t mode = 1;
    EditorMode()
    {
        installEditorHooks();
        g_physicsHooks.appMode = &mode;
    }
    ~EditorMode() { g_physicsHooks.appMode = nullptr; }
};

}  // namespace

TEST(EditorMoves, TheGroundNeverMovesAndALoopMovesEachOnce)
{
    freshEditorLevel();
    int32_t a = nextSlot();
    run(cube(vec3(0, 1, 0)));
    int32_t b = nextSlot();
    run(cube(vec3(2, 1, 0)));
    int32_t c = nextSlot();
    run(cube(vec3(1, 1, 2)));
    run(Cmd(CMD_ADD_JOINT).i(a).i(b).v(vec3(1, 0, 0)).v(vec3(-1, 0, 0)));
    run(Cmd(CMD_ADD_JOINT).i(b).i(c).v(vec3()).v(vec3()));
    run(Cmd(CMD_ADD_JOINT).i(c).i(a).v(vec3()).v(vec3()));
    // The ground joined into the loop too: it stays where it is.
    run(Cmd(CMD_ADD_JOINT).i(0).i(a).v(vec3()).v(vec3()));
    ASSERT_EQ(run(Cmd(CMD_MOVE_ITEMS).v(vec3(0, 0, 5)).u(1).i(b)), EDIT_OK);
    EXPECT_FLOAT_EQ(obj(a).trans.pos.z, 5.0f);
    EXPECT_FLOAT_EQ(obj(b).trans.pos.z, 5.0f);
    EXPECT_FLOAT_EQ(obj(c).trans.pos.z, 7.0f);
    EXPECT_EQ(obj(0).trans.pos.z, 0.0f);
    ASSERT_EQ(run(Cmd(CMD_OFFSET_SELECTION).v(vec3(0, 0, 1)).u(2).i(0).i(c)), EDIT_OK);
    EXPECT_FLOAT_EQ(obj(a).trans.pos.z, 6.0f);
    EXPECT_FLOAT_EQ(obj(c).trans.pos.z, 8.0f);
    EXPECT_EQ(obj(0).trans.pos.z, 0.0f);
    ASSERT_EQ(run(Cmd(CMD_TRANSLATE_OBJECT).i(0).v(vec3(1, 1, 1))), EDIT_OK);
    EXPECT_EQ(obj(0).trans.pos.x, 0.0f);
}

TEST(EditorMoves, TwoPartsOfOneCarRotateItOnceAboutTheirMean)
{
    Fixture f = buildFixture();
    // A second body jointed to the car.
    int32_t trailer = nextSlot();
    run(cube(vec3(0, 2, 25), 21));
    run(Cmd(CMD_ADD_JOINT).i(f.carBody).i(trailer).v(vec3(0, 0, 2)).v(vec3(0, 0, -0.5f)));
    const vec3 a = obj(f.carBody).trans.pos, b = obj(trailer).trans.pos;
    const vec3 mean = (a + b) * 0.5f;
    ASSERT_EQ(run(Cmd(CMD_ROTATE_SELECTION).v(vec3(0, 3.1415927f, 0)).u(2).i(f.carBody).i(trailer)), EDIT_OK);
    // A half turn about the mean swaps the two positions: rotated once, not twice.
    EXPECT_NEAR(obj(f.carBody).trans.pos.z, 2.0f * mean.z - a.z, 1e-3f);
    EXPECT_NEAR(obj(trailer).trans.pos.z, 2.0f * mean.z - b.z, 1e-3f);
    EXPECT_EQ(findGroupRoot(trailer), f.carBody);  // the largest non-wheel part
}

TEST(EditorMoves, ScaleGroupScalesOneObjectAndRefusesUnequalOrHugeGroups)
{
    Fixture f = buildFixture();
    EXPECT_TRUE(scaleGroup(f.cubes[0], vec3(2, 1, 1)));
    EXPECT_NEAR(obj(f.cubes[0]).ameshes[0].boxMax.x, 1.0f, 1e-5f);
    EXPECT_FALSE(scaleGroup(f.armA, vec3(2, 1, 1)));
    EXPECT_TRUE(scaleGroup(f.armA, vec3(2, 2, 2)));
    EXPECT_NEAR(mainScene->joints[f.armJoint].localAnchor[0].x, 1.0f, 1e-5f);
    // A radius of 160 may not double (320 > 300) but may halve. A plate: a
    // cube of that size would be too heavy to load.
    int32_t big = nextSlot();
    run(cube(vec3(0, 0, 500), 20));
    ASSERT_EQ(run(Cmd(CMD_SCALE_OBJECT).i(big).v(vec3(230, 230, 0.01f))), EDIT_OK) << editorErrorText(ed_lastError);
    ASSERT_GT(obj(big).radius, 150.0f);
    EXPECT_FALSE(scaleGroup(big, vec3(2, 2, 2)));
    EXPECT_TRUE(scaleGroup(big, vec3(0.5f, 0.5f, 0.5f)));
}

TEST(EditorPicking, SkyPosesAndJoints)
{
    EditorMode editing;
    freshEditorLevel();
    Transform camera;
    camera.pos = vec3(0, 0, -10);
    // Nothing ahead: no item, the hit is the ray's end 1000 away.
    pickAlongViewDirection(camera, vec3(0, 0, 1));
    EXPECT_EQ(ed_pointObjIndex, -1);
    EXPECT_NEAR((ed_pointHit - camera.pos).len(), 1000.0f, 1e-2f);
    EXPECT_EQ(ed_pointJointIndex, -1);

    // A type-0 pose is never picked; a type-1 pose is.
    run(Cmd(CMD_ADD_HELPER_POSE).u(0).v(vec3(0, 0, 5)).f(0.0f));
    g_gamePlay.helperPoses[0].type = 0;
    pickAlongViewDirection(camera, vec3(0, 0, 1));
    EXPECT_EQ(ed_pointObjIndex, -1);
    g_gamePlay.helperPoses[0].type = 1;
    pickAlongViewDirection(camera, vec3(0, 0, 1));
    EXPECT_EQ(ed_pointObjIndex, -2);
    EXPECT_NEAR(ed_pointHit.z, 4.0f, 1e-3f);

    // A cube before the pose is the nearer hit.
    int32_t c = nextSlot();
    run(cube(vec3(0, 0, 0)));
    pickAlongViewDirection(camera, vec3(0, 0, 1));
    EXPECT_EQ(ed_pointObjIndex, c);
    EXPECT_NEAR(ed_pointHit.z, -0.5f, 1e-3f);

    // Two joints on the ray: the nearer to the camera wins.
    int32_t far1 = nextSlot();
    run(cube(vec3(3.05f, 0, 20)));
    int32_t far2 = nextSlot();
    run(cube(vec3(-2.95f, 0, 20)));
    run(Cmd(CMD_ADD_JOINT).i(far1).i(far2).v(vec3(-3, 0, 0)).v(vec3(3, 0, 0)));  // anchor at (0.05, 0, 20)
    const int32_t farJoint = ed_createdJoint;
    int32_t near1 = nextSlot();
    run(cube(vec3(3.05f, 0, 10)));
    int32_t near2 = nextSlot();
    run(cube(vec3(-2.95f, 0, 10)));
    run(Cmd(CMD_ADD_JOINT).i(near1).i(near2).v(vec3(-3, 0, 0)).v(vec3(3, 0, 0)));  // anchor at (0.05, 0, 10)
    const int32_t nearJoint = ed_createdJoint;
    ASSERT_NE(farJoint, nearJoint);
    pickAlongViewDirection(camera, vec3(0, 0, 1));
    EXPECT_EQ(ed_pointJointIndex, nearJoint);
}

TEST(EditorPicking, OverviewCameraFramesTheLevelAndKeepsAnEmptyFrame)
{
    freshLevelState();
    mainScene->clear();
    g_gamePlay.reset();
    Transform camera;
    camera.pos = vec3(1, 2, 3);
    fitOverviewCamera(camera);
    EXPECT_EQ(camera.pos.x, 1.0f);  // no point: unchanged, not 1e35 away
    EXPECT_EQ(camera.pos.z, 3.0f);

    freshEditorLevel();
    run(cube(vec3(-50, 1, 0)));
    run(cube(vec3(50, 1, 0)));
    fitOverviewCamera(camera);
    EXPECT_GT(camera.pos.y, 10.0f);
    EXPECT_LT(camera.pos.y, 1000.0f);
    EXPECT_NEAR(camera.z.y, -1.0f, 1e-3f);  // looking straight down
}

TEST(EditorPicking, SmallOperations)
{
    ed_savedCameras[3].pos = vec3(1, 1, 1);
    setCameraKeyframesToIdentity();
    EXPECT_EQ(ed_savedCameras[3].pos.x, 0.0f);
    g_quit = 0;
    endPlaySession();
    EXPECT_EQ(g_quit, 1);
    g_quit = 0;
    showEditorMessage("saved");
    EXPECT_GT(g_statusMessages["saved"], 0);
    EXPECT_EQ(g_statusCounters[g_statusMessages["saved"]], 720);
}
