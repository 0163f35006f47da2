// Level operations the load and the editor share: mirrored objects and their
// assemblies, mirrored motors and wheels, vehicle indexes over joints,
// merging, connected groups, moves with attachments and the undo ring.
#include "level_test_util.h"

#include "physics/asolver.h"
#include "scenes/levelops.h"
#include "scenes/mirror.h"
#include "scenes/undo.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The motor array is resized along with the joints, so the motor at index i belongs to the joint
// at index i. The tests rely on this when they read jointMotors[0] for the first hinge.
APHYSJOINT* hinge(APHYSOBJ* a, APHYSOBJ* b, const vec3& at)
{
    APHYSJOINT* j = mainScene->addJoint(a, b, at, vec3(), vec3(), vec3(0, 0, 1), vec3(0, 0, 1), 1.0f, -3.0f, nullptr);
    g_gamePlay.jointMotors.resize(mainScene->joints.size());
    return j;
}

// World x range of an object's meshes.
void xRange(const APHYSOBJ& o, float& lo, float& hi)
{
    // The range starts inverted so that the first vertex sets both ends. An object without meshes
    // leaves lo above hi.
    lo = 1e9f;
    hi = -1e9f;
    for (const AMESH& m : o.ameshes)
        for (const vec3& v : m.verts) {
            float x = o.trans.apply(v).x;
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
}

uint32_t liveObjects()
{
    // Counts by state, because a removed or merged object keeps its slot as Empty and objs.size()
    // would still include it.
    uint32_t n = 0;
    for (const APHYSOBJ& o : mainScene->objs) n += o.state != APHYSOBJ::Empty;
    return n;
}

// A static post with the mirror flag at the origin whose modelled half lies
// right of x = 0.
APHYSOBJ* mirroredPost()
{
    APHYSOBJ* post = mainScene->addObject();
    post->ameshes.pushDefault();
    Transform right;
    // The box takes half extents, so a centre at 0.3 with half width 0.3 spans x from 0 to 0.6 and
    // touches the mirror plane without crossing it.
    right.pos = vec3(0.3f, 2.0f, 0.0f);
    post->ameshes.getLast()->makeBox(vec3(0.3f, 2.0f, 0.3f), right);
    post->setMaterial(*mainScene, g_materials[1]);
    post->updateMass(*mainScene, 0, true, true);
    post->renderFlags |= kObjectMirrored;
    post->localX = 0.0f;
    return post;
}

}  // namespace

TEST(MotorMirror, AxesReflectAndADelayedProgramStartsHalfACycleLater)
{
    JointMotor m;
    m.axisA = vec3(0.2f, 0.3f, 0.4f);
    m.axisB = vec3(1.0f, -0.5f, 0.0f);
    JointProgram delayed, plain;
    delayed.flags = JointProgram::DelayedLeftSide;
    delayed.steps.resize(4);
    // Four steps of 0.5 make a cycle of 2.0. Half of it, 1.0, is where step 2 starts, so the
    // mirrored order is 2, 3, 0, 1.
    for (uint32_t i = 0; i < 4; ++i) {
        delayed.steps[i].time = 0.5f;
        delayed.steps[i].targetA = (float)i;
    }
    // The same steps without the flag serve as the control: mirroring must leave their order
    // alone.
    plain.steps.assign(delayed.steps);
    m.programs.push_back(delayed);
    m.programs.push_back(plain);
    m.mirror();
    // A rotation axis reflected across the x plane keeps its x part and negates y and z, the
    // opposite of what a position does.
    EXPECT_EQ(m.axisA, vec3(0.2f, -0.3f, -0.4f));
    EXPECT_EQ(m.axisB, vec3(1.0f, 0.5f, 0.0f));
    const float order[4] = {2, 3, 0, 1};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m.programs[0].steps[i].targetA, order[i]);
        EXPECT_EQ(m.programs[1].steps[i].targetA, (float)i);
    }
    // Unequal steps: the step nearest to half the cycle comes first.
    JointMotor u;
    JointProgram p;
    p.flags = JointProgram::DelayedLeftSide;
    p.steps.resize(3);
    // The steps start at 0, 0.8 and 0.9 in a cycle of 1.0. The start nearest to 0.5 is 0.8, so
    // step 1 leads.
    const float times[3] = {0.8f, 0.1f, 0.1f};
    for (uint32_t i = 0; i < 3; ++i) {
        p.steps[i].time = times[i];
        p.steps[i].targetA = (float)i;
    }
    u.programs.push_back(p);
    u.mirror();
    EXPECT_EQ(u.programs[0].steps[0].targetA, 1.0f);
}

