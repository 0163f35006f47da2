// Objects, shapes and level items: new objects, copies, merges, splits,
// cuts, face pushes, materials, the level mirror, helper poses and roads.
#include "editor/commands.h"
#include "editor/operations.h"

#include "core/maths.h"
#include "physics/aphys.h"
#include "scenes/levelops.h"
#include "scenes/mirror.h"
#include "scenes/records.h"
#include "scenes/sceneserializer.h"
#include "vehicles/gameplay.h"

#include <algorithm>

namespace {

// Builds and edits what a level holds: physics objects with their mesh and ellipsoid shapes,
// wheels, materials, and helper poses, which also form roads. Most functions take slot numbers,
// change shapes or links in the main scene or the game state, and then refresh what depends on
// them, typically shape transforms, mass and the render object. Shape parts are numbered from 0
// for meshes and from -1 downwards for ellipsoids. Roads are chains of poses linked by index, so
// deleting a pose clears its type and leaves the array in place. Callers are expected to pass
// valid slots unless a function checks them.
constexpr float kHalfPi = 1.5707964f;

// A removed joint can still hang in an object's joint list, so code that counts or follows joints
// has to filter with this.
bool jointLive(const APHYSJOINT& j) { return (j.flags & APHYSJOINT::Removed) == 0; }

// Differs from testing jointList for null: a list holding only removed joints counts as having
// none.
bool hasLiveJoints(const APHYSOBJ& obj)
{
    for (JointNode* n = obj.jointList; n; n = n->next)
        if (jointLive(*n->joint)) return true;
    return false;
}

// The standing figure of a target: 30 ellipsoids about 1.8 m tall (centre
// heights 0.107 to 1.808), entries of x axis, y axis, z axis, centre and
// colour. Stored in the template's byte form so that its reader is the one
// the format describes.
struct TargetPart {
    // Half lengths along the figure's own axes. The centre is relative to the object's origin,
    // with cy as the height, so the origin lies at the figure's feet.
    float halfX, halfY, halfZ;
    float cx, cy, cz;
    uint32_t colour;
};
// kOwner doubles as a marker: addTarget recolours the parts that carry exactly this value, so
// giving it to another part would make that part change colour too.
constexpr uint32_t kSkin = 0xFFFFFFu, kBody = 0xE89833u, kOwner = 0xFF3000u, kDark = 0x404040u;
constexpr TargetPart kTargetParts[30] = {
    // feet and legs
    {0.05f, 0.05f, 0.12f, -0.10f, 0.107f, 0.03f, kDark},  {0.05f, 0.05f, 0.12f, 0.10f, 0.107f, 0.03f, kDark},
    {0.06f, 0.20f, 0.06f, -0.10f, 0.35f, 0.0f, kBody},    {0.06f, 0.20f, 0.06f, 0.10f, 0.35f, 0.0f, kBody},
    {0.07f, 0.07f, 0.07f, -0.10f, 0.55f, 0.0f, kSkin},    {0.07f, 0.07f, 0.07f, 0.10f, 0.55f, 0.0f, kSkin},
    {0.07f, 0.20f, 0.07f, -0.10f, 0.75f, 0.0f, kBody},    {0.07f, 0.20f, 0.07f, 0.10f, 0.75f, 0.0f, kBody},
    // pelvis and trunk
    {0.18f, 0.08f, 0.11f, 0.0f, 0.96f, 0.0f, kSkin},      {0.16f, 0.10f, 0.10f, 0.0f, 1.10f, 0.0f, kOwner},
    {0.17f, 0.10f, 0.10f, 0.0f, 1.25f, 0.0f, kOwner},     {0.19f, 0.09f, 0.11f, 0.0f, 1.40f, 0.0f, kOwner},
    {0.05f, 0.05f, 0.05f, 0.0f, 1.53f, 0.0f, kSkin},      {0.03f, 0.03f, 0.03f, 0.0f, 1.56f, 0.08f, kSkin},
    // shoulders and arms
    {0.06f, 0.06f, 0.06f, -0.23f, 1.45f, 0.0f, kOwner},   {0.06f, 0.06f, 0.06f, 0.23f, 1.45f, 0.0f, kOwner},
    {0.05f, 0.14f, 0.05f, -0.26f, 1.30f, 0.0f, kBody},    {0.05f, 0.14f, 0.05f, 0.26f, 1.30f, 0.0f, kBody},
    {0.045f, 0.045f, 0.045f, -0.27f, 1.15f, 0.0f, kSkin}, {0.045f, 0.045f, 0.045f, 0.27f, 1.15f, 0.0f, kSkin},
    {0.04f, 0.13f, 0.04f, -0.28f, 1.01f, 0.0f, kBody},    {0.04f, 0.13f, 0.04f, 0.28f, 1.01f, 0.0f, kBody},
    {0.04f, 0.06f, 0.03f, -0.28f, 0.84f, 0.0f, kSkin},    {0.04f, 0.06f, 0.03f, 0.28f, 0.84f, 0.0f, kSkin},
    // head
    {0.10f, 0.12f, 0.11f, 0.0f, 1.68f, 0.0f, kSkin},      {0.03f, 0.03f, 0.02f, -0.04f, 1.70f, 0.10f, kSkin},
    {0.03f, 0.03f, 0.02f, 0.04f, 1.70f, 0.10f, kSkin},    {0.02f, 0.03f, 0.02f, 0.0f, 1.66f, 0.11f, kSkin},
    {0.09f, 0.04f, 0.09f, 0.0f, 1.78f, 0.0f, kBody},      {0.06f, 0.02f, 0.06f, 0.0f, 1.808f, 0.0f, 0xFFE89833u},
};

// The template as the stored bytes: a u32 byte count, then the entries,
// then an entry with a zero x axis.
void targetTemplate(Buffer& b)
{
    // Room for the byte count, filled in once the size is known.
    b.writeU32(0);
    for (const TargetPart& p : kTargetParts) {
        b.writeVec3(vec3(p.halfX, 0, 0));
        b.writeVec3(vec3(0, p.halfY, 0));
        b.writeVec3(vec3(0, 0, p.halfZ));
        b.writeVec3(vec3(p.cx, p.cy, p.cz));
        b.writeU32(p.colour);
        // A second word after the colour pads the entry to 56 bytes: four vectors of 12 and two
        // words of 4. The reader must skip it to stay in step.
        b.writeU32(0);
    }
    for (int i = 0; i < 3; ++i) b.writeF32(0.0f);  // the x axis that ends the list
    // The count leaves out its own 4 bytes. Thirty entries of 56 bytes and the 12 closing bytes
    // give 1692.
    b.writeU32At(0, b.size() - 4);
    b.readPos = 0;
}

// Walks a road's chain from its first point at most as many steps as there
// are poses (a cycle of links ends the walk).
template <typename Visit>
void walkChain(GamePlay& game, int32_t start, Visit visit)
{
    int32_t p = start;
    for (uint32_t steps = 0; p >= 0 && p < (int32_t)game.helperPoses.size() && steps <= game.helperPoses.size();
         ++steps) {
        // The link is read before visit runs, so a visitor may rewrite this pose's next without
        // steering the walk.
        int32_t next = game.helperPoses[(uint32_t)p].next == kNoPose ? -1 : (int32_t)game.helperPoses[(uint32_t)p].next;
        if (!visit(p)) return;
        p = next;
    }
}

HelperPose& newPose(GamePlay& game)
{
    HelperPose* pose = game.helperPoses.pushDefault();
    pose->reset();
    return *pose;
}

}  // namespace

