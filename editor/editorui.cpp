/*
 * Runs one editor frame at a time: `editorstep` resets the per-frame tool flags, picks what is
 * under the cursor, draws the top panel and the columns or the panel of the current mode, then
 * draws selection, markers and joints. Buttons write the chosen tool into `ed_tool` and the chosen
 * panel into `ed_editorMode`; the active tool then sets click flags that the selection and hover
 * steps read later in the same frame, so the order of calls matters. Deleting and duplicating go
 * out as commands in a `Buffer`. Around this sit the level operations New, Load, Save, Play and
 * Quit, which compare a digest of the level with the last clean one to find unsaved work. `start`
 * sets up the shared state and gives the editor a level before the first frame.
 */
#include "editor/editorui.h"

#include "app/filedialog.h"
#include "app/gui.h"
#include "app/netcomm.h"
#include "app/playcamera.h"
#include "app/playglobals.h"
#include "app/replay.h"
#include "app/simulation.h"
#include "app/terrainpanel.h"
#include "app/winmain.h"
#include "core/profiler.h"
#include "core/runclock.h"
#include "editor/editorstate.h"
#include "editor/jointdialog.h"
#include "editor/objecttools.h"
#include "editor/operations.h"
#include "editor/panelkit.h"
#include "editor/panels.h"
#include "editor/textpanel.h"
#include "editor/undoredo.h"
#include "editor/vehiclepanels.h"
#include "editor/worldoverlay.h"
#include "physics/afingerprint.h"
#include "physics/aphys.h"
#include "platform/input.h"
#include "platform/window.h"
#include "render/comborender.h"
#include "roads/roadpick.h"
#include "scenes/levelfile.h"
#include "scenes/levelhooks.h"
#include "scenes/levelload.h"
#include "scenes/sceneserializer.h"
#include "scenes/undo.h"
#include "terrain/terrain.h"
#include "vehicles/gameplay.h"
#include "vehicles/soundeffects.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Scan codes of the editor's hotkeys.
constexpr uint32_t kKeyEsc = 1, kKey1 = 2, kKey2 = 3, kKey3 = 4, kKey4 = 5, kKey5 = 6, kKey6 = 7, kKey7 = 8;
constexpr uint32_t kKeyBackspace = 14, kKeyTab = 15, kKeyR = 19, kKeyT = 20, kKeyF = 33, kKeyG = 34, kKeyH = 35;
constexpr uint32_t kKeyDelete = 83;

constexpr int32_t kDuplicateLimit = 3400;
// Measured from the world origin, not from the camera: "select rect" leaves out objects whose
// position is this far away or farther.
constexpr float kRectSelectReach = 8000.0f;

// The undo slot two behind the ring's index holds a state to go back to.
bool undoOffered() { return ed_undoRing[(ed_undoIndex + 30) % kUndoSlots].size() != 0; }
// The slot at the index itself holds the state ahead. An empty buffer there means there is nothing
// to redo, which greys out both redo buttons.
bool redoOffered() { return ed_undoRing[ed_undoIndex].size() != 0; }

// After the world was replaced: indices that no longer exist are dropped.
void dropStaleIndices()
{
    // The sizes are cast to signed so that -1, meaning none, compares as smaller than them. In an
    // unsigned comparison -1 would be the largest value and would be treated as stale.
    if (ed_selectedJoint >= (int32_t)mainScene->joints.size()) ed_selectedJoint = -1;
    if (ed_selectedObjIndex >= (int32_t)mainScene->objs.size()) ed_selectedObjIndex = -1;
    // The hover indices came from a pick in the world before the change, so they are dropped even
    // when still in range; the next frame's pick sets them again.
    ed_pointJointIndex = ed_pointObjIndex = ed_pointPolygonIndex = -1;
}

// After an undo or redo: a state that did not read back is said, and the
// world stayed as it was.
void afterRestore(const char* what)
{
    dropStaleIndices();
    // The preview objects were built for the earlier state. `commonTail` rebuilds them at the end
    // of this same frame.
    ed_modifiersDirty = 1;
    if (ed_restoreStatus != SCENE_OK) {
        std::string text = std::string("Error: cannot ") + what + ": " + sceneStatusText(ed_restoreStatus);
        showEditorMessage(text.c_str());
    }
}

// In each branch the replay is emptied before the world changes, since its recording belongs to
// the level as it stood. `afterRestore` has to come last because it reads the status the restore
// left behind and checks indices against the restored world.
void undoButtons()
{
    if (guiButton(g_gui, "Undo(BKSP)", nullptr, 0, kKeyBackspace, undoOffered(), nullptr)) {
        g_replay.clear();
        undoEdit();
        afterRestore("undo");
    }
    if (guiButton(g_gui, "Redo-one", nullptr, 0, 0, redoOffered(), nullptr)) {
        g_replay.clear();
        redoOneEdit();
        afterRestore("redo");
    }
    if (guiButton(g_gui, "Redo", nullptr, 0, 0, redoOffered(), nullptr)) {
        g_replay.clear();
        redoAllEdits();
        afterRestore("redo");
    }
}

// Leaves `name` as an empty string when nothing was chosen, which the callers test with `name[0]`.
// `name` must have room for `kSceneFileNameCapacity` characters.
void fileChosenThroughDialog(int32_t mode, char* name)
{
    sceneFileDialog(name, mode);
    // The clicks are forgotten once the dialog closes, so that a click made around it does not
    // also act on the world or on a panel later in this frame.
    g_mouseClicked[0] = g_mouseClicked[1] = 0;
}

