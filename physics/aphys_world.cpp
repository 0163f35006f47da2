// The world record's life cycle: the material table and settings defaults,
// construction and clearing, adding objects and pins, preparing a loaded
// level, and the pick ray.
#include "physics/aphys.h"

#include "core/maths.h"
#include "core/log.h"

#include <cmath>
#include <cstddef>
#include <cstring>

// ---------------------------------------------------------------- static data

#define ROW(name, cls, movable, density, friction, speed, category) \
    {name, cls, 0u, movable, density, friction, 0.0f, speed, category, 0, 0u}

// Builds, resets and fills the physics world, and answers ray and pose queries on it. Clearing
// restores the default settings and fixed random seeds; objects and joints are then added, with
// joint records and list nodes taken from free lists before the containers grow. The prepare pass
// must follow loading: it computes masses first, because the joint gains, motor limits and
// breaking limits are scaled from them. Joints hang in a linked list on each of their two objects,
// so taking one away means unhooking it from both. A material is known by its row number in the
// table below, so the order of the rows matters.
AMATERIAL g_materials[g_materialCount] = {
    ROW("concrete", 1, 0, 1, 0.9f, 1e35f, 1),
    ROW("concrete", 1, 0, 1, 0.9f, 1e35f, 1),
    ROW("dirtground", 1, 0, 1, 0.6f, 1e35f, 1),
    ROW("stone1", 1, 0, 1, 0.7f, 1e35f, 1),
    ROW("road", 1, 0, 1, 1.0f, 1e34f, 1),
    ROW("target", 1, 0, 1, 1.0f, 1e34f, 1),
    ROW("checkpoint", 1, 0, 1, 0.7f, 1e34f, 1),
    ROW("trigger", 1, 0, 1, 0.7f, 1e34f, 1),
    ROW("stone2", 1, 0, 1, 0.85f, 1e35f, 1),
    ROW(".", 1, 0, 1, 0, 1e35f, 1),  // 9
    ROW(".", 1, 0, 1, 0, 1e35f, 1),
    ROW(".", 1, 0, 1, 0, 1e35f, 1),
    ROW(".", 1, 0, 1, 0, 1e35f, 1),
    ROW(".", 1, 0, 1, 0, 1e35f, 1),
    ROW(".", 1, 0, 1, 0, 1e35f, 1),  // 14
    ROW("wheel", 1, 1, 1, 1.0f, 1e35f, 1),
    ROW("plasticd", 1, 1, 0.2f, 0.8f, 0.02f, 2),
    ROW("plasticc", 1, 1, 0.4f, 0.8f, 0.3f, 2),
    ROW("plasticb", 1, 1, 0.7f, 0.8f, 0.3f, 2),
    ROW("plastica", 1, 1, 1.0f, 0.8f, 0.3f, 2),
    ROW("wood", 1, 1, 1.1f, 0.7f, 0.01f, 2),
    ROW("metal", 2, 1, 3, 0.6f, 10, 4),
    ROW("metal_heavy", 2, 1, 5, 0.6f, 5, 4),
    ROW("pcb", 4, 1, 1.1f, 0.7f, 0.0001f, 2),
    ROW("-", 1, 0, 1, 0, 1e34f, 1),  // 24
    ROW("-", 1, 0, 1, 0, 1e34f, 1),
    ROW("-", 1, 0, 1, 0, 1e34f, 1),
    ROW("-", 1, 0, 1, 0, 1e34f, 1),
    ROW("-", 1, 0, 1, 0, 1e34f, 1),
    ROW("-", 1, 0, 1, 0, 1e34f, 1),
    ROW("-", 1, 0, 1, 0, 1e34f, 1),
    ROW("-", 1, 0, 1, 0, 1e34f, 1),  // 31
    ROW("light combo", 1, 1, 0.7f, 0.8f, 1e34f, 8),
    ROW("light front", 1, 1, 0.7f, 0.8f, 0.3f, 8),
    ROW("light front", 1, 1, 0.7f, 0.8f, 1e34f, 8),
    ROW("light tail", 1, 1, 0.7f, 0.8f, 0.3f, 8),
    ROW("light tail", 1, 1, 0.7f, 0.8f, 1e34f, 8),
    ROW("light brake", 1, 1, 0.7f, 0.8f, 0.3f, 8),
    ROW("light brake", 1, 1, 0.7f, 0.8f, 1e34f, 8),
    ROW("light reversing", 1, 1, 0.7f, 0.8f, 0.3f, 8),
    ROW("light reversing", 1, 1, 0.7f, 0.8f, 1e34f, 8),
    ROW("light yellow", 1, 1, 0.7f, 0.8f, 1e34f, 8),
    ROW("light yellow", 1, 1, 0.7f, 0.8f, 1e34f, 8),
    ROW(".", 1, 0, 1, 0, 1e34f, 1),  // 43
    ROW("-", 1, 0, 1, 0, 1e34f, 1),  // 44
    ROW("-", 1, 0, 1, 0, 1e34f, 1),
    ROW("-", 1, 0, 1, 0, 1e34f, 1),
    ROW("-", 1, 0, 1, 0, 1e34f, 1),  // 47
    ROW("fake_1", 1, 0, 1, 0, 1e33f, 1),
    ROW("fake_2", 1, 0, 1, 0, 1e33f, 1),
    ROW(".", 1, 0, 1, 0, 1e34f, 1),  // 50
    ROW("-", 1, 0, 1, 0, 1e34f, 1),
    ROW("-", 1, 0, 1, 0, 1e34f, 1),
};
#undef ROW