// Special materials are recognised by an exact breakSpeed value in their table row, not by index.
// An index outside the table, such as -1, is simply not special.
bool isSpecialMaterial(int32_t materiali)
{
    return materiali >= 0 && materiali < g_materialCount && g_materials[materiali].breakSpeed == 1e34f;
}

// Same test as isSpecialMaterial with a different marker value, so a row can match at most one of
// the two.
bool isFakeTextureMaterial(int32_t materiali)
{
    return materiali >= 0 && materiali < g_materialCount && g_materials[materiali].breakSpeed == 1e33f;
}

bool isWheelObject(const APHYSOBJ& obj) { return obj.wheelLink != nullptr; }

int32_t wheelCount(const APHYSOBJ& body)
{
    int32_t n = 0;
    for (AWHEELSUSPENSION* s = body.suspensionList; s; s = s->nextOfBody) ++n;
    return n;
}

AWHEELSUSPENSION* nthWheel(const APHYSOBJ& body, int32_t k)
{
    AWHEELSUSPENSION* s = body.suspensionList;
    for (int32_t i = 0; s && i < k; ++i) s = s->nextOfBody;
    // With a negative k the loop does not run and s would still be the first wheel, hence the
    // explicit null. A k past the end runs off the chain and is null as well.
    return k < 0 ? nullptr : s;
}

