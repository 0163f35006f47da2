// Every command through doEditorCommand on the fixture level: it does what
// its row says, adds one undo state, and one undo gives back the scene
// written before it, byte for byte.
#include "editor_test_util.h"

#include "scenes/mirror.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

namespace {

// The cast turns a negative index into a huge unsigned one, so pass plain object indices of 0 and
// up. An item code for a helper pose is negative and has to go through pose() instead.
APHYSOBJ& obj(int32_t i) { return mainScene->objs[(uint32_t)i]; }
HelperPose& pose(int32_t i) { return g_gamePlay.helperPoses[(uint32_t)i]; }
// Commands that take mixed lists tell objects and helper poses apart by sign: pose 0 becomes -2
// and pose 3 becomes -5. That leaves -1 free to mean no item. The mapping is its own inverse,
// since -2 - (-5) gives 3 again.
int32_t item(int32_t poseIndex) { return -2 - poseIndex; }

// One case of the table. The test builds a new fixture, calls make, records the scene, runs the
// command and then calls check before it undoes anything.
struct Row {
    const char* name;
    // Runs before the reference bytes are taken, so it may still change the level. If it does, it
    // must end with takeUndoSnapshot(), or the undo would return to a state older than the
    // recorded one.
    std::function<Cmd(const Fixture&)> make;
    // Sees the level with the command applied. An ASSERT in here leaves just this lambda; the
    // test's own comparisons after it still run.
    std::function<void(const Fixture&)> check;
};

// Builds the payload for SET_JOINT from a joint's present values with one field altered, so the
// damping is the one thing the command has to change.
void jointRecordOf(uint32_t j, Buffer& b)
{
    // Work on a copy: the live joint must stay as it is until the command runs, or the check would
    // pass without it.
    APHYSJOINT copy = mainScene->joints[j];
    copy.springDamping = 0.25f;
    writeJointRecord(copy, b);
}

// The number given to Cmd is the command's code, and the chained calls append its payload in
// order. The lambdas return Cmd by value, so std::move takes the contents out of the temporary at
// the end of the chain before it is destroyed.
std::vector<Row> rows()
{
    std::vector<Row> r;
    r.push_back({"TRANSLATE_OBJECT", [](const Fixture& f) { return std::move(Cmd(1).i(f.cubes[0]).v(vec3(0, 0, 2))); },
                 [](const Fixture& f) { EXPECT_FLOAT_EQ(obj(f.cubes[0]).trans.pos.z, 2.0f); }});
    // Object 0 is the ground. Moving it is accepted and still adds an undo state, but the height
    // stays 0.
    r.push_back({"TRANSLATE_OBJECT ground stays", [](const Fixture&) { return std::move(Cmd(1).i(0).v(vec3(0, 5, 0))); },
                 [](const Fixture&) { EXPECT_EQ(obj(0).trans.pos.y, 0.0f); }});
    r.push_back({"DELETE_OBJECT", [](const Fixture& f) { return std::move(Cmd(3).i(f.cubes[1])); },
                 [](const Fixture& f) { EXPECT_EQ(obj(f.cubes[1]).state, APHYSOBJ::Empty); }});
    // Deleting the body also gives up its car: the entry stays in the array at index 0 and a head
    // word of 0xFFFFFFFF marks it as free.
    r.push_back({"DELETE_OBJECT car frees it", [](const Fixture& f) { return std::move(Cmd(3).i(f.carBody)); },
                 [](const Fixture& f) {
                     EXPECT_EQ(obj(f.carBody).state, APHYSOBJ::Empty);
                     EXPECT_EQ(g_gamePlay.cars[0].headWord, 0xFFFFFFFFu);
                 }});
    // The chain runs road, road + 1, road - 1. Taking out the middle point must join its
    // neighbours: road then links straight to road - 1, with linkedFrom 0 at the head and 2 at the
    // end.
    r.push_back({"DELETE_OBJECT middle road point", [](const Fixture& f) { return std::move(Cmd(3).i(item(f.road + 1))); },
                 [](const Fixture& f) {
                     EXPECT_EQ(pose(f.road + 1).type, 0);
                     EXPECT_EQ(pose(f.road).next, (uint16_t)(f.road - 1));
                     EXPECT_EQ(pose(f.road).linkedFrom, 0);
                     EXPECT_EQ(pose(f.road - 1).linkedFrom, 2);
                 }});
    // With the head gone, the next point in the chain, road + 1, becomes the head and its
    // linkedFrom must drop to 0.
    r.push_back({"DELETE_OBJECT first road point", [](const Fixture& f) { return std::move(Cmd(3).i(item(f.road))); },
                 [](const Fixture& f) {
                     EXPECT_EQ(pose(f.road).type, 0);
                     EXPECT_EQ(pose(f.road + 1).linkedFrom, 0);
                 }});
    // The command names one pose of the pair, yet both must go, so that no pose is left linked to
    // a deleted one.
    r.push_back({"DELETE_OBJECT linked pair", [](const Fixture& f) { return std::move(Cmd(3).i(item(f.linkedPair))); },
                 [](const Fixture& f) {
                     EXPECT_EQ(pose(f.linkedPair).type, 0);
                     EXPECT_EQ(pose(f.linkedPair + 1).type, 0);
                 }});
    // A quarter turn about y carries the object's x axis onto the z axis. The position stays at x
    // = 0 because the object turns about its own origin.
    r.push_back({"ROTATE_OBJECT", [](const Fixture& f) { return std::move(Cmd(4).i(f.cubes[0]).v(vec3(0, 1.5707964f, 0))); },
                 [](const Fixture& f) {
                     // The absolute value accepts either sign, so the check does not depend on the
                     // direction of a positive turn.
                     EXPECT_NEAR(std::fabs(obj(f.cubes[0]).trans.x.z), 1.0f, 1e-5f);
                     EXPECT_NEAR(obj(f.cubes[0]).trans.x.x, 0.0f, 1e-5f);
                     EXPECT_NEAR(obj(f.cubes[0]).trans.pos.x, 0.0f, 1e-5f);
                 }});
    // The no-op codes carry no payload and have nothing of their own to check. The test still
    // requires them to succeed, add one undo state and undo cleanly.
    r.push_back({"NOOP_5", [](const Fixture&) { return Cmd(5); }, [](const Fixture&) {}});
    // The cube is one metre wide, so its box reaches 0.5 on x; scaled by 2 it reaches 1.0. The
    // scale ends up in the mesh itself, which is why the mesh box is read.
    r.push_back({"SCALE_OBJECT", [](const Fixture& f) { return std::move(Cmd(6).i(f.cubes[0]).v(vec3(2, 1, 1))); },
                 [](const Fixture& f) { EXPECT_NEAR(obj(f.cubes[0]).ameshes[0].boxMax.x, 1.0f, 1e-5f); }});
    r.push_back({"NOOP_7", [](const Fixture&) { return Cmd(7); }, [](const Fixture&) {}});
    // The selection turns about its middle. The cubes stand at x = 0 and x = 3, so the middle is
    // 1.5 and half a turn about y makes them change places.
    r.push_back({"ROTATE_SELECTION", [](const Fixture& f) {
                     return std::move(Cmd(8).v(vec3(0, 3.1415927f, 0)).u(2).i(f.cubes[0]).i(f.cubes[1]));
                 },
                 [](const Fixture& f) {
                     EXPECT_NEAR(obj(f.cubes[0]).trans.pos.x, 3.0f, 1e-4f);
                     EXPECT_NEAR(obj(f.cubes[1]).trans.pos.x, 0.0f, 1e-4f);
                 }});
    // The list names armA and a pose but not armB. The joint between the arms must bring armB
    // along by the same metre, while the pose goes from z = 30 to 31.
    r.push_back({"OFFSET_SELECTION", [](const Fixture& f) {
                     return std::move(Cmd(9).v(vec3(0, 0, 1)).u(2).i(f.armA).i(item(f.pose1)));
                 },
                 [](const Fixture& f) {
                     EXPECT_FLOAT_EQ(obj(f.armA).trans.pos.z, 1.0f);
                     EXPECT_FLOAT_EQ(obj(f.armB).trans.pos.z, 1.0f);
                     EXPECT_FLOAT_EQ(pose(f.pose1).position.z, 31.0f);
                 }});
    // After the command the selection points at the copy, not at the source. The checks find the
    // copy through it, so the index is first tested for being 0 or more.
    r.push_back({"DUPLICATE_OBJECTS", [](const Fixture& f) { return std::move(Cmd(10).u(1).i(f.cubes[0])); },
                 [](const Fixture& f) {
                     ASSERT_GE(ed_selectedObjIndex, 0);
                     EXPECT_NE(ed_selectedObjIndex, f.cubes[0]);
                     EXPECT_EQ(obj(ed_selectedObjIndex).ameshes.size(), 1u);
                     EXPECT_EQ(obj(ed_selectedObjIndex).pickFirst, 1);
                 }});
    // The list names the same car body twice. The car must still be copied once, giving two cars
    // and not three.
    r.push_back({"DUPLICATE_OBJECTS two parts of one car", [](const Fixture& f) {
                     return std::move(Cmd(10).u(2).i(f.carBody).i(f.carBody));
                 },
                 [](const Fixture&) {
                     EXPECT_EQ(g_gamePlay.cars.size(), 2u);
                     int wheels = 0;
                     // Counts the live objects that belong to the copy, car index 1, and hang on a
                     // suspension. Four means that the wheels were copied with the body and given
                     // the new index.
                     for (const APHYSOBJ& o : mainScene->objs) wheels += (o.state && o.cari == 1 && o.wheelLink) ? 1 : 0;
                     EXPECT_EQ(wheels, 4);
                 }});
    // A mixed list of one object and one pose. The selection must be cleared to -1, as it could
    // otherwise point at an emptied slot.
    r.push_back({"DELETE_OBJECTS", [](const Fixture& f) { return std::move(Cmd(11).u(2).i(f.cubes[0]).i(item(f.pose1))); },
                 [](const Fixture& f) {
                     EXPECT_EQ(obj(f.cubes[0]).state, APHYSOBJ::Empty);
                     EXPECT_EQ(pose(f.pose1).type, 0);
                     EXPECT_EQ(ed_selectedObjIndex, -1);
                 }});
    // The list holds the ground, object 0, next to the cube. The cube must come out with its
    // single mesh, neither emptied nor split.
    r.push_back({"SUBTRACT_OBJECT", [](const Fixture& f) {
                     return std::move(Cmd(12).i(f.merged).u(2).i(0).i(f.cubes[0]));
                 },
                 [](const Fixture& f) { EXPECT_EQ(obj(f.cubes[0]).ameshes.size(), 1u); }});
    // The payload is three axis vectors, then a move. The axes are the identity, so just the move
    // of 2 shows: the cube rises from y = 1 to 3 and the pose from 0 to 2.
    r.push_back({"TRANSFORM_ITEMS", [](const Fixture& f) {
                     return std::move(Cmd(13).v(vec3(1, 0, 0)).v(vec3(0, 1, 0)).v(vec3(0, 0, 1)).v(vec3(0, 2, 0)).u(2).i(f.cubes[2]).i(item(f.pose1)));
                 },
                 [](const Fixture& f) {
                     EXPECT_FLOAT_EQ(obj(f.cubes[2]).trans.pos.y, 3.0f);
                     EXPECT_FLOAT_EQ(pose(f.pose1).position.y, 2.0f);
                 }});
    // The -1 in the list is skipped and does not fail the command. The cube after it is still
    // scaled, from 0.5 to 1.5 on y.
    r.push_back({"SCALE_OBJECTS", [](const Fixture& f) { return std::move(Cmd(15).v(vec3(1, 3, 1)).u(2).i(-1).i(f.cubes[1])); },
                 [](const Fixture& f) { EXPECT_NEAR(obj(f.cubes[1]).ameshes[0].boxMax.y, 1.5f, 1e-5f); }});
    // Just the body is listed, and its wheels must follow. The body goes to x = 5 and its first
    // wheel, mounted about a metre to the side, to about 6.
    r.push_back({"MOVE_ITEMS", [](const Fixture& f) { return std::move(Cmd(16).v(vec3(5, 0, 0)).u(1).i(f.carBody)); },
                 [](const Fixture& f) {
                     EXPECT_FLOAT_EQ(obj(f.carBody).trans.pos.x, 5.0f);
                     EXPECT_NEAR(obj(f.carBody).suspensionList->wheel->trans.pos.x, 6.0f, 0.1f);
                 }});
    r.push_back({"NOOP_17", [](const Fixture&) { return Cmd(17); }, [](const Fixture&) {}});
    // A free object changes the sign of its x, here from 3 to -3. Objects held by joints are left
    // where they are.
    r.push_back({"MIRROR_LEVEL_X", [](const Fixture&) { return Cmd(18); },
                 [](const Fixture& f) {
                     EXPECT_FLOAT_EQ(obj(f.cubes[1]).trans.pos.x, -3.0f);
                     EXPECT_FLOAT_EQ(obj(f.armA).trans.pos.x, 10.0f);  // jointed: stays
                 }});
    // The byte is set directly, not by a command, so a snapshot has to follow. Without it the undo
    // would bring back a level where the byte was still unset, and the byte comparison would fail.
    r.push_back({"CLEAR_OBJECT_BYTE", [](const Fixture& f) {
                     obj(f.cubes[0]).removalByte = 1;
                     takeUndoSnapshot();
                     return std::move(Cmd(19).i(f.cubes[0]));
                 },
                 [](const Fixture& f) { EXPECT_EQ(obj(f.cubes[0]).removalByte, 0); }});
    // The first object named survives and collects the meshes, 1 + 1 = 2. The second one's slot is
    // emptied.
    r.push_back({"MERGE_TWO", [](const Fixture& f) { return std::move(Cmd(20).i(f.cubes[0]).i(f.cubes[1])); },
                 [](const Fixture& f) {
                     EXPECT_EQ(obj(f.cubes[0]).ameshes.size(), 2u);
                     EXPECT_EQ(obj(f.cubes[1]).state, APHYSOBJ::Empty);
                 }});
    r.push_back({"SET_FACE_DISTANCE", [](const Fixture& f) { return std::move(Cmd(21).i(f.cubes[0]).u(0).u(0).f(1.0f)); },
                 [](const Fixture& f) {
                     // One face pushed out by half a metre: the box is 1.5 m long on one axis.
                     const AMESH& m = obj(f.cubes[0]).ameshes[0];
                     vec3 size = m.boxMax - m.boxMin;
                     // Adding up the three sides avoids having to know which axis polygon 0 faces:
                     // 1 + 1 + 1.5 = 3.5 on whichever axis it grew.
                     EXPECT_NEAR(size.x + size.y + size.z, 3.5f, 1e-4f);
                 }});
    // Polygon 99 does not exist on a cube. The command is accepted all the same, so the row relies
    // on the test's common checks.
    r.push_back({"SET_FACE_DISTANCE polygon past the mesh", [](const Fixture& f) { return std::move(Cmd(21).i(f.cubes[0]).u(0).u(99).f(1.0f)); },
                 [](const Fixture&) {}});
    r.push_back({"IGNORED_22", [](const Fixture&) { return std::move(Cmd(22).u(7).f(1.0f)); }, [](const Fixture&) {}});
    r.push_back({"LEVEL_VERSION", [](const Fixture&) { return std::move(Cmd(23).u(37).u(9)); },
                 [](const Fixture&) { EXPECT_EQ(ed_levelWord, 9u); }});
    // The old layout carries a full object list. The count is one more than the present number of
    // objects, so the last record describes a new object.
    r.push_back({"LEGACY_SCENE", [](const Fixture&) {
                     Cmd c(30);
                     uint32_t n = mainScene->objs.size() + 1;
                     c.u(n);
                     // every unjointed object: keep it as a removed one except the new one
                     for (uint32_t k = 0; k + 1 < n; ++k) {
                         // Jointed objects get no record although the count includes them. Writing
                         // one here would shift the records behind it onto the wrong objects.
                         if (mainScene->objs[k].jointList) continue;
                         c.v(vec3()).v(vec3()).f(0.0f);
                         uint8_t head[4] = {0, 0, 0xFF, 0};
                         c.raw(head, 4);
                     }
                     // The new object's record comes last and is followed by its mesh. The float
                     // is 100.0, because 1e35 is not below 1e6.
                     c.v(vec3(50, 1, 50)).v(vec3()).f(1e35f < 1e6f ? 0.0f : 100.0f);
                     uint8_t head[4] = {0, 1, 20, 1};
                     c.raw(head, 4);
                     legacyTetrahedron(c);
                     return c;
                 },
                 [](const Fixture&) {
                     const APHYSOBJ& o = *mainScene->objs.getLast();
                     EXPECT_NE(o.state, APHYSOBJ::Empty);
                     EXPECT_EQ(o.ameshes.size(), 1u);
                 }});
    // As in SCALE_OBJECTS, the -1 entry is passed over and the cube behind it still gets its
    // material.
    r.push_back({"SET_MATERIAL", [](const Fixture& f) { return std::move(Cmd(32).u(1).u(2).i(-1).i(f.cubes[2])); },
                 [](const Fixture& f) { EXPECT_EQ(obj(f.cubes[2]).ameshes[0].materiali, 1); }});
    r.push_back({"ADD_TARGET", [](const Fixture&) { return std::move(Cmd(33).u(1).v(vec3(8, 0, 8))); },
                 [](const Fixture&) {
                     const APHYSOBJ& o = *mainScene->objs.getLast();
                     EXPECT_EQ(o.markerByte, 2);
                     EXPECT_EQ(o.ellipsoids.size(), 30u);
                     int blue = 0;
                     for (const AELLIPSOID& e : o.ellipsoids) blue += e.color == 0x2040FFu ? 1 : 0;
                     EXPECT_EQ(blue, 5);
                 }});
    // The 0 sent is stored as type 1, because a pose with type 0 is a deleted one. The angle is a
    // quarter turn, so the x axis must lie along z, with either sign.
    r.push_back({"ADD_HELPER_POSE", [](const Fixture&) { return std::move(Cmd(37).u(0).v(vec3(1, 2, 3)).f(1.5707964f)); },
                 [](const Fixture&) {
                     const HelperPose& p = *g_gamePlay.helperPoses.getLast();
                     EXPECT_EQ(p.type, 1);
                     EXPECT_NEAR(std::fabs(p.rotation[0].z), 1.0f, 1e-5f);
                 }});
    // The script is sent as a length and raw bytes, so no terminating zero is sent or counted.
    r.push_back({"SET_POSE_SCRIPT", [](const Fixture& f) { return std::move(Cmd(38).u((uint32_t)f.pose1).u(3).raw("abc", 3)); },
                 [](const Fixture& f) { EXPECT_EQ(pose(f.pose1).script.source.size(), 3u); }});
    r.push_back({"TOGGLE_MIRROR", [](const Fixture& f) { return std::move(Cmd(39).i(f.cubes[0])); },
                 [](const Fixture& f) { EXPECT_TRUE(obj(f.cubes[0]).renderFlags & kObjectMirrored); }});
    // The cubes are three metres apart, at x = 0 and x = 3. The anchors 1.5 and -1.5 therefore
    // meet at x = 1.5 and the joint starts without a gap.
    r.push_back({"ADD_JOINT unjoined", [](const Fixture& f) {
                     return std::move(Cmd(40).i(f.cubes[0]).i(f.cubes[1]).v(vec3(1.5f, 0, 0)).v(vec3(-1.5f, 0, 0)));
                 },
                 [](const Fixture&) {
                     ASSERT_GE(ed_createdJoint, 0);
                     EXPECT_EQ(mainScene->joints[(uint32_t)ed_createdJoint].flags, 0);
                 }});
    // The arms already share a joint, so the second one must become a spring with damping 0.5 and
    // not a plain joint with flags 0.
    r.push_back({"ADD_JOINT already joined is elastic", [](const Fixture& f) {
                     return std::move(Cmd(40).i(f.armA).i(f.armB).v(vec3()).v(vec3()));
                 },
                 [](const Fixture&) {
                     const APHYSJOINT& j = mainScene->joints[(uint32_t)ed_createdJoint];
                     EXPECT_EQ(j.flags, APHYSJOINT::Spring);
                     EXPECT_EQ(j.springDamping, 0.5f);
                 }});
    // The new joint names armA alone, but armB hangs on armA. The car's index must spread through
    // the existing joint to both.
    r.push_back({"ADD_JOINT to a car gives the group its index", [](const Fixture& f) {
                     return std::move(Cmd(40).i(f.carBody).i(f.armA).v(vec3()).v(vec3()));
                 },
                 [](const Fixture& f) {
                     EXPECT_EQ(obj(f.armA).cari, 0);
                     EXPECT_EQ(obj(f.armB).cari, 0);
                 }});
    r.push_back({"SET_JOINT", [](const Fixture& f) { Buffer b;
                     jointRecordOf(f.armJoint, b); return std::move(Cmd(41).u(f.armJoint).raw(b)); },
                 [](const Fixture& f) { EXPECT_EQ(mainScene->joints[f.armJoint].springDamping, 0.25f); }});
    // The payload names the body, then wheel index 2 with its record, and -2 ends the list.
    // ADD_WHEELS uses the same ending, with -1 where an existing wheel would have its index.
    r.push_back({"SET_WHEELS", [](const Fixture& f) {
                     Cmd c(42);
                     c.u(0).i(f.carBody).i(2);
                     wheelRecord(c.b, vec3(1.2f, -0.3f, -1.4f), 0.0f);
                     c.i(-2);
                     return c;
                 },
                 [](const Fixture& f) { EXPECT_FLOAT_EQ(nthWheel(obj(f.carBody), 2)->mount.x, 1.2f); }});
    r.push_back({"REMOVE_WHEEL", [](const Fixture& f) { return std::move(Cmd(43).i(f.carBody).u(3)); },
                 [](const Fixture& f) { EXPECT_EQ(wheelCount(obj(f.carBody)), 3); }});
    r.push_back({"SET_MIRROR_OFFSET", [](const Fixture& f) { return std::move(Cmd(44).i(f.mirrored).f(0.3f)); },
                 [](const Fixture& f) { EXPECT_FLOAT_EQ(obj(f.mirrored).localX, 0.3f); }});
    // This layout carries 15 floats, all set to 7. The camera distance is not among them and must
    // keep the default of a new CarSettings.
    r.push_back({"SET_VEHICLE_SETTINGS layout 0", [](const Fixture& f) {
                     Cmd c(45);
                     c.i(f.carBody).u(0).u(2);
                     for (int k = 0; k < 15; ++k) c.f(7.0f);
                     return c;
                 },
                 [](const Fixture& f) {
                     const CarSettings& s = g_gamePlay.cars[(uint32_t)obj(f.carBody).cari].settings;
                     EXPECT_EQ(s.gearCount, 7.0f);
                     EXPECT_EQ(s.cameraDistance, CarSettings().cameraDistance);
                 }});
    // The body loses its car index and the car entry is freed, but the command leaves the wheel's
    // own index at 0.
    r.push_back({"DETACH_FROM_VEHICLE", [](const Fixture& f) { return std::move(Cmd(46).i(f.carBody)); },
                 [](const Fixture& f) {
                     EXPECT_EQ(obj(f.carBody).cari, -1);
                     EXPECT_EQ(g_gamePlay.cars[0].headWord, 0xFFFFFFFFu);
                     EXPECT_EQ(obj(f.carBody).suspensionList->wheel->cari, 0);
                 }});
    // The two points are stored end first: the last pose is the head of the road and links back to
    // the one before it, n - 2.
    r.push_back({"ADD_ROAD", [](const Fixture&) { return std::move(Cmd(47).v(vec3(0, 1, 60)).v(vec3(0, 1, 80))); },
                 [](const Fixture&) {
                     uint32_t n = g_gamePlay.helperPoses.size();
                     EXPECT_EQ(g_gamePlay.helperPoses[n - 1].linkedFrom, 0);
                     EXPECT_EQ(g_gamePlay.helperPoses[n - 1].next, n - 2);
                 }});
    // Position -1 puts the new point in front of the present head. The old head now has a point
    // before it, so its linkedFrom goes from 0 to 1.
    r.push_back({"INSERT_ROAD_POINT first", [](const Fixture& f) { return std::move(Cmd(48).u((uint32_t)f.road).i(-1).v(vec3(50, 1, -10))); },
                 [](const Fixture& f) {
                     const HelperPose& n = *g_gamePlay.helperPoses.getLast();
                     EXPECT_EQ(n.next, (uint16_t)f.road);
                     EXPECT_EQ(pose(f.road).linkedFrom, 1);
                 }});
    // The jointed arm survives although it is second in the list, which keeps its joint valid. In
    // the plain merges the first object is kept.
    r.push_back({"MERGE_LIST jointed keeps the jointed", [](const Fixture& f) { return std::move(Cmd(49).u(2).i(f.cubes[0]).i(f.armA)); },
                 [](const Fixture& f) {
                     EXPECT_EQ(obj(f.cubes[0]).state, APHYSOBJ::Empty);
                     EXPECT_EQ(obj(f.armA).ameshes.size(), 2u);
                 }});
    // A pose takes the turn but does not travel around the distant point, so its x stays at 5.
    r.push_back({"ROTATE_ITEM_ABOUT_POINT pose keeps position", [](const Fixture& f) {
                     return std::move(Cmd(50).i(item(f.pose1)).v(vec3(0, 1, 0)).v(vec3(100, 0, 0)));
                 },
                 [](const Fixture& f) { EXPECT_FLOAT_EQ(pose(f.pose1).position.x, 5.0f); }});
    r.push_back({"ADD_CUBE", [](const Fixture&) { return cube(vec3(0, 5, 0)); },
                 [](const Fixture&) { EXPECT_EQ(mainScene->objs.getLast()->ameshes.size(), 1u); }});
    r.push_back({"ADD_SPHERE", [](const Fixture&) { return std::move(Cmd(52).v(vec3(0, 5, 0)).u(20)); },
                 [](const Fixture&) { EXPECT_EQ(mainScene->objs.getLast()->ellipsoids.size(), 1u); }});
    // Joints hold pointers into the object array, so the swap is checked by address: side 0 must
    // now point at armB.
    r.push_back({"SWAP_JOINT_OBJECTS", [](const Fixture& f) { return std::move(Cmd(53).u(f.armJoint)); },
                 [](const Fixture& f) { EXPECT_EQ(mainScene->joints[f.armJoint].objs[0], &obj(f.armB)); }});
    // The joint keeps its slot and is marked with a flag, so the indices of other joints do not
    // shift. It must also leave the arm's joint list and the selection.
    r.push_back({"REMOVE_JOINT", [](const Fixture& f) { return std::move(Cmd(54).u(f.armJoint)); },
                 [](const Fixture& f) {
                     EXPECT_TRUE(mainScene->joints[f.armJoint].flags & APHYSJOINT::Removed);
                     EXPECT_EQ(obj(f.armA).jointList, nullptr);
                     EXPECT_EQ(ed_selectedJoint, -1);
                 }});
    // Moving the anchor on side 0 must carry the object on the other side along: the anchor goes
    // to y = 1 and armB ends at y = 2.
    r.push_back({"MOVE_JOINT_END", [](const Fixture& f) { return std::move(Cmd(55).u(f.armJoint).u(0).v(vec3(0.5f, 1, 0))); },
                 [](const Fixture& f) { EXPECT_FLOAT_EQ(obj(f.armB).trans.pos.y, 2.0f); }});
    r.push_back({"SET_PART_MATERIAL", [](const Fixture& f) { return std::move(Cmd(56).u(1).i(f.merged).i(1)); },
                 [](const Fixture& f) { EXPECT_EQ(obj(f.merged).ameshes[1].materiali, 1); }});
    // Motors are stored in an array that shares its index with the joints, so the joint's own
    // number finds the motor again.
    r.push_back({"SET_JOINT_MOTOR", [](const Fixture& f) {
                     Buffer b;
                     JointMotor m;
                     m.channelA = 9;
                     writeMotorHead(m, b);
                     return std::move(Cmd(57).u(f.armJoint).raw(b));
                 },
                 [](const Fixture& f) { EXPECT_EQ(g_gamePlay.jointMotors[f.armJoint].channelA, 9); }});
    r.push_back({"MAKE_CAR_FIRST 0", [](const Fixture&) { return std::move(Cmd(58).u(0)); }, [](const Fixture&) {}});
    // Unlike a move, the target stays with the object that is named: armB keeps kNoTarget although
    // it is jointed to armA.
    r.push_back({"SET_TARGET", [](const Fixture& f) { return std::move(Cmd(59).u(0xFFFFFFFEu).u(1).i(f.armA)); },
                 [](const Fixture& f) {
                     EXPECT_EQ(obj(f.armA).reservedWord, kAnyTarget);
                     EXPECT_EQ(obj(f.armB).reservedWord, kNoTarget);
                 }});
    r.push_back({"ADD_TARGET_PLATFORM", [](const Fixture&) { return std::move(Cmd(60).v(vec3(0, 0, 90)).u(1)); },
                 [](const Fixture&) {
                     EXPECT_EQ(mainScene->objs.getLast()->terrainMode, 1);
                     EXPECT_NEAR(mainScene->objs.getLast()->ameshes[0].boxMax.z, 10.0f, 1e-5f);
                 }});
    r.push_back({"SET_TERRAIN_RECIPE", [](const Fixture&) { return std::move(Cmd(61).u(2).raw("xy", 2)); },
                 [](const Fixture&) { EXPECT_EQ(g_terrainRecipe.size(), 2u); }});
    r.push_back({"SET_JOINT_POINTS", [](const Fixture& f) { return std::move(Cmd(62).u(f.armJoint).v(vec3(0.4f, 0, 0)).v(vec3(-0.6f, 0, 0))); },
                 [](const Fixture& f) {
                     EXPECT_FLOAT_EQ(mainScene->joints[f.armJoint].localAnchor[0].x, 0.4f);
                     EXPECT_EQ(mainScene->joints[f.armJoint].localAxis[0].x, 0.0f);
                 }});
    // The -1 asks for a new wheel and the -2 ends the list. The spring constant checked is the one
    // a new wheel starts with.
    r.push_back({"ADD_WHEELS", [](const Fixture& f) { return std::move(Cmd(63).u(0).i(f.cubes[0]).i(-1).i(-2)); },
                 [](const Fixture& f) {
                     ASSERT_EQ(wheelCount(obj(f.cubes[0])), 1);
                     EXPECT_FLOAT_EQ(obj(f.cubes[0]).suspensionList->springConstant, -990.08f);
                 }});
    r.push_back({"SET_SUSPENSIONS_AND_JOINTS", [](const Fixture& f) {
                     Cmd c(64);
                     // The command names suspensions by their place in the scene's array, not by
                     // car and wheel, so the index comes from the distance to the start of that
                     // array.
                     uint32_t s = (uint32_t)(obj(f.carBody).suspensionList - mainScene->wheelSuspensions.begin());
                     c.u(s);
                     wheelRecord(c.b, vec3(0.8f, -0.3f, 1.4f), 0.0f);
                     // 0xFFFFFFFE is -2 as a 32-bit word and ends the suspensions. The joint part
                     // behind it is just a 0.
                     c.u(0xFFFFFFFEu).u(0);
                     return c;
                 },
                 [](const Fixture& f) { EXPECT_FLOAT_EQ(obj(f.carBody).suspensionList->mount.x, 0.8f); }});
    r.push_back({"MERGE_LIST 65", [](const Fixture& f) { return std::move(Cmd(65).u(3).i(f.cubes[0]).i(f.cubes[1]).i(f.cubes[2])); },
                 [](const Fixture& f) { EXPECT_EQ(obj(f.cubes[0]).ameshes.size(), 3u); }});
    // The item codes come first, then one position and rotation for each in the same order. A zero
    // rotation must give an upright frame, whose x axis has x = 1.
    r.push_back({"SET_ITEM_POSES", [](const Fixture& f) {
                     return std::move(Cmd(66).u(2).i(f.cubes[0]).i(item(f.pose1)).v(vec3(1, 2, 3)).v(vec3()).v(vec3(4, 5, 6)).v(vec3()));
                 },
                 [](const Fixture& f) {
                     EXPECT_FLOAT_EQ(obj(f.cubes[0]).trans.pos.z, 3.0f);
                     EXPECT_FLOAT_EQ(pose(f.pose1).position.z, 6.0f);
                     EXPECT_FLOAT_EQ(pose(f.pose1).rotation[0].x, 1.0f);
                 }});
    // The wheels must be placed together with the body: body at z = 30 plus a mount 1.4 forward
    // gives 31.4.
    r.push_back({"SET_ITEM_POSES_PLACED", [](const Fixture& f) {
                     return std::move(Cmd(67).u(1).i(f.carBody).v(vec3(0, 2, 30)).v(vec3()));
                 },
                 [](const Fixture& f) { EXPECT_NEAR(obj(f.carBody).suspensionList->wheel->trans.pos.z, 31.4f, 0.1f); }});
    r.push_back({"SET_ALL_HELPER_POSES", [](const Fixture&) {
                     Cmd c(68);
                     c.u(g_gamePlay.helperPoses.size());
                     for (uint32_t k = 0; k < g_gamePlay.helperPoses.size(); ++k) c.v(vec3((float)k, 0, 0)).v(vec3());
                     return c;
                 },
                 [](const Fixture&) { EXPECT_FLOAT_EQ(g_gamePlay.helperPoses[2].position.x, 2.0f); }});
    // The record is written from the fixture's own car and sent with its length in front. The new
    // car takes index 1, and the first one stays at index 0.
    r.push_back({"ADD_VEHICLE", [](const Fixture& f) {
                     Buffer rec;
                     writeVehicleRecord(*mainScene, g_gamePlay, obj(f.carBody).cari, obj(f.carBody).trans, rec);
                     return std::move(Cmd(69).v(vec3(0, 2, 60)).u(rec.size()).raw(rec));
                 },
                 [](const Fixture&) {
                     EXPECT_EQ(g_gamePlay.cars.size(), 2u);
                     EXPECT_EQ(g_gamePlay.cars[1].headWord, 2u);
                 }});
    // Splitting off the single mesh must not leave the source empty: source and new object end
    // with one mesh each.
    r.push_back({"SPLIT_PART only mesh", [](const Fixture& f) { return std::move(Cmd(70).i(f.cubes[0]).i(0)); },
                 [](const Fixture& f) {
                     EXPECT_EQ(obj(f.cubes[0]).ameshes.size(), 1u);
                     EXPECT_EQ(mainScene->objs.getLast()->ameshes.size(), 1u);
                 }});
    // The payload is a position and then the x, y and z axes. The axes form a right-handed frame,
    // a quarter turn about y: (0, 0, -1) cross (0, 1, 0) is (1, 0, 0).
    r.push_back({"SET_ITEM_FRAMES", [](const Fixture& f) {
                     return std::move(Cmd(71).u(1).i(f.cubes[0]).v(vec3(0, 4, 0)).v(vec3(0, 0, -1)).v(vec3(0, 1, 0)).v(vec3(1, 0, 0)));
                 },
                 [](const Fixture& f) {
                     EXPECT_FLOAT_EQ(obj(f.cubes[0]).trans.pos.y, 4.0f);
                     EXPECT_FLOAT_EQ(obj(f.cubes[0]).trans.x.z, -1.0f);
                 }});
    // The record comes from the merged object, so the cube must take on its two meshes in place of
    // its own one.
    r.push_back({"SET_OBJECT_RECORD", [](const Fixture& f) {
                     Buffer rec;
                     writeObjectRecord(obj(f.merged), rec, true);
                     return std::move(Cmd(72).i(f.cubes[0]).raw(rec));
                 },
                 [](const Fixture& f) { EXPECT_EQ(obj(f.cubes[0]).ameshes.size(), 2u); }});
    // The level is inserted into itself, 200 metres away. The stream has to be taken before the
    // command is built, as it is the payload.
    r.push_back({"INSERT_SCENE", [](const Fixture& f) {
                     (void)f;
                     Bytes scene = currentSceneStream();
                     Cmd c(73);
                     c.v(vec3(0, 0, 200)).u((uint32_t)scene.size()).raw(scene.data(), (uint32_t)scene.size());
                     return c;
                 },
                 [](const Fixture& f) { EXPECT_GT(mainScene->objs.size(), (uint32_t)f.mirroredArm + 5); }});
    return r;
}

}  // namespace

