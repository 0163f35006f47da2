// Moving, rotating and scaling objects with everything jointed to them.
#include "editor/operations.h"

#include "physics/aphys.h"
#include "scenes/levelops.h"
#include "vehicles/gameplay.h"

#include <set>

namespace {

// Applies rigid motions and scale factors to editor items so that jointed assemblies stay
// together. An item is one number: 0 and up is an object slot, -1 is nothing, and -2 and below is
// a helper pose. The list functions turn a request into one frame or offset, hand objects to a
// move that carries their attachments, and change poses directly. The translate and root walks
// share one global mark array, so one walk must finish before the next starts.
bool jointLive(const APHYSJOINT& j) { return (j.flags & APHYSJOINT::Removed) == 0; }

// Visit marks of the translate and root walks (one per object slot).
int32_t g_walkMarks[OBJPERSCENE];

// Sets the marks to -1, meaning unvisited; a walk writes 0 when it queues a slot. Only slots now
// in use are reset.
void clearWalkMarks(const APHYSSCENE& world)
{
    for (uint32_t i = 0; i < world.objs.size(); ++i) g_walkMarks[i] = -1;
}

HelperPose* poseOf(int32_t item)
{
    // Item -2 gives index 0 and -3 gives index 1. Item -1 and the object items wrap to huge
    // unsigned values, so the size test turns them into null and callers need no check of their
    // own.
    uint32_t index = (uint32_t)(-2 - item);
    return index < g_gamePlay.helperPoses.size() ? &g_gamePlay.helperPoses[index] : nullptr;
}

void applyToPose(HelperPose& pose, const Transform& f)
{
    // The axes are directions, so they are only turned; the position also takes the frame's
    // offset.
    for (int i = 0; i < 3; ++i) pose.rotation[i] = f.rotate(pose.rotation[i]);
    pose.position = f.apply(pose.position);
}

}  // namespace

Transform rotationAbout(const vec3& rotation, const vec3& pivot)
{
    Transform f;
    rotateByRotationVector(f.x, rotation);
    rotateByRotationVector(f.y, rotation);
    rotateByRotationVector(f.z, rotation);
    // The offset is chosen so that the pivot maps onto itself. For pivot (1,0,0) and a half turn
    // about y, the turned pivot is (-1,0,0) and the offset (2,0,0), which brings it back to
    // (1,0,0).
    f.pos = pivot - f.rotate(pivot);
    return f;
}

void translateWithAttachments(APHYSSCENE& world, APHYSOBJ* obj, APHYSOBJ* from, const vec3& offset)
{
    // Depth first with an explicit stack: an assembly may be as long as the
    // world is large. Object 0 never moves, and the walk does not pass it.
    uint32_t first = world.indexOf(obj);
    if (first == 0) return;
    // A null from starts a new walk. With a from object the existing marks are kept, so the caller
    // must have prepared them, and the walk does not step back into from.
    if (!from) clearWalkMarks(world);
    if (g_walkMarks[first] != -1) return;
    arcvector<APHYSOBJ*> stack;
    stack.push_back(obj);
    // Objects are marked when pushed, not when popped. In a closed loop of joints an object would
    // otherwise be queued twice and receive the offset twice.
    g_walkMarks[first] = 0;
    arcvector<APHYSJOINT*> touched;
    while (!stack.empty()) {
        APHYSOBJ* o = *stack.getLast();
        stack.resize(stack.size() - 1);
        o->trans.pos += offset;
        o->updateShapeTransforms();
        // The walk follows joints, not suspensions, so wheels hung on this body are left to this
        // call, which has to come after the body has its new position.
        o->placeWheels();
        o->updateRenderObject(0xFFFFFFFFu);
        for (JointNode* n = o->jointList; n; n = n->next) {
            APHYSJOINT& j = *n->joint;
            if (!jointLive(j)) continue;
            // Recorded before the tests below, so joints to object 0 or to from also get their
            // anchors refreshed although that end does not move.
            touched.push_back(&j);
            APHYSOBJ* other = j.otherObject(*o);
            if (!other || other == from) continue;
            uint32_t k = world.indexOf(other);
            if (k == 0 || g_walkMarks[k] != -1) continue;
            g_walkMarks[k] = 0;
            stack.push_back(other);
        }
    }
    // Anchors wait until the walk is over because a joint may link two moved objects; refreshed
    // earlier, it would see one end moved and the other not.
    for (APHYSJOINT* j : touched) j->updateAnchor();
}