// Writes each row's own position into it, so a material record reached by pointer can tell its
// index. Repeating the call changes nothing, which lets both the constructor and prepare make it.
void numberMaterials()
{
    for (int32_t i = 0; i < g_materialCount; ++i) g_materials[i].materiali = i;
}

// The override may be -1 while the material itself may not be negative. The upper bound is the
// number of instance lists, not the size of the material table, so prepare tests against
// g_materialCount separately before it indexes the table.
bool shapeMaterialAcceptable(int32_t materiali, int32_t materialOverride)
{
    return materiali >= 0 && materiali < (int32_t)kInstanceListCount && materialOverride >= -1 &&
           materialOverride < (int32_t)kInstanceListCount;
}

// The values are matched to the fields by position, so a field inserted into the struct shifts
// everything after it. clear copies this whole record, which makes any setting changed earlier
// fall back to these.
const APHYSSETTINGS g_defaultPhysSettings = {
    -1.0f / 3240.0f,  // gravity: -10 / 180^2 per step squared
    0.1f, 0.05f, 0.01f, 0.1f, 1.2f,
    31,               // solver iterations
    6,                // breaking passes
    30,               // rest steps
    1,                // predict
    0,                // threading switch: off
    {0, 0},
    0.1f,
    -1e35f,           // water level: none
    0,
};

PhysicsHooks g_physicsHooks;

// An unset hook reads as mode 0, which raycast takes as not editing.
int32_t physicsAppMode() { return g_physicsHooks.appMode ? *g_physicsHooks.appMode : 0; }
uint32_t physicsEditorSubmode() { return g_physicsHooks.editorSubmode ? *g_physicsHooks.editorSubmode : 0; }
void physicsDebugText(const char* text)
{
    if (g_physicsHooks.appendDebugText) g_physicsHooks.appendDebugText(text);
}

arcvector<uint32_t> g_physicsScratch;

// Zeroes the elements in use and then drops the length to zero. The zeroing must come first
// because it takes its byte count from the current size, four bytes per element; the empty test
// keeps a list without storage out of memset.
void clearPhysicsScratch()
{
    if (!g_physicsScratch.empty()) std::memset(g_physicsScratch.first, 0, g_physicsScratch.size() * 4u);
    g_physicsScratch.resize(0);
}

// The rotation by angle 0 that the box refreshes use, from the own series.
extern const float g_cosZero;
// A const at namespace scope is private to its file in C++ unless it was first declared extern, so
// without these declarations other files could not link to the two values.
extern const float g_sinZero;
const float g_cosZero = seriesCos(0.0f);
const float g_sinZero = seriesSin(0.0f);

// ---------------------------------------------------------------- object records

