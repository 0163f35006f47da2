// Joints, wheels, vehicle membership and the mirror flag.
#include "editor/commands.h"
#include "editor/operations.h"

#include "physics/aphys.h"
#include "scenes/levelops.h"
#include "scenes/mirror.h"
#include "scenes/records.h"
#include "vehicles/gameplay.h"

#include <cstring>

namespace {

// Looks at the flag alone; jointInBothLists() is the stricter test.
bool jointLive(const APHYSJOINT& j) { return (j.flags & APHYSJOINT::Removed) == 0; }

// The joint must be an element of the main scene's list, not a copy.
uint32_t jointIndexOf(const APHYSJOINT& j) { return (uint32_t)(&j - mainScene->joints.data()); }

// Matches by address. A null object counts as not listed, which covers joints without objects.
bool inList(const APHYSOBJ* obj, const APHYSJOINT& joint)
{
    if (!obj) return false;
    for (JointNode* n = obj->jointList; n; n = n->next)
        if (n->joint == &joint) return true;
    return false;
}

// Walks the links rather than the nodes, so removing the first node needs no special case. The
// node goes to the world's free list; a joint that is not found changes nothing.
void unlinkFrom(APHYSSCENE& world, APHYSOBJ& obj, const APHYSJOINT& joint)
{
    JointNode** link = &obj.jointList;
    while (*link) {
        if ((*link)->joint == &joint) {
            JointNode* node = *link;
            *link = node->next;
            node->joint = nullptr;
            node->next = nullptr;
            world.freeJointNodes.push_back(node);
            return;
        }
        link = &(*link)->next;
    }
}

}  // namespace

int32_t addEditorJoint(int32_t ia, int32_t ib, const vec3& anchorA, const vec3& anchorB)
{
    APHYSSCENE& world = *mainScene;
    APHYSOBJ* a = &world.objs[(uint32_t)ia];
    APHYSOBJ* b = &world.objs[(uint32_t)ib];
    // Asked before addJoint(), since afterwards the new joint itself would link the two.
    const bool linked = a->isLinkedTo(*b);
    APHYSJOINT* j =
        world.addJoint(a, b, vec3(), vec3(), vec3(), vec3(), vec3(), 1.5707964f, 2.0f, nullptr);
    j->localAnchor[0] = anchorA;
    j->localAnchor[1] = anchorB;
    j->localAxis[0] = vec3(1.0f, 0.0f, 0.0f);
    // The same world direction as the first axis, expressed in b's frame.
    j->localAxis[1] = b->trans.rotateInverse(a->trans.rotate(j->localAxis[0]));
    j->updateAnchor();
    j->flags = 0;
    const uint32_t index = jointIndexOf(*j);
    ed_createdJoint = (int32_t)index;
    ed_selectedJoint = (int32_t)index;
    if (g_gamePlay.jointMotors.size() < index + 1) g_gamePlay.jointMotors.resize(index + 1);
    // removeJoint() leaves the motor at its index, so a default one is stored here to keep the new
    // joint from taking over an old one.
    g_gamePlay.jointMotors[index] = JointMotor();
    if (linked) {
        j->flags = APHYSJOINT::Spring;
        j->springDamping = 0.5f;
        j->springStiffness = 0.5f;
    }
    if ((a->renderFlags & kObjectMirrored) && (b->renderFlags & kObjectMirrored)) {
        j->flags |= kMirrorJoint;
        alignMirrorJoint(world, *j);
    }
    // When just one side belongs to a vehicle, the other side's whole group joins it. With two
    // vehicles, or none, both indices stay.
    if (a->cari < 0 && b->cari >= 0) setGroupCarIndex(*a, b->cari);
    if (b->cari < 0 && a->cari >= 0) setGroupCarIndex(*b, a->cari);
    // Comes last, when anchors, axes and mirror alignment are settled.
    updateJointRestRotation(*j);
    return (int32_t)index;
}

bool jointInBothLists(const APHYSJOINT& joint)
{
    return jointLive(joint) && inList(joint.objs[0], joint) && inList(joint.objs[1], joint);
}