TEST(Mirroring, AMirroredObjectGetsBothHalvesAndItsAssemblyIsCopiedAcross)
{
    freshLevelState();
    APHYSOBJ* post = mirroredPost();
    APHYSOBJ* arm = addBox(*mainScene, vec3(1.6f, 3.0f, 0.0f), vec3(1.0f, 0.15f, 0.15f), 20);
    APHYSJOINT* j = hinge(post, arm, vec3(0.6f, 3.0f, 0.0f));
    // This reference is used only until the level is prepared, which adds a second motor. The
    // later checks index the array again.
    JointMotor& motor = g_gamePlay.jointMotors[0];
    motor.axisA = vec3(0, 1, 1);
    JointProgram flap;
    flap.flags = JointProgram::DelayedLeftSide;
    flap.steps.resize(4);
    for (uint32_t i = 0; i < 4; ++i) {
        flap.steps[i].time = 0.3f;
        flap.steps[i].targetA = (float)i;
    }
    motor.programs.push_back(flap);
    // A wheel on the arm gets a twin on the copy.
    addRecordWheel(*mainScene, *arm, vec3(0.8f, -0.3f, 0.2f));
    // Taken after the wheel is added, so the arm's own wheel is already counted. The two objects
    // expected on top are the arm's copy and the copy's wheel.
    const uint32_t objectsBefore = liveObjects();

    prepareLevelForPlay(0);

    float lo, hi;
    xRange(*post, lo, hi);
    // The modelled half covers 0 to 0.6 and its reflection -0.6 to 0, held as a second mesh of the
    // same object.
    EXPECT_NEAR(lo, -0.6f, 1e-4f);
    EXPECT_NEAR(hi, 0.6f, 1e-4f);
    EXPECT_EQ(post->ameshes.size(), 2u);
    EXPECT_EQ(post->renderFlags & kObjectMirrorPreview, 0);
    // The arm's copy stands left of the plane, jointed to the post by a
    // mirrored joint whose motor plays the delayed program from its third step.
    ASSERT_EQ(mainScene->joints.size(), 2u);
    APHYSJOINT& twin = mainScene->joints[1];
    // The order of the two bodies in the mirrored joint is left open, so the copy is found as
    // whichever body is not the post.
    EXPECT_TRUE(twin.objs[0] == post || twin.objs[1] == post);
    APHYSOBJ* copy = twin.otherObject(*post);
    ASSERT_NE(copy, nullptr);
    EXPECT_NEAR(copy->trans.pos.x, -arm->trans.pos.x, 1e-4f);
    EXPECT_NEAR(copy->trans.pos.y, arm->trans.pos.y, 1e-4f);
    // Both world anchors are brought up to date from their bodies before they are compared.
    twin.updateAnchor();
    j->updateAnchor();
    EXPECT_NEAR(twin.worldAnchor.x, -j->worldAnchor.x, 1e-4f);
    ASSERT_EQ(g_gamePlay.jointMotors.size(), 2u);
    const JointMotor& mirrored = g_gamePlay.jointMotors[1];
    EXPECT_EQ(mirrored.axisA, vec3(0, -1, -1));
    EXPECT_EQ(mirrored.programs[0].steps[0].targetA, 2.0f);
    // The source motor keeps its order, which puts the two sides half a cycle apart: 0.6 of a 1.2
    // cycle.
    EXPECT_EQ(g_gamePlay.jointMotors[0].programs[0].steps[0].targetA, 0.0f);
    // Both halves rest as they stand.
    EXPECT_LT(pinRelativeRotation(twin).len(), 1e-3f);
    EXPECT_LT(pinRelativeRotation(*j).len(), 1e-3f);
    // Wheels: the arm's and its twin's, mirrored and linked.
    ASSERT_EQ(mainScene->wheelSuspensions.size(), 2u);
    AWHEELSUSPENSION& w0 = mainScene->wheelSuspensions[0];
    AWHEELSUSPENSION& w1 = mainScene->wheelSuspensions[1];
    EXPECT_EQ(w1.body, copy);
    EXPECT_NEAR(w1.mount.x, -w0.mount.x, 1e-5f);
    EXPECT_EQ(w0.partner, &w1);
    EXPECT_EQ(w1.partner, &w0);
    EXPECT_EQ(liveObjects(), objectsBefore + 2);
}