// Drawn while the File tool is active, beside the right column. "Save" is enabled only when the
// level has a path; a new level or a failed load clears that path, so such a level has to go
// through "Save As" first.
void filePanel()
{
    SidePanel panel(-(ed_widgetSize + 0.02f));
    if (guiButton(g_gui, "New", nullptr, 0, 0, 1, nullptr)) editorNewLevel();
    if (guiButton(g_gui, "Load", nullptr, 0, 0, 1, nullptr)) {
        ed_editorMode = kEdModeMain;
        g_replay.clear();
        char name[kSceneFileNameCapacity];
        fileChosenThroughDialog(kSceneFileOpen, name);
        if (name[0]) editorLoadLevel(name);
    }
    if (guiButton(g_gui, "Save", nullptr, 0, 0, ed_levelPath[0] != 0, nullptr)) editorSaveLevel(ed_levelPath);
    if (guiButton(g_gui, "Save As", nullptr, 0, 0, 1, nullptr)) {
        char name[kSceneFileNameCapacity];
        fileChosenThroughDialog(kSceneFileSave, name);
        if (name[0]) {
            // The chosen name becomes the level's path before the save is tried, so a later "Save"
            // goes to the same file. `snprintf` cuts a name that is too long and still ends it
            // with a zero.
            std::snprintf(ed_levelPath, sizeof ed_levelPath, "%s", name);
            editorSaveLevel(ed_levelPath);
        }
    }
}

// False when the editor stays open: its unsaved work could not be kept.
bool quitEditor()
{
    const int32_t status = saveEditorBackup(g_editorBackupPath);
    if (status != LEVEL_OK) {
        std::string text = "Error: cannot save " + std::string(g_editorBackupPath) + ": " + levelStatusText(status);
        // A failed backup blocks quitting only if something would be lost. With a clean level the
        // message is shown and the editor closes all the same.
        const bool keep = editorHasUnsavedWork();
        if (keep) text += "; the editor stays open";
        showEditorMessage(text.c_str());
        if (keep) return false;
    }
    std::string replayPath = std::string(g_dataFolder) + "/replay.dat";
    // Losing the replay is reported but does not hold the editor open, unlike losing unsaved level
    // work.
    if (!g_replay.saveFile(replayPath.c_str())) {
        std::string text = "Error: cannot save " + replayPath + "; the file there is as it was";
        showEditorMessage(text.c_str());
    }
    g_mode = 2;
    return true;
}

// Enables the "Replay" button. An empty stream is tested first, so the header words are read only
// when there is a recording to read them from.
bool replayOffered()
{
    return g_replay.stream.size() != 0 && g_replay.headerWord(kReplayLevelIdOffset) != 0 &&
           g_replay.headerWord(8) == -1;
}

// The right column; returns false when the frame must end (play started).
bool rightColumn()
{
    // The undo buttons come first, so the buttons below act on the world as it is after an undo
    // made in this frame.
    undoButtons();
    if (guiButton(g_gui, "Duplicate sel(F)", nullptr, 0, kKeyF, ed_anythingSelected, nullptr)) duplicateSelection();
    guiButton(g_gui, "Delete by click(del)", &ed_tool, kToolDeleteByClick, kKeyDelete, 1, nullptr);
    if (ed_tool == kToolDeleteByClick) {
        ed_clickTool = 1;
        // -1 means nothing is under the cursor. Zero and up are object indices, while -2 and below
        // name selectable items that are not objects, so both ranges can be deleted.
        if (g_mouseClicked[0] && !g_gui.mouseCaptured && (ed_pointObjIndex >= 0 || ed_pointObjIndex <= -2)) {
            Buffer c;
            beginEditorCommand(c, CMD_DELETE_OBJECT);
            c.writeU32((uint32_t)ed_pointObjIndex);
            issueEditorCommand(c);
            // The item is gone, but `hoverFeedback` still runs in this frame and would otherwise
            // highlight whatever the old index refers to.
            ed_pointObjIndex = -1;
        }
    }
    if (guiButton(g_gui, "Delete selected", nullptr, 0, 0, ed_anythingSelected, nullptr)) {
        Buffer c;
        beginEditorCommand(c, CMD_DELETE_OBJECTS);
        writeItemList(c, ed_selection);
        issueEditorCommand(c);
    }
    if (guiButton(g_gui, "merge selected", nullptr, 0, 0, 1, nullptr)) mergeSelected();
    guiButton(g_gui, "Unmerge by click", &ed_tool, kToolUnmerge, 0, 1,
              "Click on a sub object or ellipsoid to detach from the compound object");
    guiButton(g_gui, "pull/push side(H)", &ed_tool, kToolPullSide, kKeyH, 1, nullptr);
    guiButton(g_gui, "subtract", &ed_tool, kToolSubtract, 0, 1, nullptr);
    guiHalfLine(g_gui);
    guiButton(g_gui, "Camera jump", &ed_tool, kToolCameraJump, 0, 1, nullptr);
    if (ed_tool == kToolCameraJump) cameraJumpPanel();
    if (guiButton(g_gui, "Play!(tab)", nullptr, 0, kKeyTab, 1, nullptr)) {
        // Play may end the program: unsaved work that the backup cannot
        // keep stays in the editor.
        const int32_t status = saveEditorBackup(g_editorBackupPath);
        if (status != LEVEL_OK && editorHasUnsavedWork()) {
            std::string text = "Error: cannot save " + std::string(g_editorBackupPath) + ": " +
                               levelStatusText(status) + "; play does not start";
            showEditorMessage(text.c_str());
        } else {
            startPlayFromEditor(false);
            // The level has just been prepared for play, so the rest of the editor frame must not
            // run on it. `editorstep` closes the open panel and returns.
            return false;
        }
    }
    if (guiButton(g_gui, "Replay", nullptr, 0, 0, replayOffered(), nullptr)) {
        startPlayFromEditor(true);
        return false;
    }
    cameraTrackButtons();
    if (guiButton(g_gui, "Publish", nullptr, 0, 0, 1, "This will make the level available for download for all players"))
        ed_editorMode = kEdModePublish;
    return true;
}