// Returns false and changes nothing unless both objects list the joint, so a second call for the
// same joint is harmless. The unlinking needs objs, so it precedes the memset, and the Removed
// flag is set after it because the memset would wipe it.
bool removeJoint(APHYSSCENE& world, APHYSJOINT& joint)
{
    if (!jointInBothLists(joint)) return false;
    unlinkFrom(world, *joint.objs[0], joint);
    unlinkFrom(world, *joint.objs[1], joint);
    std::memset((void*)&joint, 0, sizeof(APHYSJOINT));
    joint.flags = APHYSJOINT::Removed;
    joint.freeIndex = -1;
    world.freeJoints.push_back(&joint);
    return true;
}

void swapJointObjects(APHYSJOINT& j)
{
    APHYSOBJ* a = j.objs[0];
    j.objs[0] = j.objs[1];
    j.objs[1] = a;
    vec3 anchor = j.localAnchor[0];
    j.localAnchor[0] = j.localAnchor[1];
    j.localAnchor[1] = anchor;
    // The first axis keeps its numbers, now read in the new primary object's frame, and the second
    // is derived from it again.
    j.localAxis[1] = j.objs[1]->trans.rotateInverse(j.objs[0]->trans.rotate(j.localAxis[0]));
    updateJointRestRotation(j);
}

void moveJointEnd(APHYSJOINT& j, int32_t end, const vec3& anchor)
{
    APHYSSCENE& world = *mainScene;
    // Taken before the anchor is overwritten; it is the shift for the object at the other end.
    vec3 d = anchor - j.localAnchor[end];
    j.localAnchor[end] = anchor;
    clearMoveMarks(world);
    Transform f;
    f.pos = d;
    moveWithAttachments(world, j.objs[1 - end], j.objs[end], f);
    j.updateAnchor();
}

// Also clears the drive gains and both axes, so a caller that wants them has to set them
// afterwards.
void setJointPoints(APHYSJOINT& j, const vec3& a, const vec3& b)
{
    j.localAnchor[0] = a;
    j.localAnchor[1] = b;
    j.driveVelocityGains = vec3();
    j.driveAngleGains = vec3();
    j.localAxis[0] = vec3();
    j.localAxis[1] = vec3();
    j.updateAnchor();
}

AWHEELSUSPENSION* addDefaultWheel(APHYSOBJ& body)
{
    APHYSSCENE& world = *mainScene;
    // The limit is checked before an object slot is taken, so a refusal leaves nothing half made.
    // Null means no wheel was added.
    if (world.wheelSuspensions.size() >= MaxWheelSuspensions) return nullptr;
    int32_t slot = allocObjectSlot();
    if (slot < 0) return nullptr;
    APHYSOBJ& w = world.objs[(uint32_t)slot];
    addPlainEllipsoid(w, vec3(0.15f, 0.4f, 0.4f), 15);
    w.setIsotropicInertia(0.25f);
    w.trans = body.trans;
    w.trans.pos.y += 1.5f;
    AWHEELSUSPENSION* s = world.wheelSuspensions.pushDefault();
    w.wheelLink = s;
    s->body = &body;
    s->wheel = &w;
    w.cari = body.cari;
    s->mount = vec3(1.0f, 0.0f, 0.0f);
    s->springConstant = -990.08f;
    s->dampeningUp = 990.3f;
    s->travelLimitUp = -90.2f;
    // Appended at the end, so the index removeWheel() takes follows the order in which wheels were
    // added.
    AWHEELSUSPENSION** link = &body.suspensionList;
    while (*link) link = &(*link)->nextOfBody;
    *link = s;
    s->placeWheel();
    w.updateShapeTransforms();
    return s;
}

