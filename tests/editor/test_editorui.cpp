// The editor's screen driven as a user drives it: widgets found by caption
// and clicked, objects clicked at their projected points, keys pressed, on the
// offscreen window with the real renderer.
#include "editor_ui_harness.h"

#include "app/filedialog.h"
#include "app/mainloop.h"
#include "app/playcamera.h"
#include "app/playglobals.h"
#include "app/replay.h"
#include "app/winmain.h"
#include "editor/commands.h"
#include "scenes/levelfile.h"
#include "scenes/levelload.h"
#include "vehicles/gameplay.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace edui;

namespace {

int32_t addCubeAt(const vec3& at)
{
    const int32_t slot = nextSlot();
    EXPECT_EQ(run(cube(at)), EDIT_OK);
    return slot;
}

std::string makeFolder()
{
    char dir[] = "/tmp/orv_editoruiXXXXXX";
    return mkdtemp(dir) ? dir : "";
}

uint32_t firstDigestWord(const Buffer& b)
{
    Digest d;
    b.digest(d);
    return (uint32_t)d.bytes[0] | (uint32_t)d.bytes[1] << 8 | (uint32_t)d.bytes[2] << 16 | (uint32_t)d.bytes[3] << 24;
}

}  // namespace

// The session of a user: select, move, join, save, start over, load, undo,
// redo and play, checked on the world and the undo ring at each step.
TEST(EditorSession, SelectMoveJoinSaveLoadUndoRedoPlay)
{
    enterEditor();
    const int32_t a = addCubeAt(vec3(-1.5f, 0.5f, 0.0f));
    const int32_t b = addCubeAt(vec3(1.5f, 0.5f, 0.0f));
    tick(3);

    // "sel by click(R)" selects a cube.
    press(19);
    EXPECT_EQ(ed_tool, kToolSelectByClick);
    ASSERT_TRUE(clickWorld(mainScene->objs[(uint32_t)a].trans.pos));
    EXPECT_EQ(mainScene->objs[(uint32_t)a].selected, 1);
    EXPECT_EQ(mainScene->objs[(uint32_t)b].selected, 0);

    // "move XY(1)" drags it: horizontal, the height kept, one command on release.
    press(2);
    EXPECT_EQ(ed_tool, kToolMoveXY);
    const vec3 before = mainScene->objs[(uint32_t)a].trans.pos;
    const int32_t statesBefore = undoStates();
    ASSERT_TRUE(dragWorld(before, before + vec3(-1.0f, 0.0f, 2.0f)));
    const vec3 after = mainScene->objs[(uint32_t)a].trans.pos;
    EXPECT_EQ(after.y, before.y);
    EXPECT_GT((after - before).len(), 0.5f);
    EXPECT_EQ(undoStates(), statesBefore + 1) << "one SET_ITEM_POSES_PLACED on release";
    EXPECT_EQ(ed_itemDrag.dragging, 0);

    // A joint joins the two cubes: both selected, "Add..." then "Add joint".
    press(19);
    ASSERT_TRUE(clickWorld(mainScene->objs[(uint32_t)b].trans.pos));
    EXPECT_EQ(mainScene->objs[(uint32_t)b].selected, 1);
    const uint32_t jointsBefore = mainScene->joints.size();
    ASSERT_TRUE(click("Add..."));
    ASSERT_TRUE(click("Add joint"));
    ASSERT_EQ(mainScene->joints.size(), jointsBefore + 1);
    const APHYSJOINT& joint = mainScene->joints[jointsBefore];
    EXPECT_EQ(joint.objs[0], &mainScene->objs[(uint32_t)a]);
    EXPECT_EQ(joint.objs[1], &mainScene->objs[(uint32_t)b]);

    // "Save As" through the file dialog.
    const std::string folder = makeFolder();
    ASSERT_FALSE(folder.empty());
    std::snprintf(g_sceneFolder, sizeof g_sceneFolder, "%s", folder.c_str());
    std::snprintf(g_editorBackupPath, sizeof g_editorBackupPath, "%s/editorbackup.dat", folder.c_str());
    const Bytes saved = currentSceneStream();
    ASSERT_TRUE(click("File"));
    queueDialogName("session");
    ASSERT_TRUE(click("Save As"));
    EXPECT_EQ(std::string(ed_levelPath), folder + "/session.zql");
    struct stat st;
    ASSERT_EQ(stat(ed_levelPath, &st), 0);

    // "New" empties the level; "Load" brings the saved scene back byte for byte.
    ASSERT_TRUE(click("New"));
    EXPECT_EQ(ed_tool, kToolNone);
    EXPECT_LT(objectCount(), 3);
    ASSERT_TRUE(click("File"));
    queueDialogName("session");
    ASSERT_TRUE(click("Load"));
    EXPECT_EQ(currentSceneStream(), saved);

    // "Undo(BKSP)" gives the state before the last command, "Redo" the newest.
    tick();
    const Bytes beforeCommand = currentSceneStream();
    ASSERT_TRUE(click("Add..."));
    ASSERT_TRUE(click("Add cube 1m"));
    const Bytes afterCommand = currentSceneStream();
    ASSERT_NE(afterCommand, beforeCommand);
    press(14);
    EXPECT_EQ(currentSceneStream(), beforeCommand);
    ASSERT_TRUE(click("Redo"));
    EXPECT_EQ(currentSceneStream(), afterCommand);

    // "Play!(tab)" plays it: mode 0, the level id from part 1, the camera kept.
    const Transform camera = ed_camera.basis;
    press(15);
    EXPECT_EQ(g_mode, 0);
    EXPECT_EQ(ed_playFromEditor, 1);
    EXPECT_EQ(g_gamePlay.levelId, firstDigestWord(g_levelCopyPart1));
    EXPECT_EQ(g_replay.headerWord(kReplayLevelIdOffset), (int32_t)g_gamePlay.levelId);
    const Transform& fly = g_gamePlay.players[0].flyCamera.basis;
    EXPECT_EQ(fly.pos, camera.pos);
    EXPECT_EQ(fly.z, camera.z);
    struct stat backup;
    EXPECT_EQ(stat(g_editorBackupPath, &backup), 0) << "Play!(tab) saves the backup first";

    unlink((folder + "/session.zql").c_str());
    unlink(g_editorBackupPath);
    rmdir(folder.c_str());
    g_sceneFolder[0] = 0;
    g_editorBackupPath[0] = 0;
    g_mode = 1;
}

