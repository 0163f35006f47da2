// The joint dialog driven through its widgets: what it shows of a joint and
// its motor, the radio values, the undo state of one opening, deleting,
// programs and dragging a joint's point.
#include "panel_test_util.h"

#include "editor/jointdialog.h"
#include "scenes/records.h"

namespace {

// Returns the world's own joint, so a write through it changes the level directly, without a
// command and without adding an undo state.
APHYSJOINT& joint(int32_t j) { return mainScene->joints[(uint32_t)j]; }

// Each test starts with two cubes, at (0, 1, 0) and (1, 1, 0), whose anchors, 0.5 and -0.5 along
// x, meet at (0.5, 1, 0). That joint is already selected in the edit-joint tool.
class JointDialog : public PanelTest {
protected:
    int32_t a = -1, b = -1, j = -1;
    void SetUp() override
    {
        PanelTest::SetUp();
        freshEditorLevel();
        // The slot has to be read before the command that fills it; the second cube's slot is
        // therefore asked for only after the first cube exists.
        a = nextSlot();
        run(cube(vec3(0, 1, 0)));
        b = nextSlot();
        run(cube(vec3(1, 1, 0)));
        run(Cmd(CMD_ADD_JOINT).i(a).i(b).v(vec3(0.5f, 0, 0)).v(vec3(-0.5f, 0, 0)));
        j = ed_createdJoint;
        // An index of -1 would become a huge unsigned number in joint() and motor(), so the setup
        // stops here if no joint was made.
        ASSERT_GE(j, 0);
        ed_tool = kToolEditJoint;
        ed_selectedJoint = j;
        ed_jointMoveMode = kJointMoveBoth;
        ed_jointMoveAxis = kJointAxisFree;
        // The dialog's state is global and may be left open by an earlier test. Closing it makes
        // the first frame a new opening, on which the undo counts below rest.
        closeJointDialog();
        panel = [] { jointDialog(); };
    }
    // Motors run parallel to the joints: the same index picks a joint and its motor.
    JointMotor& motor() { return g_gamePlay.jointMotors[(uint32_t)j]; }
    // A frame without the dialog closes it; the next frame opens it again.
    void reopen()
    {
        // The empty frame is what closes the dialog. Without it the next edit would still belong
        // to the earlier opening and add no undo state of its own.
        panel = nullptr;
        frame();
        panel = [] { jointDialog(); };
        frame();
    }
};

}  // namespace

TEST_F(JointDialog, ShowsTheJointsTypeLimitsAndMotor)
{
    APHYSJOINT& jt = joint(j);
    // Only the type bits are replaced; the joint's other flags stay as the command set them.
    jt.flags = (uint16_t)((jt.flags & ~kJointTypeMask) | kJointTypeAxle);
    jt.coneLimit = 0.8f;
    jt.localAxis[0] = vec3(0, 0, 1);
    jt.driveKind = 1;
    jt.maxMotorImpulse = 0.25f;
    jt.driveAngleGains.x = 0.5f;
    motor().motionControl = 1;
    motor().minAngleA = -0.5f;
    motor().maxAngleA = 1.25f;
    motor().travelTimeA = 3.0f;
    motor().channelA = 7;
    // The fields above were written directly, so the snapshot takes them in before the states are
    // counted. A later difference can then only come from showing the dialog.
    takeUndoSnapshot();
    const int32_t states = undoStates();
    frames(2);
    EXPECT_TRUE(shown("primary joint"));
    EXPECT_TRUE(find("axle rotation")->selected);
    EXPECT_FALSE(find("piston")->selected);
    EXPECT_TRUE(find("axis independent")->selected);
    EXPECT_TRUE(find("Limited ang.mov.")->selected);
    EXPECT_TRUE(find("Input: angle change")->selected);
    EXPECT_TRUE(find("Ch 2 (strafe)")->selected);
    EXPECT_FALSE(find("Ch 1 (accel/br)")->selected);
    // The knob holds the limit as a fraction of pi: 0.8 / 3.14159 is about 0.2546. The motor's
    // "max angle" number, 1.25, has the same caption and is checked separately below.
    EXPECT_NEAR(find("max angle")->knob, 0.8f / 3.14159265f, 1e-4f);  // the limit slider
    expectNumberShows("axle Z", "1");
    expectNumberShows("axle X", "0");
    expectNumberShows("rot.friction", "0.25");
    expectNumberShows("rot.spring", "0.5");
    expectNumberShows("min angle", "-0.5");
    expectNumberShows("max angle", "1.25");
    expectNumberShows("move time", "3");
    expectShows("Type:", "Type:");
    // Nothing was changed by showing it.
    EXPECT_EQ(undoStates(), states);

    // A piston shows its travel and the displacement input.
    jt.flags = (uint16_t)((jt.flags & ~kJointTypeMask) | kJointTypePiston);
    jt.sliderMin = -2.0f;
    jt.sliderMax = 3.5f;
    frames(2);
    EXPECT_TRUE(shown("Input: displacement ch."));
    EXPECT_TRUE(shown("direction Z"));
    EXPECT_FALSE(shown("Limited ang.mov."));
    expectNumberShows("Displacement min", "-2");
    expectNumberShows("Displacement max", "3.5");
    // The motor's angle range doubles as the piston's displacement range, so minAngleA, still -0.5
    // from above, appears under this caption.
    expectNumberShows("min displacement", "-0.5");
}