void rotateObjectAbout(APHYSSCENE& world, APHYSOBJ* obj, APHYSOBJ* from, const vec3& rotation, const vec3& pivot)
{
    moveWithAttachments(world, obj, from, rotationAbout(rotation, pivot));
}

// Picks one representative for a connected group: the object with the largest radius. Indices of 0
// or less are returned unchanged, and a positive index must lie inside the object array.
int32_t findGroupRoot(int32_t objectIndex)
{
    if (objectIndex <= 0) return objectIndex;
    APHYSSCENE& world = *mainScene;
    clearWalkMarks(world);
    int32_t best = -1;
    // This start value is below the -1 given to wheels, so a group made of wheels alone still
    // yields a root.
    float bestWeight = -2.0f;
    arcvector<int32_t> stack;
    stack.push_back(objectIndex);
    g_walkMarks[objectIndex] = 0;
    while (!stack.empty()) {
        int32_t i = *stack.getLast();
        stack.resize(stack.size() - 1);
        APHYSOBJ& o = world.objs[(uint32_t)i];
        float weight = isWheelObject(o) ? -1.0f : o.radius;
        // Equal radii go to the higher index, so the answer does not depend on the order of the
        // walk. With radii 0.5 at slot 4 and 2.0 at slots 7 and 9, the root is 9.
        if (weight > bestWeight || (weight == bestWeight && i > best)) {
            bestWeight = weight;
            best = i;
        }
        auto visit = [&](APHYSOBJ* other) {
            if (!other) return;
            uint32_t k = world.indexOf(other);
            if (k == 0 || k >= world.objs.size() || g_walkMarks[k] != -1) return;
            g_walkMarks[k] = 0;
            stack.push_back((int32_t)k);
        };
        // A wheel leads to its body here, but a body does not lead to its wheels; they would lose
        // to it on weight anyway.
        if (o.wheelLink) visit(o.wheelLink->body);
        for (JointNode* n = o.jointList; n; n = n->next)
            if (jointLive(*n->joint)) visit(n->joint->otherObject(o));
    }
    return best;
}

Transform& itemTransform(Transform& out, int32_t item)
{
    // Reset first, so an item that names nothing gives the default transform instead of whatever
    // out held before.
    out = Transform();
    if (item >= 0 && (uint32_t)item < mainScene->objs.size()) {
        out = mainScene->objs[(uint32_t)item].trans;
    } else if (item <= -2) {
        if (HelperPose* p = poseOf(item)) {
            out.x = p->rotation[0];
            out.y = p->rotation[1];
            out.z = p->rotation[2];
            out.pos = p->position;
        }
    }
    return out;
}

void rotateSelection(const vec3& rotation, const arcvector<int32_t>& items)
{
    APHYSSCENE& world = *mainScene;
    vec3 centre;
    uint32_t counted = 0;
    for (int32_t item : items) {
        if (item == -1) continue;
        Transform t;
        centre += itemTransform(t, item).pos;
        ++counted;
    }
    if (counted == 0) return;
    centre = centre * (1.0f / (float)counted);
    // One frame is built from the centre before anything moves. Recomputing it inside the loop
    // would shift the pivot as items turn.
    Transform f = rotationAbout(rotation, centre);
    std::set<int32_t> handled;
    for (int32_t item : items) {
        if (item >= 0) {
            int32_t root = findGroupRoot(item);
            // Two picked items of one assembly share a root, so the second insert fails and the
            // assembly turns only once. Picking object 0 gives root 0, which is skipped, though
            // its position still counted towards the centre.
            if (root <= 0 || !handled.insert(root).second) continue;
            moveWithAttachments(world, &world.objs[(uint32_t)root], nullptr, f);
        } else if (HelperPose* p = poseOf(item)) {
            applyToPose(*p, f);
        }
    }
}

// Unlike rotateSelection, this does not look for shared groups, so the list should name one member
// per assembly; a second member would apply the frame to it again.
void transformItems(const Transform& frame, const arcvector<int32_t>& items)
{
    APHYSSCENE& world = *mainScene;
    for (int32_t item : items) {
        if (item >= 0)
            moveWithAttachments(world, &world.objs[(uint32_t)item], nullptr, frame);
        else if (HelperPose* p = poseOf(item))
            applyToPose(*p, frame);
    }
}