// The program's loop passes the editor its "7" (the scale tool) instead of
// taking it as the play's free-camera key.
TEST(EditorTools, SevenReachesTheEditorThroughTheMainLoop)
{
    enterEditor();
    press(19);
    ASSERT_EQ(ed_tool, kToolSelectByClick);
    const LoopCalls calls = {simul, [] {}, [] {}, [] {}, [] {}};
    g_keyPressed[8] = 1;
    runLoopPass(g_tick + 1, false, 60, calls);
    EXPECT_EQ(ed_tool, kToolScale);
    EXPECT_EQ(g_freeCamera, 0);
}

// Tool hotkeys set their radio values; "move one axis(2)" names the world's
// z axis Y.
TEST(EditorTools, HotkeysAndRadioValues)
{
    enterEditor();
    struct Key {
        uint8_t scan;
        int32_t tool;
    };
    const Key keys[] = {{19, kToolSelectByClick}, {2, kToolMoveXY},      {3, kToolMoveAxis},
                        {4, kToolMoveViewPlane},  {5, kToolRotateZ},     {6, kToolRotateLocalX},
                        {7, kToolRotateLocalY},   {8, kToolScale},       {35, kToolPullSide},
                        {34, kToolNewRoadDot},    {83, kToolDeleteByClick}};
    for (const Key& k : keys) {
        press(k.scan);
        EXPECT_EQ(ed_tool, k.tool) << "scan code " << (int)k.scan;
    }
    press(3);
    tick();
    struct Radio {
        const char* caption;
        int32_t value;
    };
    for (const Radio& r : {Radio{"Axis X", 0}, Radio{"Axis Y", 2}, Radio{"Axis Z", 1}}) {
        ASSERT_TRUE(click(r.caption)) << r.caption;
        EXPECT_EQ(ed_moveAxis, r.value) << r.caption;
    }
    press(8);
    tick();
    for (int32_t k = 0; k < 7; ++k) {
        static const char* const captions[7] = {"scale XYZ", "scale XY", "scale XZ", "scale YZ", "scale X", "scale Y", "scale Z"};
        ASSERT_TRUE(click(captions[k]));
        EXPECT_EQ(ed_scaleChoice, k);
    }
    // While the text panel has the keyboard no hotkey acts.
    press(19);
    showEditWindow(1);
    g_textPanel.focused = 1;
    press(2);
    EXPECT_EQ(ed_tool, kToolSelectByClick);
    EXPECT_EQ(ed_keyboardCaptured, 1);
    showEditWindow(0);
    tick();
    EXPECT_EQ(ed_keyboardCaptured, 0);
}