// Removes the k-th wheel of the body's list, counted from 0; past the end nothing happens.
void removeWheel(APHYSOBJ& body, int32_t k)
{
    APHYSSCENE& world = *mainScene;
    AWHEELSUSPENSION** link = &body.suspensionList;
    for (int32_t i = 0; *link && i < k; ++i) link = &(*link)->nextOfBody;
    AWHEELSUSPENSION* s = *link;
    if (!s) return;
    if (APHYSOBJ* w = s->wheel) {
        w->cari = -1;
        // The freed wheel stays a world object without shapes (so that the
        // slots of a stored stream keep their meaning), but not a static
        // one: the scene writer leaves such an object out, as preparing a
        // level removes it, so that the level saved, undone and redone is
        // the same. It waits at its body's place.
        w->trans.pos = body.trans.pos;
        w->wheelLink = nullptr;
        w->ellipsoids.clear();
        if (w->state == APHYSOBJ::Static) w->state = APHYSOBJ::Active;
        w->updateShapeTransforms();
        w->updateRenderObject(0xFFFFFFFFu);
    }
    *link = s->nextOfBody;
    s->body = nullptr;
    s->wheel = nullptr;
    s->nextOfBody = nullptr;
    // The suspension stays in the world's list, only marked, so pointers to the others keep their
    // targets.
    s->removed |= 1u;
    world.renderSceneDirty = 1;
}

// Wheels are reached through the suspension lists, so they get the index along with their bodies.
void setGroupCarIndex(APHYSOBJ& obj, int32_t carIndex)
{
    arcvector<APHYSOBJ*> group;
    collectConnectedGroup(group, &obj);
    for (APHYSOBJ* o : group) {
        o->cari = carIndex;
        for (AWHEELSUSPENSION* s = o->suspensionList; s; s = s->nextOfBody)
            if (s->wheel) s->wheel->cari = carIndex;
    }
}

void detachFromVehicle(APHYSOBJ& obj)
{
    // Read before the loop below sets it to -1. The vehicle is freed only when no object but
    // wheels still names it.
    const int32_t k = obj.cari;
    if (k < 0) return;
    arcvector<APHYSOBJ*> group;
    collectConnectedGroup(group, &obj);
    for (APHYSOBJ* o : group) o->cari = -1;
    for (const APHYSOBJ& o : mainScene->objs)
        if (o.state != APHYSOBJ::Empty && o.cari == k && !isWheelObject(o)) return;
    // The vehicle is free; its wheels keep its index (the car list's
    // compaction gives objects that name a removed car -1).
    if ((uint32_t)k < g_gamePlay.cars.size()) g_gamePlay.cars[(uint32_t)k].headWord = 0xFFFFFFFFu;
}

// Moves car k to the front and keeps the order of the rest. For k = 2, objects of car 2 become 0,
// those of 0 and 1 become 1 and 2, and those of 3 stay. The else-if renumbers an object once; k
// must be within the car list, and 0 or less does nothing.
void makeCarFirst(int32_t k)
{
    if (k <= 0) return;
    for (APHYSOBJ& o : mainScene->objs) {
        if (o.cari == k)
            o.cari = 0;
        else if (o.cari >= 0 && o.cari < k)
            o.cari += 1;
    }
    arcvector<Car>& cars = g_gamePlay.cars;
    Car moved;
    moved = cars[(uint32_t)k];
    // Runs from k downwards so that each car is copied before its place is overwritten.
    for (int32_t i = k; i > 0; --i) cars[(uint32_t)i] = cars[(uint32_t)(i - 1)];
    cars[0] = moved;
}

// Switching off only clears the bit. Switching on recomputes the mass, resets the offset and
// aligns the live joints whose other object is mirrored too.
void toggleMirror(APHYSOBJ& obj)
{
    APHYSSCENE& world = *mainScene;
    obj.renderFlags ^= kObjectMirrored;
    if (!(obj.renderFlags & kObjectMirrored)) return;
    obj.updateMass(world, 0, obj.state == APHYSOBJ::Static, true);
    obj.localX = 0.0f;
    for (JointNode* n = obj.jointList; n; n = n->next) {
        APHYSJOINT& j = *n->joint;
        if (!jointLive(j)) continue;
        APHYSOBJ* other = j.otherObject(obj);
        if (!other || !(other->renderFlags & kObjectMirrored)) continue;
        j.flags |= kMirrorJoint;
        alignMirrorJoint(world, j);
    }
}

// The offset is stored first, then the joints already marked as mirror joints are aligned again.
void setMirrorOffset(APHYSOBJ& obj, float offset)
{
    obj.localX = offset;
    for (JointNode* n = obj.jointList; n; n = n->next)
        if (jointLive(*n->joint) && (n->joint->flags & kMirrorJoint)) alignMirrorJoint(*mainScene, *n->joint);
}
