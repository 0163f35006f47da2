// The physics world: rigid bodies (APHYSOBJ) with convex meshes and
// ellipsoids, pins (APHYSJOINT), wheel suspensions, figure controllers and the
// work arrays of a step, all in one fixed-capacity record (APHYSSCENE) that
// never allocates while it steps.
//
// Results must be the same bits on every run and machine: every tick folds
// the raw bit patterns of all poses and velocities into a checksum, and a
// replayed tick is compared against it. So every sum below is written in its
// order, lengths go through fastInvSqrt, angles through the series functions,
// and the world carries its own random generator.
//
// Units: metres, radians and steps (180 steps per second of game time);
// velocities are per step. Angular velocity is stored with the opposite sign
// to the right-hand rule: a body point p moves with v + (p - pos) x w, and an
// impulse J at p changes w by I^-1 (J x (p - pos)).
#pragma once

#include "core/amesh.h"
#include "core/arcvector.h"
#include "core/jobpool.h"
#include "core/random.h"
#include "core/sapregion.h"
#include "core/terrainpatch.h"
#include "core/vecmath.h"
#include "physics/acollision.h"
#include "physics/meshpaircache.h"
#include "physics/physics_hooks.h"
#include "physics/renderobj_seam.h"
#include "physics/sapdist.h"
#include "physics/vehicles_seam.h"

#include <cstdint>
#include <map>
#include <new>
#include <type_traits>

// ---------------------------------------------------------------- capacities

constexpr uint32_t OBJPERSCENE = 2048;
constexpr uint32_t MaxJoints = 1792;
constexpr uint32_t MaxJointNodes = 3584;
constexpr uint32_t MaxWheelSuspensions = 1600;
constexpr uint32_t MaxBrains = 96;
// Contact records a step. A world packed full of touching bodies must keep
// all of its contacts, or the pairs merged last lose theirs every step and
// their bodies fall through the ones below: 2,028 unit boxes stacked
// 13 x 12 x 13 need 24,622 contacts a step, 16 x 8 x 16 need 26,396 and a
// brick bond of 2,016 needs 30,467. The islands index contacts in 16 bits
// and the lane tables two slots a row in 16 bits, which bound it below 32,767.
constexpr uint32_t MaxCollisions = 32000;
constexpr uint32_t MaxPushingForces = 4096;
constexpr uint32_t MaxIslands = 2048;
constexpr uint32_t SolverContextCount = 33;
constexpr uint32_t CollisionContextCount = 9;
constexpr uint32_t StaticCellLevels = 13;

// ---------------------------------------------------------------- materials

struct AMATERIAL {
    const char* name;
    float classFactor;
    uint32_t reserved0;
    uint32_t movable;     // 0: objects of this material are static
    float density;
    float friction;       // a contact's friction is the product of both sides
    float breakTerm;      // negative: each shape gets -1/value
    float breakSpeed;     // breaking threshold = mass x this; 1e33..1e35 unbreakable
    float category;       // 1, 2, 4 or 8
    int32_t materiali;    // the row's own index (numberMaterials)
    uint32_t reserved1;
};

constexpr int32_t g_materialCount = 53;
extern AMATERIAL g_materials[g_materialCount];
// Writes every row's own index into its materiali.
void numberMaterials();

// Material codes from 64 on have no instance list in the renderer: shapes
// with such a material (or display override) are refused where they are made
// or read, and skipped by the hand-off if one still arrives.
bool shapeMaterialAcceptable(int32_t materiali, int32_t materialOverride);

// ---------------------------------------------------------------- settings

struct APHYSSETTINGS {
    float gravity;            // added to velocity y at every integrated step
    float solverFactor1;
    float solverFactor2;
    float solverFactor3;
    float solverFactor4;
    float solverFactor5;
    int32_t solverIterations;
    int32_t breakingPasses;
    int32_t restSteps;        // an object sleeps when its rest counter exceeds this; 0: never
    uint8_t predict;          // 1: shapes are placed one step ahead
    uint8_t threading;        // 1: figure, collision and solver phases on the job pool
    uint8_t reserved[2];
    float factor6;
    float waterLevel;         // -1e35: no water
    uint32_t islandsFlag;
};
static_assert(sizeof(APHYSSETTINGS) == 52, "the settings block is 13 words");

extern const APHYSSETTINGS g_defaultPhysSettings;

// ---------------------------------------------------------------- shapes

// An ellipsoid: the unit sphere mapped through `local`, whose three axis
// vectors are the (mutually perpendicular) semi-axes.
struct AELLIPSOID {
    Transform local;
    Transform world;
    float density = 1.0f;
    float radius = 0.0f;        // longest semi-axis (updateRadius)
    // The axes the radius was last worked out from, and that radius: a
    // body's step asks for it every time, and its axes seldom change. Zero
    // axes, whose radius is 0, until the first update.
    vec3 radiusAxes[3];
    float radiusOfAxes = 0.0f;
    int32_t materiali = 0;
    uint32_t color = 0x00FFFFFFu;
    int32_t symmetry = 0;       // 0 general, 1 y and z equal, 2 sphere (addInertia)
    int32_t boxId = -1;         // broad-phase box and contact-cache key, -1 none
    float breakTerm = 0.0f;
    int32_t materialOverride = -1;
    TerrainPatch terrainPatch;
    SapRegion staticRegion;
    vec3 lastQueryPos;

