// The camera, road, mission, script and publish panels driven through their
// widgets on the offscreen window.
#include "panel_test_util.h"

#include "app/net_test_server.h"

#include "app/menu.h"
#include "app/replay.h"
#include "editor/panels.h"
#include "editor/textpanel.h"
#include "scenes/levelload.h"
#include "scenes/script.h"

#include <cmath>

namespace {

// These tests put the editor's globals into a known state, run a panel function frame by frame
// with typed text, keys or clicks, and then check both what is shown and what changed in the
// level. A fixture's SetUp resets the globals its panels share, since they outlive a single test,
// and the tests hand the panel to the harness through the panel member. Level changes go through
// commands or through direct writes followed by takeUndoSnapshot(), so that undo steps can be
// counted from a known start. An ed_selection entry of -2 - i names helper pose i, while an object
// is named by its own index.
HelperPose& pose(int32_t i) { return g_gamePlay.helperPoses[(uint32_t)i]; }

// ---------------------------------------------------------------- script editor

class ScriptEditor : public PanelTest {
protected:
    // Stays -1 until SetUp has added the pose. setScript and scriptOf index with it, so neither
    // can run earlier.
    int32_t p = -1;
    void SetUp() override
    {
        PanelTest::SetUp();
        freshEditorLevel();
        // The command appends its pose, so the size before it is the new pose's index.
        p = (int32_t)g_gamePlay.helperPoses.size();
        run(Cmd(CMD_ADD_HELPER_POSE).u(0).v(vec3(5, 0, 3)).f(0.0f));
        setScript("int a = addbox(vec3(1,1,1), vec3(0,1,0));");
        // Pose 0 is written as -2 and pose 3 as -5, which keeps poses apart from object indices
        // and from -1.
        ed_selection.push_back(-2 - p);
        ed_editorMode = kEdModeScript;
        ed_scriptLastCompiled.resize(0);
        ed_scriptMessage[0].clear();
        ed_scriptMessage[1].clear();
        ed_scriptChanged = 0;
        // With the counter at 0 the first frame is a check frame, so a test sees a compile result
        // at once.
        ed_frameCounter = 0;
        // The edited text starts equal to the stored script, which is why Apply and "OK " begin
        // disabled.
        setEditText(scriptOf().c_str());
        panel = [] { scriptEditorPanel(); };
    }
    void setScript(const std::string& text)
    {
        Cmd c(CMD_SET_POSE_SCRIPT);
        // The operands are the pose index, the length in bytes and then the bytes, without a
        // terminating zero.
        c.u((uint32_t)p).u((uint32_t)text.size()).raw(text.data(), (uint32_t)text.size());
        run(c);
    }
    std::string scriptOf()
    {
        const Buffer& b = pose(p).script.source;
        // The length comes from the buffer, so the stored script needs no terminating zero.
        return std::string((const char*)b.bytes.begin(), b.size());
    }
};

// The compiler's own message for a text, from a context of its own.
std::string compilerMessage(const std::string& text)
{
    GamePlay& game = g_gamePlay;
    // The scratch pose goes to the end, so the old size is its index, and resizing back to that
    // size removes it without moving the poses under test.
    const uint32_t i = game.helperPoses.size();
    HelperPose* scratch = game.helperPoses.pushDefault();
    scratch->reset();
    scratch->type = kScriptPoseType;
    // The context is prepared by index, so the pose has to be in the array already.
    prepareScriptContext(game, i);
    Buffer b;
    b.appendBytes(text.data(), (uint32_t)text.size());
    scratch->script.compile(b);
    // The message is copied out before the resize drops the script it came from.
    std::string message = scratch->script.errorMessage();
    game.helperPoses.resize(i);
    return message;
}

}  // namespace

