#include "scenes/mirror.h"

#include "core/profiler.h"
#include "physics/aphys.h"
#include "physics/asolver.h"
#include "scenes/levelops.h"
#include "scenes/records.h"
#include "vehicles/gameplay.h"

#include <map>
#include <set>

namespace {

bool jointLive(const APHYSJOINT& j) { return (j.flags & APHYSJOINT::Removed) == 0; }

vec3 reflectPoint(const Plane& plane, const vec3& p)
{
    return p - plane.normal * (2.0f * (dot(plane.normal, p) - plane.d));
}

vec3 reflectDirection(const Plane& plane, const vec3& a) { return a - plane.normal * (2.0f * dot(plane.normal, a)); }

// The joints of an object as they stand now (mirroring adds joints to the
// lists it walks).
void jointsOf(const APHYSOBJ& obj, arcvector<APHYSJOINT*>& out)
{
    out.clear();
    for (JointNode* n = obj.jointList; n; n = n->next)
        if (jointLive(*n->joint)) out.push_back(n->joint);
}

uint32_t jointIndex(const APHYSSCENE& world, const APHYSJOINT* j) { return (uint32_t)(j - world.joints.data()); }

// The motor of a joint, made when the list is shorter.
JointMotor& motorOf(GamePlay& game, uint32_t index)
{
    if (game.jointMotors.size() <= index) game.jointMotors.resize(index + 1);
    return game.jointMotors[index];
}

// A new joint between a and b at the anchor with the source's parameters and
// a mirrored copy of its motor.
APHYSJOINT* addMirroredJoint(APHYSSCENE& world, GamePlay& game, APHYSOBJ* a, APHYSOBJ* b, const vec3& anchor,
                             const APHYSJOINT& source)
{
    uint32_t sourceIndex = jointIndex(world, &source);
    APHYSJOINT* j = world.addJoint(a, b, anchor, vec3(), vec3(), vec3(), vec3(), source.coneLimit, 0.0f, nullptr);
    copyJointParameters(*j, source);
    j->setAnchors(anchor);
    JointMotor motor = motorOf(game, sourceIndex);
    motor.mirror();
    motorOf(game, jointIndex(world, j)) = motor;
    return j;
}

// A copy of an object that shares nothing with it: no joints, wheels,
// contacts or broad-phase boxes, and no mirror flags.
void detachCopy(APHYSOBJ& copy)
{
    copy.jointList = nullptr;
    copy.suspensionList = nullptr;
    copy.wheelLink = nullptr;
    copy.parentLink = nullptr;
    copy.strongestPartner = nullptr;
    copy.owner = nullptr;
    copy.islandindex = -1;
    copy.renderFlags &= (uint8_t)~(kObjectMirrored | kObjectMirrorPreview);
}

// One mirrored object's walk: the copy made of every object reached, so
// that each is copied once (a loop of joints closes instead of recursing).
struct MirrorWalk {
    std::map<const APHYSOBJ*, APHYSOBJ*> copies;
    std::set<const APHYSJOINT*> joints;  // joints already copied across
};

// The walk from the object on the far side of `joint`: the way back is that
// joint itself, so the object it came from needs no name here.
int32_t mirrorGroupIn(MirrorWalk& walk, APHYSSCENE& world, GamePlay& game, APHYSOBJ* x, APHYSOBJ* copyOfFrom,
                      const Plane& plane, APHYSJOINT* joint, bool makeReal, bool side);

}  // namespace

void reflectFrame(const Plane& plane, Transform& out, const Transform& frame)
{
    out.x = reflectDirection(plane, frame.x);
    out.y = reflectDirection(plane, frame.y);
    out.z = reflectDirection(plane, frame.z);
    out.pos = reflectPoint(plane, frame.pos);
}

void updateJointRestRotation(APHYSJOINT& joint)
{
    joint.restRotation[0] = vec3();
    joint.restRotation[0] = joint.objs[0]->trans.rotateInverse(pinRelativeRotation(joint));
}

void copyJointParameters(APHYSJOINT& d, const APHYSJOINT& s)
{
    d.flags = s.flags;
    d.driveKind = s.driveKind;  // without it a copied motor would drive nothing
    d.localAxis[0] = s.localAxis[0];
    d.localAxis[1] = s.localAxis[1];
    d.restRotation[0] = s.restRotation[0];
    d.restRotation[1] = s.restRotation[1];
    d.coneLimit = s.coneLimit;
    d.sliderMin = s.sliderMin;
    d.sliderMax = s.sliderMax;
    d.maxMotorImpulse = s.maxMotorImpulse;
    d.springDamping = s.springDamping;
    d.springStiffness = s.springStiffness;
    d.driveVelocityGains = s.driveVelocityGains;
    d.driveAngleGains = s.driveAngleGains;
    d.driveDamping = s.driveDamping;
    d.breakingBudget = s.breakingBudget;
}