// Adds a box to an object that must already exist in the slot. The box is made before the material
// is set, so that there is a shape to receive it.
void addCube(int32_t slot, const vec3& position, int32_t material, const vec3& halfExtents)
{
    APHYSSCENE& world = *mainScene;
    APHYSOBJ& obj = world.objs[(uint32_t)slot];
    obj.trans.pos = position;
    AMESH* mesh = obj.ameshes.pushDefault();
    mesh->makeBox(halfExtents, Transform());
    obj.setMaterial(world, g_materials[material]);
    obj.updateShapeTransforms();
}

AELLIPSOID* addPlainEllipsoid(APHYSOBJ& obj, const vec3& halfAxes, int32_t materiali)
{
    AELLIPSOID* e = obj.ellipsoids.pushDefault();
    e->local = Transform();
    // The half axis lengths are stored in the local axes themselves, so these are not unit
    // vectors. updateRadius has to follow once they are set.
    e->local.x = vec3(halfAxes.x, 0, 0);
    e->local.y = vec3(0, halfAxes.y, 0);
    e->local.z = vec3(0, 0, halfAxes.z);
    e->materiali = materiali;
    e->color = 0xFFFFFFFFu;
    // The density stays zero here; addSphere follows with setMaterial to complete the shape.
    e->density = 0.0f;
    e->updateRadius();
    return e;
}

void addSphere(int32_t slot, const vec3& position, int32_t material)
{
    APHYSSCENE& world = *mainScene;
    APHYSOBJ& obj = world.objs[(uint32_t)slot];
    obj.trans.pos = position;
    // Half axes of 0.5 make a ball one unit across. Material 0 is only a placeholder until
    // setMaterial below.
    addPlainEllipsoid(obj, vec3(0.5f, 0.5f, 0.5f), 0);
    obj.setMaterial(world, g_materials[material]);
    obj.updateShapeTransforms();
}

void addTarget(int32_t slot, uint32_t kind, const vec3& position)
{
    APHYSSCENE& world = *mainScene;
    APHYSOBJ& obj = world.objs[(uint32_t)slot];
    obj.trans.pos = position;
    // Shifted by one so that kind 0 also leaves a non-zero marker.
    obj.markerByte = (int8_t)(kind + 1);
    Buffer b;
    targetTemplate(b);
    // The byte count is read only to step over it; the loop ends on the zero x axis instead.
    b.readU32();
    for (;;) {
        vec3 x = b.readVec3(), y = b.readVec3(), z = b.readVec3(), c = b.readVec3();
        uint32_t colour = b.readU32();
        b.readU32();
        // Every part in the table has a positive halfX, so only the closing entry can match.
        if (x.x == 0.0f && x.y == 0.0f && x.z == 0.0f) break;
        AELLIPSOID* e = obj.ellipsoids.pushDefault();
        e->local.x = x;
        e->local.y = y;
        e->local.z = z;
        e->local.pos = c;
        e->materiali = 11;
        e->density = g_materials[11].density;
        // Kind 0 keeps the table's colours; any other kind swaps the kOwner parts for a second
        // colour and leaves the rest alone.
        e->color = (colour == kOwner && kind != 0) ? 0x2040FFu : colour;
        e->updateRadius();
    }
    // Mass depends on the densities and shapes of all parts, so it is computed once, after the
    // loop.
    obj.updateMass(world, 0, false, true);
    obj.updateShapeTransforms();
}

void clearSpecialMaterials(int32_t objectIndex)
{
    APHYSSCENE& world = *mainScene;
    APHYSOBJ& obj = world.objs[(uint32_t)objectIndex];
    for (AMESH& m : obj.ameshes) {
        if (!isSpecialMaterial(m.materiali)) continue;
        // Material and density are changed together because each mesh keeps its own copy of the
        // density. Ellipsoids and the object's mass are left as they are.
        m.materiali = 1;
        m.density = g_materials[1].density;
    }
}