TEST_F(JointDialog, InputChannelRadioValues)
{
    frames(2);
    click("Input: angle change");
    EXPECT_EQ(motor().motionControl, 1u);
    // The number in a caption is not the value stored: "Ch 1" stores 2 and "Ch 2" stores 7, while
    // -1 means no input.
    const struct {
        const char* caption;
        int32_t channel;
    } rows[] = {{"Ch 1 (accel/br)", 2}, {"Ch 2 (strafe)", 7}, {"Ch 0 (steering)", 0}, {"Ch 3 (aux 1)", 10},
                {"Ch 4 (aux 2)", 12},   {"Ch 5 (aux 3)", 14}, {"no player input", -1}};
    for (const auto& row : rows) {
        click(row.caption);
        EXPECT_EQ(motor().channelA, row.channel) << row.caption;
        EXPECT_TRUE(find(row.caption)->selected) << row.caption;
    }
}

TEST_F(JointDialog, OneOpeningIsOneUndoStateHoldingTheValuesFromBefore)
{
    const uint16_t flagsBefore = joint(j).flags;
    const int32_t channelBefore = motor().channelA;
    const int32_t states = undoStates();
    frames(2);
    click("axle rotation");
    EXPECT_EQ(joint(j).flags & kJointTypeMask, kJointTypeAxle);
    EXPECT_EQ(undoStates(), states + 1);
    click("Self-collide");
    EXPECT_NE(joint(j).flags & kJointSelfCollide, 0);
    click("Input: angle change");
    click("Ch 1 (accel/br)");
    EXPECT_EQ(motor().channelA, 2);
    EXPECT_EQ(undoStates(), states + 1);

    // Undo gives the joint and motor from before the opening; Redo the last edit.
    ASSERT_TRUE(undoEdit());
    // The Prepared bit is left out on both sides, so a difference in that bit alone does not count
    // as a failed undo.
    EXPECT_EQ(joint(j).flags & ~APHYSJOINT::Prepared, flagsBefore & ~APHYSJOINT::Prepared);
    EXPECT_EQ(motor().channelA, channelBefore);
    ASSERT_TRUE(redoOneEdit());
    EXPECT_EQ(joint(j).flags & kJointTypeMask, kJointTypeAxle);
    EXPECT_NE(joint(j).flags & kJointSelfCollide, 0);
    EXPECT_EQ(motor().channelA, 2);

    // A new opening is a new undo state.
    reopen();
    click("piston");
    // Redo brought the ring back to its newest state, states + 1, and the first edit of this
    // opening adds one more.
    EXPECT_EQ(undoStates(), states + 2);
    EXPECT_EQ(joint(j).flags & kJointTypeMask, kJointTypePiston);
}

TEST_F(JointDialog, DeleteJointEmptiesTheDialogAndAsksForAJoint)
{
    frames(2);
    EXPECT_FALSE(statusShown("please click on a joint"));
    click("Delete joint");
    EXPECT_EQ(ed_selectedJoint, -1);
    // Deleting marks the joint and leaves its slot in the array, so the old index can still be
    // read here.
    EXPECT_NE(joint(j).flags & APHYSJOINT::Removed, 0);
    frame();
    EXPECT_TRUE(statusShown("please click on a joint"));
    EXPECT_FALSE(shown("primary joint"));
    EXPECT_FALSE(shown("Delete joint"));
}