// The checkboxes work on 32-bit flags while the settings are bytes, so the values are copied in
// before drawing and copied back after. Comparing the copy with the old setting shows whether the
// box was toggled in this frame.
void viewOptionsPanel()
{
    SidePanel panel(leftColumnGap());
    // Check-box flags are part of the widget's identity: they live at one address.
    static uint32_t show, occlusion;
    show = ed_showModifiers;
    occlusion = g_ambientOcclusion;
    guiCheckbox(g_gui, "Show modifiers", &show, 1,
                "When editing a symmetric vehicle, it might be useful to see it without mirroring");
    guiCheckbox(g_gui, "Ambient occlusion", &occlusion, 1, nullptr);
    // Showing or hiding modifiers changes what the previews must contain, so they are built again
    // at the end of the frame. `editorstep` passes the new setting to the scene on the next frame.
    if (show != ed_showModifiers) ed_modifiersDirty = 1;
    ed_showModifiers = (uint8_t)show;
    g_ambientOcclusion = (uint8_t)occlusion;
}

void selectRoadTool()
{
    // The pick runs in each frame while the tool is active, so the click test below works with the
    // road found at the cursor now.
    pickRoadPoint(g_gamePlay, 2);
    if (g_mouseClicked[0] && !g_gui.mouseCaptured && ed_selectedRoad >= 0) flagSelectedRoad(g_gamePlay);
}

// The left column: selection, manipulation, materials, properties, roads,
// joints, mission, "Add..." and "View options".
void leftColumn()
{
    static const char* const kCaptions[] = {
        "sel by click(R)", "select rect",       "select OR",        "select AND",        "clear sel(T)",
        "move XY(1)",      "move one axis(2)",  "move viewplane(3)", "Rotate Z(4)",       "Rotate local X(5)",
        "Rotate local Y(6)", "Scale...(7)",     "axis-align...",    "Materials...",      "Fake texture...",
        "Edit properties", "New road dot (g)",  "select road",      "edit road props",   "Edit/delete joint",
        "Set mission",     "Add...",            "View options"};
    // The column is as wide as its widest caption, and that width is needed before the first
    // button is drawn. A button added below needs its caption in this list too, or its text may
    // run past the column.
    ed_leftColumnWidth = widestCaption(kCaptions, sizeof kCaptions / sizeof kCaptions[0]);
    guiBeginPanel(g_gui, 0.0f);
    guiSetCursor(g_gui, 0.004f, 0.016f);
    guiButton(g_gui, "sel by click(R)", &ed_tool, kToolSelectByClick, kKeyR, 1, nullptr);
    // The click flags are reset at the start of each frame, so an active tool must set them again
    // here. Setting them once when the button is pressed would work for a single frame.
    if (ed_tool == kToolSelectByClick) {
        ed_clickTool = 1;
        ed_clickSelection = kClickSelectToggle;
    }
    guiButton(g_gui, "select rect", &ed_tool, kToolSelectRect, 0, 1, nullptr);
    guiButton(g_gui, "select OR", &ed_tool, kToolSelectOr, 0, 1, nullptr);
    guiButton(g_gui, "select AND", &ed_tool, kToolSelectAnd, 0, 1, nullptr);
    if (guiButton(g_gui, "clear sel(T)", nullptr, 0, kKeyT, ed_anythingSelected, nullptr)) {
        ed_tool = kToolNone;
        // Leaving the tool as well as clearing the selection means the next click in the world
        // does not start a new selection.
        clearSelection();
    }
    guiHalfLine(g_gui);
    guiButton(g_gui, "move XY(1)", &ed_tool, kToolMoveXY, kKey1, 1, nullptr);
    guiButton(g_gui, "move one axis(2)", &ed_tool, kToolMoveAxis, kKey2, 1, nullptr);
    if (ed_tool == kToolMoveAxis) moveAxisPanel();
    guiButton(g_gui, "move viewplane(3)", &ed_tool, kToolMoveViewPlane, kKey3, 1, nullptr);
    guiButton(g_gui, "Rotate Z(4)", &ed_tool, kToolRotateZ, kKey4, 1, nullptr);
    guiButton(g_gui, "Rotate local X(5)", &ed_tool, kToolRotateLocalX, kKey5, 1, nullptr);
    guiButton(g_gui, "Rotate local Y(6)", &ed_tool, kToolRotateLocalY, kKey6, 1, nullptr);
    guiButton(g_gui, "Scale...(7)", &ed_tool, kToolScale, kKey7, 1, nullptr);
    if (ed_tool == kToolScale) scalePanel();
    guiButton(g_gui, "axis-align...", &ed_tool, kToolAxisAlign, 0, 1, nullptr);
    if (ed_tool == kToolAxisAlign) axisAlignPanel();
    // Runs after the manipulation buttons and their panels, so a tool or a setting changed in this
    // frame already applies to the drag.
    dragTools();
    guiHalfLine(g_gui);
    guiButton(g_gui, "Materials...", &ed_tool, kToolMaterials, 0, 1, nullptr);
    if (ed_tool == kToolMaterials) materialsPanel();
    guiButton(g_gui, "Fake texture...", &ed_tool, kToolFakeTexture, 0, 1, nullptr);
    if (ed_tool == kToolFakeTexture) materialsPanel();
    guiButton(g_gui, "Edit properties", &ed_tool, kToolEditProperties, 0, 1, nullptr);
    if (ed_tool == kToolEditProperties) editPropertiesPanel();
    guiHalfLine(g_gui);
    guiButton(g_gui, "New road dot (g)", &ed_tool, kToolNewRoadDot, kKeyG, 1, nullptr);
    if (ed_tool == kToolNewRoadDot) newRoadDotPanel();
    guiButton(g_gui, "select road", &ed_tool, kToolSelectRoad, 0, 1, nullptr);
    if (ed_tool == kToolSelectRoad) selectRoadTool();
    guiButton(g_gui, "edit road props", &ed_tool, kToolRoadProps, 0, 1,
              "side bumpy = high freq noize just on the side,    wavyness = low freq noize       hf bump = high freq noize");
    if (ed_tool == kToolRoadProps) {
        // Replace rather than toggle: while road properties are edited, a click drops the old
        // selection and takes the item under the cursor.
        ed_clickSelection = kClickSelectReplace;
        roadPropsPanel();
    }
    guiHalfLine(g_gui);
    guiButton(g_gui, "Edit/delete joint", &ed_tool, kToolEditJoint, 0, 1, nullptr);
    if (ed_tool == kToolEditJoint) jointDialog();
    guiButton(g_gui, "Set mission", &ed_tool, kToolSetMission, 0, 1,
              "Select objects that need to be moved to a parking lot");
    if (ed_tool == kToolSetMission) missionPanel();
    guiHalfLine(g_gui);
    guiButton(g_gui, "Add...", &ed_tool, kToolAdd, 0, 1, nullptr);
    // The vehicle and trigger tools are chosen from within the "Add..." group, so the panel has to
    // stay open while one of them is active.
    if (ed_tool == kToolAdd || ed_tool == kToolAddVehicle || ed_tool == kToolAddTrigger) addPanel();
    guiButton(g_gui, "View options", &ed_tool, kToolViewOptions, 0, 1, nullptr);
    if (ed_tool == kToolViewOptions) viewOptionsPanel();
    guiEndPanel(g_gui);
}

