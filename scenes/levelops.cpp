/*
 * Works on assemblies of jointed bodies: it walks joint lists to find, move or re-index connected
 * objects, and folds one body's shapes and wheels into another. The joint walks skip joints
 * flagged Removed and reach the neighbour through otherObject. A merge has two stages: geometry is
 * first converted into the target's unchanged frame, then the target is placed and weighed, and
 * the emptied body leaves the world. Moves share one file-wide mark array that must be reset
 * before a new move begins, so two moves cannot be interleaved.
 */
#include "scenes/levelops.h"

#include "core/fatal.h"
#include "physics/aphys.h"

#include <cmath>
#include <set>

namespace {

bool jointLive(const APHYSJOINT& j) { return (j.flags & APHYSJOINT::Removed) == 0; }

bool finiteVec(const vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// One mark per object slot; -1 when the object has not moved in this move.
int32_t g_moveMarks[OBJPERSCENE];

// A world frame taken into a body's frame (orthonormal axes).
Transform intoFrame(const Transform& body, const Transform& world)
{
    Transform t;
    t.x = body.rotateInverse(world.x);
    t.y = body.rotateInverse(world.y);
    t.z = body.rotateInverse(world.z);
    t.pos = body.applyInverse(world.pos);
    return t;
}

void giveCarIndex(APHYSOBJ& obj, int32_t cari)
{
    obj.cari = cari;
    // Wheels hang on the suspension list rather than on joints, so a walk over joints alone would
    // leave them with the old index.
    for (AWHEELSUSPENSION* s = obj.suspensionList; s; s = s->nextOfBody)
        if (s->wheel) s->wheel->cari = cari;
}

}  // namespace

Transform applyFrame(const Transform& outer, const Transform& inner)
{
    Transform t;
    // The axes are rotated but not normalised, so an ellipsoid frame, whose axis lengths hold its
    // radii, keeps its size.
    t.x = outer.rotate(inner.x);
    t.y = outer.rotate(inner.y);
    t.z = outer.rotate(inner.z);
    t.pos = outer.apply(inner.pos);
    return t;
}

void collectConnectedGroup(arcvector<APHYSOBJ*>& out, APHYSOBJ* start)
{
    out.clear();
    if (!start) return;
    std::set<const APHYSOBJ*> visited;
    arcvector<APHYSOBJ*> stack;
    stack.push_back(start);
    visited.insert(start);
    while (!stack.empty()) {
        APHYSOBJ* obj = *stack.getLast();
        stack.resize(stack.size() - 1);
        out.push_back(obj);
        for (JointNode* n = obj->jointList; n; n = n->next) {
            if (!jointLive(*n->joint)) continue;
            APHYSOBJ* other = n->joint->otherObject(*obj);
            // Marking an object when it is pushed, not when it is popped, keeps it from entering
            // the stack twice when two joints lead to it.
            if (other && visited.insert(other).second) stack.push_back(other);
        }
    }
}

namespace {

// B's shapes and wheels moved into A; A's shapes are not placed or weighed.
// False when nothing moved.
bool moveShapesInto(APHYSOBJ* a, APHYSOBJ* b)
{
    if (a != b && a->state != APHYSOBJ::Empty && b->state != APHYSOBJ::Empty) {
        for (const AMESH& source : b->ameshes) {
            a->ameshes.push_back(source);
            AMESH* m = a->ameshes.getLast();
            for (uint32_t i = 0; i < m->verts.size(); ++i) {
                // Goes from B's frame to the world and then into A's. With unrotated frames, B at
                // (5,0,0) and A at (2,0,0), vertex (1,0,0) becomes (6,0,0) in the world and
                // (4,0,0) in A.
                vec3 v = a->trans.applyInverse(b->trans.apply(m->verts[i]));
                if (!finiteVec(v)) assertFail("isfinite(v)", "dizuzeduviv", 1543, (int)i, 0);
                m->verts[i] = v;
            }
            m->update();
        }
        for (const AELLIPSOID& source : b->ellipsoids) {
            a->ellipsoids.push_back(source);
            AELLIPSOID* e = a->ellipsoids.getLast();
            e->local = intoFrame(a->trans, applyFrame(b->trans, source.local));
            e->updateRadius();
        }
        // Settled before the wheels are relinked, because each moved wheel takes A's index below.
        if (a->cari < 0) a->cari = b->cari;
        AWHEELSUSPENSION* moved = b->suspensionList;
        if (moved) {
            AWHEELSUSPENSION* last = moved;
            for (AWHEELSUSPENSION* s = moved; s; s = s->nextOfBody) {
                s->mount += b->trans.pos - a->trans.pos;
                s->body = a;
                if (s->wheel) s->wheel->cari = a->cari;
                last = s;
            }
            // B's whole list goes in front of A's, keeping its order; B's head is then cleared so
            // that no suspension is listed by two bodies.
            last->nextOfBody = a->suspensionList;
            a->suspensionList = moved;
            b->suspensionList = nullptr;
        }
        return true;
    }
    return false;
}

void placeAndWeigh(APHYSSCENE& world, APHYSOBJ* a, float summedLimit)
{
    a->updateShapeTransforms();
    a->updateMass(world, 0, a->state == APHYSOBJ::Static, true);
    a->massLimit = summedLimit;
    a->updateRenderObject(0xFFFFFFFFu);
}

void takeOutOfPlay(APHYSSCENE& world, APHYSOBJ* b)
{
    b->remove(world);
    b->pickFirst = 0;
}

}  // namespace

APHYSOBJ* mergeObjects(APHYSSCENE& world, APHYSOBJ* a, APHYSOBJ* b)
{
    // Summed up front, since weighing writes A's own limit: 100 and 50 give 150.
    const float summedLimit = a->massLimit + b->massLimit;
    if (moveShapesInto(a, b)) placeAndWeigh(world, a, summedLimit);
    takeOutOfPlay(world, b);
    return b;
}

void mergeGroup(APHYSSCENE& world, APHYSOBJ* a, APHYSOBJ* const* others, uint32_t count)
{
    float summedLimit = a->massLimit;
    bool moved = false;
    for (uint32_t i = 0; i < count; ++i) {
        APHYSOBJ* b = others[i];
        if (b == a) continue;
        const float limit = b->massLimit;
        if (moveShapesInto(a, b)) {
            summedLimit += limit;
            moved = true;
        }
        takeOutOfPlay(world, b);
    }
    // A's frame has to stay fixed while the loop converts shapes into it, and a mass update can
    // recentre the body, so weighing waits until the last one is in.
    if (moved) placeAndWeigh(world, a, summedLimit);
}

void clearMoveMarks(APHYSSCENE& world)
{
    for (uint32_t i = 0; i < world.objs.size(); ++i) g_moveMarks[i] = -1;
}

void moveWithAttachments(APHYSSCENE& world, APHYSOBJ* obj, APHYSOBJ* from, const Transform& frame)
{
    uint32_t index = world.indexOf(obj);
    if (index == 0) return;
    // A caller that passes a non-null `from` on its first call must clear the marks itself, as
    // alignMirrorJoint does.
    if (!from) clearMoveMarks(world);
    if (g_moveMarks[index] != -1) return;
    // Marked before the recursion, so a loop of joints that leads back here stops at the test
    // above.
    g_moveMarks[index] = 0;
    obj->trans = applyFrame(frame, obj->trans);
    obj->updateShapeTransforms();
    obj->updateRenderObject(0xFFFFFFFFu);
    obj->placeWheels();
    for (JointNode* n = obj->jointList; n; n = n->next) {
        APHYSJOINT& j = *n->joint;
        if (!jointLive(j)) continue;
        APHYSOBJ* other = j.otherObject(*obj);
        if (other && other != from) moveWithAttachments(world, other, obj, frame);
        // Done after the recursion, when the neighbour already has its new frame.
        j.updateAnchor();
    }
}

void propagateCarIndex(APHYSSCENE&, APHYSOBJ* start)
{
    // Depth first with an explicit stack: an assembly may be as long as the
    // world is large.
    arcvector<APHYSOBJ*> stack;
    stack.push_back(start);
    while (!stack.empty()) {
        APHYSOBJ* obj = *stack.getLast();
        stack.resize(stack.size() - 1);
        for (JointNode* n = obj->jointList; n; n = n->next) {
            if (!jointLive(*n->joint)) continue;
            APHYSOBJ* other = n->joint->otherObject(*obj);
            // An equal index ends the walk here, which also makes loops finish. In a chain with
            // indexes 1, 1, -1 the walk from the first object stops at once, and the third gets
            // its 1 when propagateCarIndexes starts from the second.
            if (!other || other->cari == obj->cari) continue;
            giveCarIndex(*other, obj->cari);
            stack.push_back(other);
        }
    }
}

void propagateCarIndexes(APHYSSCENE& world)
{
    // Slots are taken in order, so where two indexed assemblies are jointed, the index of the
    // lower slot spreads over the other.
    for (APHYSOBJ& obj : world.objs)
        if (obj.cari >= 0 && obj.state != APHYSOBJ::Empty) propagateCarIndex(world, &obj);
}

void propagateCarIndexes() { propagateCarIndexes(*mainScene); }