    AELLIPSOID() { initShapeExtras(terrainPatch); }
    AELLIPSOID(const AELLIPSOID& other) { assign(other); }
    AELLIPSOID& operator=(const AELLIPSOID& other)
    {
        assign(other);
        return *this;
    }
    ~AELLIPSOID() = default;
    void assign(const AELLIPSOID& other);

    void updateRadius();
    void updateWorldFrame(const Transform& body);
    float volume() const;
    void addInertia(mat3& sum);
    void mirrorX();
    void scale(const vec3& s);
    bool containsPoint(const vec3& p) const;
    void raycast(RayHit& hit, uint32_t object, int32_t part) const;
    void supportPoint(const vec3& direction, vec3& out) const;
    float supportDistance(const vec3& direction) const;
    void drawDebug(uint32_t colour, int32_t flags) const;
};

// Inverse of a frame whose axes are perpendicular but not of unit length:
// axis j of out holds column j of the 3x3 part, pos the translation.
void invertOrthogonalFrame(Transform& out, const Transform& frame);

// The four prebuilt sphere meshes (levels 0..3) used to draw ellipsoids.
extern AMESH g_sphereMeshes[4];
void initSphereMeshes();

// ---------------------------------------------------------------- records of later phases

struct APHYSOBJ;
struct APHYSJOINT;
struct StepPhaseClock;
struct AWHEELSUSPENSION;
struct APHYSSCENE;
struct ASOLVERCONTEXT;
struct GamePlay;

// Four point lists that the world only constructs, clears and destroys.
struct Vec3ListsRecord {
    arcvector<vec3> lists[4];
    Vec3ListsRecord() = default;
    Vec3ListsRecord(const Vec3ListsRecord& other) { assign(other); }
    Vec3ListsRecord& operator=(const Vec3ListsRecord& other)
    {
        assign(other);
        return *this;
    }
    void assign(const Vec3ListsRecord& other)
    {
        if (&other == this) return;
        for (int i = 0; i < 4; ++i) lists[i].assign(other.lists[i]);
    }
};

// ---------------------------------------------------------------- bodies

// A node of an object's joint list; each joint sits in the lists of both objects.
struct JointNode {
    APHYSJOINT* joint = nullptr;
    JointNode* next = nullptr;
};

// The bodies the integrator can carry. Its rotation step inverts the world
// inverse inertia by cofactors in single precision (about 1e+-38): that
// tensor's determinant is one over the product of the three principal
// inertias, but once the tensor is turned its entries mix, and the terms of
// the expansion are products of three entries, each up to one over the
// smallest principal inertia. So the product lies within 1e-30..1e30
// kg^3 m^6, the smallest principal inertia is at least 1e-12 kg m^2 (the
// terms stay under 1e36) and the largest at most 1e15; an isotropic inertia
// (whose step needs no inverse) within 1e-10..1e10, the cube roots of the
// product's bounds. The mass bounds keep the inverse mass and the momentum of
// a fast body finite likewise. Every principal inertia must be positive.
//
// The largest principal inertia is at most kMaxInertiaRatio times the
// smallest. A slender body turns about its long axis with next to no
// inertia: a contact at its edge spins it by radians a step, the turned
// tensor's inverse loses the digits single precision holds, and contacts
// feed the spin. Of 2,800 boxes and ellipsoids (half extents 0.5 mm..600 m)
// resting tilted on a slab for 400 steps, none below a ratio of 16,000 left,
// while from 30,000 on one in three was thrown off (up to 12 km) and needles
// of 7,000:1 (ratios near 1e7) ended the program. A square rod may be 100
// times as long as it is thick.
//
// Within these bounds lie 2 cm cubes of the lightest material, thin plates
// and 1 km beams 20 m thick; not a 1 mm box (1e-9 kg), a beam a million
// metres long (a principal inertia near 1e17) or a needle.
constexpr double kMinBodyMass = 1e-6;
constexpr double kMaxBodyMass = 1e9;
constexpr double kMinInertiaProduct = 1e-30;
constexpr double kMaxInertiaProduct = 1e30;
constexpr double kMinPrincipalInertia = 1e-12;
constexpr double kMaxPrincipalInertia = 1e15;
constexpr double kMinIsotropicInertia = 1e-10;
constexpr double kMaxIsotropicInertia = 1e10;
constexpr double kMaxInertiaRatio = 5000.0;
// A movable body reaches at most this far from its centre of mass: a thin rod
// 20 km long passes every bound above, and contacts at its ends spun it up
// until its rotation was no longer finite. The 1 km beam reaches 500 m.
constexpr double kMaxBodyRadius = 1000.0;
// Speeds far past any body in play (the show's fastest, 1 g splinters, spin
// at 25 radians a step and move at 1.2 m a step): past them a step's solve
// has blown up, say a motored joint between two thin rods whose ends a level
// placed 70 m apart, and the next steps would carry the body to where its
// shapes' boxes and turns overflow. The velocity guard slows such a body to
// the bound, keeping its direction.
constexpr float kMaxStepTravel = 50.0f;   // metres a step, about 10 km/s