// Acts on one click per press, using the mode that `leftColumn` set earlier in the frame. In
// replace mode a click on empty space just clears the selection.
void clickSelection()
{
    if (ed_clickSelection == kClickSelectNone || !g_mouseClicked[0] || g_gui.mouseCaptured) return;
    TraceScope scope(__FILE__, __LINE__, "selectorMode");
    // Clearing first turns the toggle below into a plain select: after it the picked item is
    // unselected, so toggling selects it.
    if (ed_clickSelection == kClickSelectReplace) clearSelection();
    ed_selectedObjIndex = ed_pointObjIndex;
    // Object 0 is left out here, as it is in the rectangle selection and in the hover highlight.
    // Its index is still stored in `ed_selectedObjIndex`.
    if (ed_pointObjIndex > 0 || ed_pointObjIndex <= -2) {
        setItemSelected(ed_pointObjIndex, !itemSelected(ed_pointObjIndex));
        ed_lastPickedPoint = ed_pointHit;
    }
}

// The view direction as a world direction through the camera's frame.
vec3 worldDirection(const Transform& camera, const vec3& v) { return camera.x * v.x + camera.y * v.y + camera.z * v.z; }

// A drag lasts several frames: the press stores the start direction, held frames draw the frame,
// and the first frame without the button applies the selection. Both corners are directions
// relative to the camera, so if the camera turns during the drag the rectangle turns with it.
void rectangleSelection()
{
    const bool rectTool = ed_tool == kToolSelectRect || ed_tool == kToolSelectOr || ed_tool == kToolSelectAnd;
    if (!rectTool) {
        // Switching to another tool in mid-drag abandons the rectangle; without this, coming back
        // to a rectangle tool would apply a selection from the old start point.
        ed_rectDragging = 0;
        return;
    }
    if (g_mouseClicked[0] && !g_gui.mouseCaptured) {
        ed_rectStart = ed_viewDirection;
        ed_rectDragging = 1;
    }
    if (!ed_rectDragging) return;
    if (g_mouseDown[0]) {
        if (g_renderer) {
            vec3 a = g_renderer->projectToScreen(ed_rectStart), b = g_renderer->projectToScreen(ed_viewDirection);
            // The drag may go in any direction, so the smaller coordinate on each axis becomes the
            // corner. From (0.6, 0.2) to (0.4, 0.5) the frame starts at (0.4, 0.2) and is 0.2 wide
            // and 0.3 high.
            float x0 = a.x < b.x ? a.x : b.x, y0 = a.y < b.y ? a.y : b.y;
            g_renderer->drawFramedRect(0, x0, y0, std::fabs(b.x - a.x), std::fabs(b.y - a.y), 0x3000C000u, 1,
                                       0xFF00C000u);
        }
        return;
    }
    // A press and release at one spot is not a rectangle. Applying it could empty the selection
    // under "select rect" or "select AND".
    if (ed_rectStart.x != ed_viewDirection.x || ed_rectStart.y != ed_viewDirection.y)
        applyRectangleSelection(ed_tool, ed_camera.published, ed_rectStart, ed_viewDirection);
    ed_rectDragging = 0;
}

// Draws what a click would hit. It relies on `ed_clickTool`, which the columns set earlier in this
// frame, and so has to run after them.
void hoverFeedback()
{
    if (ed_tool == kToolEditJoint) {
        APHYSSCENE& world = *mainScene;
        for (uint32_t j = 0; j < world.joints.size(); ++j) {
            const APHYSJOINT& joint = world.joints[j];
            if (joint.flags & APHYSJOINT::Removed) continue;
            const bool hovered = (int32_t)j == ed_pointJointIndex;
            drawJointLines(joint, hovered ? 0xFFFFu : 0x8080u, hovered ? 0.1f : 0.05f);
            if (hovered) {
                // Either end of a joint may have no object. The two ends get different colours so
                // that the first and the second can be told apart.
                if (joint.objs[0]) joint.objs[0]->drawDebug(0x802020u, -1, 1);
                if (joint.objs[1]) joint.objs[1]->drawDebug(0x202090u, -1, 1);
            }
        }
        if (g_mouseClicked[0] && !g_gui.mouseCaptured && ed_pointJointIndex >= 0) ed_selectedJoint = ed_pointJointIndex;
    }
    // The index is checked against the size again because a button in this frame may have changed
    // the world after the pick was made.
    if (ed_clickTool && ed_pointObjIndex > 0 && (uint32_t)ed_pointObjIndex < mainScene->objs.size()) {
        const APHYSOBJ& o = mainScene->objs[(uint32_t)ed_pointObjIndex];
        if (ed_clickTool != 2) {
            o.drawDebug(0x40FFFFFFu, -1, 0);
        } else if (ed_pointSubObjIndex >= 0 && (uint32_t)ed_pointSubObjIndex < o.ameshes.size()) {
            // Unmerge: only the shape under the cursor (ellipsoids count -1, -2, ...).
            o.ameshes[(uint32_t)ed_pointSubObjIndex].drawDebug(0x30FFC000u, 0);
        } else if (ed_pointSubObjIndex < 0 && (uint32_t)(-1 - ed_pointSubObjIndex) < o.ellipsoids.size()) {
            // The negative index is turned back into a position by -1 - index: -1 gives ellipsoid
            // 0 and -3 gives ellipsoid 2.
            o.ellipsoids[(uint32_t)(-1 - ed_pointSubObjIndex)].drawDebug(0x30FFC000u, 0);
        }
    }
}