// Rectangle selection works in either drag direction, never takes object 0
// and never an object 8000 or more from the origin with "select rect".
TEST(EditorSelection, RectangleEitherWay)
{
    enterEditor();
    const int32_t inside1 = addCubeAt(vec3(-1.0f, 0.5f, 2.0f));
    const int32_t inside2 = addCubeAt(vec3(1.0f, 0.5f, 2.0f));
    const int32_t outside = addCubeAt(vec3(12.0f, 0.5f, 2.0f));
    const int32_t far = addCubeAt(vec3(0.0f, 0.5f, 9000.0f));
    mainScene->objs[0].trans.pos = vec3(0.0f, 0.5f, 2.5f);  // the ground slot right inside the rectangle
    tick(2);
    int32_t x0, y0, x1, y1, fx, fy;
    ASSERT_TRUE(screenPoint(vec3(-3.0f, 6.0f, 2.0f), x0, y0));
    ASSERT_TRUE(screenPoint(vec3(3.0f, -1.0f, 2.0f), x1, y1));
    ASSERT_TRUE(screenPoint(mainScene->objs[(uint32_t)far].trans.pos, fx, fy));
    ASSERT_TRUE(fx > x0 && fx < x1 && fy > y0 && fy < y1) << "the far cube lies inside the rectangle on screen";

    ed_tool = kToolSelectRect;
    for (int direction = 0; direction < 2; ++direction) {
        clearSelection();
        if (direction == 0)
            dragPixels(x0, y0, x1, y1);
        else
            dragPixels(x1, y1, x0, y0);
        EXPECT_EQ(mainScene->objs[(uint32_t)inside1].selected, 1) << direction;
        EXPECT_EQ(mainScene->objs[(uint32_t)inside2].selected, 1) << direction;
        EXPECT_EQ(mainScene->objs[(uint32_t)outside].selected, 0) << direction;
        EXPECT_EQ(mainScene->objs[(uint32_t)far].selected, 0) << direction;
        EXPECT_EQ(mainScene->objs[0].selected, 0) << direction;
    }
    // "select OR" adds without dropping; "select AND" keeps only what is inside.
    mainScene->objs[(uint32_t)outside].selected = 1;
    ed_tool = kToolSelectOr;
    dragPixels(x0, y0, x1, y1);
    EXPECT_EQ(mainScene->objs[(uint32_t)outside].selected, 1);
    EXPECT_EQ(mainScene->objs[(uint32_t)far].selected, 1) << "only select rect limits the reach";
    ed_tool = kToolSelectAnd;
    dragPixels(x1, y0, x0, y1);
    EXPECT_EQ(mainScene->objs[(uint32_t)outside].selected, 0);
    EXPECT_EQ(mainScene->objs[(uint32_t)inside1].selected, 1);
}

// Wheels never stay selected, whatever selected them; nothing in the world
// is picked while the mouse is over a panel.
TEST(EditorSelection, WheelsNeverSelectedAndNothingPickedUnderAPanel)
{
    enterEditor();
    const int32_t body = addFourWheelCar(vec3(0.0f, 1.0f, 4.0f));
    tick();
    int32_t wheel = -1;
    for (uint32_t i = 0; i < mainScene->objs.size(); ++i)
        if (isWheelObject(mainScene->objs[i])) wheel = (int32_t)i;
    ASSERT_GE(wheel, 0);
    mainScene->objs[(uint32_t)wheel].selected = 1;
    mainScene->objs[(uint32_t)body].selected = 1;
    tick();
    EXPECT_EQ(mainScene->objs[(uint32_t)wheel].selected, 0);
    EXPECT_EQ(mainScene->objs[(uint32_t)body].selected, 1);
    ASSERT_EQ(ed_selection.size(), 1u);
    EXPECT_EQ(ed_selection[0], body);

    // The cursor on the car: picked. On a button over the car's screen
    // position: nothing picked.
    ASSERT_TRUE(pointAtWorld(mainScene->objs[(uint32_t)body].trans.pos));
    tick();
    EXPECT_GE(ed_pointObjIndex, 0);
    GuiWidget* w = widget("sel by click(R)");
    ASSERT_NE(w, nullptr);
    pointAtWidget(*w);
    tick();
    EXPECT_EQ(ed_pointObjIndex, -1);
}