// Turns an object to the nearest orientation that lies square to the world axes, by the smallest
// possible rotation. It acts only on objects with exactly one mesh, and only if that mesh has a
// special material. Only the axes change, so the shape transforms must be refreshed afterwards.
void axisAlignObject(APHYSOBJ& obj)
{
    if (obj.state == APHYSOBJ::Empty || obj.ameshes.size() != 1 || !isSpecialMaterial(obj.ameshes[0].materiali))
        return;
    float bestAngle = 1e35f;
    vec3 best;
    // Two quarter turns about x, four about y and four about z make 32 candidates. They cover all
    // 24 square orientations, eight of them twice; a repeat is harmless because only a strictly
    // smaller angle replaces the best.
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 4; ++b)
            for (int c = 0; c < 4; ++c) {
                Transform r;
                vec3 quarterX(kHalfPi * (float)a, 0, 0);
                vec3 quarterY(0, kHalfPi * (float)b, 0);
                vec3 quarterZ(0, 0, kHalfPi * (float)c);
                for (vec3* axis : {&r.x, &r.y, &r.z}) {
                    rotateByRotationVector(*axis, quarterZ);
                    rotateByRotationVector(*axis, quarterY);
                    rotateByRotationVector(*axis, quarterX);
                }
                // The rotation taking the object's axes onto r's, as a frame:
                // its axis j is the sum over k of r's axis k times the object's
                // axis k component j.
                Transform rel;
                rel.x = vec3(r.x.x * obj.trans.x.x + r.y.x * obj.trans.y.x + r.z.x * obj.trans.z.x,
                             r.x.y * obj.trans.x.x + r.y.y * obj.trans.y.x + r.z.y * obj.trans.z.x,
                             r.x.z * obj.trans.x.x + r.y.z * obj.trans.y.x + r.z.z * obj.trans.z.x);
                rel.y = vec3(r.x.x * obj.trans.x.y + r.y.x * obj.trans.y.y + r.z.x * obj.trans.z.y,
                             r.x.y * obj.trans.x.y + r.y.y * obj.trans.y.y + r.z.y * obj.trans.z.y,
                             r.x.z * obj.trans.x.y + r.y.z * obj.trans.y.y + r.z.z * obj.trans.z.y);
                rel.z = vec3(r.x.x * obj.trans.x.z + r.y.x * obj.trans.y.z + r.z.x * obj.trans.z.z,
                             r.x.y * obj.trans.x.z + r.y.y * obj.trans.y.z + r.z.y * obj.trans.z.z,
                             r.x.z * obj.trans.x.z + r.y.z * obj.trans.y.z + r.z.z * obj.trans.z.z);
                vec3 rv = rotationVectorFromRows(rel);
                float angle = rv.len();
                // The length of the rotation vector is the angle, so an object turned 80 degrees
                // about y goes on by 10 to reach 90 rather than back by 80.
                if (angle < bestAngle) {
                    bestAngle = angle;
                    best = rv;
                }
            }
    // The squared length is compared, so turns below about 0.0001 radians are dropped. An aligned
    // object is left untouched and no axis is taken from a vector near zero.
    if (dot(best, best) > 1e-8f) {
        rotateByRotationVector(obj.trans.x, best);
        rotateByRotationVector(obj.trans.y, best);
        rotateByRotationVector(obj.trans.z, best);
    }
}

// Tells a caller how many object slots, and optionally wheels, duplicateObjects would want for the
// same list. A plain body with four wheels needs 5 objects and 4 wheels. The selection rules here
// must match that function, or the count will be wrong.
uint32_t duplicateObjectsNeeded(const arcvector<int32_t>& objects, uint32_t* wheels)
{
    APHYSSCENE& world = *mainScene;
    uint32_t needed = 0, wheelsNeeded = 0;
    arcvector<int32_t> cars;
    for (int32_t i : objects) {
        const APHYSOBJ& obj = world.objs[(uint32_t)i];
        if (obj.cari >= 0) {
            // Several picked parts of one vehicle add its number once, since the vehicle is
            // counted and copied as a whole.
            if (std::find(cars.begin(), cars.end(), obj.cari) == cars.end()) cars.push_back(obj.cari);
            continue;
        }
        // Objects outside a vehicle that have a joint list are not copied, so they cost nothing.
        if (obj.jointList) continue;
        needed += 1;
        uint32_t w = (uint32_t)wheelCount(obj);
        needed += w;
        wheelsNeeded += w;
    }
    for (int32_t car : cars)
        for (const APHYSOBJ& obj : world.objs)
            if (obj.state != APHYSOBJ::Empty && obj.cari == car) {
                needed += 1;
                if (isWheelObject(obj)) wheelsNeeded += 1;
            }
    if (wheels) *wheels = wheelsNeeded;
    return needed;
}