TEST_F(ScriptEditor, ShowsCodeOkOrTheCompilersMessage)
{
    frames(2);
    EXPECT_EQ(ed_scriptMessage[0], "code OK");
    EXPECT_EQ(ed_scriptChanged, 0);
    expectShows("code OK", "code OK");
    EXPECT_TRUE(shown("Quit script editor"));
    EXPECT_EQ(find("Apply")->enabled, 0);
    EXPECT_EQ(find("OK ")->enabled, 0);

    const std::string broken = "int a = addbox(vec3(1,1,1), ;";
    // The expected text is compiled separately, so the test does not depend on the compiler's
    // wording.
    const std::string message = compilerMessage(broken);
    // An empty message would mean the broken text compiled, and the checks below would prove
    // nothing.
    ASSERT_FALSE(message.empty());
    setEditText(broken.c_str());
    // Among kScriptCheckFrames frames in a row one has a counter divisible by that number, so a
    // check falls in here wherever the counter stands.
    frames(kScriptCheckFrames);
    EXPECT_EQ(ed_scriptMessage[0], message);
    EXPECT_FALSE(shown("code OK"));
    expectShows(message, message);
    EXPECT_EQ(ed_scriptChanged, 1);
    EXPECT_TRUE(shown("Quit & discard"));
    EXPECT_EQ(find("Apply")->enabled, 1);
}

TEST_F(ScriptEditor, TypingRecompilesAtMostOncePerSixtyFrames)
{
    int32_t compiles = 0, checks = 0;
    std::string last;
    for (int32_t k = 0; k < 200; ++k) {
        // The text differs in each round, so a compile always shows as a change in
        // ed_scriptLastCompiled.
        const std::string text = "int a = " + std::to_string(k) + ";";
        setEditText(text.c_str());
        // Read before frame() moves the counter on, to get the value the panel tests. Read
        // afterwards, the values would run from 1 to 200 and hold three multiples of 60 instead of
        // four.
        checks += ed_frameCounter % kScriptCheckFrames == 0;
        frame();
        // Reads up to a zero byte, unlike scriptOf, so it relies on the panel keeping a terminator
        // in this buffer.
        const std::string compiled((const char*)ed_scriptLastCompiled.bytes.begin());
        if (compiled != last) ++compiles;
        last = compiled;
    }
    EXPECT_EQ(checks, 4);  // frames 0, 60, 120 and 180
    EXPECT_EQ(compiles, checks);
    EXPECT_EQ(ed_scriptMessage[0], "code OK");
}

TEST_F(ScriptEditor, ApplyStoresTheTextAndOkCloses)
{
    frames(2);
    const int32_t states = undoStates();
    const std::string edited = "int b = addbox(vec3(2,2,2), vec3(0,3,0));";
    setEditText(edited.c_str());
    frames(kScriptCheckFrames);
    click("Apply");
    EXPECT_EQ(scriptOf(), edited);
    // Typing and the checks add no undo step, so the one added here belongs to Apply.
    EXPECT_EQ(undoStates(), states + 1);
    EXPECT_EQ(ed_editorMode, kEdModeScript);

    // Unchanged text: nothing to apply. A change, then "OK " stores and closes.
    frames(kScriptCheckFrames);
    EXPECT_EQ(find("Apply")->enabled, 0);
    setEditText("int c = 1;");
    frames(kScriptCheckFrames);
    click("OK ");
    EXPECT_EQ(scriptOf(), "int c = 1;");
    EXPECT_EQ(ed_editorMode, kEdModeMain);

    // "Quit & discard" leaves the stored script.
    ed_editorMode = kEdModeScript;
    setEditText("int d = 2;");
    frames(kScriptCheckFrames);
    click("Quit & discard");
    // The discarded text had been checked but not stored, so the script from the "OK " click
    // remains.
    EXPECT_EQ(scriptOf(), "int c = 1;");
    EXPECT_EQ(ed_editorMode, kEdModeMain);
}

// ---------------------------------------------------------------- publishing