// Overlapping bodies are pushed apart a little every step they overlap; piled
// into one place (a level can put 2,000 boxes there) the pushes added up step
// after step and threw bodies kilometres, and the pile flying apart stalled
// the broad phase. A push adds nothing to two bodies already parting faster
// than this at its point (metres a step, about 216 m/s), and is cut to reach
// no further than it. It lies well above what ordinary play reaches: the
// show throws pieces off a body at 0.254 m a step with a push between them.
constexpr float kMaxPushParting = 1.0f;
constexpr float kMaxStepTurn = 1000.0f;   // radians a step
// Null when a movable body's mass and inertia (as updateMass left them) are
// within those bounds, else what is wrong ("too light to simulate", ...).
// Static and empty bodies are never refused.
const char* bodyMassRefusal(const APHYSOBJ& obj);

struct APHYSOBJ {
    enum : uint8_t { Empty = 0, Static = 1, Sleeping = 2, Active = 3, Moved = 4 };

    uint64_t headWord = 0;
    float gripFactor = 1.0f;
    uint32_t headWords[3] = {0, 0, 0};
    float radius = 0.0f;                 // bounding radius about the origin (the centre of mass)
    JointNode* jointList = nullptr;
    uint64_t moveGroup = 0;
    float massLimit = 1e35f;             // breaking threshold
    float impactTerm = 5.0f;
    float impactDecay = 0.0f;
    uint32_t stepAccumulators[4] = {0, 0, 0, 0};
    Transform trans;
    Transform predicted;                 // where the shapes and their boxes are placed
    vec3 velocity;                       // metres per step
    vec3 angularVelocity;                // radians per step, world axes
    vec3 appliedRotation;                // rotation of the axes in the last integration
    vec3 lastGoodVelocity;
    vec3 lastGoodAngularVelocity;
    mat3 localInvInertia;
    mat3 worldInvInertia;
    float inertiaFactor = 0.0f;          // 0 keeps the full tensor
    float scalarInertia = 0.0f;
    float scalarInvInertia = 0.0f;       // non-zero: isotropic inverse inertia
    float mass = 0.0f;
    float invMass = 0.0f;
    vec3 localOrigin;
    float materialTerm = 0.0f;
    float motionMeasure = 0.0f;          // smoothed motion energy for sleeping
    int32_t restCounter = 0;             // integrated steps in a row at rest
    vec3 contactForce;
    vec3 contactTorque;
    vec3 savedVector;
    vec3 contactPointSum;
    float contactWeight = 0.0f;
    uint8_t renderFlags = 0;             // bit 3: kept from the render hand-off
    uint8_t state = Active;
    uint8_t touchedBefore = 0;
    uint8_t touched = 0;
    uint8_t touchedOutside = 0;          // touched by something of another owner (or by anything, with none); a figure clears its parts' flags each step
    uint8_t ignoreMovedPartners = 0;
    uint8_t removalByte = 0;             // 2 or more: prepare empties the slot
    uint8_t pickFirst = 0;
    uint8_t selected = 0;                // the editor's selection flag
    uint8_t terrainMode = 0;             // how the object shapes the terrain: 0 none, 1 top cut, 2 bottom cut, 3 top build, 4 between-dummy
    uint16_t reservedWord = 65535;
    int8_t markerByte = 0;               // 1..15: a walking figure is generated here (owner slot = value - 1)
    uint8_t editorPreview = 0;           // built for the editor's view (a script's object, a gate): never part of the level
    uint32_t savedWord = 0;
    APHYSOBJ* strongestPartner = nullptr;
    float strongestImpulse = 0.0f;
    float localX = 0.0f;
    arcvector<AELLIPSOID> ellipsoids;
    arcvector<AMESH> ameshes;
    RenderObj renderObj;
    RenderEntry renderEntry;
    arcvector<AMESH> secondMeshes;
    APHYSOBJ* parentLink = nullptr;
    int32_t islandindex = -1;
    vec3 auxPoint;
    AWHEELSUSPENSION* wheelLink = nullptr;       // set when this object is a suspension's wheel
    AWHEELSUSPENSION* suspensionList = nullptr;  // suspensions carried by this object
    uint32_t pushCount = 0;
    int32_t cari = -1;                           // owning vehicle, -1 none
    arcvector<uint16_t> indexList;
    // Walking figures: the kind word (1 for figure parts), the owning
    // controller, and on feet the sole's centre and radius (body frame).
    uint32_t kind = 0;
    Brain* owner = nullptr;
    vec3 soleCentre;
    float soleRadius = 0.0f;