// "merge selected": refusals and the count of what is left.
TEST(EditorTools, MergeRefusalsAndMessages)
{
    enterEditor();
    // Three overlapping cubes merge into one.
    int32_t c[3];
    for (int k = 0; k < 3; ++k) c[k] = addCubeAt(vec3(0.6f * (float)k, 0.5f, 3.0f));
    for (int k = 0; k < 3; ++k) mainScene->objs[(uint32_t)c[k]].selected = 1;
    HelperPose* pose = g_gamePlay.helperPoses.pushDefault();
    pose->reset();
    pose->type = HelperPose::LinkedEnd;
    pose->selected = 1;  // a pose in the selection is ignored
    tick();
    ASSERT_TRUE(click("merge selected"));
    EXPECT_TRUE(messageShown("Merged into 1 objects."));
    int32_t alive = 0;
    for (int k = 0; k < 3; ++k) alive += mainScene->objs[(uint32_t)c[k]].state != APHYSOBJ::Empty;
    EXPECT_EQ(alive, 1);

    // Apart: nothing merged.
    enterEditor();
    const int32_t p = addCubeAt(vec3(-3.0f, 0.5f, 3.0f)), q = addCubeAt(vec3(3.0f, 0.5f, 3.0f));
    mainScene->objs[(uint32_t)p].selected = mainScene->objs[(uint32_t)q].selected = 1;
    tick();
    ASSERT_TRUE(click("merge selected"));
    EXPECT_TRUE(messageShown("ERROR: Nothing has been merged"));

    // Two vehicles: refused, nothing issued.
    enterEditor();
    const int32_t u = addCubeAt(vec3(0.0f, 0.5f, 3.0f)), v = addCubeAt(vec3(0.5f, 0.5f, 3.0f));
    mainScene->objs[(uint32_t)u].cari = 0;
    mainScene->objs[(uint32_t)v].cari = 1;
    mainScene->objs[(uint32_t)u].selected = mainScene->objs[(uint32_t)v].selected = 1;
    tick();
    const int32_t states = undoStates();
    ASSERT_TRUE(click("merge selected"));
    EXPECT_TRUE(messageShown(
        "ERROR: Can't merge objects that belong to different vehicle. Make on one them no-vehicle"));
    EXPECT_EQ(undoStates(), states);
    EXPECT_NE(mainScene->objs[(uint32_t)v].state, APHYSOBJ::Empty);

    // A static object: refused.
    enterEditor();
    const int32_t s = addCubeAt(vec3(0.0f, 0.5f, 3.0f)), t = addCubeAt(vec3(0.5f, 0.5f, 3.0f));
    mainScene->objs[(uint32_t)s].makeStatic(*mainScene);
    mainScene->objs[(uint32_t)s].selected = mainScene->objs[(uint32_t)t].selected = 1;
    tick();
    ASSERT_TRUE(click("merge selected"));
    EXPECT_TRUE(messageShown("ERROR: Only dynamic objects can be merged."));
    EXPECT_NE(mainScene->objs[(uint32_t)t].state, APHYSOBJ::Empty);
}

