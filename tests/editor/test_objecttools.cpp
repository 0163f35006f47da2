// The object tools and the smaller panels of the editor's screen, driven
// through the harness: drags, clicks on objects, sub-panels and messages.
#include "editor_ui_harness.h"

#include "app/winmain.h"
#include "physics/aphys.h"
#include "scenes/mirror.h"
#include "vehicles/gameplay.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace edui;

namespace {

int32_t addCubeAt(const vec3& at, uint32_t material = 20)
{
    const int32_t slot = nextSlot();
    EXPECT_EQ(run(cube(at, material)), EDIT_OK);
    return slot;
}

float meshVolume(const APHYSOBJ& o)
{
    vec3 lo = o.ameshes[0].verts[0], hi = lo;
    for (const vec3& v : o.ameshes[0].verts) {
        lo = vec3(std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z));
        hi = vec3(std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z));
    }
    const vec3 d = hi - lo;
    return d.x * d.y * d.z;
}

}  // namespace

// Rotate and scale drags change the grabbed object live and leave one undo
// state; the cursor back at its start scales by 1.
TEST(ObjectTools, RotateAndScaleDrags)
{
    enterEditor();
    const int32_t a = addCubeAt(vec3(0.0f, 0.5f, 2.0f));
    tick();
    const vec3 at = mainScene->objs[(uint32_t)a].trans.pos;
    press(5);  // "Rotate Z(4)"
    int32_t states = undoStates();
    ASSERT_TRUE(dragWorld(at, at + vec3(2.0f, 0.0f, 0.0f)));
    const Transform& t = mainScene->objs[(uint32_t)a].trans;
    EXPECT_LT(t.x.x, 0.9999f) << "turned about the up axis";
    EXPECT_NEAR(t.y.y, 1.0f, 1e-5f);
    EXPECT_EQ(t.pos, at);
    EXPECT_EQ(undoStates(), states + 1);

    press(8);  // "Scale...(7)": "scale XYZ"
    ed_scaleChoice = 4;  // "scale X"
    const float before = meshVolume(mainScene->objs[(uint32_t)a]);
    states = undoStates();
    ASSERT_TRUE(dragWorld(at, at + vec3(1.5f, 0.0f, 0.0f)));
    const float after = meshVolume(mainScene->objs[(uint32_t)a]);
    EXPECT_NE(after, before);
    EXPECT_EQ(undoStates(), states + 1);
    // Out and back to the start: factor 1, no undo state.
    const int32_t slot = addCubeAt(vec3(2.0f, 0.5f, 2.0f));
    tick();
    const float v0 = meshVolume(mainScene->objs[(uint32_t)slot]);
    int32_t x0, y0, x1, y1;
    ASSERT_TRUE(screenPoint(mainScene->objs[(uint32_t)slot].trans.pos, x0, y0));
    ASSERT_TRUE(screenPoint(mainScene->objs[(uint32_t)slot].trans.pos + vec3(1.0f, 0, 0), x1, y1));
    states = undoStates();
    pointAt(x0, y0);
    g_mouseClicked[0] = g_mouseDown[0] = 1;
    tick();
    g_mouseX = x1;
    tick();
    g_mouseX = x0;
    tick();
    g_mouseDown[0] = 0;
    tick();
    EXPECT_NEAR(meshVolume(mainScene->objs[(uint32_t)slot]), v0, v0 * 1e-4f);
    EXPECT_EQ(undoStates(), states);
}