    APHYSOBJ() { reset(); }
    APHYSOBJ(const APHYSOBJ& other) { assign(other); }
    APHYSOBJ& operator=(const APHYSOBJ& other)
    {
        assign(other);
        return *this;
    }
    ~APHYSOBJ() = default;
    void assign(const APHYSOBJ& other);
    // All but the render meshes, which are built from the shapes again.
    void assignWithoutRender(const APHYSOBJ& other);

    // Defaults of a fresh object; empties its shapes.
    void reset();

    // Integration (one tick).
    void step(APHYSSCENE& world);

    // Mass properties.
    // False when the shapes cannot be weighed (computeMass gives no number):
    // the body is then made static where it stands, no shape moved, and the
    // world counts it in unweighedBodies for the route that asked to say so.
    bool updateMass(APHYSSCENE& world, uint32_t keepCentre, bool asStatic, bool withInertia);
    // Not a number, with the centre zero, when a mesh's mass term or centroid
    // or the centre of mass is not finite (shapes far out, or masses that
    // cancel to next to nothing beside large moments).
    float computeMass(vec3& centre);
    void computeInertia();
    void setIsotropicInertia(float factor);
    void updateWorldInertia();
    void computeRadius();
    void updateMeshBoxes();

    // Impulses and point queries. The solver calls these for every row of
    // every iteration, so they are defined inline below. The Arm forms take
    // the point as its offset from the body's position, for a caller that
    // uses one point many times.
    [[gnu::always_inline]] void applyImpulse(const vec3& point, const vec3& impulse)
    {
        applyImpulseAtArm(point - trans.pos, impulse);
    }
    [[gnu::always_inline]] void applyImpulseAtArm(const vec3& arm, const vec3& impulse);
    void applyAngularImpulse(const vec3& impulse);
    vec3 pointVelocity(const vec3& point) const { return velocityAtArm(point - trans.pos); }
    vec3 velocityAtArm(const vec3& arm) const { return velocity + cross(arm, angularVelocity); }
    vec3 impulseResponse(const vec3& p, const vec3& d, const vec3& q) const;
    // The velocity change at p itself per unit impulse d at p.
    vec3 impulseResponseAt(const vec3& p, const vec3& d) const;
    mat3 pointResponse(const vec3& p) const;
    float maxInvInertiaRow() const;

    // Pin queries of the figure controller.
    vec3 jointAnchor() const;
    float jointSpan() const;
    bool isLinkedTo(const APHYSOBJ& other) const;
    bool isSleeping() const { return state == Sleeping; }

    // Object operations.
    void makeStatic(APHYSSCENE& world);
    void remove(APHYSSCENE& world);
    void mirror(APHYSSCENE& world, const Plane& plane);
    void transformBy(const Transform& t);
    void scale(APHYSSCENE& world, const vec3& s);
    void scaleDensity(float k);
    void setMaterial(APHYSSCENE& world, const AMATERIAL& row);
    void updateShapeTransforms();
    void updateBroadphaseBoxes(APHYSSCENE& world);
    void placeWheels();
    float distanceTo(const vec3& p) const;
    bool isPcb() const;
    void drawSection(const Plane& plane) const;
    void drawDebug(uint32_t colour, int32_t highlighted, uint32_t parameter) const;
    void raycast(RayHit& hit, uint32_t objectIndex);

    // Breaking (the pieces go to the context's newObjects) and the editor's cut.
    void fracture(APHYSSCENE& world, const vec3& impactPoint, ASOLVERCONTEXT& context);
    void splitMeshes(APHYSSCENE& world, const vec3& impactPoint, ASOLVERCONTEXT& context);
    void buildMeshAdjacency();  // fills indexList: per mesh ~n, then n earlier touching meshes
    void subtractMesh(APHYSSCENE& world, const AMESH& cutter);

    // Hand-off to the renderer.
    void updateRenderObject(uint32_t unused);
    void submitMeshes(const RenderEntry& entry);

private:
    void applyWaterForces(APHYSSCENE& world);
};

// What an impulse at an arm adds to body o's linear and angular velocity,
// added to v and w (o's own, or copies a caller holds aside while it applies
// several impulses).
[[gnu::always_inline]] inline void addImpulseAtArm(const APHYSOBJ& o, vec3& v, vec3& w, const vec3& arm, const vec3& impulse)
{
    v += impulse * o.invMass;
    vec3 t = cross(impulse, arm);
    if (o.scalarInvInertia != 0.0f)
        w += t * o.scalarInvInertia;
    else
        w += mul(o.worldInvInertia, t);
}

[[gnu::always_inline]] inline void APHYSOBJ::applyImpulseAtArm(const vec3& arm, const vec3& impulse)
{
    if (state == Static) return;
    addImpulseAtArm(*this, velocity, angularVelocity, arm, impulse);
}

inline void APHYSOBJ::applyAngularImpulse(const vec3& impulse)
{
    if (state == Static) return;
    if (scalarInertia != 0.0f)
        angularVelocity += impulse * scalarInvInertia;
    else
        angularVelocity += mul(worldInvInertia, impulse);
}