// The post lies on the plane and is shared by both sides. Object c can be reached through b and
// straight from the post, so a walk that did not remember its visits would copy it twice.
TEST(Mirroring, ALoopOfJointsIsCopiedOnce)
{
    freshLevelState();
    APHYSOBJ* post = mirroredPost();
    APHYSOBJ* b = addBox(*mainScene, vec3(2, 3, 0), vec3(0.3f, 0.3f, 0.3f), 20);
    APHYSOBJ* c = addBox(*mainScene, vec3(2, 1, 0), vec3(0.3f, 0.3f, 0.3f), 20);
    hinge(post, b, vec3(1, 3, 0));
    hinge(b, c, vec3(2, 2, 0));
    hinge(c, post, vec3(1, 1, 0));
    const uint32_t before = liveObjects();
    buildPlayableScene(1, 0);
    // b and c are copied once each; the three joints of the loop are copied.
    EXPECT_EQ(liveObjects(), before + 2);
    EXPECT_EQ(mainScene->joints.size(), 6u);
    for (APHYSJOINT& j : mainScene->joints) EXPECT_TRUE(j.objs[0] && j.objs[1]);
}

TEST(Mirroring, AFullWorldStopsTheMirroringAndKeepsTheLevelWhole)
{
    freshLevelState();
    APHYSOBJ* post = mirroredPost();
    APHYSOBJ* arm = addBox(*mainScene, vec3(1.6f, 3.0f, 0.0f), vec3(1.0f, 0.15f, 0.15f), 20);
    hinge(post, arm, vec3(0.6f, 3.0f, 0.0f));
    while (mainScene->objs.size() < OBJPERSCENE) addBox(*mainScene, vec3(50, 1, 0), vec3(0.1f, 0.1f, 0.1f), 20);
    // No slot is left for the arm's copy, so no joint is added either. The post still gets its
    // second half, since a mesh needs no object slot.
    EXPECT_EQ(buildMirroredCopy(*mainScene, g_gamePlay, post, true), MIRROR_OBJECTS_FULL);
    EXPECT_EQ(mainScene->joints.size(), 1u);
    EXPECT_EQ(post->ameshes.size(), 2u);
    // Preparing the same level stops there too, without ending the process.
    buildPlayableScene(1, 0);
    EXPECT_EQ(mainScene->objs.size(), OBJPERSCENE);
}

TEST(LevelOps, CarIndexesSpreadOverJoints)
{
    freshLevelState();
    APHYSOBJ* body = addBox(*mainScene, vec3(0, 1, 0), vec3(1, 0.3f, 2), 21);
    APHYSOBJ* crane = addBox(*mainScene, vec3(0, 2, 0), vec3(0.2f, 0.5f, 0.2f), 21);
    APHYSOBJ* hook = addBox(*mainScene, vec3(0, 3, 0), vec3(0.2f, 0.2f, 0.2f), 21);
    APHYSOBJ* loose = addBox(*mainScene, vec3(5, 1, 0), vec3(0.2f, 0.2f, 0.2f), 21);
    addRecordWheel(*mainScene, *crane, vec3(0.5f, 0, 0));
    // Only the body is given an index. The others start at -1, which means no vehicle.
    body->cari = 0;
    hinge(body, crane, vec3(0, 1.5f, 0));
    // Here the crane is the second body, while in the joint before it the crane was also second
    // but the indexed body came first. The index must therefore pass from either end of a joint.
    hinge(hook, crane, vec3(0, 2.6f, 0));
    propagateCarIndexes();
    EXPECT_EQ(crane->cari, 0);
    EXPECT_EQ(hook->cari, 0);
    // The wheel has no hinge of its own here and gets the index through its suspension's body.
    EXPECT_EQ(mainScene->wheelSuspensions[0].wheel->cari, 0);
    EXPECT_EQ(loose->cari, -1);
}