void duplicateObjects(const arcvector<int32_t>& objects)
{
    APHYSSCENE& world = *mainScene;
    arcvector<int32_t> cars;
    for (int32_t i : objects) {
        APHYSOBJ* obj = &world.objs[(uint32_t)i];
        if (obj->cari >= 0) {
            if (std::find(cars.begin(), cars.end(), obj->cari) == cars.end()) cars.push_back(obj->cari);
            continue;
        }
        if (obj->jointList) continue;
        int32_t slot = -1;
        // Searched from the top down, stopping before slot 0. An empty slot is reused only if no
        // joint list or wheel link still hangs on it; otherwise a new slot is appended while the
        // scene has room.
        for (int32_t k = (int32_t)world.objs.size() - 1; k > 0; --k)
            if (world.objs[(uint32_t)k].state == APHYSOBJ::Empty && !world.objs[(uint32_t)k].jointList &&
                !world.objs[(uint32_t)k].wheelLink) {
                slot = k;
                break;
            }
        if (slot < 0) {
            if (world.objs.size() >= OBJPERSCENE) continue;
            world.addObject();
            slot = (int32_t)world.objs.size() - 1;
        }
        obj = &world.objs[(uint32_t)i];  // the array does not move, but keep the reference plain
        APHYSOBJ& copy = world.objs[(uint32_t)slot];
        copy = *obj;
        copy.cari = -1;
        // The assignment above copied the source's pointers too. Left in place, two objects would
        // claim the same joints and suspensions, so they are cut before copyWheels gives the copy
        // its own wheels.
        copy.jointList = nullptr;
        copy.suspensionList = nullptr;
        copy.wheelLink = nullptr;
        copy.parentLink = nullptr;
        copy.islandindex = -1;
        obj->removalByte = 0;
        obj->pickFirst = 0;
        copy.pickFirst = 1;
        copyWheels(world, obj, &copy, true);
        ed_selectedObjIndex = slot;
    }
    for (int32_t car : cars) {
        // A vehicle is copied whole or not at all: its objects (wheels
        // included), joints and suspensions must all fit.
        uint32_t objects = 0, joints = 0, wheels = 0;
        for (const APHYSOBJ& o : world.objs) {
            if (o.state == APHYSOBJ::Empty || o.cari != car) continue;
            ++objects;
            wheels += (uint32_t)wheelCount(o);
            // A joint hangs in the lists of both its objects, so it is counted only from its first
            // one.
            for (JointNode* n = o.jointList; n; n = n->next)
                if (jointLive(*n->joint) && n->joint->objs[0] == &o) ++joints;
        }
        // Room is what can be recycled plus what the array can still grow. Each joint takes two
        // nodes, one per end, so 3 joints need 6 nodes. The test is repeated for each vehicle
        // because earlier copies have used some of the space.
        const uint32_t freeJoints = world.freeJoints.size() + (MaxJoints - world.joints.size());
        const uint32_t freeNodes = world.freeJointNodes.size() + (MaxJointNodes - world.jointNodes.size());
        if (world.objs.size() + objects > OBJPERSCENE || joints > freeJoints || 2 * joints > freeNodes ||
            world.wheelSuspensions.size() + wheels > MaxWheelSuspensions)
            continue;
        SceneSerializer s;
        s.reset();
        // The vehicle is written to a memory stream and read back into the same scene, so the
        // reader creates new objects and links. The stream must be rewound in between.
        s.writeScene(&world, &g_gamePlay, PART_WORLD | PART_GAME, (uint32_t)car);
        s.stream.readPos = 0;
        s.readScene(&world, &g_gamePlay);
    }
    world.renderSceneDirty = 1;
}

// Puts one shape of an object into a new object at the same place. Part 0 and up is a mesh; -1 is
// ellipsoid 0, -2 is ellipsoid 1. The scene must have room for one more object.
void splitPart(int32_t objectIndex, int32_t part)
{
    APHYSSCENE& world = *mainScene;
    APHYSOBJ* n = world.addObject();
    APHYSOBJ& obj = world.objs[(uint32_t)objectIndex];
    int32_t material = 0;
    if (part < 0) {
        uint32_t k = (uint32_t)(-1 - part);
        n->ellipsoids.push_back(obj.ellipsoids[k]);
        material = obj.ellipsoids[k].materiali;
        // The last remaining shape is copied but not taken away, so the source never ends up
        // without a shape.
        if (!(obj.ameshes.empty() && obj.ellipsoids.size() < 2)) {
            // The last shape fills the gap, so part numbers can change: removing ellipsoid 1 of
            // four puts number 3 in its place. The material was read beforehand because slot k now
            // holds a different shape.
            obj.ellipsoids[k] = *obj.ellipsoids.getLast();
            obj.ellipsoids.resize(obj.ellipsoids.size() - 1);
        }
    } else {
        uint32_t k = (uint32_t)part;
        n->ameshes.push_back(obj.ameshes[k]);
        material = obj.ameshes[k].materiali;
        if (!(obj.ameshes.size() < 2 && obj.ellipsoids.empty())) {
            obj.ameshes[k] = *obj.ameshes.getLast();
            obj.ameshes.resize(obj.ameshes.size() - 1);
        }
    }
    n->trans = obj.trans;
    n->setMaterial(world, g_materials[material]);
    n->updateShapeTransforms();
    n->updateMass(world, 0, n->state == APHYSOBJ::Static, true);
    obj.updateShapeTransforms();
    obj.updateMass(world, 0, obj.state == APHYSOBJ::Static, true);
    n->updateRenderObject(0xFFFFFFFFu);
    obj.updateRenderObject(0xFFFFFFFFu);
}

