// The editor's record formats: whole meshes, ellipsoids, objects, joints,
// wheel suspensions and vehicles written into and read from a Buffer. They
// are part of the stored command-stream format, and the wheel-suspension
// record is also the scene stream's suspension record.
//
// Readers take outside data: every count is bounded by the bytes left, every
// index and material checked, and a bad record is refused with a SceneStatus.
// A refused read may leave the target partly filled but always consistent
// (lists sized to what was read, no dangling links).
#pragma once

#include "core/buffer.h"
#include "physics/aphys.h"
#include "scenes/scenestatus.h"

#include <cstdint>

struct GamePlay;

constexpr uint32_t kEllipsoidRecordSize = 60;
constexpr uint32_t kJointRecordSize = 96;       // 108 when the joint is a piston
constexpr uint32_t kWheelRecordSize = 116;
constexpr uint32_t kMotorHeadSize = 68;         // the stored words of a JointMotor
constexpr uint32_t kLegacyObjectHeaderSize = 32;

// Bytes left to read.
inline uint32_t bytesLeft(const Buffer& b) { return b.readPos < b.size() ? b.size() - b.readPos : 0; }

// Coordinates, sizes and frames read from outside data are finite and within
// a million metres, so that masses and inertias computed from them stay
// finite.
constexpr float kMaxCoordinate = 1e6f;
bool isPlausible(float x);
bool isPlausible(const vec3& v);
bool isPlausible(const Transform& t);
// Rotation rows: components of unit vectors (a little slack for rounding).
bool isRotationRow(const vec3& v);
// Three rows that make a rotation (or its mirror): each of unit length and
// each square to the others, within what stored floats drift by. Rows that
// pass one by one can still be zero or parallel, which no body can turn by.
bool isRotationFrame(const vec3& x, const vec3& y, const vec3& z);

// A wheel record's camber and toe tangents: the suspension keeps its link
// direction (1, camber, toe) normalised and the writer divides it back out,
// which gives the tangents back only while the direction's x part is not
// lost beside them (1e20 came back as 0). Past 1,000 (89.94 degrees) a
// record is refused.
constexpr float kMaxWheelTangent = 1000.0f;
// A wheel record's tyre elasticity t: each wheel ellipsoid keeps 1 / t and
// the writer writes the reciprocal of that; 0 stands for none. A t whose
// reciprocal is not a normal float (1e-40 gave infinity, written 0) would
// not come back: t is 0 or its size lies within these.
constexpr float kMinTyreElasticity = 1e-6f;
constexpr float kMaxTyreElasticity = 1e6f;

// A material index the table holds with its own index.
bool materialRowValid(int32_t materiali);

// Packed polygons: each count |n| >= 3 (a negative count is a reversed
// polygon) fits the list and names vertices below vertexCount
// (SCENE_BAD_MESH), each once (SCENE_REPEATED_CORNER: the corners of a
// convex polygon are distinct, and a polygon that goes round three vertices
// 10,000 times costs what 10,000 triangles do).
int32_t checkPolygons(const arcvector<uint16_t>& polys, uint32_t vertexCount);
// The triangles of the polygons' fans (corners - 2 each).
uint32_t fanTriangles(const arcvector<uint16_t>& polys);
// The polygons of the packed list.
uint32_t polygonCount(const arcvector<uint16_t>& polys);

// What a world holds toward kMaxWorldShapes, kMaxWorldTriangles and
// kMaxWorldVertices. A reader takes the world's tally as it starts and admits
// each shape before it is weighed; a refusal names the bound.
struct ShapeTally {
    uint32_t shapes = 0;
    uint64_t triangles = 0;
    uint64_t vertices = 0;

    static ShapeTally of(const APHYSSCENE& world);
    // What one object holds (nothing for an empty slot).
    static ShapeTally ofObject(const APHYSOBJ& obj);
    void add(const ShapeTally& other);
    void subtract(const ShapeTally& other);
    // SCENE_OK, or the refusal of the first world bound passed.
    int32_t withinBounds() const;
    // count more shapes for obj, besides those it holds (kMaxBodyShapes,
    // kMaxWorldShapes).
    int32_t admitShapes(const APHYSSCENE& world, const APHYSOBJ& obj, uint32_t count);
    // A mesh's triangles and vertices, its polygons checked.
    int32_t admitGeometry(const AMESH& mesh);
};
// SCENE_OK when a body of `shapes` shapes is within kMaxBodyShapes, else the
// refusal naming the object and the bound.
int32_t refuseBodyShapes(const APHYSSCENE& world, const APHYSOBJ& obj, uint64_t shapes);