void APHYSOBJ::reset()
{
    // Leaves the record active but weightless: mass, inertia and their inverses are all zero until
    // updateMass fills them in.
    headWord = 0;
    gripFactor = 1.0f;
    headWords[0] = headWords[1] = headWords[2] = 0;
    radius = 0.0f;
    // This drops the head of the list and nothing more: the nodes of an object that still has
    // joints do not return to the world's free node list here.
    jointList = nullptr;
    moveGroup = 0;
    massLimit = 1e35f;
    impactTerm = 5.0f;
    impactDecay = 0.0f;
    for (uint32_t& w : stepAccumulators) w = 0;
    trans = Transform();
    predicted = Transform();
    velocity = angularVelocity = appliedRotation = vec3();
    lastGoodVelocity = lastGoodAngularVelocity = vec3();
    localInvInertia = mat3();
    worldInvInertia = mat3();
    inertiaFactor = scalarInertia = scalarInvInertia = 0.0f;
    mass = invMass = 0.0f;
    localOrigin = vec3();
    materialTerm = 0.0f;
    motionMeasure = 0.0f;
    restCounter = 0;
    contactForce = contactTorque = savedVector = contactPointSum = vec3();
    contactWeight = 0.0f;
    renderFlags = 0;
    state = Active;
    touchedBefore = touched = touchedOutside = 0;
    ignoreMovedPartners = 0;
    removalByte = 0;
    pickFirst = 0;
    selected = 0;
    reservedWord = 65535;
    markerByte = 0;
    editorPreview = 0;
    savedWord = 0;
    strongestPartner = nullptr;
    strongestImpulse = 0.0f;
    localX = 0.0f;
    ellipsoids.clear();
    ameshes.clear();
    renderEntry = RenderEntry();
    parentLink = nullptr;
    islandindex = -1;
    auxPoint = vec3();
    wheelLink = nullptr;
    suspensionList = nullptr;
    pushCount = 0;
    cari = -1;
    kind = 0;
    owner = nullptr;
    soleCentre = vec3();
    soleRadius = 0.0f;
}

void APHYSOBJ::assign(const APHYSOBJ& o)
{
    // The early return keeps the containers from being assigned onto themselves. The render object
    // is copied last, on top of the full physical state.
    if (&o == this) return;
    assignWithoutRender(o);
    renderObj.assign(o.renderObj);
}

void APHYSOBJ::assignWithoutRender(const APHYSOBJ& o)
{
    // Tests for self-assignment itself because it can be called directly. Pointers are copied as
    // they stand: the copy shares the joint list, suspension list and owner of its source, and the
    // joints in that list still name the source as their object. The render entry is copied here,
    // while renderObj is left to assign.
    if (&o == this) return;
    headWord = o.headWord;
    gripFactor = o.gripFactor;
    for (int i = 0; i < 3; ++i) headWords[i] = o.headWords[i];
    radius = o.radius;
    jointList = o.jointList;
    moveGroup = o.moveGroup;
    massLimit = o.massLimit;
    impactTerm = o.impactTerm;
    impactDecay = o.impactDecay;
    for (int i = 0; i < 4; ++i) stepAccumulators[i] = o.stepAccumulators[i];
    trans = o.trans;
    predicted = o.predicted;
    velocity = o.velocity;
    angularVelocity = o.angularVelocity;
    appliedRotation = o.appliedRotation;
    lastGoodVelocity = o.lastGoodVelocity;
    lastGoodAngularVelocity = o.lastGoodAngularVelocity;
    localInvInertia = o.localInvInertia;
    worldInvInertia = o.worldInvInertia;
    inertiaFactor = o.inertiaFactor;
    scalarInertia = o.scalarInertia;
    scalarInvInertia = o.scalarInvInertia;
    mass = o.mass;
    invMass = o.invMass;
    localOrigin = o.localOrigin;
    materialTerm = o.materialTerm;
    motionMeasure = o.motionMeasure;
    restCounter = o.restCounter;
    contactForce = o.contactForce;
    contactTorque = o.contactTorque;
    savedVector = o.savedVector;
    contactPointSum = o.contactPointSum;
    contactWeight = o.contactWeight;
    renderFlags = o.renderFlags;
    state = o.state;
    touchedBefore = o.touchedBefore;
    touched = o.touched;
    touchedOutside = o.touchedOutside;
    ignoreMovedPartners = o.ignoreMovedPartners;
    removalByte = o.removalByte;
    pickFirst = o.pickFirst;
    selected = o.selected;
    terrainMode = o.terrainMode;
    reservedWord = o.reservedWord;
    markerByte = o.markerByte;
    savedWord = o.savedWord;
    strongestPartner = o.strongestPartner;
    strongestImpulse = o.strongestImpulse;
    localX = o.localX;
    ellipsoids.assign(o.ellipsoids);
    ameshes.assign(o.ameshes);
    renderEntry = o.renderEntry;
    secondMeshes.assign(o.secondMeshes);
    parentLink = o.parentLink;
    islandindex = o.islandindex;
    auxPoint = o.auxPoint;
    wheelLink = o.wheelLink;
    suspensionList = o.suspensionList;
    pushCount = o.pushCount;
    cari = o.cari;
    indexList.assign(o.indexList);
    kind = o.kind;
    owner = o.owner;
    soleCentre = o.soleCentre;
    soleRadius = o.soleRadius;
}