TEST_F(JointDialog, ExtraJointIsAnAdditionalElasticJointBetweenTheSameObjects)
{
    frames(2);
    click("add extra joint");
    const int32_t extra = ed_createdJoint;
    ASSERT_GE(extra, 0);
    ASSERT_NE(extra, j);
    // objs[0] is the primary object; "change primary object" below puts b there.
    EXPECT_EQ(joint(extra).objs[0], &mainScene->objs[(uint32_t)a]);
    EXPECT_EQ(joint(extra).objs[1], &mainScene->objs[(uint32_t)b]);
    EXPECT_EQ(joint(extra).flags & kJointTypeMask, kJointTypeElastic);
    EXPECT_TRUE(isAdditionalJoint((uint32_t)extra));
    EXPECT_FALSE(isAdditionalJoint((uint32_t)j));
    ed_selectedJoint = extra;
    frames(2);
    EXPECT_TRUE(shown("additional joint"));
    EXPECT_TRUE(shown("position spring"));

    click("change primary object");
    EXPECT_EQ(joint(extra).objs[0], &mainScene->objs[(uint32_t)b]);
}

TEST_F(JointDialog, ProgramsAreAddedEditedAndDeleted)
{
    const int32_t states = undoStates();
    frames(2);
    click("add program...");
    ASSERT_EQ(motor().programs.size(), 1u);
    click("add step...");
    click("add step...");
    ASSERT_EQ(motor().programs[0].steps.size(), 2u);
    click("Trigger");
    EXPECT_EQ(motor().programs[0].kind, (uint32_t)JointProgram::OnTrigger);
    typeIntoNumber("Channel:", "12");
    EXPECT_EQ(motor().programs[0].triggerNumber, 12u);
    click("Repeat");
    EXPECT_EQ(motor().programs[0].loop, 1);
    click("Player input");
    frames(2);
    EXPECT_TRUE(shown("Ch 0"));
    click("Change input key");
    // The input key starts at channel 0, shown as "Ch 0", and one click moves it on to 1.
    EXPECT_EQ(motor().programs[0].startChannel, 1u);
    EXPECT_EQ(undoStates(), states + 1);

    // The first step's time to 0, then "delete step" drops it.
    typeIntoNumber("time", "0");
    EXPECT_EQ(motor().programs[0].steps[0].time, 0.0f);
    click("delete step");
    ASSERT_EQ(motor().programs[0].steps.size(), 1u);
    // The remaining step has time 1, not the 0 typed into the first, which shows that the first
    // step was the one dropped.
    EXPECT_EQ(motor().programs[0].steps[0].time, 1.0f);
    click("Delete program");
    EXPECT_EQ(motor().programs.size(), 0u);
}

TEST_F(JointDialog, DraggingPointAMovesThatEndByCommandAndTheOtherObjectFollows)
{
    ed_camera.basis = Transform();
    // The camera looks along z straight at point A, so the drag plane is z = 0 and an upward drag
    // leaves x and z alone.
    ed_camera.basis.pos = vec3(0.5f, 1.0f, -10.0f);
    const vec3 pointA = mainScene->objs[(uint32_t)a].trans.apply(joint(j).localAnchor[0]);
    const vec3 bBefore = mainScene->objs[(uint32_t)b].trans.pos;
    ed_jointMoveMode = kJointMoveA;
    frames(2);
    // The cursor away from the panels, its ray through point A.
    g_mouseX = (int32_t)(0.95f * (float)r.renderWidth);
    g_mouseY = (int32_t)(0.95f * (float)r.renderHeight);
    ed_viewDirection = normalized(pointA - ed_camera.basis.pos);
    const int32_t states = undoStates();
    frame();
    // The click flag begins the drag, the held button carries it through the next frame, and the
    // release ends it with a single undo state.
    g_mouseClicked[0] = g_mouseDown[0] = 1;
    frame();
    // Dragged up by 0.5 on the plane facing the camera.
    ed_viewDirection = normalized(pointA + vec3(0, 0.5f, 0) - ed_camera.basis.pos);
    frame();
    g_mouseDown[0] = 0;
    frame();
    EXPECT_EQ(undoStates(), states + 1);
    const vec3 moved = mainScene->objs[(uint32_t)a].trans.apply(joint(j).localAnchor[0]);
    EXPECT_NEAR(moved.x, pointA.x, 1e-3f);
    EXPECT_NEAR(moved.y, pointA.y + 0.5f, 1e-3f);
    EXPECT_NEAR(moved.z, pointA.z, 1e-3f);
    // The secondary object moved with its end of the joint.
    const vec3 bAfter = mainScene->objs[(uint32_t)b].trans.pos;
    EXPECT_NEAR(bAfter.y - bBefore.y, 0.5f, 1e-3f);
    // A press far from the point starts nothing.
    ed_viewDirection = vec3(0, 0, 1);
    g_mouseClicked[0] = g_mouseDown[0] = 1;
    frame();
    g_mouseDown[0] = 0;
    frame();
    EXPECT_EQ(undoStates(), states + 1);
}