// APHYSOBJ::updateMass for shapes read from outside data: a dynamic object
// whose mass or centre would not be finite (shapes whose volumes cancel, a
// mass too small to divide by) is refused with SCENE_BAD_MESH before the
// world's own finiteness check would end the process, and one whose mass or
// inertia the integrator cannot carry (bodyMassRefusal) with SCENE_BAD_MASS,
// naming the object in sceneStatusMessage.
int32_t updateMassChecked(APHYSSCENE& world, APHYSOBJ& obj, bool asStatic);
// 1 when the object's centre of mass already lies at its origin (within
// rounding): the keepCentre argument of APHYSOBJ::updateMass that makes
// writing and reading a level leave its shapes where they are.
uint32_t massCentreKept(APHYSOBJ& obj);

void writeMeshRecord(const AMESH& mesh, Buffer& b);
int32_t readMeshRecord(AMESH& mesh, Buffer& b);

void writeEllipsoidRecord(const AELLIPSOID& e, Buffer& b);
int32_t readEllipsoidRecord(AELLIPSOID& e, Buffer& b);

void writeWheelSuspension(const AWHEELSUSPENSION& s, Buffer& b);
// The suspension's body and wheel object must be set.
int32_t readWheelSuspension(APHYSSCENE& world, AWHEELSUSPENSION& s, Buffer& b);

// Appends a wheel suspension with a new wheel object behind the body's
// suspension list (capacities checked first).
int32_t addWheel(APHYSSCENE& world, APHYSOBJ& body, int32_t carIndex, AWHEELSUSPENSION** out);

void writeObjectRecord(const APHYSOBJ& obj, Buffer& b, bool includeWheels);
int32_t readObjectRecord(APHYSSCENE& world, APHYSOBJ& obj, Buffer& b, int32_t vehicleIndex);

// The joint's parameters as both joint records store them, after the
// anchors: flags, rotation spring mode, rotation dampening and spring per
// axis, rotation friction, position dampening and spring, the max angle (a
// piston's travel), the rest rotation and the axle in the first object's
// frame. A piston's direction (the record's last vector) is kept in the
// second rest rotation.
struct JointParams {
    uint16_t flags = 0;
    int16_t driveKind = 0;
    vec3 rotationDamping, rotationSpring;
    float rotationFriction = 0.0f, positionDamping = 0.0f, positionSpring = 0.0f, maxAngle = 0.0f;
    vec3 restRotation, axle;
};
void writeJointParams(const APHYSJOINT& joint, Buffer& b);
// False when a value is not finite.
bool readJointParams(JointParams& p, Buffer& b);
// Stores the parameters (the prepared bit cleared) and the axle in the second
// object's frame; both objects must be set.
void applyJointParams(APHYSJOINT& joint, const JointParams& p);

void writeJointRecord(const APHYSJOINT& joint, Buffer& b);
int32_t readJointRecord(APHYSJOINT& joint, Buffer& b, bool applyAnchors);

// The joint motor's stored head (its first 17 words).
void writeMotorHead(const struct JointMotor& m, Buffer& b);
void readMotorHead(struct JointMotor& m, Buffer& b);

// Room for one more joint (and its two list nodes).
bool jointCapacityLeft(const APHYSSCENE& world);

// A vehicle with its objects and joints. The writer takes the car's objects
// and its joints (both ends among those objects) in world order.
void writeVehicleRecord(const APHYSSCENE& world, const GamePlay& game, int32_t carIndex, const Transform& reference,
                        Buffer& b);
int32_t readVehicleRecord(APHYSSCENE& world, GamePlay& game, Buffer& b, const vec3& position);

// The old flat scene command: an object count, then per object without
// joints a 32-byte header and its meshes.
int32_t readLegacyScene(APHYSSCENE& world, Buffer& b);