// ---------------------------------------------------------------- the world

APHYSSCENE::APHYSSCENE()
{
    numberMaterials();
    // A fixed table that one member holds; nothing in the physics reads it.
    defaultPointTable[0] = -0.4f;
    defaultPointTable[3] = -0.1f;
    defaultPointTable[33] = 0.01f;
    // Each context keeps a plain pointer back to this world, and clear does not renew it, so a
    // world must stay at the address where it was constructed.
    for (uint32_t i = 0; i < CollisionContextCount; ++i) collisionContexts[i].world = this;
    clear();
}

APHYSSCENE::~APHYSSCENE()
{
    // Members release themselves in reverse order; the containers overwrite
    // each released block with 0x77 before freeing it.
}

void APHYSSCENE::clear()
{
    // Brings a used world back to the state of a new one, and the constructor uses it for the same
    // purpose. Settings return to their defaults here, so a caller's own values have to be set
    // afterwards.
    settings = g_defaultPhysSettings;
    freeJoints.clear();
    freeJointNodes.clear();
    shapePointLists.clear();
    extraObjs.clear();
    wheelSuspensions.clear();
    for (uint32_t i = 0; i < StaticCellLevels; ++i) staticCellCache[i].reset();
    checksums.clear();
    pauseCountdown = 0;
    pairCache.clear();
    renderSceneDirty = 1;
    preparedForPlay = 0;
    unweighedBodies = 0;
    // The whole generator state is wiped before seeding, so nothing from the previous run can
    // remain. With the same two seeds each time, a cleared world draws the same random sequence
    // again.
    std::memset((void*)&random, 0, sizeof(random));
    random.seed(8888, 3333);
    locked = 0;
    collisionCount = 0;
    pushingforcecursor = 0;
    tick = 0;
    objs.clear();
    brains.clear();
    checksum = 0;
    islands.clear();
    solverTotal = 0;
    preparedObjects = 0;
    joints.clear();
    jointNodes.clear();
    sap.clear();
    sap.ready = 1;
    triggerHits.clear();
    collisionPairs.clear();
    collisionSounds.clear();
    staticMeshes.clear();
    meshRenderObjs.clear();
}

uint32_t APHYSSCENE::indexOf(const APHYSOBJ* obj) const
{
    // The index is the distance from the start of the object array, so the pointer must refer to
    // an element of objs. The difference is kept signed for the check, so a pointer before the
    // array shows up as a negative number.
    std::ptrdiff_t i = obj - objs.data();
    ORV_CHECK(i >= 0 && (uint32_t)i < objs.size(), "aphys", (int)i, (int)objs.size());
    return (uint32_t)i;
}

APHYSOBJ* APHYSSCENE::addObject()
{
    // A locked world takes no new objects and answers with null, so callers must test the result.
    if (locked) return nullptr;
    if (!(objs.size() < OBJPERSCENE)) assertFail("objs.size() < OBJPERSCENE", "aphys", 1345, (int)objs.size(), 0);
    APHYSOBJ* obj = objs.pushDefault();
    obj->reset();
    return obj;
}

