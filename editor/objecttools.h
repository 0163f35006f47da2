// The tools of the editor's main panels that change objects: merging and
// splitting, cutting, pulling a face, moving, rotating, aligning and scaling
// items, materials, an item's properties and adding new objects. Each is
// laid out by the screen's columns while its tool is chosen.
#pragma once

#include "core/vecmath.h"

#include <cstdint>

struct APHYSJOINT;

// The axis choice of "move one axis(2)" (0 world x, 1 world y, 2 world z;
// the buttons name the world's z axis Y), the align choice of
// "axis-align..." and the scale choice of "Scale...(7)".
extern int32_t ed_moveAxis;
extern int32_t ed_alignChoice;
extern int32_t ed_scaleChoice;
// The material mode of the materials panel: 0 "Select material", 3 "click
// on mesh", 2 "click on sub-mesh".
extern int32_t ed_materialMode;

// The drag of the move, rotate and scale tools.
struct ItemDrag {
    int32_t item = -1;  // object index or -2 - pose index; -1 none
    vec3 grabPoint;
    vec3 lastPoint;
    uint8_t dragging = 0;
    float lastViewX = 0.0f;   // rotate: the cursor's view x in the last frame
    float startViewX = 0.0f;  // scale: the cursor's view x at the press
    vec3 lastFactor{1.0f, 1.0f, 1.0f};
};
extern ItemDrag ed_itemDrag;

// Sub-panels beside their buttons in the left column.
void moveAxisPanel();
void scalePanel();
void axisAlignPanel();
void materialsPanel();
void editPropertiesPanel();
void addPanel();
// The press, drag and release of the move, rotate, scale and face tools and
// the clicks of "Unmerge by click" and "subtract" (after the columns).
void dragTools();
// "merge selected".
void mergeSelected();
// "Add joint": the two selected objects, joined at the point where one of
// them was last picked by the click selection. Returns the joint, -1 when
// refused (with a message).
int32_t addJointFromSelection();
// "Add cylinder" and "Add cargo" at a point (a direct edit and an undo
// state); the new object's index, -1 when the world is full.
int32_t addCylinderAt(const vec3& at);
int32_t addCargoAt(const vec3& at, uint32_t seed);

// The rotation vector (axis times angle) of an orthonormal frame's axes.
vec3 rotationVectorOfFrame(const Transform& frame);
// Scale tool: the factor vector for a cursor travel (view x) and a choice
// 0..6; e^(2 travel) on the chosen components, 1 on the others.
vec3 scaleFactorsFor(float travel, int32_t choice);
// Rotate tools: the angle of one frame's cursor step.
inline float rotationStep(float dx) { return 10.0f * dx * (dx < 0.0f ? -dx : dx); }
// Draws a joint's anchor as a square on the screen.
void drawJointMarker(const APHYSJOINT& joint, uint32_t colour, float width);
// The same with the lines from each joined object to the anchor.
void drawJointLines(const APHYSJOINT& joint, uint32_t colour, float width);