TEST(EditorCommands, EveryLiveCommandActsAddsOneStateAndUndoesByteForByte)
{
    std::set<uint32_t> covered;
    // The vector returned by rows() lives until the loop ends, so the reference to each row stays
    // valid.
    for (Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // Each row starts from a new level, so no row depends on what an earlier one left behind.
        Fixture f = buildFixture();
        Cmd c = row.make(f);
        // Relies on the first byte of the command buffer being the code itself. The coverage loop
        // at the end looks the codes up in this set.
        covered.insert(c.b.bytes[0]);
        const Bytes before = currentSceneStream();
        const int32_t index = ed_undoIndex;
        // A failure here ends the whole test, not just this row, since the checks below need the
        // command to have run. The trace names the row.
        ASSERT_EQ(run(c), EDIT_OK) << editorErrorText(ed_lastError);
        row.check(f);
        // The executor counts again only what a command changed: its count
        // is the level's.
        const ShapeTally counted = streamShapeTally(), level = ShapeTally::of(*mainScene);
        EXPECT_EQ(counted.shapes, level.shapes);
        EXPECT_EQ(counted.triangles, level.triangles);
        EXPECT_EQ(counted.vertices, level.vertices);
        // The undo states form a ring: from the last slot, kUndoSlots - 1, the index goes back to
        // 0.
        EXPECT_EQ(ed_undoIndex, (index + 1) % kUndoSlots);
        const Bytes after = currentSceneStream();
        // The index points at the next slot to write, so the new state lies in the slot it pointed
        // at before the command.
        EXPECT_EQ(bytesOf(ed_undoRing[index]), after);
        // What the command made reads back whole: written, read, written.
        Buffer stored;
        fill(stored, after);
        // Must come before the undo. Reading the state back leaves the undo ring alone, so
        // undoEdit() below still finds the state from before the command.
        ASSERT_EQ(restoreSceneState(stored), SCENE_OK);
        EXPECT_EQ(currentSceneStream(), after) << "read back after the command";
        ASSERT_TRUE(undoEdit());
        EXPECT_EQ(currentSceneStream(), before);
    }
    uint32_t live = 0;
    for (uint32_t n = 1; n <= kCommandCount; ++n) {
        if (isRetiredCommand(n)) continue;
        ++live;
        EXPECT_TRUE(covered.count(n)) << "command " << n << " has no row";
    }
    // A fixed number on purpose: retiring or adding a command fails here until the table is
    // brought up to date. With the 12 retired codes it makes 73.
    EXPECT_EQ(live, 61u);
}