// Asks about what changed during play. Bit 1 of `ed_playChanges` stands for recorded inputs and
// bit 2 for the camera track; saving or discarding clears the bit, and the editor returns to its
// main mode once no bit is left.
void returnFromPlayDialog()
{
    guiBeginPanel(g_gui, 0.0f);
    guiSetCursor(g_gui, 0.3f, 0.1f);
    if (ed_playChanges & 1) {
        guiLabel(g_gui, "Prerecorded input changed for vehicle(s)");
        guiLabel(g_gui, "note: maps with prerecorded inputs might not be available in newer versions or other platforms");
        if (guiButton(g_gui, "Save inputs", nullptr, 0, 0, 1, nullptr)) {
            // Recordings are matched to cars by index. The loop ends at the shorter of the two
            // lists, so a recording without a car is skipped and a car without a recording keeps
            // its inputs.
            for (uint32_t k = 0; k < ed_recordedInputs.size() && k < g_gamePlay.cars.size(); ++k) {
                arcvector<InputFrame>& frames = g_gamePlay.cars[k].inputFrames;
                frames.resize(0);
                for (const InputFrame& f : ed_recordedInputs[k]) frames.push_back(f);
            }
            takeUndoSnapshot();
            ed_playChanges &= ~1u;
        }
        if (guiButton(g_gui, "Discard inputs", nullptr, 0, 0, 1, nullptr)) ed_playChanges &= ~1u;
    }
    if (ed_playChanges & 2) {
        guiLabel(g_gui, "Camera path changed.");
        if (guiButton(g_gui, "Save camera works", nullptr, 0, 0, 1, nullptr)) {
            g_gamePlay.cameraTrack.assign(ed_recordedTrack);
            ed_playChanges &= ~2u;
        }
        if (guiButton(g_gui, "Discard camera works", nullptr, 0, 0, 1, nullptr)) ed_playChanges &= ~2u;
    }
    guiEndPanel(g_gui);
    if (ed_playChanges == 0) ed_editorMode = kEdModeMain;
}

void driverCameraPanel()
{
    guiBeginPanel(g_gui, 0.0f);
    guiSetCursor(g_gui, 0.0f, 0.3f);
    if (guiButton(g_gui, "Cancel", nullptr, 0, 0, 1, nullptr)) ed_editorMode = kEdModeMain;
    if (guiButton(g_gui, "Save", nullptr, 0, 0, 1, nullptr)) ed_editorMode = kEdModeMain;
    guiEndPanel(g_gui);
}

// Common tail: the text panel, the selection, the markers, the modifiers.
void commonTail()
{
    showEditWindow(ed_editorMode == kEdModeScript);
    APHYSSCENE& world = *mainScene;
    for (uint32_t i = 0; i < world.objs.size(); ++i) {
        const APHYSOBJ& o = world.objs[i];
        if (!o.selected || o.state == APHYSOBJ::Empty) continue;
        o.drawDebug(0x2000D000u, -1, 0);
    }
    // Objects stacked on the same spot blink (a duplicate left in place).
    if (ed_frameCounter % 60 < 30) {
        for (uint32_t i = 1; i < world.objs.size(); ++i) {
            const APHYSOBJ& o = world.objs[i];
            if (o.state == APHYSOBJ::Empty) continue;
            // Comparing with earlier objects marks the later one of a stacked pair, and the break
            // draws it once however many share the spot. The positions must be exactly equal, and
            // the cost grows with the square of the object count.
            for (uint32_t k = 0; k < i; ++k) {
                const APHYSOBJ& earlier = world.objs[k];
                if (earlier.state != APHYSOBJ::Empty && earlier.trans.pos == o.trans.pos) {
                    o.drawDebug(0xFF0000u, -1, 0);
                    break;
                }
            }
        }
    }
    const arcvector<HelperPose>& poses = g_gamePlay.helperPoses;
    for (uint32_t i = 0; i < poses.size(); ++i) {
        const HelperPose& p = poses[i];
        if (p.type == HelperPose::Inactive) continue;
        Transform frame;
        frame.x = p.rotation[0];
        frame.y = p.rotation[1];
        frame.z = p.rotation[2];
        frame.pos = p.position;
        drawEditorMarker(frame, p.type, 1.0f, p.selected ? 0x4000FF00u : 0x20D020FFu);
        // Roads and trigger gates show their links.
        if (p.next < poses.size() && poses[p.next].type != HelperPose::Inactive)
            overlayLine(p.position, poses[p.next].position, p.selected ? 0x4000FF00u : 0x20D020FFu, 2.0f);
    }
    // Joints are shown in every panel; the joint tool draws its own.
    if (!(ed_editorMode == kEdModeMain && ed_tool == kToolEditJoint)) {
        for (const APHYSJOINT& joint : world.joints)
            if (!(joint.flags & APHYSJOINT::Removed)) drawJointLines(joint, 0x8080u, 0.05f);
    }
    if (ed_modifiersDirty) {
        // Cleared before the build, so that a request made while building is kept for the next
        // frame instead of being lost.
        ed_modifiersDirty = 0;
        world.renderSceneDirty = 1;
        static float average = 0.0f;
        const int64_t t0 = runClockMicros();
        buildEditorPreviews();
        // A running average that moves a tenth of the way to each new timing. It starts at 0, so a
        // first build of 1000 microseconds gives 100, and repeated builds of that length bring it
        // towards 1000.
        average += ((float)(runClockMicros() - t0) - average) * 0.1f;
        appendEditorText("%s:%2.2f\n", "modifiers", (double)(average * 180.0f / 10000.0f));
    }
    ed_frameCounter += 1;
}

}  // namespace