JointNode* APHYSSCENE::newJointNode()
{
    // Takes the most recently freed node from the end of the free list, so no other entry has to
    // move. The node is not initialised here; addJoint fills in both its joint and its next
    // pointer.
    if (!freeJointNodes.empty()) {
        JointNode* node = *freeJointNodes.getLast();
        freeJointNodes.resize(freeJointNodes.size() - 1);
        return node;
    }
    return jointNodes.pushDefault();
}

// Both objects must already be placed, because the anchor and the rest rotation are converted
// through their transforms. A record passed as reuse is taken before the free list and the
// container. Two list nodes are added in every case, so a reused joint that was still linked would
// end up in the lists twice. Note the argument order: the axis in b comes before the axis in a.
APHYSJOINT* APHYSSCENE::addJoint(APHYSOBJ* a, APHYSOBJ* b, const vec3& anchor, const vec3& va, const vec3& vb,
                                 const vec3& axisInB, const vec3& axisInA, float coneLimit, float mode,
                                 APHYSJOINT* reuse)
{
    APHYSJOINT* joint = reuse;
    if (!joint) {
        if (freeJoints.empty()) {
            joint = joints.pushDefault();
        } else {
            joint = *freeJoints.getLast();
            freeJoints.resize(freeJoints.size() - 1);
        }
    }
    // A recycled record still carries its old flags, such as Removed, and its old accumulators;
    // zeroing it all also gives every field not set below a known value.
    std::memset((void*)joint, 0, sizeof(APHYSJOINT));
    joint->objs[0] = a;
    joint->objs[1] = b;
    joint->localAnchor[0] = a->trans.applyInverse(anchor);
    joint->localAnchor[1] = b->trans.applyInverse(anchor);
    joint->linearAccumulator = vec3();

    // Each object gets a node of its own, put at the head of its list, so the joint can be found
    // from either side without searching for the end.
    JointNode* na = newJointNode();
    na->joint = joint;
    na->next = a->jointList;
    a->jointList = na;
    JointNode* nb = newJointNode();
    nb->joint = joint;
    nb->next = b->jointList;
    b->jointList = nb;

    joint->localAxis[0] = axisInA;
    joint->localAxis[1] = axisInB;

    // Rest rotation: the rotation vector that turns a onto b.
    vec3 c = cross(va, vb);
    // The cross product gives the axis and atan2 of its length and the dot product gives the
    // angle, so va and vb need not be unit vectors. For two perpendicular unit vectors the length
    // is 1 and the dot 0, and c is stretched to about 1.57, a quarter turn. Parallel vectors leave
    // c zero, and so do exactly opposite ones.
    float cl = c.len();
    if (cl != 0.0f) setLength(c, seriesAtan2(cl, dot(va, vb)));
    // Kept in the first object's frame, so that the rest (and with it the
    // cone limit) turns with the pair: held in world axes, a pair turned
    // about the vertical would measure its limit about the wrong axis.
    joint->restRotation[0] = a->trans.rotateInverse(c);
    joint->coneLimit = coneLimit;

    joint->motorAccumulator = vec3();
    joint->solverWord = 0.0f;
    joint->freeIndex = -1;
    // The mode is compared with exactly -3; any other value gives a joint without flags.
    joint->flags = mode == -3.0f ? APHYSJOINT::Hinge : 0;
    // With both masses still zero the world anchor is left for later; a full prepare updates it
    // for every joint.
    if (a->mass != 0.0f || b->mass != 0.0f) joint->updateAnchor();
    return joint;
}

void APHYSJOINT::setAnchors(const vec3& worldPoint)
{
    // Both local anchors are taken from the same world point, so the joint starts without a gap
    // between its two ends.
    localAnchor[0] = objs[0]->trans.applyInverse(worldPoint);
    localAnchor[1] = objs[1]->trans.applyInverse(worldPoint);
    updateAnchor();
}