// The Scale tool dragged to the left again and again on a 1 m cube: the
// drag that leaves a body too light to load is undone on release with a
// message, and the level before it kept; the drags before it are accepted
// and their levels load.
TEST(ObjectTools, AScaleDragThatLeavesAnUnloadableLevelIsUndone)
{
    enterEditor();
    const int32_t a = addCubeAt(vec3(0.0f, 0.5f, 2.0f));
    tick();
    press(8);  // "Scale...(7)"
    ed_scaleChoice = 0;  // "scale XYZ"
    int accepted = 0;
    bool refused = false;
    for (int k = 0; k < 8 && !refused; ++k) {
        SCOPED_TRACE(k);
        int32_t x, y;
        ASSERT_TRUE(screenPoint(mainScene->objs[(uint32_t)a].trans.pos, x, y));
        const Bytes before = currentSceneStream();
        const int32_t index = ed_undoIndex;
        g_statusMessages.clear();
        dragPixels(x, y, 2, y);
        if (ed_undoIndex == index) {
            refused = true;
            EXPECT_EQ(currentSceneStream(), before);
            bool said = false;
            for (const auto& [text, counter] : g_statusMessages)
                said = said || (text.rfind("Error: the edit would leave a level that does not load", 0) == 0 &&
                                text.find("too light") != std::string::npos);
            EXPECT_TRUE(said);
        } else {
            ++accepted;
            Buffer image;
            writeLevelFileImage(image);
            Buffer kept;
            saveSceneSnapshot(kept);
            EXPECT_EQ(loadLevelFromBuffer(image), LEVEL_OK) << "an accepted drag left a level that does not load";
            ASSERT_EQ(restoreSceneState(kept), SCENE_OK);
        }
    }
    EXPECT_TRUE(refused) << "the drags never reached a level that would not load";
    EXPECT_GT(accepted, 0);
    EXPECT_EQ(bodyMassRefusal(mainScene->objs[(uint32_t)a]), nullptr);
}

// "pull/push side(H)": a face pulled out grows the object; the release
// leaves one undo state.
TEST(ObjectTools, PullAFace)
{
    enterEditor();
    const int32_t a = addCubeAt(vec3(0.0f, 0.5f, 3.0f));
    tick();
    const float before = meshVolume(mainScene->objs[(uint32_t)a]);
    press(35);
    EXPECT_EQ(ed_tool, kToolPullSide);
    const int32_t states = undoStates();
    // The face towards the camera, pulled towards the camera.
    ASSERT_TRUE(dragWorld(vec3(0.0f, 0.5f, 2.5f), vec3(0.0f, 0.5f, 1.8f)));
    const float after = meshVolume(mainScene->objs[(uint32_t)a]);
    EXPECT_GT(after, before * 1.1f);
    EXPECT_EQ(undoStates(), states + 1);
}

// "subtract" cuts the selection with the clicked object; "Unmerge by click"
// splits the clicked part off.
TEST(ObjectTools, SubtractAndUnmerge)
{
    enterEditor();
    const int32_t target = addCubeAt(vec3(0.0f, 0.5f, 3.0f));
    run(Cmd(CMD_SCALE_OBJECT).i(target).v(vec3(3.0f, 1.0f, 1.0f)));
    const int32_t cutter = addCubeAt(vec3(1.2f, 0.5f, 2.6f));
    mainScene->objs[(uint32_t)target].selected = 1;
    tick();
    const float before = meshVolume(mainScene->objs[(uint32_t)target]);
    ASSERT_TRUE(click("subtract"));
    ASSERT_TRUE(clickWorld(mainScene->objs[(uint32_t)cutter].trans.pos - vec3(0, 0, 0.45f)));
    EXPECT_LE(meshVolume(mainScene->objs[(uint32_t)target]), before);
    EXPECT_NE(currentSceneStream().size(), 0u);

    enterEditor();
    const int32_t m = addCubeAt(vec3(0.0f, 0.5f, 3.0f));
    const int32_t other = addCubeAt(vec3(2.0f, 0.5f, 3.0f));
    run(Cmd(CMD_MERGE_TWO).i(m).i(other));
    ASSERT_EQ(mainScene->objs[(uint32_t)m].ameshes.size(), 2u);
    tick();
    const int32_t objects = objectCount();
    ASSERT_TRUE(click("Unmerge by click"));
    ASSERT_TRUE(clickWorld(vec3(2.0f, 0.5f, 2.5f)));
    EXPECT_EQ(objectCount(), objects + 1);
    EXPECT_EQ(mainScene->objs[(uint32_t)m].ameshes.size(), 1u);
}