inline vec3 APHYSOBJ::impulseResponse(const vec3& p, const vec3& d, const vec3& q) const
{
    if (state == Static) return vec3();
    vec3 t = cross(d, p - trans.pos);
    vec3 w = scalarInvInertia != 0.0f ? t * scalarInvInertia : mul(worldInvInertia, t);
    return d * invMass + cross(q - trans.pos, w);
}

// ---------------------------------------------------------------- pins and suspensions

struct APHYSJOINT {
    enum : uint16_t {
        Hinge = 1u << 0,
        Spring = 1u << 2,
        Slider = 1u << 3,
        Removed = 1u << 7,
        WantsAngularMass = 1u << 8,
        Prepared = 1u << 11,
    };

    vec3 localAnchor[2];
    vec3 correction;
    APHYSOBJ* objs[2] = {nullptr, nullptr};
    vec3 worldAnchor;
    vec3 linearAccumulator;
    uint8_t limitState = 0;
    uint8_t inactive = 0;
    uint16_t flags = 0;
    int16_t driveKind = 0;
    vec3 motorAccumulator;
    vec3 targetSpin;
    vec3 localAxis[2];     // in the first object's frame, in the second's
    vec3 worldAxis;
    float sliderMin = 0.0f, sliderMax = 0.0f;
    float coneLimit = 0.0f;
    float limitAccumulator = 0.0f;
    vec3 restRotation[2];
    vec3 hingeAccumulator;
    float maxMotorImpulse = 0.0f;
    mat3 pointMass;
    mat3 angularMass;
    mat3 hingePointMass;
    uint8_t isotropicPair = 0;
    float breakingBudget = 0.0f;
    vec3 driveRotation;
    float springDamping = 0.0f;
    float springStiffness = 0.0f;
    vec3 driveVelocityGains;
    vec3 driveAngleGains;
    vec3 relativeSpin;
    float rowMatrix[25] = {};
    vec3 hingeRowDirs[2];  // the hinge's two directions across its axis, fixed for the step's iterations
    // A five-row hinge's rowMatrix column by column (its first four rows),
    // and the x, y and z of its first four rows' directions.
    float hingeRowColumns[5][4] = {};
    float hingeRowAxes[3][4] = {};
    float solverWord = 0.0f;
    int32_t freeIndex = -1;
    // Written by the game's joint drive: the drive rate goes into targetSpin
    // and the drive target into restRotation[1] (the wanted relative rotation
    // as a rotation vector in world axes; a slider's target position in its
    // first component); with the damping switch non-zero the drive also damps
    // the stored relative spin.
    float driveDamping = 0.0f;
    // Walking figures: the hold vector (a leg joint's drive while its leg is
    // held through the foot rows) and the third vector of per-joint rates.
    // A figure's drive vector is targetSpin and its strength maxMotorImpulse;
    // its stored angular term is motorAccumulator.
    vec3 holdVector;
    vec3 rateVector;

    void setAnchors(const vec3& worldPoint);
    void updateAnchor();

    // L to the first object, -L to the second.
    void applyAngularImpulse(const vec3& L);
    APHYSOBJ* otherObject(const APHYSOBJ& obj) const;
    float inverseInertiaSum() const;
    vec3 relativeAngularVelocity() const;
    void dampRotation(float factor);
};

void initPairMassTerms(APHYSJOINT& joint);

struct AWHEELSUSPENSION {
    APHYSOBJ* body = nullptr;
    APHYSOBJ* wheel = nullptr;
    vec3 mount;                 // in the body's frame
    float springState[4] = {0, 0, 0, 0};
    uint32_t removed = 0;       // bit 0: removed
    int32_t islandindex = -1;
    AWHEELSUSPENSION* nextOfBody = nullptr;
    float slideSum = 0.0f;
    float steeringAngle = 0.0f;       // written by the vehicle code
    float axleImpulseLimit = 0.0f;    // largest brake impulse about the axle per step

    // Parameters of the level data.
    float bottomLinkX = 0.0f, bottomLinkY = 0.0f;  // mount to the bottom link's pivot
    float upperLinkBodyX = 0.0f, upperLinkBodyY = 0.0f;  // upperLinkBodyX 0: parallel links
    float upperLinkWheelX = 0.0f, upperLinkWheelY = 0.0f;
    float travelLimitUp = 0.0f, travelLimitDown = 0.0f;
    float dampeningUp = 0.0f, dampeningDown = 0.0f;
    float wheelMass = 0.0f;
    float springConstant = 0.0f;
    float steeringAxleDist = 0.0f, brakeForce = 0.0f, handBrakeForce = 0.0f, actuationAmount = 0.0f;
    float stabilizerSpringConstant = 0.0f;
    float heightOffset = 0.0f;
    vec3 axle{1.0f, 0.0f, 0.0f};  // unit, body frame
    float tyreRadius = 0.0f;
    AWHEELSUSPENSION* partner = nullptr;  // stabilizer partner

    // Written by the vehicle code each step: the drive torque is the axle
    // impulse the wheel receives against the body, the brake torque bounds
    // the impulse that stops the wheel's spin (both about the axle).
    float driveTorque = 0.0f;
    float brakeTorque = 0.0f;
    int32_t skidVoiceId = -1;