void alignMirrorJoint(APHYSSCENE& world, APHYSJOINT& j)
{
    if (j.flags & APHYSJOINT::Spring) return;
    APHYSOBJ* a = j.objs[0];
    APHYSOBJ* b = j.objs[1];
    clearMoveMarks(world);
    vec3 mA = a->trans.apply(vec3(a->localX, 0.0f, 0.0f));
    vec3 mB = b->trans.apply(vec3(b->localX, 0.0f, 0.0f));
    vec3 d = mA - mB;
    if (d.len() > 0.0001f) {
        Transform towardsB, towardsA;
        towardsB.pos = d * -0.5f;
        towardsA.pos = d * 0.5f;
        moveWithAttachments(world, a, b, towardsB);
        moveWithAttachments(world, b, a, towardsA);
    }
    j.setAnchors(j.worldAnchor);
    j.localAnchor[0].x = a->localX;
    j.localAnchor[1].x = b->localX;
}

void mirrorSuspension(AWHEELSUSPENSION& s)
{
    s.mount.x = -s.mount.x;
    s.axle.y = -s.axle.y;
    s.axle.z = -s.axle.z;
    s.bottomLinkX = -s.bottomLinkX;
    s.upperLinkBodyX = -s.upperLinkBodyX;
    s.upperLinkWheelX = -s.upperLinkWheelX;
    s.steeringAngle = -s.steeringAngle;
}

int32_t copyWheels(APHYSSCENE& world, APHYSOBJ* source, APHYSOBJ* destination, bool plain)
{
    AWHEELSUSPENSION* last = nullptr;
    for (AWHEELSUSPENSION* s = source->suspensionList; s; s = s->nextOfBody) last = s;
    for (AWHEELSUSPENSION* s = source->suspensionList; s; s = s->nextOfBody) {
        if (!(s->removed & 1u) && s->wheel) {
            if (world.objs.size() >= OBJPERSCENE) return MIRROR_OBJECTS_FULL;
            int32_t cari = plain ? destination->cari : s->wheel->cari;
            AWHEELSUSPENSION* n = nullptr;
            if (addWheel(world, *destination, cari, &n) != SCENE_OK) return MIRROR_WHEELS_FULL;
            Buffer record;
            writeWheelSuspension(*s, record);
            readWheelSuspension(world, *n, record);
            if (!plain) {
                mirrorSuspension(*n);
                n->partner = s;
                s->partner = n;
            }
            n->wheel->cari = cari;
            n->placeWheel();
            n->wheel->updateShapeTransforms();
        }
        if (s == last) break;
    }
    return MIRROR_OK;
}

int32_t mirrorGroup(APHYSSCENE& world, GamePlay& game, APHYSOBJ* x, APHYSOBJ* from, APHYSOBJ* copyOfFrom,
                    const Plane& plane, APHYSJOINT* joint, bool makeReal, bool side)
{
    MirrorWalk walk;
    if (copyOfFrom) walk.copies[from] = copyOfFrom;
    return mirrorGroupIn(walk, world, game, x, copyOfFrom, plane, joint, makeReal, side);
}

