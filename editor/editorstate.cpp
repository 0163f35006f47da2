/*
 * Holds the editor's shared variables and the helpers through which commands are issued and the
 * selection is read. The selected flags on objects and helper poses are the source of truth; the
 * two selection lists are a snapshot of them, so a flag changed by setItemSelected or
 * clearSelection shows there only after rebuildSelectionLists runs. A command is begun with its
 * number, given its operands, then issued, and a refusal becomes an on-screen message.
 */
#include "editor/editorstate.h"

#include "app/simulation.h"
#include "editor/operations.h"
#include "physics/aphys.h"
#include "scenes/levelops.h"
#include "vehicles/gameplay.h"

#include <cstdio>

int32_t ed_tool = kToolNone;
char ed_levelPath[1024] = "";
// A reference, not a copy: a change made through either name is seen through both.
FlyCamera& ed_camera = g_editorCamera;
int32_t ed_savedCameraIndex = 0;
int32_t ed_material = 0;
uint8_t ed_showModifiers = 1;
uint8_t g_ambientOcclusion = 0;
int32_t ed_frameCounter = 0;
uint32_t ed_playChanges = 0;

uint8_t ed_modifiersDirty = 0;
std::vector<std::vector<InputFrame>> ed_recordedInputs;
arcvector<CameraTrackPoint> ed_recordedTrack;
vec3 ed_lastPickedPoint;

arcvector<int32_t> ed_selection;
arcvector<int32_t> ed_selectionWithGroups;
uint8_t ed_anythingSelected = 0;
int32_t ed_clickTool = 0;
int32_t ed_clickSelection = kClickSelectNone;
vec3 ed_viewDirection{0.0f, 0.0f, 1.0f};
float ed_widgetSize = 0.096f;
float ed_rightColumnX = 0.9f;
int32_t ed_firstProgramColumn = 0;
float ed_spacing = 0.02f;
float ed_lineStep = 0.03f;
uint8_t ed_rectDragging = 0;
vec3 ed_rectStart;

void beginEditorCommand(Buffer& command, uint32_t n)
{
    // Emptying and rewinding lets one buffer be reused, with the number as its first u32. The
    // executor later rewrites that number in place, so 40 becomes 111100040.
    command.resize(0);
    command.readPos = 0;
    command.writeU32(n);
}

int32_t issueEditorCommand(Buffer& command)
{
    int32_t status = doEditorCommand(command);
    if (status != EDIT_OK) {
        std::string text = "Error: " + editorErrorText(ed_lastError);
        showEditorMessage(text.c_str());
    }
    return status;
}

bool itemSelected(int32_t item)
{
    if (item >= 0) {
        if (!mainScene || (uint32_t)item >= mainScene->objs.size()) return false;
        return mainScene->objs[(uint32_t)item].selected != 0;
    }
    if (item <= -2) {
        // Undoes the -2 - i encoding: -2 gives pose 0 and -5 gives pose 3. Item -1 falls between
        // the two ranges and names nothing.
        uint32_t pose = (uint32_t)(-2 - item);
        if (pose >= g_gamePlay.helperPoses.size()) return false;
        return g_gamePlay.helperPoses[pose].selected != 0;
    }
    return false;
}

void setItemSelected(int32_t item, bool on)
{
    if (item >= 0) {
        if (mainScene && (uint32_t)item < mainScene->objs.size()) mainScene->objs[(uint32_t)item].selected = on;
    } else if (item <= -2) {
        uint32_t pose = (uint32_t)(-2 - item);
        if (pose < g_gamePlay.helperPoses.size()) g_gamePlay.helperPoses[pose].selected = on;
    }
}

void clearSelection()
{
    if (mainScene)
        for (APHYSOBJ& o : mainScene->objs) o.selected = 0;
    for (HelperPose& p : g_gamePlay.helperPoses) p.selected = 0;
}

// Needs mainScene to be set, as it is dereferenced unchecked.
void rebuildSelectionLists()
{
    ed_selection.resize(0);
    ed_selectionWithGroups.resize(0);
    APHYSSCENE& world = *mainScene;
    const uint32_t n = world.objs.size();
    arcvector<uint8_t> inGroups;
    inGroups.resize(n);
    for (uint32_t i = 0; i < n; ++i) inGroups[i] = 0;
    arcvector<APHYSOBJ*> group;
    for (uint32_t i = 0; i < n; ++i) {
        APHYSOBJ& o = world.objs[i];
        if (!o.selected) continue;
        // Wheels are never selected: they move with their body.
        if (isWheelObject(o)) {
            o.selected = 0;
            continue;
        }
        ed_selection.push_back((int32_t)i);
    }
    for (uint32_t k = 0; k < ed_selection.size(); ++k) {
        APHYSOBJ* start = &world.objs[(uint32_t)ed_selection[k]];
        group.resize(0);
        // An empty slot has no group to collect, so it stands alone.
        if (start->state != APHYSOBJ::Empty) collectConnectedGroup(group, start);
        else group.push_back(start);
        for (APHYSOBJ* member : group) {
            uint32_t index = (uint32_t)(member - world.objs.begin());
            // Two selected objects of one group each collect the whole group; the mark keeps the
            // second pass from adding its members again.
            if (index >= n || inGroups[index]) continue;
            inGroups[index] = 1;
            ed_selectionWithGroups.push_back((int32_t)index);
        }
    }
    // Poses come last and go into both lists unchanged, since joints don't extend them.
    const arcvector<HelperPose>& poses = g_gamePlay.helperPoses;
    for (uint32_t i = 0; i < poses.size(); ++i) {
        if (!poses[i].selected) continue;
        ed_selection.push_back(-2 - (int32_t)i);
        ed_selectionWithGroups.push_back(-2 - (int32_t)i);
    }
    ed_anythingSelected = ed_selection.size() != 0;
}

uint32_t selectedObjectCount()
{
    uint32_t n = 0;
    for (int32_t item : ed_selection)
        if (item >= 0) ++n;
    return n;
}