    // Solver state of one step.
    vec3 travelDirection;
    mat3 wheelPointMass;
    mat3 wheelInertia;  // the wheel's inertia as a matrix (its scalar one on the diagonal)
    vec3 alignmentCorrection;
    vec3 axleTurn;
    vec3 positionCorrection;
    float limitGap = 0.0f;
    vec3 linkageVector;
    float linkageMass = 0.0f;
    vec3 linearAccumulator;
    float linkageAccumulator = 0.0f;
    vec3 angularAccumulator;
    float axleAccumulator = 0.0f;
    float limitAccumulator = 0.0f;
    vec3 worldAxle;
    float axleWarmStart = 0.0f;
    float storedSteeringAngle = 0.0f;  // the steering angle of the last solved step
    float loadMeasure = 0.0f;          // smoothed load; the wheel tears off above 0.15 x its mass

    // Tyre load of the step's ground contacts: depth, grip x depth, skid speed x depth.
    float load = 0.0f, gripLoad = 0.0f, skidLoad = 0.0f;
    // Load-weighted means of the last step: grip, and skid speed (metres per step).
    float meanGrip = 0.0f, secondMean = 0.0f;
    // What the vehicle code reads: the tyre's skid amount (metres per step)
    // and skid speed (metres per second of game time).
    float skidAmount = 0.0f, skidSpeed = 0.0f;

    void placeWheel();
};

// ---------------------------------------------------------------- poses

struct Quaternion {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
};
Quaternion quaternionFromTransform(const Transform& t);

// A pose for the replay and camera code: rotation vector and position.
struct PoseRecord {
    vec3 rotation;  // axis times angle
    vec3 position;
};
PoseRecord poseFromTransform(const Transform& t);

// The island solver's records and the world snapshots (APHYSSNAPSHOT,
// APHYSOBJSTATE) need the bodies complete.
#include "physics/asolver.h"
#include "physics/asnapshot.h"

// ---------------------------------------------------------------- the world

// Room for records that a step writes before it reads them, left unbuilt: a
// world then takes memory only for the pages its steps use (the contact
// array's room alone is 5.6 MB, and most worlds use a few hundred records).
// The records are plain aggregates, which come to life in the bytes as they
// are written.
template <class T, uint32_t Count>
struct UnbuiltRoom {
    static_assert(std::is_aggregate_v<T> && std::is_trivially_destructible_v<T>, "records that need no building");
    alignas(T) unsigned char bytes[Count * sizeof(T)];

    T* data() { return std::launder(reinterpret_cast<T*>(bytes)); }
    const T* data() const { return std::launder(reinterpret_cast<const T*>(bytes)); }
    operator T*() { return data(); }
    operator const T*() const { return data(); }
    T& operator[](uint32_t i) { return data()[i]; }
    const T& operator[](uint32_t i) const { return data()[i]; }
};