namespace {

// SetUp leaves a level whose conditions for publishing hold except for the login, so a test can
// break one at a time. TearDown resets the client and the replay because both are global.
class PublishPanel : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        resetClient();
        freshEditorLevel();
        run(cube(vec3(0, 1, 0)));
        saveSceneSnapshot(g_levelCopyPart1);
        // Starts at 0 so that the offline test can see the panel fill in the id itself.
        g_gamePlay.levelId = 0;
        completedReplay();
        memset(ed_publishName, 0, sizeof ed_publishName);
        ed_editorMode = kEdModePublish;
        panel = [] { publishPanel(); };
    }
    void TearDown() override
    {
        resetClient();
        g_replay.clear();
        PanelTest::TearDown();
    }
    // The last play completed the level as it stands.
    void completedReplay()
    {
        // Clearing first lets a test call this again to undo whatever it spoilt in the replay.
        g_replay.clear();
        // Two events of one byte each: a stream cut to a single byte no longer counts as a
        // completed play, as the table of cases shows.
        g_replay.stream.writeU8(kEventEndOfTick);
        g_replay.stream.writeU8(kEventEndOfTick);
        g_replay.setHeaderWord(kReplayStateOffset, kStateComplete);
        g_replay.setHeaderWord(kReplayStateTickOffset, 500);
        // The recorded id has to match the current level. Another value, such as 12345 below,
        // reads as a map changed since it was played.
        g_replay.setHeaderWord(kReplayLevelIdOffset, (int32_t)levelIdOfPart1());
    }
};

const char* const kOffline = "ERROR: To publish a map, you must be connected to the server";

}  // namespace

TEST_F(PublishPanel, OfflineItSaysSoAndOffersNoName)
{
    frames(2);
    EXPECT_EQ(g_gamePlay.levelId, levelIdOfPart1());
    EXPECT_TRUE(shown("Publishing a map"));
    EXPECT_TRUE(shown(kOffline));
    expectShows(kOffline, kOffline);
    EXPECT_EQ(field(kPublishNameFieldId), nullptr);
    EXPECT_EQ(find("Publish"), nullptr);
    EXPECT_STREQ(publishRefusal(), kOffline);
    click("Cancel");
    EXPECT_EQ(ed_editorMode, kEdModeMain);
}