// Cuts the cutter's meshes out of each target in turn; the cutter's ellipsoids take no part. The
// cutter stays in the scene, and the selection is cleared at the end.
void subtractObject(int32_t cutter, const arcvector<int32_t>& targets)
{
    APHYSSCENE& world = *mainScene;
    APHYSOBJ& q = world.objs[(uint32_t)cutter];
    q.updateShapeTransforms();
    for (int32_t t : targets) {
        ed_selectedObjIndex = t;
        clearSpecialMaterials(t);
        if (t <= 0 || t == cutter) continue;
        APHYSOBJ& target = world.objs[(uint32_t)t];
        for (uint32_t m = 0; m < q.ameshes.size(); ++m) {
            // Refreshed before every cut, because the previous cut may have changed the target's
            // meshes.
            target.updateShapeTransforms();
            // Each cut works on its own copy of the mesh, so the cutter's shape stays the same for
            // the next target.
            AMESH cutterMesh(q.ameshes[m]);
            target.subtractMesh(world, cutterMesh);
        }
        target.updateRenderObject(0xFFFFFFFFu);
    }
    ed_selectedObjIndex = -1;
}

void setFaceDistance(int32_t objectIndex, uint32_t meshIndex, uint32_t polygon, float distance)
{
    APHYSSCENE& world = *mainScene;
    APHYSOBJ& obj = world.objs[(uint32_t)objectIndex];
    if (meshIndex >= obj.ameshes.size()) return;
    AMESH& mesh = obj.ameshes[meshIndex];
    if (polygon >= mesh.planes.size()) return;
    mesh.planes[polygon].d = distance;
    // The polygon index is rebuilt before it is asked where this face's vertex list starts. Those
    // vertices are then slid onto the moved plane, and update() comes last because it needs their
    // new positions.
    mesh.indexPolygons();
    int32_t start = mesh.polygonStart((int32_t)polygon);
    if (start < 0 || (uint32_t)start >= mesh.polys.size()) return;
    const int16_t* list = reinterpret_cast<const int16_t*>(&mesh.polys[(uint32_t)start]);
    Plane plane = mesh.planes[polygon];
    mesh.slideVerticesToPlane(plane, list);
    mesh.update();
    if (obj.state == APHYSOBJ::Static) {
        obj.updateMass(world, 0, true, true);
    } else {
        float oldMass = obj.mass;
        obj.updateMass(world, 0, false, true);
        // The limit follows the mass in proportion: if pushing a face takes the mass from 10 to
        // 15, a limit of 200 becomes 300. A zero old mass is left out because it would be divided
        // by.
        if (oldMass != 0.0f) obj.massLimit *= obj.mass / oldMass;
    }
    obj.updateRenderObject(0xFFFFFFFFu);
}

// material must be a valid row, since the table is indexed before any test. Part numbers follow
// splitPart.
void setPartMaterial(int32_t material, int32_t objectIndex, int32_t part)
{
    APHYSSCENE& world = *mainScene;
    APHYSOBJ& obj = world.objs[(uint32_t)objectIndex];
    const AMATERIAL& row = g_materials[material];
    const bool asStatic = obj.state == APHYSOBJ::Static;
    // A fake texture only changes how the shape is drawn; an object's only
    // shape takes the material whole; any other shape takes the row.
    auto apply = [&](auto& shape, bool onlyShape) {
        if (isFakeTextureMaterial(material)) {
            shape.materialOverride = material;
        } else if (onlyShape) {
            obj.setMaterial(world, row);
        } else if (shape.materiali != material) {
            shape.materiali = material;
            shape.density = row.density;
            shape.breakTerm = 0.0f;
            // Clears an earlier fake texture, which would otherwise keep hiding the new material.
            // Choosing the material the shape already has skips this whole branch, mass update
            // included.
            shape.materialOverride = -1;
            obj.updateMass(world, 0, asStatic, true);
        }
    };
    if (part >= 0)
        apply(obj.ameshes[(uint32_t)part], obj.ameshes.size() == 1);
    else
        apply(obj.ellipsoids[(uint32_t)(-1 - part)], obj.ellipsoids.size() == 1 && obj.ameshes.empty());
    obj.updateRenderObject(0xFFFFFFFFu);
}