TEST(LevelOps, MergeGroupAndMove)
{
    freshLevelState();
    APHYSOBJ* a = addBox(*mainScene, vec3(0, 1, 0), vec3(0.5f, 0.5f, 0.5f), 20);
    APHYSOBJ* b = addBox(*mainScene, vec3(2, 1, 0), vec3(0.5f, 0.5f, 0.5f), 20);
    addRecordWheel(*mainScene, *b, vec3(0, -0.5f, 0));
    // Read before the merge, which empties b.
    const float limit = a->massLimit + b->massLimit;
    // The return value is the object that was merged away, not the one that remains.
    EXPECT_EQ(mergeObjects(*mainScene, a, b), b);
    EXPECT_EQ(b->state, APHYSOBJ::Empty);
    EXPECT_EQ(a->ameshes.size(), 2u);
    EXPECT_EQ(a->massLimit, limit);
    EXPECT_EQ(mainScene->wheelSuspensions[0].body, a);
    float lo, hi;
    xRange(*a, lo, hi);
    // The meshes keep their world places: a covers -0.5 to 0.5 and b covers 1.5 to 2.5.
    EXPECT_NEAR(lo, -0.5f, 1e-4f);
    EXPECT_NEAR(hi, 2.5f, 1e-4f);

    // A loop of three jointed objects moves each object once.
    APHYSOBJ* p = addBox(*mainScene, vec3(10, 1, 0), vec3(0.2f, 0.2f, 0.2f), 20);
    APHYSOBJ* q = addBox(*mainScene, vec3(11, 1, 0), vec3(0.2f, 0.2f, 0.2f), 20);
    APHYSOBJ* r = addBox(*mainScene, vec3(10, 2, 0), vec3(0.2f, 0.2f, 0.2f), 20);
    hinge(p, q, vec3(10.5f, 1, 0));
    hinge(q, r, vec3(10.5f, 1.5f, 0));
    hinge(r, p, vec3(10, 1.5f, 0));
    arcvector<APHYSOBJ*> group;
    collectConnectedGroup(group, q);
    ASSERT_EQ(group.size(), 3u);
    EXPECT_EQ(group[0], q);
    Transform up;
    up.pos = vec3(0, 5, 0);
    // Each object can be reached along two ways round the loop. One visited twice would rise by 10
    // instead of 5.
    moveWithAttachments(*mainScene, p, nullptr, up);
    EXPECT_LT((p->trans.pos - vec3(10, 6, 0)).len(), 1e-6f);
    EXPECT_LT((q->trans.pos - vec3(11, 6, 0)).len(), 1e-6f);
    EXPECT_LT((r->trans.pos - vec3(10, 7, 0)).len(), 1e-6f);
    // Object 0 never moves, nor through an assembly.
    hinge(&mainScene->objs[0], p, vec3(10, 6, 0));
    moveWithAttachments(*mainScene, p, nullptr, up);
    EXPECT_EQ(mainScene->objs[0].trans.pos, vec3());
    EXPECT_LT((p->trans.pos - vec3(10, 11, 0)).len(), 1e-6f);
}

TEST(UndoRing, PushesKeepTheNewestThirtyStates)
{
    // The ring is global and may hold states from earlier tests, so the slots and the index are
    // both reset.
    for (Buffer& slot : ed_undoRing) slot.resize(0);
    ed_undoIndex = 0;
    Buffer state;
    state.writeU32(0);
    pushUndoSnapshot(state);
    EXPECT_EQ(ed_undoIndex, 1);
    EXPECT_EQ(ed_undoRing[0].size(), 4u);
    EXPECT_EQ(ed_undoRing[1].size(), 0u);
    EXPECT_EQ(ed_undoRing[2].size(), 0u);
    for (uint32_t i = 1; i < 40; ++i) {
        // The same buffer is rewritten for each push, so the ring must hold its own copy of every
        // state.
        state.writeU32At(0, i);
        pushUndoSnapshot(state);
    }
    // Forty pushes go once round the 32 slots and end at 8. The slot at the index and the one
    // after it stay empty, which leaves 30 states.
    EXPECT_EQ(ed_undoIndex, 8);
    EXPECT_EQ(ed_undoRing[8].size(), 0u);
    EXPECT_EQ(ed_undoRing[9].size(), 0u);
    for (int32_t k = 1; k <= 30; ++k) {
        // The slot count is added because 8 - k turns negative past k = 8. For k = 10, -2 + 32
        // gives slot 30, which holds state 30.
        const Buffer& slot = ed_undoRing[(8 - k + kUndoSlots) % kUndoSlots];
        ASSERT_EQ(slot.size(), 4u);
        EXPECT_EQ(slot[0], (uint8_t)(40 - k));
    }
    Buffer empty;
    // An empty state is ignored: the index stays and the newest entry is still 39.
    pushUndoSnapshot(empty);
    EXPECT_EQ(ed_undoIndex, 8);
    EXPECT_EQ(ed_undoRing[7][0], 39);
}