TEST_F(PublishPanel, EachFailedConditionShowsItsLine)
{
    // Set by hand, without a server, so that the connection condition holds and the refusal comes
    // from the case alone.
    g_loggedIn = 1;
    const struct {
        const char* message;
        // Breaks one condition of a replay that is otherwise complete. The first two cases share a
        // message: a state other than complete and a stream too short both count as not completed.
        std::function<void()> spoil;
    } cases[] = {
        {"ERROR: You must complete your map to publish it.",
         [] { g_replay.setHeaderWord(kReplayStateOffset, kStatePlaying); }},
        {"ERROR: You must complete your map to publish it.", [] { g_replay.stream.resize(1); }},
        {"ERROR: Map changed since you played it. Complete it again",
         [] { g_replay.setHeaderWord(kReplayLevelIdOffset, 12345); }},
        {"ERROR: you must complete your map without turning on input prerecording",
         [] { g_replay.allowPrerecorded = 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        completedReplay();
        // Runs after completedReplay() has restored the replay, so the cases do not add up.
        c.spoil();
        frames(2);
        EXPECT_TRUE(shown(c.message));
        EXPECT_FALSE(shown(kOffline));
        EXPECT_EQ(find("Give a unique name to your map:"), nullptr);
        EXPECT_STREQ(publishRefusal(), c.message);
    }
    // The publishing timer holds back a level that may otherwise go.
    completedReplay();
    // The time lies 90 seconds ahead, and 90 = 1 * 60 + 30 gives the "1 mins 30 s" expected below.
    g_serverTimeBase = (uint32_t)(getSeconds() + 90);
    frames(2);
    EXPECT_TRUE(shown("To avoid malicious map bombing we have added a publishing timer."));
    EXPECT_TRUE(shown("Please try again later when the time has passed:"));
    EXPECT_TRUE(shown("1 mins 30 s"));
    EXPECT_EQ(field(kPublishNameFieldId), nullptr);
}

TEST_F(PublishPanel, LoggedInAfterACompletedPlayTheNameIsTypedAndTheLevelSent)
{
    TestServer server;
    ASSERT_TRUE(server.handshake());
    Buffer login;
    char name[16] = "editor";
    // The initializer fills the rest of name with zeros, so all 16 bytes can be sent. Two 32-bit
    // words follow the name.
    login.appendBytes(name, 16);
    login.writeU32(0);
    login.writeU32(77);
    server.send(4, login);
    pollClient(3);
    // Here the flag comes from the server's message, not from the test, so the later steps run on
    // a real login.
    ASSERT_EQ(g_loggedIn, 1u);
    completedReplay();

    frames(2);
    EXPECT_FALSE(shown(kOffline));
    ASSERT_NE(field(kPublishNameFieldId), nullptr);
    EXPECT_TRUE(shown(" - ALL YOUR MAPS ARE BELONG TO US! :D :D"));
    // The conditions hold and the field is there, but the name is still empty.
    EXPECT_EQ(find("Publish")->enabled, 0);
    // 40 typed characters: the field and the name hold 32 and the terminator.
    typeIntoField(kPublishNameFieldId, "abcdefghijklmnopqrstuvwxyz0123456789ABCD");
    EXPECT_EQ(strlen(ed_publishName), 32u);
    // 26 letters and the digits 0 to 5 make 32; the last eight typed characters are dropped.
    EXPECT_STREQ(ed_publishName, "abcdefghijklmnopqrstuvwxyz012345");
    expectFieldShows(kPublishNameFieldId, "abcdefghijklmnopqrstuvwxyz012345");
    EXPECT_EQ(find("Publish")->enabled, 1);
    click("Publish");
    EXPECT_EQ(ed_editorMode, kEdModeMain);
    pollClient(3);
    Buffer payload;
    // The arrival of the message is what counts; its payload is not looked into.
    EXPECT_TRUE(server.expect(4, payload));
}

// ---------------------------------------------------------------- cameras

namespace {

class CameraPanels : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        freshEditorLevel();
        for (Transform& t : ed_savedCameras) t = Transform();
        // Slot 0 alone gets a place. The slots left at the default count as unused, so the panel
        // offers "Camera 1" and "new camera" but no "Camera 2".
        ed_savedCameras[0].pos = vec3(0, 5, -2);
        ed_savedCameraIndex = 0;
        ed_camera.basis = Transform();
        // Differs from slot 0, so a test can tell a stored view from the old content of the slot.
        ed_camera.basis.pos = vec3(1, 2, 3);
        ed_cameraKeyIndex = 0;
        ed_cameraClipboard.clear();
        g_gamePlay.cameraTrack.clear();
    }
};

}  // namespace

TEST_F(CameraPanels, NewCameraStoresTheViewAndAnotherNewSlotFollows)
{
    panel = [] { cameraJumpPanel(); };
    frames(2);
    EXPECT_TRUE(shown("Camera 1"));
    EXPECT_TRUE(shown("new camera"));
    EXPECT_FALSE(shown("Camera 2"));
    click("new camera");
    // Slots count from 0 and labels from 1, so slot 1 is the button "Camera 2".
    EXPECT_EQ(ed_savedCameraIndex, 1);
    EXPECT_EQ(ed_savedCameras[1].pos, vec3(1, 2, 3));
    EXPECT_EQ(ed_savedCameras[0].pos, vec3(1, 2, 3));  // the slot left keeps the view
    frames(2);
    EXPECT_TRUE(shown("Camera 2"));
    EXPECT_TRUE(shown("new camera"));

    // Back to slot 1 after moving: the view jumps to what slot 1 holds.
    ed_savedCameras[0].pos = vec3(7, 7, 7);
    ed_camera.basis.pos = vec3(9, 9, 9);
    click("Camera 1");
    // Slot 1 was current, so it takes the view being left before slot 0 is loaded. In the other
    // order (9, 9, 9) would be lost.
    EXPECT_EQ(ed_savedCameras[1].pos, vec3(9, 9, 9));
    EXPECT_EQ(ed_camera.basis.pos, vec3(7, 7, 7));
}