// "Duplicate sel(F)": refused with the message when the copies would not
// fit, issued when they do.
TEST(EditorTools, DuplicateLimits)
{
    enterEditor();
    const int32_t first = addCubeAt(vec3(0.0f, 0.5f, 3.0f));
    mainScene->objs[(uint32_t)first].selected = 1;
    tick();
    const int32_t before = objectCount();
    press(33);
    EXPECT_EQ(objectCount(), before + 1);

    // Fill the world to one free slot short of two copies.
    while (mainScene->objs.size() < OBJPERSCENE - 1) {
        APHYSOBJ* o = mainScene->addObject();
        o->trans.pos = vec3(50.0f, 0.5f, (float)mainScene->objs.size());
        addPlainEllipsoid(*o, vec3(0.2f, 0.2f, 0.2f), 20);
        o->updateShapeTransforms();
    }
    clearSelection();
    const int32_t a = (int32_t)mainScene->objs.size() - 1, b = (int32_t)mainScene->objs.size() - 2;
    mainScene->objs[(uint32_t)a].selected = mainScene->objs[(uint32_t)b].selected = 1;
    tick();
    const int32_t full = objectCount();
    press(33);
    EXPECT_EQ(objectCount(), full) << "two copies do not fit in one slot";
    EXPECT_TRUE(messageShown("Error: too many objects."));
    mainScene->objs[(uint32_t)b].selected = 0;
    tick();
    press(33);
    EXPECT_EQ(objectCount(), full + 1);
    freshEditorLevel();
}

// A command the executor refuses shows its status; nothing is half done.
// A failed load shows the status and the name and leaves the empty level.
TEST(EditorMessages, RefusedCommandsAndFailedFiles)
{
    enterEditor();
    Buffer c;
    beginEditorCommand(c, CMD_DELETE_OBJECT);
    c.writeU32(999);
    const Bytes before = currentSceneStream();
    EXPECT_EQ(issueEditorCommand(c), EDIT_BAD_INDEX);
    EXPECT_EQ(currentSceneStream(), before);
    bool found = false;
    for (const auto& [text, counter] : g_statusMessages) found = found || text.rfind("Error: command 3 ", 0) == 0;
    EXPECT_TRUE(found);

    const std::string folder = makeFolder();
    ASSERT_FALSE(folder.empty());
    std::snprintf(g_editorBackupPath, sizeof g_editorBackupPath, "%s/editorbackup.dat", folder.c_str());
    addCubeAt(vec3(0.0f, 0.5f, 2.0f));
    EXPECT_NE(editorLoadLevel("/nonexistent/level.zql"), LEVEL_OK);
    EXPECT_TRUE(messageShown("Error: cannot load /nonexistent/level.zql: " + levelStatusText(LEVEL_CANNOT_READ)));
    EXPECT_EQ(objectCount(), 1) << "the empty level: its ground slot";
    EXPECT_NE(editorSaveLevel("/nonexistent/level.zql"), LEVEL_OK);
    EXPECT_TRUE(messageShown("Error: cannot save /nonexistent/level.zql: " + levelStatusText(LEVEL_CANNOT_WRITE)));
    unlink(g_editorBackupPath);
    rmdir(folder.c_str());
    g_editorBackupPath[0] = 0;
}

// "New" and "Load" keep unsaved work: the level goes to the backup file
// first (Load reads the chosen file before, so that the backup itself can be
// loaded); when the backup cannot be written they change nothing and say so.
// A level as it was begun, loaded or saved is not written again.
TEST(EditorFiles, NewAndLoadKeepUnsavedWorkInTheBackup)
{
    enterEditor();
    const std::string folder = makeFolder();
    ASSERT_FALSE(folder.empty());
    const std::string backup = folder + "/editorbackup.dat", other = folder + "/other.zql";
    std::snprintf(g_editorBackupPath, sizeof g_editorBackupPath, "%s", backup.c_str());
    struct stat st;

    // A saved level, then work on it that is not saved.
    addCubeAt(vec3(0.0f, 0.5f, 2.0f));
    ASSERT_EQ(editorSaveLevel(other.c_str()), LEVEL_OK);
    EXPECT_FALSE(editorHasUnsavedWork());
    addCubeAt(vec3(2.0f, 0.5f, 2.0f));
    EXPECT_TRUE(editorHasUnsavedWork());
    const Bytes work = currentSceneStream();

    // "New": the work is in the backup, "Save" no longer names the old file.
    editorNewLevel();
    EXPECT_TRUE(messageShown("Unsaved changes saved to " + backup));
    ASSERT_EQ(stat(backup.c_str(), &st), 0);
    EXPECT_EQ(ed_levelPath[0], 0);
    EXPECT_EQ(objectCount(), 1);

    // Loading the backup itself gives the work back; the new level had no
    // work of its own, so the backup is not written over.
    EXPECT_FALSE(editorHasUnsavedWork());
    ASSERT_EQ(editorLoadLevel(backup.c_str()), LEVEL_OK);
    EXPECT_EQ(currentSceneStream(), work);

    // More work, then "Load" of another file: the backup holds the work.
    addCubeAt(vec3(4.0f, 0.5f, 2.0f));
    const Bytes more = currentSceneStream();
    ASSERT_EQ(editorLoadLevel(other.c_str()), LEVEL_OK);
    EXPECT_NE(currentSceneStream(), more);
    ASSERT_EQ(editorLoadLevel(backup.c_str()), LEVEL_OK);
    EXPECT_EQ(currentSceneStream(), more);

    // A backup that cannot be written: nothing changes, and the user is told.
    addCubeAt(vec3(6.0f, 0.5f, 2.0f));
    const Bytes kept = currentSceneStream();
    std::snprintf(g_editorBackupPath, sizeof g_editorBackupPath, "/nonexistent/editorbackup.dat");
    g_statusMessages.clear();
    EXPECT_EQ(editorLoadLevel(other.c_str()), LEVEL_CANNOT_WRITE);
    editorNewLevel();
    EXPECT_EQ(currentSceneStream(), kept);
    EXPECT_TRUE(messageShown("Error: cannot save /nonexistent/editorbackup.dat: " + levelStatusText(LEVEL_CANNOT_WRITE) +
                             "; the level is kept"));

    unlink(backup.c_str());
    for (int k = 1; k < kEditorBackupSlots; ++k) unlink((backup + "." + std::to_string(k)).c_str());
    unlink(other.c_str());
    rmdir(folder.c_str());
    g_editorBackupPath[0] = 0;
    ed_levelPath[0] = 0;
}

