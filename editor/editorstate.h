// The editor screen's shared state: the panel set and tool shown, the camera,
// the frame's selection lists, the click requests of the tools, the layout
// metrics of the frame, and the small helpers every panel uses to issue a
// command and read the selection. The screen (editorui) fills the per-frame
// parts at the start of each editor frame; the tools and panels read them.
#pragma once

#include "core/arcvector.h"
#include "core/buffer.h"
#include "core/vecmath.h"
#include "editor/commands.h"   // ed_selectedObjIndex, ed_selectedJoint, doEditorCommand
#include "editor/picking.h"    // ed_point*, ed_savedCameras, showEditorMessage
#include "vehicles/carcamera.h"  // FlyCamera, ed_editorMode, ed_keyboardCaptured
#include "vehicles/car.h"
#include "vehicles/gameplay.h"

#include <cstdint>
#include <vector>

// Panel sets of ed_editorMode.
enum EditorModeValue : int32_t {
    kEdModeMain = 0,
    kEdModeTerrain = 1,
    kEdModeScript = 2,
    kEdModeWheels = 3,
    kEdModeVehicle = 4,
    kEdModeVehicleSettings = 5,
    kEdModePublish = 6,
    kEdModeReturnFromPlay = 7,
    kEdModeDriverCamera = 8,
};

// Tools and sub-panels of ed_tool (0: none).
enum EditorToolValue : int32_t {
    kToolNone = 0,
    kToolSelectByClick = 1,
    kToolMoveXY = 2,
    kToolMoveAxis = 3,
    kToolMoveViewPlane = 4,
    kToolRotateZ = 5,
    kToolRotateLocalX = 6,
    kToolRotateLocalY = 7,
    kToolDeleteByClick = 8,
    kToolSelectOr = 9,
    kToolSelectAnd = 10,
    kToolSelectRect = 12,
    kToolScale = 13,
    kToolSubtract = 15,
    kToolPullSide = 17,
    kToolMaterials = 26,
    kToolCameraJump = 27,
    kToolEditProperties = 28,
    kToolEditJoint = 29,
    kToolNewRoadDot = 30,
    kToolSelectRoad = 31,
    kToolAxisAlign = 32,
    kToolSetMission = 33,
    kToolViewOptions = 34,
    kToolAddVehicle = 35,
    kToolFile = 36,
    kToolUnmerge = 37,
    kToolRoadProps = 38,
    kToolAddTrigger = 39,
    kToolAdd = 40,
    kToolFakeTexture = 41,
    kToolEditCamera = 42,
};

// Click selection forms a tool asks for this frame.
enum EditorClickSelection : int32_t {
    kClickSelectNone = 0,
    kClickSelectToggle = 1,
    kClickSelectReplace = 2,
};

extern int32_t ed_tool;
extern char ed_levelPath[1024];
// The editor's free camera: the per-tick driver flies it (keys and the right
// button), the screen reads it.
extern FlyCamera& ed_camera;
extern int32_t ed_savedCameraIndex;
extern int32_t ed_material;
extern uint8_t ed_showModifiers;
extern uint8_t g_ambientOcclusion;
extern int32_t ed_frameCounter;
// Bit 0: the recorded inputs changed in the last play; bit 1: the camera path.
extern uint32_t ed_playChanges;

// The world's mirrored copies and terrain modifiers are to be rebuilt at
// the end of the frame.
extern uint8_t ed_modifiersDirty;
// What the last play from the editor recorded: input frames per vehicle and
// the camera track (the return-from-play dialog keeps or drops them).
extern std::vector<std::vector<InputFrame>> ed_recordedInputs;
extern arcvector<CameraTrackPoint> ed_recordedTrack;
// Where the click selection last picked an item.
extern vec3 ed_lastPickedPoint;

// Per frame, rebuilt before the panels: the selected items (objects in index
// order, then helper poses as -2 - i), the same objects with every object
// jointed to them (each once) followed by the poses, and whether anything is
// selected.
extern arcvector<int32_t> ed_selection;
extern arcvector<int32_t> ed_selectionWithGroups;
extern uint8_t ed_anythingSelected;
// Per frame: the click tool a tool switched on (1; 2 highlights the shape
// under the cursor) and the click selection it asked for.
extern int32_t ed_clickTool;
extern int32_t ed_clickSelection;
// Per frame: the view-space direction under the cursor.
extern vec3 ed_viewDirection;
// Per frame: the GUI metrics (screen-height fractions).
extern float ed_widgetSize;
// Left edge of the right tool column, as the last frame laid it out.
extern float ed_rightColumnX;
// The first joint program the joint dialog shows a column for.
extern int32_t ed_firstProgramColumn;
extern float ed_spacing;
extern float ed_lineStep;
// Rectangle selection drag.
extern uint8_t ed_rectDragging;
extern vec3 ed_rectStart;

// Runs one command built by a panel (first u32: the plain command number).
// A refused command leaves the world as it was and shows the executor's
// status as an editor message. Returns the status (EDIT_OK when accepted).
int32_t issueEditorCommand(Buffer& command);
// A command buffer started with the plain command number n.
void beginEditorCommand(Buffer& command, uint32_t n);
// Appends a list operand: its count, then each item id.
template <class List>
void writeItemList(Buffer& command, const List& items)
{
    command.writeU32((uint32_t)items.size());
    for (int32_t item : items) command.writeU32((uint32_t)item);
}

// Selection of one item id (object >= 0, helper pose -2 - i); false for an
// id that names nothing.
bool itemSelected(int32_t item);
void setItemSelected(int32_t item, bool on);
// Clears every object's and helper pose's selected flag.
void clearSelection();
// Rebuilds the frame's selection lists; wheels lose their selected flag.
void rebuildSelectionLists();
// Objects of the selection (ids >= 0), in selection order.
uint32_t selectedObjectCount();