void mirrorLevelX()
{
    APHYSSCENE& world = *mainScene;
    for (APHYSOBJ& obj : world.objs) {
        if (obj.state == APHYSOBJ::Empty || obj.jointList) continue;
        // Negating the x axis and then the x component of every vector mirrors the pose while
        // keeping the frame right-handed; the second step alone would turn it inside out. The
        // identity comes back unchanged: x goes to (-1,0,0) and back to (1,0,0). Objects with
        // joint lists are skipped.
        obj.trans.x = -obj.trans.x;
        for (vec3* a : {&obj.trans.x, &obj.trans.y, &obj.trans.z, &obj.trans.pos}) a->x = -a->x;
        obj.updateShapeTransforms();
    }
}

void addHelperPose(const vec3& position, float yaw)
{
    HelperPose& pose = newPose(g_gamePlay);
    pose.type = 1;
    vec3 turn(0.0f, yaw, 0.0f);
    // Starts from the unit axes and turns each about the vertical; yaw is in radians.
    for (int i = 0; i < 3; ++i) {
        pose.rotation[i] = vec3(i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f);
        rotateByRotationVector(pose.rotation[i], turn);
    }
    pose.position = position;
}

// Creates a road of two points in which the second one is the head: it has number 0 and links to
// the first, which has number 1 and ends the chain. With five poses present, the points get
// indices 5 and 6 and the chain runs 6 to 5.
void addRoad(const vec3& first, const vec3& second)
{
    GamePlay& game = g_gamePlay;
    uint32_t a = game.helperPoses.size();
    HelperPose& p1 = newPose(game);
    p1.type = HelperPose::RoadPoint;
    p1.data.appendString("A");
    p1.position = first;
    p1.linkedFrom = 1;
    p1.next = kNoPose;
    HelperPose& p2 = newPose(game);
    p2.type = HelperPose::RoadPoint;
    p2.data.appendString("A");
    p2.position = second;
    p2.linkedFrom = 0;
    // Linked by index rather than by reference, so the link does not depend on where the pose
    // array lies in memory.
    p2.next = (uint16_t)a;
    game.roadsChanged = 1;
}

// Puts a point after the k-th one, counted from 0, or in front of the head when k is negative. In
// that case road must be a valid index, as no search checks it. The new point takes its data,
// shape and roughness from the neighbour it is attached to.
bool insertRoadPoint(int32_t road, int32_t k, const vec3& position)
{
    GamePlay& game = g_gamePlay;
    // Find the point first, so that a chain without it is left untouched.
    int32_t at = -1;
    if (k >= 0) {
        int32_t number = 0;
        walkChain(game, road, [&](int32_t p) {
            if (number == k) {
                at = p;
                return false;
            }
            ++number;
            return true;
        });
        if (at < 0) return false;
    }
    const uint32_t index = game.helperPoses.size();
    HelperPose& n = newPose(game);
    n.type = HelperPose::RoadPoint;
    n.position = position;
    n.linkedFrom = 0;
    // Taken only after the new pose has been added, since growing the array could invalidate an
    // earlier reference.
    const HelperPose& source = game.helperPoses[(uint32_t)(k < 0 ? road : at)];
    n.data.bytes.assign(source.data.bytes);
    n.roadShape = source.roadShape;
    n.roadRoughness = source.roadRoughness;
    if (k < 0) {
        n.next = (uint16_t)road;
        // The new point is the head with number 0, so the old chain is renumbered from 1.
        uint16_t number = 1;
        walkChain(game, road, [&](int32_t p) {
            game.helperPoses[(uint32_t)p].linkedFrom = number++;
            return true;
        });
    } else {
        HelperPose& p = game.helperPoses[(uint32_t)at];
        n.next = p.next;
        // The new point must take over the old link before this overwrites it. Inserting index 7
        // after point 0 of the chain 6, 5 gives 6, 7, 5, renumbered 0, 1, 2.
        p.next = (uint16_t)index;
        uint16_t number = 0;
        walkChain(game, road, [&](int32_t q) {
            game.helperPoses[(uint32_t)q].linkedFrom = number++;
            return true;
        });
    }
    game.roadsChanged = 1;
    return true;
}