// Copies the selected objects through one command. Negative items in the selection are not objects
// and are left out.
void duplicateSelection()
{
    arcvector<int32_t> objects;
    for (int32_t item : ed_selection)
        if (item >= 0) objects.push_back(item);
    uint32_t used = 0, free = OBJPERSCENE - mainScene->objs.size();
    // Free places are those past the end of the list plus empty slots that no joint or wheel link
    // still refers to. With 2000 of 2048 slots in the list, 10 of them empty and 3 of those still
    // linked, 48 + 7 = 55 are free.
    for (const APHYSOBJ& o : mainScene->objs) {
        if (o.state != APHYSOBJ::Empty) ++used;
        else if (!o.jointList && !o.wheelLink) ++free;
    }
    // The world holds 2048 objects: a duplicate that does not fit whole is
    // refused before anything is copied.
    if ((int32_t)(objects.size() + used) >= kDuplicateLimit || duplicateObjectsNeeded(objects, nullptr) > free) {
        showEditorMessage("Error: too many objects.");
        return;
    }
    Buffer c;
    beginEditorCommand(c, CMD_DUPLICATE_OBJECTS);
    writeItemList(c, objects);
    issueEditorCommand(c);
}

// Builds a four-sided pyramid from the camera through the rectangle's corners and tests the point
// against its sides. Each side's normal is the cross product of two neighbouring corner
// directions. The start and end directions are relative to the camera; the point is in world
// space.
bool insideSelectionRectangle(const Transform& camera, const vec3& startDirection, const vec3& endDirection,
                              const vec3& point)
{
    const vec3 corners[4] = {
        worldDirection(camera, startDirection),
        worldDirection(camera, vec3(endDirection.x, startDirection.y, startDirection.z)),
        worldDirection(camera, endDirection),
        worldDirection(camera, vec3(startDirection.x, endDirection.y, startDirection.z)),
    };
    const vec3 rel = point - camera.pos;
    // A point behind the camera lies on the wrong side of all four planes, which the count below
    // would accept as inside. Writing the test as a negation also rejects a position that is not a
    // number.
    if (!(dot(rel, camera.z) > 0.0f)) return false;
    int32_t negative = 0;
    for (int k = 0; k < 4; ++k)
        if (dot(cross(corners[k], corners[(k + 1) % 4]), rel) < 0.0f) ++negative;
    // The winding of the corners depends on the drag direction, so an inside point gives all signs
    // positive or all negative. With corners at x and y = ±1 and z = 1, the point (0, 0, 5) gives
    // 0 or 4 negatives, while (3, 0, 1) gives 1 or 3 and is outside.
    return negative == 0 || negative == 4;
}

// "select rect" replaces the object selection, "select OR" adds what is inside and "select AND"
// drops what is outside. Helper poses inside the rectangle become selected under all three tools,
// and those outside are left as they are.
void applyRectangleSelection(int32_t tool, const Transform& camera, const vec3& startDirection,
                             const vec3& endDirection)
{
    arcvector<HelperPose>& poses = g_gamePlay.helperPoses;
    for (uint32_t i = 0; i < poses.size(); ++i)
        if (poses[i].type != HelperPose::Inactive &&
            insideSelectionRectangle(camera, startDirection, endDirection, poses[i].position))
            poses[i].selected = 1;
    APHYSSCENE& world = *mainScene;
    // Runs from the last object down to index 1 and leaves object 0 alone. With an empty list the
    // condition fails at once, so the wrapped index is not used.
    for (uint32_t i = world.objs.size(); i-- > 1;) {
        APHYSOBJ& o = world.objs[i];
        // Previews are generated by the editor and are not edited themselves, so the rectangle
        // passes over them.
        if (o.state == APHYSOBJ::Empty || o.editorPreview) continue;
        const bool inside = insideSelectionRectangle(camera, startDirection, endDirection, o.trans.pos);
        if (tool == kToolSelectRect)
            o.selected = inside && o.trans.pos.len() < kRectSelectReach;
        else if (tool == kToolSelectOr && inside)
            o.selected = 1;
        else if (tool == kToolSelectAnd && !inside)
            o.selected = 0;
    }
}

namespace {

// The level as it was last begun, loaded or saved (the digest of its
// container): what differs from it is unsaved work.
Digest g_cleanLevel{};

// Serialises the whole level on each call, so anything written to the container counts as a
// change, and the cost grows with the level. This suits button presses better than a call in every
// frame.
Digest currentLevelDigest()
{
    Buffer container;
    writeLevelContainer(container);
    Digest d;
    container.digest(d);
    return d;
}

}  // namespace

// Call it when the level has reached its final state: whatever changes afterwards counts as
// unsaved work.
void markLevelClean() { g_cleanLevel = currentLevelDigest(); }

