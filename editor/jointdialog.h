// The joint dialog: choosing a joint, moving its points, its type, springs,
// dampers and limits, its motion control by player input and its motion
// programs. The joint record and the programs are edited in place (one undo
// state per opening of the dialog); the motor's head, the joint ends, the
// swap, extra joints and deletion go out as editor commands.
#pragma once

#include "physics/aphys.h"
#include "vehicles/gameplay.h"

#include <cstdint>

// Point-move modes and axes of the dialog's radio buttons.
constexpr int32_t kJointMoveBoth = 3;  // "move joint"
constexpr int32_t kJointMoveA = 1;     // "move point A"
constexpr int32_t kJointMoveB = 2;     // "move point B"
constexpr int32_t kJointAxisFree = -1;

extern int32_t ed_jointMoveMode;  // default 3
extern int32_t ed_jointMoveAxis;  // -1 free; 0, 1, 2: the primary object's axes x, y, z
// Working copies, refreshed from the world every frame before the widgets run.
extern APHYSJOINT ed_jointCopy;
extern JointMotor ed_motorCopy;
// Set once this opening's first change was recorded in the undo ring.
extern uint8_t ed_jointDialogEdited;

// Joint types of the low 6 bits of the flag word.
constexpr uint16_t kJointTypeMask = 63;
constexpr int32_t kJointTypeOnePoint = 0;
constexpr int32_t kJointTypeAxle = 1;
constexpr int32_t kJointTypeElastic = 4;
constexpr int32_t kJointTypePiston = 8;
// Set: the two jointed objects collide with each other.
constexpr uint16_t kJointSelfCollide = 1u << 6;

// Lays out the dialog while "Edit/delete joint" is the tool (the screen draws
// the joints and takes the click that chooses one). A frame without the
// dialog closes it.
void jointDialog();
// Ends this opening: the next change starts a new undo state.
void closeJointDialog();
// True when an earlier live joint joins the same two objects (the dialog
// then calls this one "additional joint").
bool isAdditionalJoint(uint32_t joint);