// Deletes an object or a helper pose. Object 0, empty slots, item -1 and numbers out of range are
// ignored.
void deleteItem(int32_t item)
{
    APHYSSCENE& world = *mainScene;
    GamePlay& game = g_gamePlay;
    if (item >= 0) {
        if (item == 0 || (uint32_t)item >= world.objs.size()) return;
        APHYSOBJ& obj = world.objs[(uint32_t)item];
        if (obj.state == APHYSOBJ::Empty) return;
        world.renderSceneDirty = 1;
        arcvector<APHYSOBJ*> group;
        collectConnectedGroup(group, &obj);
        // Runs over the whole connected group while the joints still exist; once the object is
        // removed, its former partners could no longer be found through it.
        for (APHYSOBJ* g : group) detachFromVehicle(*g);
        for (AWHEELSUSPENSION* s = obj.suspensionList; s;) {
            // Saved first, because the link is cleared below while the chain is being taken apart.
            AWHEELSUSPENSION* next = s->nextOfBody;
            if (s->wheel) {
                s->wheel->remove(world);
                s->wheel->wheelLink = nullptr;
                s->wheel->cari = -1;
            }
            s->body = nullptr;
            s->wheel = nullptr;
            s->nextOfBody = nullptr;
            // The suspension stays in its array and is only flagged as removed, with its pointers
            // cleared so that it no longer refers to the body or wheel.
            s->removed |= 1u;
            s = next;
        }
        obj.suspensionList = nullptr;
        obj.remove(world);
        return;
    }
    if (item == -1) return;
    uint32_t index = (uint32_t)(-2 - item);
    if (index >= game.helperPoses.size()) return;
    HelperPose& pose = game.helperPoses[index];
    // A linked pair goes together: the partner named by next is cleared, and so is any other end
    // that points at this one.
    if (pose.type == HelperPose::LinkedEnd) {
        if (pose.next != kNoPose && pose.next < game.helperPoses.size()) game.helperPoses[pose.next].type = 0;
        for (HelperPose& other : game.helperPoses)
            if (other.type == HelperPose::LinkedEnd && other.next == index) other.type = 0;
    }
    if (pose.type != HelperPose::RoadPoint) {
        // Type 0 retires the pose but keeps its slot, so the indices stored in other poses still
        // name the same ones.
        pose.type = 0;
        return;
    }
    // A point stores only its successor, so the one before it is found by walking every road from
    // its head. Deleting 7 from the chain 6, 7, 5 links 6 to 5. The numbers are not closed up, but
    // the head keeps 0.
    if (pose.linkedFrom != 0) {
        for (uint32_t r = 0; r < game.helperPoses.size(); ++r) {
            const HelperPose& first = game.helperPoses[r];
            if (first.type != HelperPose::RoadPoint || first.linkedFrom != 0) continue;
            walkChain(game, (int32_t)r, [&](int32_t p) {
                HelperPose& q = game.helperPoses[(uint32_t)p];
                if (q.next == index) {
                    q.next = pose.next;
                    return false;
                }
                return true;
            });
        }
        pose.type = 0;
    } else {
        // Deleting the head makes the next point the new head. Walks find roads by number 0, so
        // without this the rest of the road would no longer be reached.
        if (pose.next != kNoPose && pose.next < game.helperPoses.size()) game.helperPoses[pose.next].linkedFrom = 0;
        pose.type = 0;
    }
    game.roadsChanged = 1;
}

void setTarget(uint32_t target, const arcvector<int32_t>& objects)
{
    APHYSSCENE& world = *mainScene;
    arcvector<APHYSOBJ*> group;
    for (int32_t i : objects) {
        collectConnectedGroup(group, &world.objs[(uint32_t)i]);
        // The whole group is cleared before the picked object gets its target, so one member
        // carries it. If the list names two objects of one group, the later one wins.
        for (APHYSOBJ* g : group) g->reservedWord = kNoTarget;
        world.objs[(uint32_t)i].reservedWord = (uint16_t)target;
    }
}

// Merges the listed objects one after another, starting from the first. The list must not be
// empty, as its first entry is read at once; with a single entry nothing is merged.
void mergeList(const arcvector<int32_t>& objects)
{
    APHYSSCENE& world = *mainScene;
    APHYSOBJ* a = &world.objs[(uint32_t)objects[0]];
    for (uint32_t k = 1; k < objects.size(); ++k) {
        APHYSOBJ* b = &world.objs[(uint32_t)objects[k]];
        if (hasLiveJoints(*b))
            mergeObjects(world, b, a);
        else
            mergeObjects(world, a, b);
    }
    world.renderSceneDirty = 1;
}