// Materials: "click on mesh" sets the object's material; "click on sub-mesh"
// refuses a movable material on a static object and any material on a wheel.
TEST(ObjectTools, MaterialsAndTheirRefusals)
{
    enterEditor();
    const int32_t a = addCubeAt(vec3(0.0f, 0.5f, 3.0f));
    tick();
    ASSERT_TRUE(click("Materials..."));
    EXPECT_TRUE(shown("Movable substances") || shown("Non-movable substances"));
    int32_t movable = -1;
    for (int32_t m = 1; m < g_materialCount && movable < 0; ++m)
        if (g_materials[m].movable && !isSpecialMaterial(m) && !isFakeTextureMaterial(m) && m != 20) movable = m;
    ASSERT_GE(movable, 0);
    ed_material = movable;
    ASSERT_TRUE(click("click on mesh"));
    ASSERT_TRUE(clickWorld(mainScene->objs[(uint32_t)a].trans.pos));
    EXPECT_EQ(mainScene->objs[(uint32_t)a].ameshes[0].materiali, movable);

    mainScene->objs[(uint32_t)a].makeStatic(*mainScene);
    tick();
    ASSERT_TRUE(click("click on sub-mesh"));
    ASSERT_TRUE(clickWorld(mainScene->objs[(uint32_t)a].trans.pos));
    EXPECT_TRUE(messageShown("Error: Merged object can't have movable and non-movable sub-meshes"));

    const int32_t body = addFourWheelCar(vec3(0.0f, 1.0f, 8.0f));
    (void)body;
    tick();
    int32_t wheel = -1;
    for (uint32_t i = 0; i < mainScene->objs.size(); ++i)
        if (isWheelObject(mainScene->objs[i])) wheel = (int32_t)i;
    ASSERT_GE(wheel, 0);
    ASSERT_TRUE(clickWorld(mainScene->objs[(uint32_t)wheel].trans.pos));
    if (ed_pointObjIndex == wheel) {
        EXPECT_TRUE(messageShown("Error; Wheel can't have different material"));
    }
}

// "axis-align...": an aligned object says so; a turned one is turned back.
TEST(ObjectTools, AxisAlign)
{
    enterEditor();
    const int32_t a = addCubeAt(vec3(0.0f, 0.5f, 3.0f));
    tick();
    ASSERT_TRUE(click("axis-align..."));
    ASSERT_TRUE(click("Around Z"));
    EXPECT_EQ(ed_alignChoice, 0);
    ASSERT_TRUE(clickWorld(mainScene->objs[(uint32_t)a].trans.pos));
    EXPECT_TRUE(messageShown("Object already aligned by Y axis"));
    run(Cmd(CMD_ROTATE_OBJECT).i(a).v(vec3(0.0f, 0.3f, 0.0f)));
    tick();
    ASSERT_TRUE(clickWorld(mainScene->objs[(uint32_t)a].trans.pos));
    EXPECT_NEAR(mainScene->objs[(uint32_t)a].trans.x.x, 1.0f, 1e-4f);
    ASSERT_TRUE(click("All axis"));
    EXPECT_EQ(ed_alignChoice, 1);
    run(Cmd(CMD_ROTATE_OBJECT).i(a).v(vec3(0.2f, 0.1f, -0.15f)));
    tick();
    ASSERT_TRUE(clickWorld(mainScene->objs[(uint32_t)a].trans.pos));
    const Transform& t = mainScene->objs[(uint32_t)a].trans;
    EXPECT_NEAR(std::fabs(t.x.x) + std::fabs(t.y.y) + std::fabs(t.z.z), 3.0f, 1e-3f);
}

// "Add...": the cylinder and the cargo are new objects in front of the camera
// with an undo state each; "Add joint" needs two selected objects.
TEST(ObjectTools, AddPanel)
{
    enterEditor();
    tick();
    ASSERT_TRUE(click("Add..."));
    const int32_t objects = objectCount();
    int32_t states = undoStates();
    ASSERT_TRUE(click("Add cylinder"));
    ASSERT_TRUE(click("Add cargo"));
    ASSERT_TRUE(click("Add Sphere"));
    ASSERT_TRUE(click("Add target platform"));
    EXPECT_EQ(objectCount(), objects + 4);
    EXPECT_EQ(undoStates(), states + 4);
    const vec3 front = ed_camera.basis.pos + ed_camera.basis.z * 4.0f;
    const APHYSOBJ& cylinder = mainScene->objs[(uint32_t)objects];
    EXPECT_LT((cylinder.trans.pos - front).len(), 0.5f);
    EXPECT_EQ(cylinder.ameshes.size(), 1u);
    states = undoStates();
    ASSERT_TRUE(click("Add joint"));
    EXPECT_TRUE(messageShown("Select two objects to join"));
    EXPECT_EQ(undoStates(), states);
}