namespace {

bool isFiniteVec(const vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Reduces a matrix to one magnitude, the root of the sum of its squared elements, so that prepare
// can scale a joint by a single number. A diagonal of 2, 2, 2 gives the root of 12, about 3.46.
float frobenius(const mat3& m)
{
    float s = 0.0f;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) s = s + m[i][j] * m[i][j];
    return fastSqrt(s);
}

mat3 addMat(const mat3& a, const mat3& b) { return mat3(a.x + b.x, a.y + b.y, a.z + b.z); }

// Sets the flag on the shared joint record, so the partner object sees it too. The nodes and
// records stay where they are; prepare later releases those at the end of the joint array.
void markJointsRemoved(APHYSOBJ& obj)
{
    for (JointNode* n = obj.jointList; n; n = n->next) n->joint->flags |= APHYSJOINT::Removed;
}

// Takes an object out of play the way prepare does for a removed slot.
void emptySlot(APHYSOBJ& obj)
{
    // The slot itself stays in the object array, so the indices of the objects after it remain
    // valid.
    markJointsRemoved(obj);
    obj.velocity = vec3();
    obj.angularVelocity = vec3();
    // The position is kept and the axes are zeroed. A zero x axis is also the sign by which
    // prepare recognises an object that has to be emptied.
    obj.trans.x = obj.trans.y = obj.trans.z = vec3();
    obj.stepAccumulators[0] = 0;
    obj.state = APHYSOBJ::Empty;
    obj.ignoreMovedPartners = 0;
    obj.pickFirst = 0;
    obj.selected = 0;
}

// Takes a joint out of both objects' joint lists (their nodes go back to the
// free node list) and out of the free joint list.
void unlinkJoint(APHYSSCENE& world, APHYSJOINT* joint)
{
    for (APHYSOBJ* obj : joint->objs) {
        if (!obj) continue;
        // Walks by the address of the link instead of the node, so the head of the list and a node
        // in the middle are removed by the same assignment. After a removal the link already holds
        // the following node and must not be advanced, or that node would be skipped.
        JointNode** link = &obj->jointList;
        while (*link) {
            if ((*link)->joint == joint) {
                JointNode* node = *link;
                *link = node->next;
                node->joint = nullptr;
                node->next = nullptr;
                world.freeJointNodes.push_back(node);
            } else {
                link = &(*link)->next;
            }
        }
    }
    // The index stays put after an erase because another element may have moved into that place.
    for (uint32_t i = 0; i < world.freeJoints.size();) {
        if (world.freeJoints[i] == joint)
            world.freeJoints.erase(i);
        else
            ++i;
    }
}

}  // namespace