namespace {

int32_t mirrorGroupIn(MirrorWalk& walk, APHYSSCENE& world, GamePlay& game, APHYSOBJ* x, APHYSOBJ* copyOfFrom,
                      const Plane& plane, APHYSJOINT* joint, bool makeReal, bool side)
{
    // A joint reached from both of its ends (a loop) is copied once.
    if (!walk.joints.insert(joint).second) return MIRROR_OK;
    if (joint->flags & kMirrorJoint) {
        if (!(joint->flags & APHYSJOINT::Spring)) {
            if (makeReal) alignMirrorJoint(world, *joint);
        } else if (makeReal) {
            if (!jointCapacityLeft(world)) return MIRROR_JOINTS_FULL;
            joint->updateAnchor();
            addMirroredJoint(world, game, joint->objs[0], joint->objs[1], reflectPoint(plane, joint->worldAnchor),
                             *joint);
        }
        return MIRROR_OK;
    }

    // An object reached a second time (a loop of joints) is not copied again:
    // only the joint that closes the loop is.
    APHYSOBJ* copy = nullptr;
    bool known = false;
    auto found = walk.copies.find(x);
    if (found != walk.copies.end()) {
        copy = found->second;
        known = true;
    }
    if (!known) {
        if (makeReal) {
            if (world.objs.size() >= OBJPERSCENE || world.locked) return MIRROR_OBJECTS_FULL;
            copy = world.addObject();
        } else {
            world.extraObjs.pushDefault();
            copy = world.extraObjs.getLast();
        }
        *copy = *x;
        detachCopy(*copy);
        copy->mirror(world, plane);
        if (x->state == APHYSOBJ::Static) copy->updateMass(world, 0, true, true);
        copy->updateRenderObject(0xFFFFFFFFu);
        walk.copies[x] = copy;
    }
    if (makeReal && copyOfFrom && copy) {
        if (!jointCapacityLeft(world)) return MIRROR_JOINTS_FULL;
        joint->updateAnchor();
        // The twin joint keeps the source's object order (side: X was not
        // objs[0]), so that its mirrored motor turns the twin the mirror way;
        // in the reverse order the same pose would turn it the other way.
        APHYSOBJ* first = side ? copy : copyOfFrom;
        APHYSOBJ* second = side ? copyOfFrom : copy;
        APHYSJOINT* j =
            addMirroredJoint(world, game, first, second, reflectPoint(plane, joint->worldAnchor), *joint);
        if (j->flags & APHYSJOINT::Hinge) {
            j->localAxis[0].y = -j->localAxis[0].y;
            j->localAxis[0].z = -j->localAxis[0].z;
            j->localAxis[1].y = -j->localAxis[1].y;
            j->localAxis[1].z = -j->localAxis[1].z;
        }
        updateJointRestRotation(*j);
        updateJointRestRotation(*joint);
        if (!known) {
            int32_t wheels = copyWheels(world, x, copy, false);
            if (wheels != MIRROR_OK) return wheels;
        }
    }
    if (known) return MIRROR_OK;

    arcvector<APHYSJOINT*> joints;
    jointsOf(*x, joints);
    for (APHYSJOINT* next : joints) {
        if (next == joint) continue;
        APHYSOBJ* other = next->otherObject(*x);
        if (!other) continue;
        int32_t status =
            mirrorGroupIn(walk, world, game, other, makeReal ? copy : nullptr, plane, next, makeReal, next->objs[0] != x);
        if (status != MIRROR_OK) return status;
    }
    return MIRROR_OK;
}

}  // namespace

int32_t buildMirroredCopy(APHYSSCENE& world, GamePlay& game, APHYSOBJ* obj, bool makeReal)
{
    TraceScope scope("dizuzeduviv", 701, "buildMirroredCopy");
    const float offset = obj->localX;
    // The kept half is x >= offset; the plane's outside (removed) is x < offset.
    Plane keep;
    keep.normal = vec3(-1.0f, 0.0f, 0.0f);
    keep.d = -offset;

    APHYSOBJ half;
    half = *obj;
    detachCopy(half);
    half.ameshes.clear();
    half.ellipsoids.clear();
    for (const AMESH& m : obj->ameshes) {
        AMESH cut(m);
        cut.cutByPlane(keep, false);
        if (cut.polys.empty()) continue;
        cut.update();
        half.ameshes.push_back(cut);
        cut.mirrorX(offset);
        half.ameshes.push_back(cut);
    }
    for (const AELLIPSOID& e : obj->ellipsoids) {
        half.ellipsoids.push_back(e);
        AELLIPSOID reflected(e);
        reflected.mirrorX();
        reflected.local.pos.x = (offset + offset) - e.local.pos.x;
        half.ellipsoids.push_back(reflected);
    }

    if (makeReal) {
        obj->ameshes.assign(half.ameshes);
        obj->ellipsoids.assign(half.ellipsoids);
        if (obj->ameshes.empty() && obj->ellipsoids.empty()) {
            obj->remove(world);
            return MIRROR_OK;
        }
        obj->updateMass(world, 0, obj->state == APHYSOBJ::Static, true);
        int32_t wheels = copyWheels(world, obj, obj, false);
        if (wheels != MIRROR_OK) return wheels;
    } else {
        half.updateShapeTransforms();
        half.updateRenderObject(0xFFFFFFFFu);
        world.extraObjs.push_back(half);
        obj->renderFlags |= kObjectMirrorPreview;
    }

    // The mirror plane in the world, after the mass update moved the centre.
    Plane plane;
    plane.normal = obj->trans.x;
    plane.d = dot(plane.normal, obj->trans.apply(vec3(obj->localX, 0.0f, 0.0f)));

    MirrorWalk walk;
    walk.copies[obj] = obj;
    int32_t status = MIRROR_OK;
    arcvector<APHYSJOINT*> joints;
    jointsOf(*obj, joints);
    for (APHYSJOINT* j : joints) {
        APHYSOBJ* other = j->otherObject(*obj);
        if (!other) continue;
        status = mirrorGroupIn(walk, world, game, other, makeReal ? obj : nullptr, plane, j, makeReal, j->objs[0] != obj);
        if (status != MIRROR_OK) break;
    }
    return status;
}