// Delete by click: an item under the cursor is deleted; empty space issues nothing.
TEST(EditorTools, DeleteByClick)
{
    enterEditor();
    const int32_t a = addCubeAt(vec3(0.0f, 0.5f, 2.0f));
    tick();
    press(83);
    const int32_t states = undoStates();
    ASSERT_TRUE(clickWorld(vec3(0.0f, 30.0f, 60.0f)));  // sky
    EXPECT_EQ(undoStates(), states);
    ASSERT_TRUE(clickWorld(mainScene->objs[(uint32_t)a].trans.pos));
    EXPECT_EQ(mainScene->objs[(uint32_t)a].state, APHYSOBJ::Empty);
}

// The undo buttons: disabled with one state, enabled after a command.
TEST(EditorTools, UndoOfferedAfterACommand)
{
    enterEditor();
    tick();
    GuiWidget* undo = widget("Undo(BKSP)");
    ASSERT_NE(undo, nullptr);
    EXPECT_EQ(undo->enabled, 0);
    addCubeAt(vec3(0.0f, 0.5f, 2.0f));
    tick();
    EXPECT_EQ(widget("Undo(BKSP)")->enabled, 1);
    // Three steps back, "Redo" returns to the newest in one click, "Redo-one" one step.
    addCubeAt(vec3(1.0f, 0.5f, 2.0f));
    addCubeAt(vec3(2.0f, 0.5f, 2.0f));
    const Bytes newest = currentSceneStream();
    tick();
    press(14);
    press(14);
    const Bytes twoBack = currentSceneStream();
    press(14);
    ASSERT_TRUE(click("Redo-one"));
    EXPECT_EQ(currentSceneStream(), twoBack);
    ASSERT_TRUE(click("Redo"));
    EXPECT_EQ(currentSceneStream(), newest);
}

