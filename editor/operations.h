// The operations behind the editor's commands: objects, shapes and level
// items (create, copy, merge, split, cut, delete), moves with attachments,
// joints, wheels and vehicle membership. The executor checks operands before
// it calls them; they trust their arguments.
#pragma once

#include "core/arcvector.h"
#include "core/vecmath.h"

#include <cstdint>

struct APHYSSCENE;
struct APHYSOBJ;
struct APHYSJOINT;
struct AWHEELSUSPENSION;
struct AELLIPSOID;

// Flags byte, materials and fields of the editor's objects.
constexpr uint16_t kNoTarget = 65535;
constexpr uint16_t kAnyTarget = 65534;
constexpr uint32_t kMaxHelperPoses = 65535;  // links between poses are 16 bits

bool isSpecialMaterial(int32_t materiali);
bool isFakeTextureMaterial(int32_t materiali);
bool isWheelObject(const APHYSOBJ& obj);
int32_t wheelCount(const APHYSOBJ& body);
// The k-th suspension of the body's list (0 first), null past the end.
AWHEELSUSPENSION* nthWheel(const APHYSOBJ& body, int32_t k);

// An ellipsoid of the given half-axes about the object's origin: white,
// density 0 until the object's material or a wheel record sets it.
AELLIPSOID* addPlainEllipsoid(APHYSOBJ& obj, const vec3& halfAxes, int32_t materiali);

// ---- objects, shapes, level items
void deleteItem(int32_t item);
void clearSpecialMaterials(int32_t objectIndex);
void axisAlignObject(APHYSOBJ& obj);
void addCube(int32_t slot, const vec3& position, int32_t material, const vec3& halfExtents);
void addSphere(int32_t slot, const vec3& position, int32_t material);
void addTarget(int32_t slot, uint32_t kind, const vec3& position);
// Objects a duplicate needs: one per plain object, and whole vehicles.
uint32_t duplicateObjectsNeeded(const arcvector<int32_t>& objects, uint32_t* wheels);
void duplicateObjects(const arcvector<int32_t>& objects);
void splitPart(int32_t objectIndex, int32_t part);
void subtractObject(int32_t cutter, const arcvector<int32_t>& targets);
void setFaceDistance(int32_t objectIndex, uint32_t mesh, uint32_t polygon, float distance);
void setPartMaterial(int32_t material, int32_t objectIndex, int32_t part);
void mirrorLevelX();
void addHelperPose(const vec3& position, float yaw);
void addRoad(const vec3& first, const vec3& second);
// Returns false when the chain from the pose has no point k (nothing added).
bool insertRoadPoint(int32_t pose, int32_t k, const vec3& position);
void setTarget(uint32_t target, const arcvector<int32_t>& objects);
void mergeList(const arcvector<int32_t>& objects);

// ---- moves
Transform rotationAbout(const vec3& rotation, const vec3& pivot);
void translateWithAttachments(APHYSSCENE& world, APHYSOBJ* obj, APHYSOBJ* from, const vec3& offset);
void rotateObjectAbout(APHYSSCENE& world, APHYSOBJ* obj, APHYSOBJ* from, const vec3& rotation, const vec3& pivot);
void rotateSelection(const vec3& rotation, const arcvector<int32_t>& items);
int32_t findGroupRoot(int32_t objectIndex);
Transform& itemTransform(Transform& out, int32_t item);
// Scales an object (or, with equal factors, its jointed group) about the
// group's centre; false when nothing was done.
bool scaleGroup(int32_t objectIndex, const vec3& factors);
void transformItems(const Transform& frame, const arcvector<int32_t>& items);
void offsetItems(const vec3& offset, const arcvector<int32_t>& items);
void rotateItemAboutPoint(int32_t item, const vec3& rotation, const vec3& pivot);

// ---- joints, wheels, vehicles
int32_t addEditorJoint(int32_t a, int32_t b, const vec3& anchorA, const vec3& anchorB);
// False when the joint is not in both objects' lists (nothing changed).
bool removeJoint(APHYSSCENE& world, APHYSJOINT& joint);
bool jointInBothLists(const APHYSJOINT& joint);
void swapJointObjects(APHYSJOINT& joint);
void moveJointEnd(APHYSJOINT& joint, int32_t end, const vec3& anchor);
void setJointPoints(APHYSJOINT& joint, const vec3& a, const vec3& b);
// A new default wheel on the body; null when the world is full.
AWHEELSUSPENSION* addDefaultWheel(APHYSOBJ& body);
void removeWheel(APHYSOBJ& body, int32_t k);
void detachFromVehicle(APHYSOBJ& obj);
void setGroupCarIndex(APHYSOBJ& obj, int32_t carIndex);
void makeCarFirst(int32_t k);
void toggleMirror(APHYSOBJ& obj);
void setMirrorOffset(APHYSOBJ& obj, float offset);