// Each object item starts a fresh walk with cleared marks. If jointed objects 4 and 7 are both
// listed with an offset of 1, both end up moved by 2, so list one member per assembly.
void offsetItems(const vec3& offset, const arcvector<int32_t>& items)
{
    APHYSSCENE& world = *mainScene;
    for (int32_t item : items) {
        if (item >= 0)
            translateWithAttachments(world, &world.objs[(uint32_t)item], nullptr, offset);
        else if (HelperPose* p = poseOf(item))
            p->position += offset;
    }
}

void rotateItemAboutPoint(int32_t item, const vec3& rotation, const vec3& pivot)
{
    APHYSSCENE& world = *mainScene;
    if (item >= 0) {
        rotateObjectAbout(world, &world.objs[(uint32_t)item], nullptr, rotation, pivot);
    } else if (HelperPose* p = poseOf(item)) {
        for (int i = 0; i < 3; ++i) rotateByRotationVector(p->rotation[i], rotation);
    }
}

bool scaleGroup(int32_t objectIndex, const vec3& s)
{
    APHYSSCENE& world = *mainScene;
    if (objectIndex <= 0 || (uint32_t)objectIndex >= world.objs.size()) return false;
    APHYSOBJ& start = world.objs[(uint32_t)objectIndex];
    arcvector<APHYSOBJ*> group;
    collectConnectedGroup(group, &start);
    // An uneven scale is accepted only for a lone object: jointed parts may be turned differently,
    // and stretching each along its own axes would pull them apart.
    if (group.size() > 1 && !(s.x == s.y && s.y == s.z)) return false;
    // v is the volume factor, used for strengths, and m the mean factor, used for a length. A
    // scale of (2,2,2) gives v = 8 and m = 2.
    const float v = s.x * s.y * s.z;
    const float m = (s.x + s.y + s.z) / 3.0f;
    const float largest = s.x > s.y ? (s.x > s.z ? s.x : s.z) : (s.y > s.z ? s.y : s.z);
    vec3 centre;
    for (APHYSOBJ* o : group) centre += o->trans.pos;
    centre = centre * (1.0f / (float)group.size());
    // The size limit applies only when some axis grows, so an object already above it can still be
    // shrunk. At scale 2, a radius of 160 gives 320 and the whole request is refused.
    bool growing = s.x > 1.0f || s.y > 1.0f || s.z > 1.0f;
    for (APHYSOBJ* o : group)
        if (growing && o->radius * largest > 300.0f) return false;
    // All refusals come before the first change, so a false result leaves the group as it was.
    for (APHYSOBJ* o : group)
        if (world.indexOf(o) == 0) return false;  // the ground is never scaled with a group

    if (start.cari >= 0 && (uint32_t)start.cari < g_gamePlay.cars.size()) {
        CarSettings& settings = g_gamePlay.cars[(uint32_t)start.cari].settings;
        settings.enginePower *= v;
        settings.reverseEnginePower *= v;
        settings.cameraDistance *= m;
    }
    for (APHYSOBJ* o : group) {
        o->scale(world, s);
        o->updateRenderObject(0xFFFFFFFFu);
        // Positions spread from the common centre by the same factors as the shapes, which keeps
        // gaps in proportion: with scale 2, a part 3 from the centre ends up 6 from it.
        vec3 d = o->trans.pos - centre;
        o->trans.pos = centre + vec3(d.x * s.x, d.y * s.y, d.z * s.z);
        for (AWHEELSUSPENSION* w = o->suspensionList; w; w = w->nextOfBody) {
            w->axle = vec3(w->axle.x * s.x, w->axle.y * s.y, w->axle.z * s.z);
            w->mount = vec3(w->mount.x * s.x, w->mount.y * s.y, w->mount.z * s.z);
            w->tyreRadius *= s.z;
            w->heightOffset *= s.y;
            w->springConstant *= v;
            w->stabilizerSpringConstant *= v;
            w->brakeForce *= v;
            w->handBrakeForce *= v;
            if (w->wheel) w->wheel->scale(world, s);
            w->placeWheel();
        }
        o->updateShapeTransforms();
        for (JointNode* n = o->jointList; n; n = n->next) {
            APHYSJOINT& j = *n->joint;
            if (!jointLive(j)) continue;
            // Each object scales only the anchor on its own side, so a joint inside the group has
            // both anchors scaled once.
            int side = j.objs[0] == o ? 0 : 1;
            vec3& a = j.localAnchor[side];
            a = vec3(a.x * s.x, a.y * s.y, a.z * s.z);
            // This runs from both ends of a joint inside the group; the later call is the one that
            // sees both objects in their final places.
            j.updateAnchor();
        }
    }
    world.renderSceneDirty = 1;
    return true;
}