// With keep at 0 this is the full preparation of a loaded level. Any other value leaves masses,
// joint gains, breaking limits and the broad phase as they are, and still trims removed joints,
// rebuilds the render objects and drops the snapshots.
void APHYSSCENE::prepare(uint32_t keep)
{
    numberMaterials();
    if (keep == 0) {
        for (APHYSOBJ& obj : objs) {
            // Masses come before everything else because the joint scaling and the breaking limits
            // below read them. The comparison relies on the numeric order of the object states.
            if (obj.state >= APHYSOBJ::Sleeping) obj.updateMass(*this, 0, false, true);
            if (obj.removalByte >= 2) emptySlot(obj);
        }
    }
    // Joints are released from the end of the array alone, so no remaining joint changes its
    // place. A removed joint with a live one after it keeps its slot and its flag.
    while (!joints.empty() && (joints.getLast()->flags & APHYSJOINT::Removed)) {
        // The slot is released: nothing may point at it afterwards.
        APHYSJOINT* last = joints.getLast();
        unlinkJoint(*this, last);
        joints.resize(joints.size() - 1);
    }
    if (keep == 0) {
        for (APHYSJOINT& j : joints) {
            j.updateAnchor();
            if (!isFiniteVec(j.worldAnchor)) {
                logInt("inf", 0);
                logInt("aphys", 6655);
            }
            // The scaling below multiplies and divides the stored values in place, so a second run
            // would scale them again: the motor factor of 0.5555556 would become about 0.31. The
            // Prepared flag limits it to once per joint.
            if (j.flags & (APHYSJOINT::Removed | APHYSJOINT::Prepared)) continue;
            j.flags |= APHYSJOINT::Prepared;
            APHYSOBJ& a = *j.objs[0];
            APHYSOBJ& b = *j.objs[1];
            float k1 = 1.0f / (b.maxInvInertiaRow() + a.maxInvInertiaRow());
            if (!(j.flags & APHYSJOINT::Slider)) {
                j.driveVelocityGains *= j.driveKind == 3 ? k1 : 0.8f;
                j.driveAngleGains *= k1;
            }
            // How readily the two bodies together give way to an impulse at the anchor. Dividing
            // by it gives heavy pairs a stronger spring and light pairs a weaker one; a response
            // of 2 turns a stiffness of 10 into 5.
            float response = frobenius(addMat(a.pointResponse(j.worldAnchor), b.pointResponse(j.worldAnchor)));
            j.springDamping = j.springDamping / response;
            j.springStiffness = j.springStiffness / response;
            // The inverse inertias are added first and the sum inverted, which gives the inertia
            // the pair shows to a torque acting between them; its magnitude scales the motor's
            // limit.
            j.maxMotorImpulse = (j.maxMotorImpulse * 0.5555556f) *
                                frobenius(invertByCofactors(addMat(a.localInvInertia, b.localInvInertia)));
            // addJoint stores the axes at whatever length it was given, so they are brought to
            // unit length here.
            normalize(j.localAxis[0]);
            normalize(j.localAxis[1]);
        }
        for (APHYSOBJ& obj : objs) {
            if (obj.state != APHYSOBJ::Empty && obj.trans.x == vec3()) emptySlot(obj);
        }
    }
    for (APHYSOBJ& obj : objs) {
        // The bounding spheres are fitted where the shapes get their
        // broad-phase boxes (the rebuild below).
        if (keep == 0)
            for (AMESH& m : obj.ameshes) m.freeEdges();
        // The mesh with the highest breaking speed sets the limit for the whole object: speeds of
        // 0.3 and 10 with a mass of 2 give 20. Meshes with a material outside the table are passed
        // over, and an object without meshes gets a limit of 0.
        float speed = 0.0f;
        for (AMESH& m : obj.ameshes) {
            int32_t mi = m.materiali;
            if (mi >= 0 && mi < g_materialCount && g_materials[mi].breakSpeed > speed) speed = g_materials[mi].breakSpeed;
        }
        if (keep == 0) obj.massLimit = obj.mass * speed;
    }
    rebuildMeshRenderObjects();
    if (keep == 0) {
        rebuildBroadPhase();
        makeLoadTimeStaticCells(*this);
        reserveStepLists(*this);
    }
    snapshots.clear();
    preparedObjects = objs.size();
    for (APHYSOBJ& obj : objs) obj.updateRenderObject(0xFFFFFFFFu);
}

void APHYSOBJ::raycast(RayHit& hit, uint32_t objectIndex)
{
    // The last index tells the kinds of shape apart: meshes count up from 0 and ellipsoids down
    // from -1, so ellipsoid 2 is reported as -3 and recovered as -1 minus that value.
    for (uint32_t m = 0; m < ameshes.size(); ++m) ameshes[m].raycast(hit, objectIndex, (int32_t)m, 1.0f);
    for (uint32_t e = 0; e < ellipsoids.size(); ++e) ellipsoids[e].raycast(hit, objectIndex, -1 - (int32_t)e);
}

void APHYSSCENE::raycast(RayHit& hit)
{
    // Objects whose pickFirst is 1 are tested in the first pass and all others in the second, so
    // each object that takes part is tested once, against the same hit record. While editing,
    // object 0 is left out and the helper poses are tried last.
    bool editing = physicsAppMode() != 0;
    for (uint8_t pass = 1; pass <= 2; ++pass) {
        uint8_t wantFirst = pass == 1 ? 1 : 0;
        for (uint32_t i = 0; i < objs.size(); ++i) {
            if (i == 0 && editing) continue;
            APHYSOBJ& obj = objs[i];
            if (obj.state == APHYSOBJ::Empty || (obj.pickFirst == 1) != (wantFirst == 1)) continue;
            obj.raycast(hit, i);
        }
    }
    if (editing && g_physicsHooks.pickHelperPoses) g_physicsHooks.pickHelperPoses(hit);
}

// ---------------------------------------------------------------- poses