TEST_F(CameraPanels, VehicleButtonsJumpBehindTheVehicle)
{
    const int32_t body = addFourWheelCar(vec3(10, 2, 20));
    (void)body;
    panel = [] { cameraJumpPanel(); };
    click("Vehicle 1");
    vec3 mean;
    int32_t n = 0;
    // Averages the parts that carry car index 0. Empty slots hold no object, so what their cari
    // says must not count.
    for (const APHYSOBJ& o : mainScene->objs)
        if (o.state != APHYSOBJ::Empty && o.cari == 0) mean += o.trans.pos, ++n;
    mean = mean * (1.0f / (float)n);
    EXPECT_NEAR(ed_camera.basis.pos.x, mean.x, 1e-4f);
    // The view looks along +z, so 18 less in z is behind the vehicle: a mean z of 20 puts the
    // camera at 2. The height is not checked.
    EXPECT_NEAR(ed_camera.basis.pos.z, mean.z - 18.0f, 1e-4f);
    EXPECT_EQ(find("game play top")->enabled, 0);
}

TEST_F(CameraPanels, CameraPointsStepWithinTheTrack)
{
    for (int k = 0; k < 3; ++k) {
        CameraTrackPoint* pt = g_gamePlay.cameraTrack.pushDefault();
        pt->camera = Transform();
        // The x of each point equals its index, so the camera's position later tells which point
        // was reached.
        pt->camera.pos = vec3((float)k, 10, 0);
        pt->tick = 100 * k;
    }
    // The points were written straight into the array, so the snapshot brings them into the undo
    // history before steps are counted.
    takeUndoSnapshot();
    panel = [] { cameraTrackButtons(); };
    frames(2);
    EXPECT_FALSE(shown("next campt(y)"));
    click("Edit camera");
    EXPECT_EQ(ed_tool, kToolEditCamera);
    // "prev campt(t)" at 0 stays at 0; the key Y steps back.
    g_keyPressed[21] = 1;
    frame();
    EXPECT_EQ(ed_cameraKeyIndex, 0);
    // The index did not move, yet the camera did: it was at (1, 2, 3) and now shows point 0.
    EXPECT_EQ(ed_camera.basis.pos, vec3(0, 10, 0));
    // The key T steps forward, to the last record and no further.
    for (int k = 0; k < 4; ++k) {
        // Four presses from index 0 over three points give 1, 2, 2, 2.
        g_keyPressed[20] = 1;
        frame();
    }
    EXPECT_EQ(ed_cameraKeyIndex, 2);
    EXPECT_EQ(ed_camera.basis.pos, vec3(2, 10, 0));
    ed_camera.basis.pos = vec3(5, 5, 5);
    // Writes the current view into the selected point, which is the last one here.
    click("change campt");
    EXPECT_EQ(g_gamePlay.cameraTrack[2].camera.pos, vec3(5, 5, 5));

    click("copy camera");
    // The clipboard is separate from the track, so it still holds the three points after the
    // deletion.
    ASSERT_EQ(ed_cameraClipboard.size(), 3u);
    const int32_t states = undoStates();
    click("Del Camera");
    EXPECT_TRUE(g_gamePlay.cameraTrack.empty());
    EXPECT_EQ(undoStates(), states + 1);
    click("paste camera");
    ASSERT_EQ(g_gamePlay.cameraTrack.size(), 3u);
    EXPECT_EQ(g_gamePlay.cameraTrack[2].camera.pos, vec3(5, 5, 5));
    // One undo takes back the paste alone and lands just after the deletion, so the track is empty
    // again, not back at its three points.
    ASSERT_TRUE(undoEdit());
    EXPECT_TRUE(g_gamePlay.cameraTrack.empty());
}

