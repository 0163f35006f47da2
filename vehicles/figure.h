// Walking figures: the humanoid generator, the controller, the limb solver
// and the figures' own driver. The record (`Brain`, `BrainPose`,
// `BrainPoints`) lives with the world in physics/brain.h; this is the
// behaviour, plugged into the world through g_physicsHooks.brainStep.
#pragma once

#include "core/vecmath.h"
#include "physics/aphys.h"

#include <cstdint>

// ---------------------------------------------------------------- generator

// The built-in figure description: part blocks from word 45 on.
extern const int16_t g_humanoidShape[];
extern const uint32_t g_humanoidShapeWords;

// Editor selection that the generator marks (material 1); -1 none.
extern int32_t ed_selectedObjIndex;
extern int32_t ed_selectedPartIndex;

// Builds one figure into the world and returns its record, or null when the
// world has no room for it (a full `brains` array, fewer than 16 free object
// slots or 15 free joints, or a locked world): then nothing is changed.
Brain* buildHumanoid(APHYSSCENE& world, const vec3& origin, float angle, uint32_t bodyColour,
                     uint32_t pelvisColour, uint32_t ownerColour);
Brain* generateHumanoid(APHYSSCENE& world, const vec3& origin, float angle, uint32_t bodyColour,
                        uint32_t pelvisColour, uint32_t ownerColour);
// The same into mainScene.
Brain* generateHumanoid(const vec3& origin, float angle, uint32_t bodyColour, uint32_t pelvisColour,
                        uint32_t ownerColour);
// One body part from the description at readPos (advanced past its block).
APHYSOBJ* addHumanoidPart(APHYSSCENE& world, const vec3& origin, Brain& brain, APHYSOBJ* parent,
                          uint32_t& readPos, float side, bool mirrored, const vec3& bend);

// Plugs the controller into the physics (generateHumanoid does it too).
void installFigureController();

// ---------------------------------------------------------------- controller

void figureStep(Brain& brain, APHYSSCENE& world);

// The gain of a foot row's point row, which acts only across the support
// normal n: the inverse of the summed point response K on that plane (zero
// along n). The plain inverse of K, with the normal part cut from the
// impulse afterwards, misses the target whenever K couples the plane with
// the normal.
mat3 footRowGain(const mat3& K, const vec3& n);

// Figures' own driver: adds the limits of its step 6 when non-zero.
extern int32_t g_figureDriverLimit;

// ---------------------------------------------------------------- pose tools

// The 22 blended floats of a pose.
inline float* poseFloats(BrainPose& p) { return reinterpret_cast<float*>(&p); }
void blendPose(BrainPose& p, const BrainPose& q, float t);
void crouchPose(BrainPose& p);
// The yaw of a foot (side 0 or 1) about the pelvis's vertical that the
// pose's leg scalar asks for, in radians, right-handed about +y.
float footYaw(const BrainPose& p, int side);
// A limb's two segments at rest, in its parent's frame (their sum runs from
// the upper joint to the end joint).
void limbSegments(const Brain& b, int limb, vec3& seg1, vec3& seg2);
float softStep(float x, float k);
float softLimit(float x, float b);
// Bilinear coordinates (u along heel->toe, v from side 0 to side 1) of point
// in the quad heel0, toe0, toe1, heel1 (x, z); outside it, those of the
// nearest corner or edge point. Both stay in [0, 1].
void supportQuadLookup(const vec3 corners[4], const vec3& point, float& u, float& v);
// Moves the hand targets sideways out of the body.
void handKeepOut(BrainPose& pose, const Transform& chest, const Transform& pelvis, const vec3& shoulder0,
                 const vec3& shoulder1);

// Rotation helpers shared by the solver and the drives (rotation vectors are
// right-handed, axis times angle).
mat3 rotationMatrix(const vec3& r);           // columns are the turned unit axes
vec3 rotationVectorOf(const mat3& m);         // inverse of rotationMatrix
// The products are inline: the limb solver and the drives chain several per
// joint and tick.
inline mat3 transposed(const mat3& m)
{
    return mat3(vec3(m.x.x, m.y.x, m.z.x), vec3(m.x.y, m.y.y, m.z.y), vec3(m.x.z, m.y.z, m.z.z));
}
// m v with m's members as columns.
inline vec3 mulMat(const mat3& m, const vec3& v) { return mul(m, v); }
// a b
inline mat3 mulMat(const mat3& a, const mat3& b)
{
    mat3 bt = transposed(b);
    return mat3(vec3(dot(a.x, bt.x), dot(a.x, bt.y), dot(a.x, bt.z)),
                vec3(dot(a.y, bt.x), dot(a.y, bt.y), dot(a.y, bt.z)),
                vec3(dot(a.z, bt.x), dot(a.z, bt.y), dot(a.z, bt.z)));
}
// The frame's axes as the columns of a matrix (local to world).
mat3 frameMatrix(const Transform& t);
// Relative rotation of a joint: child's frame in the parent's (objs[0]) frame.
mat3 jointRelativeRotation(const APHYSJOINT& j);
// The rotation (parent frame) from the target relative rotation to the current one.
vec3 jointRotationError(const APHYSJOINT& j, const vec3& target);
// The same from the target's rotationMatrix.
vec3 jointRotationErrorFrom(const APHYSJOINT& j, const mat3& targetMatrix);
// Brain::clampJointTargets, also giving each joint's rotationMatrix of its
// (clamped) target, which the drives turn back by.
void clampJointTargets(const Brain& b, BrainPoints& targets, mat3 targetMatrices[kBrainJoints]);
// Sets the joint's drive vector (the solver's target spin) from a relative
// spin of the child in the parent's frame.
void setJointDrive(APHYSJOINT& j, const vec3& drive);