namespace {

// Before New or Load replaces the level: unsaved work goes to the backup
// file first. False (and a message) when it cannot be kept there.
bool keepUnsavedWork()
{
    // A clean level leaves the existing backup file untouched.
    if (!editorHasUnsavedWork()) return true;
    const int32_t status = saveBackupLevelFile(g_editorBackupPath);
    if (status != LEVEL_OK) {
        std::string text = "Error: cannot save " + std::string(g_editorBackupPath) + ": " + levelStatusText(status) +
                           "; the level is kept";
        showEditorMessage(text.c_str());
        return false;
    }
    std::string text = "Unsaved changes saved to " + std::string(g_editorBackupPath);
    showEditorMessage(text.c_str());
    return true;
}

// A level file's bytes, read before anything is replaced (so that loading
// the backup file itself finds what it held); false when it cannot be read
// whole, and the load then reports why.
bool readLevelImage(const char* path, Buffer& image)
{
    struct stat info;
    // The size is checked before any bytes are read, so an oversized file is not loaded into
    // memory.
    if (stat(path, &info) != 0 || info.st_size > (off_t)kMaxLevelFileSize) return false;
    // An empty file counts as read, though loading it yields no bytes; the loader then judges the
    // empty image.
    return image.loadFile(path) != 0 || info.st_size == 0;
}

}  // namespace

bool editorHasUnsavedWork() { return !(currentLevelDigest() == g_cleanLevel); }

// The check for unsaved work comes before any change, so a failed backup leaves the level and its
// path as they were. The snapshot and the clean mark follow the reset, which makes the empty level
// both an undo state and the baseline for later changes.
void editorNewLevel()
{
    if (!keepUnsavedWork()) return;
    // "Save" must not write the new level over the file of the old one.
    ed_levelPath[0] = 0;
    g_replay.clear();
    for (Transform& t : ed_savedCameras) t = Transform();
    g_terrainRecipe.resize(0);
    g_terrainRecipe.readPos = 0;
    resetToEmptyLevel();
    takeUndoSnapshot();
    for (Transform& t : ed_savedCameras) t = Transform();
    ed_camera = FlyCamera(vec3(0.0f, 5.0f, -2.0f));
    ed_editorMode = kEdModeMain;
    ed_tool = kToolNone;
    ed_modifiersDirty = 1;
    markLevelClean();
}

// Returns the loader's status, or `LEVEL_CANNOT_WRITE` when unsaved work could not be backed up;
// in that case the level in the editor is kept. The file is read into memory before the backup is
// written.
int32_t editorLoadLevel(const char* path)
{
    ed_editorMode = kEdModeMain;
    ed_tool = kToolNone;
    Buffer image;
    const bool read = readLevelImage(path, image);
    if (!keepUnsavedWork()) return LEVEL_CANNOT_WRITE;
    std::snprintf(ed_levelPath, sizeof ed_levelPath, "%s", path);
    // The editor reports a failed load itself, with the file's name: the
    // loader's own notice would say the same a second time.
    void (*loaderNotice)(const char*, int32_t) = g_levelHooks.showStatus;
    g_levelHooks.showStatus = nullptr;
    // If the image could not be read, the loader is given the path instead, so that its status
    // tells the reason.
    int32_t status = read ? loadLevelFromBuffer(image) : loadLevelFile(ed_levelPath);
    // The hook is shared, so it is put back straight after the load, whether the load succeeded or
    // not.
    g_levelHooks.showStatus = loaderNotice;
    // Done for a failed load too: the user made none of what is in the editor now, so it must not
    // count as unsaved work.
    markLevelClean();
    if (status != LEVEL_OK) {
        std::string text = "Error: cannot load " + std::string(ed_levelPath) + ": " + levelStatusText(status);
        showEditorMessage(text.c_str());
        // "Save" must not write the empty level over the file that failed.
        ed_levelPath[0] = 0;
    }
    ed_selectedObjIndex = 0;
    ed_pointSubObjIndex = 0;
    ed_roadDragPosition = vec3();
    for (Transform& t : ed_savedCameras) t = Transform();
    // The load stored the level as the first undo state.
    dropStaleIndices();
    ed_modifiersDirty = 1;
    return status;
}

// The level becomes clean only after a successful write. After a failure it still counts as
// unsaved, so New, Load, Play and Quit go on protecting it.
int32_t editorSaveLevel(const char* path)
{
    int32_t status = saveLevelFile(path);
    if (status != LEVEL_OK) {
        std::string text = "Error: cannot save " + std::string(path) + ": " + levelStatusText(status);
        showEditorMessage(text.c_str());
    } else {
        markLevelClean();
        std::string text = "Saved " + std::string(path);
        showEditorMessage(text.c_str());
    }
    return status;
}

void startPlayFromEditor(bool replay)
{
    // The copies are taken before the level is prepared for play, so they hold it as it was
    // edited.
    makeStartupCopies();
    prepareLevelForPlay(0);
    ed_playFromEditor = 1;
    if (!replay) {
        g_replayMode = 0;
        // A new run starts with an empty recording stamped with the level's id, which
        // `replayOffered` looks for later. The other branch must not clear it, since that
        // recording is what will be played.
        g_replay.clear();
        g_replay.setHeaderWord(kReplayLevelIdOffset, (int32_t)g_gamePlay.levelId);
        g_replay.setHeaderWord(4, 0);
        clearPhysicsScratch();
    } else {
        clearPhysicsScratch();
        g_replayMode = 1;
    }
    restartSimulation(0);
    // Play starts where the editor camera is: its frame and motion.
    FlyCamera& fly = g_gamePlay.players[0].flyCamera;
    fly.basis = ed_camera.basis;
    fly.published = ed_camera.published;
    fly.angularVelocity = ed_camera.angularVelocity;
    fly.velocity = ed_camera.velocity;
    fly.upReference = ed_camera.upReference;
}

