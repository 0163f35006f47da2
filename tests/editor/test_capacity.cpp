// The world's capacities are checked before a command acts: full worlds
// refuse new objects and joints, a duplicate copies what fits and a car
// whole or not at all; walks over road chains end on a cycle.
#include "editor_test_util.h"

#include <gtest/gtest.h>

namespace {

void fillObjectsTo(uint32_t count)
{
    Buffer stream;
    while (mainScene->objs.size() < count) {
        Buffer b;
        b.writeU32(kCommandBase + CMD_ADD_CUBE);
        b.writeVec3(vec3((float)(mainScene->objs.size() % 50), 1.0f, (float)(mainScene->objs.size() / 50)));
        b.writeU32(20);
        ASSERT_EQ(executeEditorCommands(b), EDIT_OK);
    }
    takeUndoSnapshot();
}

}  // namespace

TEST(EditorCapacity, AFullWorldRefusesNewObjectsBeforeActing)
{
    freshEditorLevel();
    fillObjectsTo(OBJPERSCENE);
    const Bytes before = currentSceneStream();
    EXPECT_EQ(run(cube(vec3(0, 5, 0))), EDIT_CAPACITY);
    EXPECT_EQ(run(Cmd(CMD_ADD_TARGET).u(0).v(vec3())), EDIT_CAPACITY);
    EXPECT_EQ(run(Cmd(CMD_SPLIT_PART).i(5).i(0)), EDIT_CAPACITY);
    EXPECT_EQ(run(Cmd(CMD_ADD_WHEELS).u(0).i(5).i(-1).i(-2)), EDIT_CAPACITY);
    EXPECT_EQ(currentSceneStream(), before);
    // A deleted object frees its slot for the next one.
    ASSERT_EQ(run(Cmd(CMD_DELETE_OBJECT).i(7)), EDIT_OK);
    EXPECT_EQ(run(cube(vec3(0, 5, 0))), EDIT_OK);
    EXPECT_EQ(mainScene->objs[7].state, APHYSOBJ::Active);
}

TEST(EditorCapacity, ADuplicateCopiesWhatFitsAndACarWholeOrNotAtAll)
{
    Fixture f = buildFixture();
    const uint32_t carObjects = 5;  // the body and its four wheels
    fillObjectsTo(OBJPERSCENE - carObjects + 1);
    const uint32_t cars = g_gamePlay.cars.size();
    ASSERT_EQ(run(Cmd(CMD_DUPLICATE_OBJECTS).u(2).i(f.carBody).i(f.cubes[0])), EDIT_OK);
    EXPECT_EQ(g_gamePlay.cars.size(), cars);         // the car did not fit
    EXPECT_EQ(mainScene->objs.size(), OBJPERSCENE - carObjects + 2);  // the cube did
    f = buildFixture();
    fillObjectsTo(OBJPERSCENE - carObjects);
    ASSERT_EQ(run(Cmd(CMD_DUPLICATE_OBJECTS).u(1).i(f.carBody)), EDIT_OK);
    EXPECT_EQ(g_gamePlay.cars.size(), cars + 1);
    EXPECT_EQ(mainScene->objs.size(), OBJPERSCENE);
}

TEST(EditorCapacity, JointsAndHelperPosesStopAtTheirCapacities)
{
    freshEditorLevel();
    fillObjectsTo(3);
    Buffer b;
    for (uint32_t k = 0; k < MaxJoints; ++k) {
        b.writeU32(kCommandBase + CMD_ADD_JOINT);
        b.writeU32(1);
        b.writeU32(2);
        b.writeVec3(vec3());
        b.writeVec3(vec3());
    }
    b.readPos = 0;
    ASSERT_EQ(executeEditorCommands(b), EDIT_OK);
    takeUndoSnapshot();
    ASSERT_EQ(mainScene->joints.size(), MaxJoints);
    EXPECT_EQ(run(Cmd(CMD_ADD_JOINT).i(1).i(2).v(vec3()).v(vec3())), EDIT_CAPACITY);

    g_gamePlay.helperPoses.resize(kMaxHelperPoses - 1);
    takeUndoSnapshot();
    EXPECT_EQ(run(Cmd(CMD_ADD_ROAD).v(vec3()).v(vec3(1, 0, 0))), EDIT_CAPACITY);
    EXPECT_EQ(run(Cmd(CMD_ADD_HELPER_POSE).u(0).v(vec3()).f(0.0f)), EDIT_OK);
    EXPECT_EQ(run(Cmd(CMD_ADD_HELPER_POSE).u(0).v(vec3()).f(0.0f)), EDIT_CAPACITY);
}

TEST(EditorCapacity, RoadWalksEndOnACycle)
{
    freshEditorLevel();
    ASSERT_EQ(run(Cmd(CMD_ADD_ROAD).v(vec3()).v(vec3(1, 0, 0))), EDIT_OK);
    // Point 0 links to point 1 and, damaged, point 1 back to point 0.
    g_gamePlay.helperPoses[0].next = 1;
    takeUndoSnapshot();
    EXPECT_EQ(run(Cmd(CMD_INSERT_ROAD_POINT).u(1).i(50).v(vec3(2, 0, 0))), EDIT_BAD_INDEX);
    EXPECT_EQ(run(Cmd(CMD_INSERT_ROAD_POINT).u(1).i(1).v(vec3(2, 0, 0))), EDIT_OK);
    EXPECT_EQ(run(Cmd(CMD_DELETE_OBJECT).i(-2 - 2)), EDIT_OK);
    EXPECT_EQ(run(Cmd(CMD_INSERT_ROAD_POINT).u(1).i(-1).v(vec3(3, 0, 0))), EDIT_OK);
}
