// Mirrored objects and the machinery that makes them whole when a level is
// prepared: an object with the mirror flag (bit 4 of its flags byte) is cut at
// its mirror plane (local x = its mirror offset) and gets the reflected half;
// everything jointed to it is copied across the plane with mirrored joints,
// motors and wheels. Also the joint and wheel operations the mirroring shares
// with the editor.
#pragma once

#include "core/vecmath.h"

#include <cstdint>

struct APHYSSCENE;
struct APHYSOBJ;
struct APHYSJOINT;
struct AWHEELSUSPENSION;
struct GamePlay;

constexpr uint8_t kObjectMirrored = 4;       // flags byte: the object is mirrored
constexpr uint8_t kObjectMirrorPreview = 8;  // flags byte: its mirrored preview is built
constexpr uint16_t kMirrorJoint = 0x400;     // joint flags: the joint lies on both mirror planes

// Results of the mirroring operations.
enum MirrorStatus : int32_t {
    MIRROR_OK = 0,
    MIRROR_OBJECTS_FULL = 1,  // the world's 2048 objects are used
    MIRROR_JOINTS_FULL = 2,   // the world's joints (or their list nodes) are used
    MIRROR_WHEELS_FULL = 3,   // the world's wheel suspensions are used
};

// Reflects a frame's axes and position through the plane (n, d).
void reflectFrame(const Plane& plane, Transform& out, const Transform& frame);
// Stores the two objects' present relative orientation as the joint's rest
// rotation.
void updateJointRestRotation(APHYSJOINT& joint);
// The joint's parameters (not its objects, anchors or rotation spring mode).
void copyJointParameters(APHYSJOINT& destination, const APHYSJOINT& source);
// Moves both mirror planes of a non-elastic joint together and puts its
// anchors on them.
void alignMirrorJoint(APHYSSCENE& world, APHYSJOINT& joint);
// Reflects a wheel suspension's geometry across its body's x = 0 plane.
void mirrorSuspension(AWHEELSUSPENSION& s);
// Copies the source object's wheels onto the destination: plain, or as
// mirrored twins. Stops at the wheel capacity (MIRROR_WHEELS_FULL, or
// MIRROR_OBJECTS_FULL for the wheel objects).
int32_t copyWheels(APHYSSCENE& world, APHYSOBJ* source, APHYSOBJ* destination, bool plain);

// Builds the object's mirrored half: made real (both halves in the object,
// jointed assemblies copied) or as a preview in the world's list of mirrored
// copies. A full world stops the copying where it is; what was made stays
// consistent.
int32_t buildMirroredCopy(APHYSSCENE& world, GamePlay& game, APHYSOBJ* obj, bool makeReal);
// Copies the assembly behind `joint` (from `from`, whose copy is `copyOfFrom`)
// across the plane. Each object is copied once per mirrored object, so a loop
// of joints ends.
int32_t mirrorGroup(APHYSSCENE& world, GamePlay& game, APHYSOBJ* obj, APHYSOBJ* from, APHYSOBJ* copyOfFrom,
                    const Plane& plane, APHYSJOINT* joint, bool makeReal, bool side);