// Puts the shared state into editor mode and rebuilds the level from the stored copy if there is
// one, or else from an empty level. It must run before `editorstep`, and before a level is loaded
// on top of it.
void start()
{
    TraceScope scope(__FILE__, __LINE__, "start");
    ed_editorMode = kEdModeMain;
    g_currentLevelId = -1;
    setCursorVisible(1);
    playMusic(-1, 0.0f);  // the editor is quiet
    clearTypedChars();
    g_debugText.resize(0);
    g_debugText.readPos = 0;
    g_editorTextLength = 0;
    ed_playFromEditor = 0;
    g_mode = 1;
    std::memset(ed_pickState, 0, sizeof ed_pickState);
    ed_selectedObjIndex = 0;
    g_levelVersion = (uint32_t)g_sceneVersion;
    mainScene->clear();
    if (g_levelCopyPart1.size() != 0) {
        g_gamePlay.reset();
        SceneSerializer s;
        s.reset();
        // The serializer reads from its own stream, so the stored bytes are copied in and reading
        // starts at position 0; the stored copy itself stays unread and unchanged.
        s.stream.assign(g_levelCopyWhole.bytes.begin(), g_levelCopyWhole.size());
        s.stream.readPos = 0;
        // A copy that cannot be read may leave the scene half filled, so it is replaced by an
        // empty level.
        if (s.readScene(mainScene, &g_gamePlay) != SCENE_OK) resetToEmptyLevel();
    } else {
        resetToEmptyLevel();
    }
    takeUndoSnapshot();
    ed_modifiersDirty = 1;
    markLevelClean();
}

// Returns 0 without loading when the name is null or empty, which leaves the level that `start`
// set up. Otherwise the result is the status of the load.
int32_t startEditorWith(const char* levelFile)
{
    start();
    if (!levelFile || !levelFile[0]) return 0;
    return editorLoadLevel(levelFile);
}

void editorstep()
{
    WorldOverlayScope overlay;
    TraceScope scope(__FILE__, __LINE__, "editorstep");
    setCursorVisible(g_mouseDown[1] ? 0 : 1);
    g_editorTextLength = 0;
    APHYSSCENE& world = *mainScene;
    if (world.extraObjsVisible != ed_showModifiers) {
        world.extraObjsVisible = ed_showModifiers;
        world.renderSceneDirty = 1;
    }
    // Both flags describe this frame only. Clearing them here lets a tool switch off its click
    // behaviour just by no longer being active.
    ed_clickTool = 0;
    ed_clickSelection = kClickSelectNone;

    // The text panel takes the keyboard (and its clicks) before anything else.
    textPanelTick();

    // Picking: nothing in the world is picked under a panel.
    mouseViewDir(ed_viewDirection);
    if (g_gui.mouseCaptured || textPanelUnderMouse()) {
        ed_pointObjIndex = -1;
        ed_pointSubObjIndex = -1;
        ed_pointPolygonIndex = -1;
        ed_pointJointIndex = -1;
    } else {
        pickObjectUnderCursor();
    }
    // Cleared after the pick, so a value set by a tool later in this frame lasts until the next
    // frame's pick.
    ed_pickTerrain = 0;

    // Metrics of the frame.
    ed_widgetSize = 0.096f;
    ed_spacing = snapToPixel(0.02f);
    ed_lineStep = snapToPixel(1.5f * ed_spacing);
    g_gui.widgetSize = ed_widgetSize;
    g_gui.textHeight = ed_spacing;
    g_gui.lineStep = ed_lineStep;

    // Top panel, continued by the right column in the main panels; moved in
    // from 0.9 as far as its widest caption needs to stay on the screen.
    static const char* const kRightColumn[] = {"Quit editor(ESC)", "Delete by click(del)", "pull/push side(H)",
                                               "Duplicate sel(F)", "next campt(y)", "prev campt(t)"};
    const float columnWidth = widestCaption(kRightColumn, sizeof kRightColumn / sizeof kRightColumn[0]);
    // Takes the smaller of 0.9 and the position at which the widest caption still fits. A width of
    // 0.12 gives 0.876, which is used; a width of 0.05 gives 0.946, so the column stays at 0.9.
    const float columnX = 1.0f - 0.004f - columnWidth < 0.9f ? 1.0f - 0.004f - columnWidth : 0.9f;
    ed_rightColumnX = columnX;
    guiBeginPanel(g_gui, 0.0f);
    guiSetCursor(g_gui, columnX, 0.006f);
    guiButton(g_gui, "game editor", &ed_editorMode, kEdModeMain, 0, 1, nullptr);
    guiButton(g_gui, "terrain editor", &ed_editorMode, kEdModeTerrain, 0, 1, nullptr);
    guiHalfLine(g_gui);
    guiButton(g_gui, "File", &ed_tool, kToolFile, 0, 1, "Open/Save/New/etc..");
    if (ed_tool == kToolFile) filePanel();
    // `quitEditor` runs only when the button is pressed. If it refuses, the frame goes on as
    // usual; if it agrees, the panel must still be closed before leaving.
    if (guiButton(g_gui, "Quit editor(ESC)", nullptr, 0, kKeyEsc, 1, nullptr) && quitEditor()) {
        guiEndPanel(g_gui);
        return;
    }

    // Both columns read the selection lists, for their enabled states and for their commands. They
    // are rebuilt after the File panel because that may just have replaced the level.
    rebuildSelectionLists();

    bool goOn = true;
    if (ed_editorMode == kEdModeMain) goOn = rightColumn();
    guiEndPanel(g_gui);
    if (!goOn) return;

    // The mode is read again here because the right column may have changed it, for example to
    // publishing, and the new panel then appears in the same frame.
    switch (ed_editorMode) {
    case kEdModeMain:
        // The order matters: the left column sets the click mode, the two selection steps use it,
        // and the hover step then draws the result.
        leftColumn();
        clickSelection();
        rectangleSelection();
        hoverFeedback();
        break;
    case kEdModeTerrain:
        guiBeginPanel(g_gui, 0.0f);
        newTerrainPanel();
        guiEndPanel(g_gui);
        break;
    case kEdModeScript: scriptEditorPanel(); break;
    case kEdModeWheels: wheelPanel(); break;
    case kEdModeVehicle: vehiclePanel(); break;
    case kEdModeVehicleSettings: vehicleSettingsPanel(); break;
    case kEdModePublish: publishPanel(); break;
    case kEdModeReturnFromPlay: returnFromPlayDialog(); break;
    case kEdModeDriverCamera: driverCameraPanel(); break;
    default: break;
    }
    commonTail();
}