struct APHYSSCENE {
    ASOLVERCONTEXT solverContexts[SolverContextCount];
    TerrainGrid terrain;  // the played terrain's samples
    arcvector<APHYSSNAPSHOT> snapshots;
    UnbuiltRoom<ACOLLISION, MaxCollisions> collis;
    uint32_t collisionCount = 0;
    ACOLLISIONCONTEXT collisionContexts[CollisionContextCount];
    uint32_t jobCounter = 0;
    APUSHINGFORCE pushingforces[MaxPushingForces];
    uint32_t pushingforcecursor = 0;
    MeshPairCache pairCache;
    arcstaticvector<APHYSJOINT, MaxJoints> joints;
    arcstaticvector<JointNode, MaxJointNodes> jointNodes;
    arcstaticvector<APHYSOBJ, OBJPERSCENE> objs;
    arcstaticvector<Brain, MaxBrains> brains;
    arcvector<APHYSOBJ> extraObjs;
    uint32_t checksum = 0;
    int32_t tick = 0;
    // The islands' lists of the step, each island's a run of the list below
    // it (see IslandRun).
    IslandRun<APHYSJOINT*> islandJoints[MaxIslands];
    arcvector<APINROW> islandPinRows[MaxIslands];  // the solver's scratch, gathered every step
    IslandRun<ACONTACTROW> islandContactRows[MaxIslands];  // the same for the contacts, at their places
    ACONTACTLANESET islandContactLanes[MaxIslands];        // ... and grouped into lanes
    IslandRun<Brain*> islandBrains[MaxIslands];
    // An island's impacts on static objects sit at its contacts' places, two
    // places a contact (one a side): the solver threads write apart.
    IslandRun<ASTATICIMPACT> islandStaticImpacts[MaxIslands];
    int16_t islandContactList[MaxCollisions];
    int16_t islandSuspensionList[MaxWheelSuspensions];
    APHYSJOINT* islandJointList[MaxJoints];
    Brain* islandBrainList[MaxBrains];
    UnbuiltRoom<ASTATICIMPACT, 2 * MaxCollisions> islandStaticImpactList;
    ACONTACTROW islandContactRowList[MaxCollisions];
    // The lane sets' lists (see ACONTACTLANESET), made at load when the
    // world can bring enough contacts for lanes, else at the first step that
    // has them.
    arcvector<ACONTACTLANES> islandLaneGroupList;
    arcvector<ACONTACTTENSORS> islandLaneTensorList;
    arcvector<APHYSOBJ*> islandLaneBodyList;
    arcvector<float> islandLaneVelocityList;
    arcvector<uint32_t> islandLaneScratchList;
    // This step's islands are the first islandCount; the ones after them are
    // empty and kept, with their lists' storage, for the steps to come.
    arcstaticvector<AISLAND, MaxIslands> islands;
    // Island solver: one key per island (complemented size above, number
    // below), the shared cursors of the solver threads and the work stack.
    arcvector<uint32_t> islandKeys;
    // The keys in the order the solver runners take them: each runner's
    // home first (the islands whose first body lies in the runner's home
    // share of the object step), each home in key order.
    arcvector<uint32_t> solveKeys;
    HomeShares islandShares;
    int32_t islandCount = 0;
    uint32_t usedSolverContexts = 0;
    uint32_t listedObjects = 0;  // objects when the islands were listed: the ones with this step's contact lists
    // The island build's lists by object index, made each step: the links'
    // union (each object's parent, -1 when in no link), whether the object
    // is static, and its contacts in ascending order (objectContacts from
    // objectContactStart[i] up to objectContactStart[i + 1]); contactEnds
    // holds each contact's two objects.
    int16_t islandParent[OBJPERSCENE];
    uint8_t islandStatic[OBJPERSCENE];
    uint16_t objectContactStart[OBJPERSCENE + 1];
    uint16_t objectContacts[2 * MaxCollisions];
    uint16_t contactEnds[2 * MaxCollisions];
    // Each contact's island (-1 for none). The island build writes it here
    // rather than in the contact, whose record the runner that solves the
    // island then reads: threaded, a record the calling thread wrote must
    // first travel back to that runner's processor. The runner copies it
    // into the contact as it sets the island up.
    int16_t contactIsland[MaxCollisions];
    // Threaded, the runners that place the contacts in the world also write
    // their ends and whether either is a wheel's, for the first
    // contactEndsMade contacts; the island build makes the rest.
    uint8_t contactOnWheel[MaxCollisions];
    uint32_t contactEndsMade = 0;
    // The contacts with a wheel at either end (their slide is summed for the
    // suspension), and per
    // contact whether its pair had no warm-start entry when the runners kept
    // the impulses (the entry is then made in contact order after them).
    uint16_t wheelContacts[MaxCollisions];
    uint32_t wheelContactCount = 0;
    uint8_t contactKeptLater[MaxCollisions];
    // Threaded, the pushing forces in groups that share no moving object,
    // each group's in the step's order: pushGroupParent is the union of the
    // pushes' moving objects by index, pushOrder the pushes group after
    // group, and each group [pushGroupStart[g], pushGroupStart[g + 1]).
    int16_t pushGroupParent[OBJPERSCENE];
    uint16_t pushGroupOf[OBJPERSCENE];
    uint16_t pushGroupStart[OBJPERSCENE + 1];
    uint16_t pushOrder[MaxPushingForces];
    uint16_t pushRoot[MaxPushingForces];
    uint32_t pushGroupCount = 0;
    HomeShares pushShares;
    uint64_t solverTotal = 0;
    uint8_t objectsAdded = 0;
    // Objects the world held at its last prepare. Those after them were
    // added while it ran (pieces, torn-off wheels, objects of scripts and the
    // editor): snapshots keep whole copies of them.
    uint32_t preparedObjects = 0;
    Ranmar random;
    SapDist sap;
    arcvector<uint32_t> checksums;  // one per tick since the clear
    int32_t pauseCountdown = 0;     // 0 runs, 1 holds, n > 1 lets n - 1 more steps run
    AMESH scratchMesh;
    ASTATICCELLCACHE staticCellCache[StaticCellLevels];
    arcstaticvector<AWHEELSUSPENSION, MaxWheelSuspensions> wheelSuspensions;
    APHYSSETTINGS settings;
    arcvector<Vec3ListsRecord> shapePointLists;

    // Owned by the static-geometry collision and the hand-off.
    arcvector<AMESH> staticMeshes;
    arcvector<TRIGGERHIT> triggerHits;