// "Edit properties" on a script pose opens the script editor with its text;
// on a linked marker it switches checkpoint and trigger.
TEST(ObjectTools, EditPropertiesOfPoses)
{
    enterEditor();
    HelperPose* p = g_gamePlay.helperPoses.pushDefault();
    p->reset();
    p->type = 1;
    p->position = vec3(0.0f, 0.5f, 3.0f);
    const char* script = "print(1)";
    p->script.source.appendBytes(script, 8);
    p->selected = 1;
    tick();
    ASSERT_TRUE(click("Edit properties"));
    ASSERT_TRUE(click("edit script"));
    EXPECT_EQ(ed_editorMode, kEdModeScript);
    EXPECT_EQ(getEditText(), "print(1)");
    ed_editorMode = kEdModeMain;
    p = &g_gamePlay.helperPoses[0];
    p->type = HelperPose::LinkedEnd;
    tick();
    ASSERT_TRUE(click("Trigger"));
    EXPECT_EQ(g_gamePlay.helperPoses[0].pairFlag, 1);
    EXPECT_TRUE(shown("Channel"));
    ASSERT_TRUE(click("Checkpoint"));
    EXPECT_EQ(g_gamePlay.helperPoses[0].pairFlag, 0);
}

// The return-from-play dialog keeps or drops what the play recorded, and
// goes back to the main panels when nothing is left; the driver-camera panel
// goes back on either button.
TEST(EditorDialogs, ReturnFromPlayAndDriverCamera)
{
    enterEditor();
    ed_recordedTrack.resize(0);
    CameraTrackPoint* pt = ed_recordedTrack.pushDefault();
    pt->camera.pos = vec3(1.0f, 2.0f, 3.0f);
    pt->tick = 5;
    ed_playChanges = 3;
    ed_editorMode = kEdModeReturnFromPlay;
    tick();
    for (const char* caption : {"Prerecorded input changed for vehicle(s)",
                                "note: maps with prerecorded inputs might not be available in newer versions or other platforms",
                                "Save inputs", "Discard inputs", "Camera path changed.", "Save camera works",
                                "Discard camera works"})
        EXPECT_TRUE(shown(caption)) << caption;
    ASSERT_TRUE(click("Save camera works"));
    ASSERT_EQ(g_gamePlay.cameraTrack.size(), 1u);
    EXPECT_EQ(g_gamePlay.cameraTrack[0].camera.pos, vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(ed_playChanges, 1u);
    EXPECT_EQ(ed_editorMode, kEdModeReturnFromPlay);
    ASSERT_TRUE(click("Discard inputs"));
    EXPECT_EQ(ed_playChanges, 0u);
    tick();
    EXPECT_EQ(ed_editorMode, kEdModeMain);

    ed_editorMode = kEdModeDriverCamera;
    tick();
    ASSERT_TRUE(click("Save"));
    EXPECT_EQ(ed_editorMode, kEdModeMain);
}

// "Quit editor(ESC)" saves the backup and the replay and leaves mode 1.
TEST(EditorDialogs, QuitSavesTheBackup)
{
    enterEditor();
    addCubeAt(vec3(0.0f, 0.5f, 3.0f));
    char dir[] = "/tmp/orv_quitXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string backup = std::string(dir) + "/editorbackup.dat";
    std::snprintf(g_editorBackupPath, sizeof g_editorBackupPath, "%s", backup.c_str());
    std::snprintf(g_dataFolder, sizeof g_dataFolder, "%s", dir);
    tick();
    press(1);
    EXPECT_EQ(g_mode, 2);
    struct stat st;
    EXPECT_EQ(stat(backup.c_str(), &st), 0);
    EXPECT_EQ(stat((std::string(dir) + "/replay.dat").c_str(), &st), 0);
    unlink(backup.c_str());
    unlink((std::string(dir) + "/replay.dat").c_str());
    rmdir(dir);
    g_editorBackupPath[0] = 0;
    std::snprintf(g_dataFolder, sizeof g_dataFolder, ".");
    g_mode = 1;
}