// ---------------------------------------------------------------- roads, missions, triggers

namespace {

class LevelItemPanels : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        freshEditorLevel();
        ed_camera.basis = Transform();
        ed_camera.basis.pos = vec3(0, 3, 0);
        // A first point left by an earlier test would turn the next click into the second end of a
        // pair.
        ed_triggerHasFirst = 0;
    }
};

}  // namespace

TEST_F(LevelItemPanels, AddNewRoadLiesAheadOfTheCamera)
{
    const uint32_t before = g_gamePlay.helperPoses.size();
    addNewRoad();
    ASSERT_EQ(g_gamePlay.helperPoses.size(), before + 2);
    EXPECT_EQ(pose((int32_t)before).type, HelperPose::RoadPoint);
    std::vector<vec3> points = {pose((int32_t)before).position, pose((int32_t)before + 1).position};
    // Sorted by z so that the check does not depend on which end is added first.
    std::sort(points.begin(), points.end(), [](const vec3& p, const vec3& q) { return p.z < q.z; });
    // The road starts 4 ahead of the camera and is 10 long; its height of 2 is one below the
    // camera's 3.
    EXPECT_NEAR(points[0].z, 4.0f, 1e-4f);
    EXPECT_NEAR(points[1].z, 14.0f, 1e-4f);
    EXPECT_NEAR(points[0].y, 2.0f, 1e-4f);
}

TEST_F(LevelItemPanels, RoadWidthAloneChangesOnlyIndexZeroOfEverySelectedRoadPose)
{
    run(Cmd(CMD_ADD_ROAD).v(vec3(0, 1, 10)).v(vec3(0, 1, 30)));
    const int32_t first = (int32_t)g_gamePlay.helperPoses.size() - 2;
    for (int32_t k = 0; k < 2; ++k) {
        // The z values differ between the two poses, 0.1 and 0.2, so copying a whole vector from
        // one pose to the other would show up.
        pose(first + k).roadShape = vec3(1.0f, 0.3f, 0.1f + 0.1f * (float)k);
        pose(first + k).roadRoughness = vec3(0.2f, 0.3f, 0.05f * (float)(k + 1));
    }
    takeUndoSnapshot();
    const int32_t states = undoStates();
    panel = [] {
        // roadPropsPanel draws into a panel its caller has opened, so the cursor, begin and end
        // are supplied here.
        guiSetCursor(g_gui, 0.004f, 0.2f);
        guiBeginPanel(g_gui, 0.0f);
        roadPropsPanel();
        guiEndPanel(g_gui);
    };
    frames(2);
    EXPECT_TRUE(statusShown("click a road point, or select many using select rect"));
    EXPECT_EQ(ed_clickSelection, kClickSelectReplace);
    ed_selection.push_back(-2 - first);
    ed_selection.push_back(-2 - (first + 1));
    frames(61);
    GuiWidget* width = find("width");
    ASSERT_NE(width, nullptr);
    // A press on the slider's left part: width near its minimum.
    g_mouseX = (int32_t)((width->pos.x + 0.02f) * (float)r.renderWidth);
    g_mouseY = (int32_t)((width->pos.y + width->height * 0.5f) * (float)r.renderHeight);
    frame();
    // The press is held over two frames and released in a third, so the slider can act more than
    // once and the single undo step below means something.
    g_mouseClicked[0] = g_mouseDown[0] = 1;
    frame();
    frame();
    g_mouseDown[0] = 0;
    frame();
    for (int32_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_LT(pose(first + k).roadShape.x, 0.5f);
        EXPECT_FLOAT_EQ(pose(first + k).roadShape.y, 0.3f);
        EXPECT_FLOAT_EQ(pose(first + k).roadShape.z, 0.1f + 0.1f * (float)k);
        EXPECT_FLOAT_EQ(pose(first + k).roadRoughness.z, 0.05f * (float)(k + 1));
    }
    // Exact equality: the slider gives both poses one value, it does not scale each pose's own.
    EXPECT_EQ(pose(first).roadShape.x, pose(first + 1).roadShape.x);
    EXPECT_EQ(undoStates(), states + 1);  // one drag, one undo step
}