Quaternion quaternionFromTransform(const Transform& t)
{
    // Element (i, j) of the rotation matrix is axis j's component i.
    float m00 = t.x.x, m11 = t.y.y, m22 = t.z.z;
    // Each branch computes one component from the diagonal and divides the others by it, choosing
    // one that is not close to zero. The identity has trace 3, so s is 0.25, w is 1 and the rest
    // are 0.
    float trace = (m00 + m11) + m22;
    Quaternion q;
    if (trace > 0.0f) {
        float s = 0.5f * fastInvSqrt(trace + 1.0f);
        q.w = 0.25f / s;
        q.x = (t.y.z - t.z.y) * s;
        q.y = (t.z.x - t.x.z) * s;
        q.z = (t.x.y - t.y.x) * s;
    } else if (m00 > m11 && m00 > m22) {
        // A half turn about x has the diagonal 1, -1, -1 and trace -1, where the first branch
        // would fail at w = 0. Here s becomes 4, which gives x = 1 and w = 0.
        float s = 2.0f * fastSqrt(((1.0f + m00) - m11) - m22);
        q.w = (t.y.z - t.z.y) / s;
        q.x = 0.25f * s;
        q.y = (t.y.x + t.x.y) / s;
        q.z = (t.z.x + t.x.z) / s;
    } else if (m11 > m22) {
        float s = 2.0f * fastSqrt(((1.0f + m11) - m00) - m22);
        q.w = (t.z.x - t.x.z) / s;
        q.x = (t.y.x + t.x.y) / s;
        q.y = 0.25f * s;
        q.z = (t.z.y + t.y.z) / s;
    } else {
        float s = 2.0f * fastSqrt(((1.0f + m22) - m00) - m11);
        q.w = (t.x.y - t.y.x) / s;
        q.x = (t.z.x + t.x.z) / s;
        q.y = (t.z.y + t.y.z) / s;
        q.z = 0.25f * s;
    }
    return q;
}

PoseRecord poseFromTransform(const Transform& t)
{
    PoseRecord r;
    r.position = t.pos;
    Quaternion q = quaternionFromTransform(t);
    vec3 axis(q.x, q.y, q.z);
    // The vector part has the length of the sine of half the angle and w is its cosine, so atan2
    // gives the half angle and is doubled. For a quarter turn both are about 0.707, which gives
    // 0.785 and then 1.57.
    setLength(axis, 2.0f * seriesAtan2f(fastSqrt(dot(axis, axis)), q.w));
    r.rotation = axis;
    return r;
}

void APHYSSCENE::collectPoses(arcvector<PoseRecord>& list, int32_t n, const Transform& first)
{
    // The first record is the transform passed in. Static objects add no record while empty slots
    // add a default one, so a reader must skip static objects in the same way to match records to
    // objects. A count above the number of objects is cut off there.
    list.clear();
    list.push_back(poseFromTransform(first));
    for (int32_t i = 0; i < n && i < (int32_t)objs.size(); ++i) {
        APHYSOBJ& obj = objs[(uint32_t)i];
        if (obj.state == APHYSOBJ::Static) continue;
        if (obj.state == APHYSOBJ::Empty)
            list.push_back(PoseRecord());
        else
            list.push_back(poseFromTransform(obj.trans));
    }
}

MeshPairEntry& APHYSSCENE::contactPointsFor(MeshPairCache& cache, uint32_t firstId, uint32_t secondId)
{
    // Finds the stored contact data of a pair or creates it. The first id selects the bucket and
    // the chain is searched by the second id alone, so a caller must pass the two ids in the same
    // order each time to find its entry again.
    uint32_t b = MeshPairCache::bucketOf(firstId);
    while (cache.buckets.size() <= b) cache.buckets.push_back(kNoPairEntry);
    uint32_t head = cache.buckets[b];
    for (uint32_t i = head; i != kNoPairEntry; i = cache.entries[i].next) {
        if (cache.entries[i].otherId == secondId) return cache.entries[i];
    }
    MeshPairEntry* entry = cache.entries.pushDefault();
    // Only the new entry's own warm-start slots are zeroed, never the bytes
    // of the entry before it.
    for (vec3& w : entry->warmStart) w = vec3();
    // The new entry goes in front of the chain. Links are indices, not pointers, so they stay
    // valid when the entry array grows; if this is the fifth entry, the bucket now holds 4.
    entry->next = head;
    cache.buckets[b] = cache.entries.size() - 1;
    entry->otherId = secondId;
    return *entry;
}