    // Collision phase: the step's pair list, the shared work counters (taken
    // under lock 2 when threaded), the check total and the collision sounds
    // keyed by (objB.id << 16) + objA.id.
    arcvector<ACOLLISIONPAIR> collisionPairs;
    // Gaps keep the counters every runner takes from off each other's lines.
    uint32_t nextCollisionContext = 0;
    uint8_t counterGap0[64] = {};
    uint32_t nextCollisionPair = 0;
    uint8_t counterGap1[64] = {};
    uint32_t nextCollisionObject = 0;
    uint8_t counterGap2[64] = {};
    // Threaded: the pair positions grouped by the home of the pair's later
    // object, and the homes of the pairs and of the objects' static tests.
    arcvector<uint32_t> pairOrder;
    HomeShares pairShares;
    HomeShares staticShares;
    // Set when the step sorted the broad phase during the figure phase; the
    // collision phase then starts from its pairs.
    uint8_t broadPhaseSorted = 0;
    uint32_t collisionChecks = 0;
    std::map<uint32_t, int32_t> collisionSounds;
    arcvector<RenderObj> meshRenderObjs;
    uint8_t renderSceneDirty = 1;
    uint8_t extraObjsVisible = 0;
    // Set when the level was made playable (figures made, mirrored halves
    // built, scripts run); cleared with the world.
    uint8_t preparedForPlay = 0;
    // Bodies updateMass could not weigh (and made static) since the caller
    // last set this to 0.
    uint32_t unweighedBodies = 0;

    // Free lists and flags of the life cycle.
    arcvector<APHYSJOINT*> freeJoints;
    arcvector<JointNode*> freeJointNodes;
    uint8_t locked = 0;             // addObject refuses while set (nothing sets it)
    uint64_t engineEnergy = 0;      // engine work of the vehicles, x 65536, summed by their drivetrains
    float defaultPointTable[34] = {};
    // The game object (its player slots feed the figures), null when none.
    GamePlay* gamePlay = nullptr;

    APHYSSCENE();
    ~APHYSSCENE();
    APHYSSCENE(const APHYSSCENE&) = delete;
    APHYSSCENE& operator=(const APHYSSCENE&) = delete;

    // Life cycle.
    void clear();
    APHYSOBJ* addObject();
    APHYSJOINT* addJoint(APHYSOBJ* a, APHYSOBJ* b, const vec3& anchor, const vec3& va, const vec3& vb,
                         const vec3& axisInB, const vec3& axisInA, float coneLimit, float mode,
                         APHYSJOINT* reuse);
    JointNode* newJointNode();
    void prepare(uint32_t keep);
    void raycast(RayHit& hit);
    uint32_t indexOf(const APHYSOBJ* obj) const;
    // The object's index, or objs.size() when obj is null or not in this
    // world's list (for callers that report a broken link themselves).
    uint32_t indexOrEnd(const APHYSOBJ* obj) const
    {
        const uint32_t end = objs.size();
        if (obj == nullptr) return end;
        const std::ptrdiff_t i = obj - objs.data();
        return i >= 0 && (uint32_t)i < end ? (uint32_t)i : end;
    }

    // The step.
    void step();
    void stepObjects();
    void checkSuspensions();
    void rebuildBroadPhase();
    void addObjectBoxes(uint32_t objectIndex);
    void runBrains();  // the figure-controller phase: every brain once
    void guardVelocities();
    // Seams for the phases that later work fills.
    void collide();
    void collide(StepPhaseClock& clock);  // marks its phases on the step's clock
    void collisionWorker(uint8_t threaded);
    void balance();
    void balance(StepPhaseClock& clock);
    void applyPushingForces();
    void contactFeedback();
    // The contact feedback and the velocity guard, on the runners when threaded.
    void finishStep();

    // Snapshots.
    void saveState(APHYSSNAPSHOT& snapshot);
    void loadState(APHYSSNAPSHOT& snapshot);
    void restoreObject(APHYSOBJ& object, const APHYSOBJSTATE& state);

    // Object queries.
    void collectPoses(arcvector<PoseRecord>& list, int32_t n, const Transform& first);
    MeshPairEntry& contactPointsFor(MeshPairCache& cache, uint32_t firstId, uint32_t secondId);

    // Hand-off to the renderer.
    void updateRenderObjects();
    void rebuildMeshRenderObjects();
    void buildMeshRenderObject(uint32_t index);
    void submitToRenderer();
};

// The three job entries the threaded phases hand to the pool.
void brainJob(void* world);
void collisionJob(void* world);
void islandJob(void* world);
// The objects a runner of the threaded step takes at once; runners keep the
// same runs of them (their homes) from phase to phase and step to step.
constexpr uint32_t kHomeObjectRange = 32;
// The home of each run of kHomeObjectRange objects, for lists sorted by the
// home of an object: one division a run rather than one an item.
struct ObjectHomes {
    uint8_t ofRun[OBJPERSCENE / kHomeObjectRange + 1] = {};
    uint32_t objects = 0;
    ObjectHomes(uint32_t objectCount, int32_t homes);
    // Indices past the list count as its last object.
    int32_t of(uint32_t object) const
    {
        return ofRun[(object < objects ? object : objects - 1) / kHomeObjectRange];
    }
};

// Zeroes and empties the physics module's scratch word list.
void clearPhysicsScratch();
extern arcvector<uint32_t> g_physicsScratch;

// Light switching of vehicle parts: the material code an object part is drawn with.
int32_t lightMaterial(int32_t materiali, int32_t materialOverride, uint32_t cari);

// The world being played or edited; at start the one static world.
extern APHYSSCENE* mainScene;