TEST_F(LevelItemPanels, MissionTargetsNeedDynamicObjects)
{
    panel = [] { missionPanel(); };
    frames(2);
    EXPECT_TRUE(statusShown("Please select objects that need to be associated to target platforms"));
    // nextSlot() is asked before the command runs, as it tells where the coming object will go.
    const int32_t ground = nextSlot();
    run(cube(vec3(0, -0.5f, 0), 1));  // a static material
    const int32_t box = nextSlot();
    run(cube(vec3(0, 1, 0)));
    ASSERT_EQ(mainScene->objs[(uint32_t)ground].state, APHYSOBJ::Static);
    ed_selection.push_back(ground);
    // The box alone would be accepted; one static object in the selection is enough to refuse it
    // all.
    ed_selection.push_back(box);
    frames(2);
    EXPECT_TRUE(statusShown("ERROR: Static objects can't be associated to target platforms"));
    EXPECT_FALSE(shown("Any target"));
    ed_selection.clear();
    ed_selection.push_back(box);
    click("Any target");
    // The target of an object is kept in its reservedWord.
    EXPECT_EQ(mainScene->objs[(uint32_t)box].reservedWord, kAnyTarget);
    click("No target");
    EXPECT_EQ(mainScene->objs[(uint32_t)box].reservedWord, kNoTarget);
}

TEST_F(LevelItemPanels, TwoClicksMakeALinkedPairOfTriggerPoses)
{
    panel = [] { addTriggerTool(); };
    const uint32_t before = g_gamePlay.helperPoses.size();
    const int32_t states = undoStates();
    ed_pointObjIndex = -1;
    ed_pointSubObjIndex = -2;  // the terrain under the cursor
    // The pointing result is written directly, so the mouse position plays no part in this test.
    ed_pointHit = vec3(2, 0, 10);
    g_mouseClicked[0] = 1;
    frame();
    EXPECT_EQ(g_gamePlay.helperPoses.size(), before);
    // The first click is merely remembered. No pose is made until the second, so an unfinished
    // pair leaves nothing in the level.
    EXPECT_EQ(ed_triggerHasFirst, 1);
    // Too far away: no point.
    ed_pointHit = vec3(0, 0, 2000);
    g_mouseClicked[0] = 1;
    frame();
    // The refused click also keeps the first point: the pair made below still starts at (2, 0,
    // 10).
    EXPECT_EQ(g_gamePlay.helperPoses.size(), before);
    ed_pointHit = vec3(6, 0, 10);
    g_mouseClicked[0] = 1;
    frame();
    ASSERT_EQ(g_gamePlay.helperPoses.size(), before + 2);
    // These references are taken after both poses exist, since growing the array could move its
    // elements.
    const HelperPose& a = pose((int32_t)before);
    const HelperPose& b = pose((int32_t)before + 1);
    EXPECT_EQ(a.type, HelperPose::LinkedEnd);
    EXPECT_EQ(b.type, HelperPose::LinkedEnd);
    EXPECT_EQ(a.next, before + 1);
    // The first end points to the second by index, and the second ends the chain.
    EXPECT_EQ(b.next, kNoPose);
    EXPECT_EQ(b.linkedFrom, 1);
    EXPECT_EQ(a.position, vec3(2, 0, 10));
    EXPECT_EQ(b.position, vec3(6, 0, 10));
    EXPECT_EQ(ed_triggerHasFirst, 0);
    // Both poses come from one edit, so a single undo removes the pair.
    EXPECT_EQ(undoStates(), states + 1);
}