// Labels and tooltips as the screen gives them.
TEST(EditorLabels, MainPanelsShowTheirCaptions)
{
    enterEditor();
    tick(2);
    for (const char* caption :
         {"game editor", "terrain editor", "File", "Quit editor(ESC)", "Undo(BKSP)", "Redo-one", "Redo",
          "Duplicate sel(F)", "Delete by click(del)", "Delete selected", "merge selected", "Unmerge by click",
          "pull/push side(H)", "subtract", "Camera jump", "Play!(tab)", "Replay", "Publish", "sel by click(R)",
          "select rect", "select OR", "select AND", "clear sel(T)", "move XY(1)", "move one axis(2)",
          "move viewplane(3)", "Rotate Z(4)", "Rotate local X(5)", "Rotate local Y(6)", "Scale...(7)",
          "axis-align...", "Materials...", "Fake texture...", "Edit properties", "New road dot (g)", "select road",
          "edit road props", "Edit/delete joint", "Set mission", "Add...", "View options"})
        EXPECT_TRUE(shown(caption)) << caption;
    ASSERT_TRUE(click("File"));
    for (const char* caption : {"New", "Load", "Save", "Save As"}) EXPECT_TRUE(shown(caption)) << caption;
    EXPECT_EQ(widget("Save")->enabled, 0) << "no level path yet";
    ASSERT_TRUE(click("Add..."));
    for (const char* caption : {"Add joint", "Add Sphere", "Add cube 1m", "Add cylinder", "Add cargo",
                                "Add target platform", "Add vehicle...", "Add trigger", "Add new road"})
        EXPECT_TRUE(shown(caption)) << caption;
    ASSERT_TRUE(click("View options"));
    EXPECT_TRUE(shown("Show modifiers"));
    EXPECT_TRUE(shown("Ambient occlusion"));
    ASSERT_TRUE(click("Edit properties"));
    EXPECT_TRUE(messageShown("click to select one object or helper point"));
}

// "Edit properties" on one object: the mirror toggle, the terrain modes
// (static objects only) and the ways into the vehicle panels.
TEST(EditorTools, EditPropertiesOfAnObject)
{
    enterEditor();
    const int32_t a = addCubeAt(vec3(0.0f, 0.5f, 2.0f));
    tick();
    ASSERT_TRUE(click("Edit properties"));
    ASSERT_TRUE(clickWorld(mainScene->objs[(uint32_t)a].trans.pos));
    ASSERT_EQ(ed_selection.size(), 1u);
    ASSERT_TRUE(shown("mirror X(is off)"));
    EXPECT_EQ(widget("move mir.ofs")->enabled, 0);
    EXPECT_EQ(widget("terrain: top cut")->enabled, 0) << "a moving object";
    ASSERT_TRUE(click("mirror X(is off)"));
    EXPECT_TRUE(shown("mirror X (is on)"));
    mainScene->objs[(uint32_t)a].makeStatic(*mainScene);
    tick();
    ASSERT_EQ(ed_selection.size(), 1u);
    ASSERT_TRUE(shown("terrain: top build"));
    EXPECT_EQ(widget("terrain: top build")->enabled, 1);
    ASSERT_TRUE(click("terrain: top build"));
    EXPECT_EQ(mainScene->objs[(uint32_t)a].terrainMode, 4);
    ASSERT_TRUE(click("vehicle..."));
    // The vehicle panel's first frame fills its scratch car and moves on.
    EXPECT_EQ(ed_editorMode, kEdModeVehicleSettings);
}

// The rotation vector of a frame turns the identity back into the frame.
TEST(EditorTools, RotationVectorOfFrameRoundTrips)
{
    const vec3 cases[] = {vec3(0.3f, -0.2f, 0.9f), vec3(0.0f, 3.0f, 0.0f), vec3(-3.1f, 0.0f, 0.1f), vec3(0, 0, 0),
                          vec3(1e-4f, 0, 0)};
    for (const vec3& r : cases) {
        Transform f;
        rotateByRotationVector(f.x, r);
        rotateByRotationVector(f.y, r);
        rotateByRotationVector(f.z, r);
        const vec3 back = rotationVectorOfFrame(f);
        Transform g;
        rotateByRotationVector(g.x, back);
        rotateByRotationVector(g.y, back);
        rotateByRotationVector(g.z, back);
        EXPECT_LT((g.x - f.x).len() + (g.y - f.y).len() + (g.z - f.z).len(), 1e-4f) << r.x << " " << r.y << " " << r.z;
    }
    // Scale: factor 1 with the cursor back at its start; rotate: quadratic.
    EXPECT_EQ(scaleFactorsFor(0.0f, 0), vec3(1.0f, 1.0f, 1.0f));
    const vec3 x = scaleFactorsFor(0.2f, 4);
    EXPECT_GT(x.x, 1.4f);
    EXPECT_EQ(x.y, 1.0f);
    EXPECT_EQ(x.z, 1.0f);
    EXPECT_FLOAT_EQ(rotationStep(0.02f) * 4.0f, rotationStep(0.04f));
    EXPECT_LT(rotationStep(-0.03f), 0.0f);
}
