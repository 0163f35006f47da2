// Operations on one rigid body: static and removed objects, mirroring,
// moving, scaling, materials, keeping the shapes' world data and broad-phase
// boxes in step with the body, wheels on their mounts, and shape queries.
// Every operation visits the meshes first and the ellipsoids second.
#include "physics/aphys.h"

extern const float g_cosZero;
extern const float g_sinZero;

void APHYSOBJ::makeStatic(APHYSSCENE& world)
{
    velocity = vec3();
    angularVelocity = vec3();
    state = Static;
    mass = 0.0f;
    invMass = 0.0f;
    localInvInertia = mat3(vec3(), vec3(), vec3());
    worldInvInertia = mat3(vec3(), vec3(), vec3());
    // No turning inertia either: islands share static bodies, and one that
    // pins, wheels or figures could spin would be written by islands solved
    // side by side. The factor stays for a body made movable again.
    scalarInertia = 0.0f;
    scalarInvInertia = 0.0f;
    for (AMESH& m : ameshes)
        if (m.id >= 0) world.sap.stopOverlaps((uint32_t)m.id);
    for (AELLIPSOID& e : ellipsoids)
        if (e.boxId >= 0) world.sap.stopOverlaps((uint32_t)e.boxId);
}

void APHYSOBJ::remove(APHYSSCENE&)
{
    for (JointNode* n = jointList; n; n = n->next) n->joint->flags |= APHYSJOINT::Removed;
    velocity = vec3();
    angularVelocity = vec3();
    trans.x = trans.y = trans.z = vec3();
    stepAccumulators[0] = 0;
    state = Empty;
    ignoreMovedPartners = 0;
    pickFirst = 0;
    selected = 0;
}

void APHYSOBJ::mirror(APHYSSCENE& world, const Plane& plane)
{
    const vec3& n = plane.normal;
    auto reflect = [&](const vec3& a) { return a - n * (2.0f * dot(a, n)); };
    trans.x = -reflect(trans.x);
    trans.y = reflect(trans.y);
    trans.z = reflect(trans.z);
    trans.pos = trans.pos - n * (2.0f * (dot(trans.pos, n) - plane.d));
    localOrigin.x = -localOrigin.x;
    for (AMESH& m : ameshes) m.mirrorX(0.0f);
    for (AELLIPSOID& e : ellipsoids) e.mirrorX();
    updateMass(world, 0, false, false);
    updateShapeTransforms();
}

void APHYSOBJ::transformBy(const Transform& t)
{
    trans.x = t.rotate(trans.x);
    trans.y = t.rotate(trans.y);
    trans.z = t.rotate(trans.z);
    trans.pos = t.apply(trans.pos);
    // The velocities turn with the body, as its axes do.
    velocity = t.rotate(velocity);
    angularVelocity = t.rotate(angularVelocity);
}

void APHYSOBJ::scale(APHYSSCENE& world, const vec3& s)
{
    float m0 = mass;
    for (AMESH& m : ameshes) m.scale(s);
    for (AELLIPSOID& e : ellipsoids) {
        e.scale(s);
        e.updateRadius();
    }
    localX = localX * s.x;
    updateMass(world, 0, state == Static, false);
    updateShapeTransforms();
    // A body without mass before (a static one) has no ratio to scale by: its
    // breaking threshold stays as it was.
    if (m0 != 0.0f) massLimit = mass / m0 * massLimit;
}

void APHYSOBJ::scaleDensity(float k)
{
    for (AMESH& m : ameshes) m.density = m.density * k;
    for (AELLIPSOID& e : ellipsoids) e.density = e.density * k;
}

void APHYSOBJ::setMaterial(APHYSSCENE& world, const AMATERIAL& row)
{
    float b = row.breakTerm;
    float shapeTerm = b >= 0.0f ? 0.0f : -1.0f / b;
    for (AMESH& m : ameshes) {
        m.materiali = row.materiali;
        m.density = row.density;
        m.breakTerm = shapeTerm;
        m.materialOverride = -1;
    }
    for (AELLIPSOID& e : ellipsoids) {
        e.breakTerm = shapeTerm;
        e.materiali = row.materiali;
        e.density = row.density;
        e.color = 0xFF000000u;
        e.materialOverride = -1;
    }
    if (row.movable != 0) {
        state = Active;
        updateMass(world, 0, false, false);
    } else {
        makeStatic(world);
    }
    massLimit = mass * row.breakSpeed;
    materialTerm = b > 0.0f ? b : 0.0f;
}

void APHYSOBJ::updateShapeTransforms()
{
    for (AMESH& m : ameshes) {
        m.computeFacePlanes();
        m.setPose(trans);
    }
    for (AELLIPSOID& e : ellipsoids) e.updateWorldFrame(trans);
}

void APHYSOBJ::updateBroadphaseBoxes(APHYSSCENE& world)
{
    if (state == Empty) return;
    for (AELLIPSOID& e : ellipsoids) {
        const vec3& c = e.world.pos;
        // A rotation by angle 0 about the x axis, kept from the original box code.
        float y = c.y * g_cosZero - c.z * g_sinZero;
        float z = c.y * g_sinZero + c.z * g_cosZero;
        vec3 centre(c.x, y, z);
        vec3 r(e.radius, e.radius, e.radius);
        world.sap.setBox(e.boxId, centre - r, centre + r);
    }
    for (AMESH& m : ameshes) world.sap.setBox(m.id, m.wboxMin, m.wboxMax);
}

void AWHEELSUSPENSION::placeWheel()
{
    wheel->trans = body->trans;
    wheel->trans.pos = body->trans.apply(mount);
}

void APHYSOBJ::placeWheels()
{
    for (AWHEELSUSPENSION* s = suspensionList; s; s = s->nextOfBody) {
        if (s->removed & 1u) continue;
        s->placeWheel();
        s->wheel->updateShapeTransforms();
    }
}

float APHYSOBJ::distanceTo(const vec3& p) const
{
    float best = 1e35f;
    for (const AMESH& m : ameshes) {
        float d = m.distanceTo(p, nullptr);
        if (d < best) best = d;
    }
    return best;
}

bool APHYSOBJ::isPcb() const
{
    for (const AMESH& m : ameshes)
        if ((float)m.materiali != 23.0f) return false;
    for (const AELLIPSOID& e : ellipsoids)
        if ((float)e.materiali != 23.0f) return false;
    return true;
}

void APHYSOBJ::drawSection(const Plane& plane) const
{
    for (const AMESH& m : ameshes) m.drawSection(plane);
}

void APHYSOBJ::drawDebug(uint32_t colour, int32_t highlighted, uint32_t parameter) const
{
    for (uint32_t i = 0; i < ameshes.size(); ++i) {
        bool lit = (int32_t)i == highlighted;
        ameshes[i].drawDebug(lit ? 0x30FFC000u : colour, lit ? 0 : (int32_t)parameter);
    }
    for (uint32_t i = 0; i < ellipsoids.size(); ++i) {
        bool lit = (int32_t)i == highlighted;
        ellipsoids[i].drawDebug(lit ? 0x30FFC000u : colour, (int32_t)parameter);
    }
}