TEST(EditorCommands, RetiredAndUnknownCodesAreRefusedChangingNothing)
{
    buildFixture();
    const Bytes before = currentSceneStream();
    const int32_t index = ed_undoIndex;
    uint32_t retired = 0;
    // Runs from 0 to past the last code, so it covers 0, the retired codes and the numbers above
    // kCommandCount. With 61 live codes skipped, 20 of the 81 remain: 12 retired and 8 unknown.
    for (uint32_t n = 0; n <= 80; ++n) {
        if (n >= 1 && n <= kCommandCount && !isRetiredCommand(n)) continue;
        Cmd c(n);
        // Some payload is added so that the refusal comes from the code and not from a command
        // that is too short.
        c.u(1).u(2).u(3);
        int32_t st = run(c);
        EXPECT_EQ(st, isRetiredCommand(n) ? EDIT_RETIRED_CODE : EDIT_UNKNOWN_CODE) << n;
        EXPECT_EQ(ed_lastError.command, n);
        // The refusal must name the code and report the check as "0", the same text for retired
        // and unknown codes.
        EXPECT_STREQ(ed_lastError.check, "0");
        retired += isRetiredCommand(n) ? 1 : 0;
    }
    EXPECT_EQ(retired, 12u);
    // A refused command must not use up an undo slot, or the next undo would appear to do nothing.
    EXPECT_EQ(ed_undoIndex, index);
    EXPECT_EQ(currentSceneStream(), before);
}
