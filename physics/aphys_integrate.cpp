// Object integration: one body advanced by one tick before the world
// collides and solves. Sleeping, the move by the last velocity, gravity, the
// rotation that carries the angular momentum through the change of inertia
// (and never lets the rotational energy grow), the shapes placed one step
// ahead with their broad-phase travel, and buoyancy and drag below the water.
#include "physics/aphys.h"

#include "core/maths.h"
#include "core/profiler.h"

namespace {



// Forced inline: every awake body turns its frame and its predicted frame
// each step, and the turn then stays in registers.
[[gnu::always_inline]] inline void rotateAxes(Transform& t, const AxisTurn& turn) { turnAxes(t.x, t.y, t.z, turn); }

// Drift from many small rotations is taken out every 120 ticks; the sign of
// the determinant is kept so a mirrored frame stays mirrored.
void orthonormalize(Transform& t)
{
    float det = dot(cross(t.x, t.y), t.z);
    normalize(t.x);
    t.z = cross(t.x, t.y);
    normalize(t.z);
    if (det < 0.0f) t.z = -t.z;
    t.y = cross(t.z, t.x);
}

void assertFiniteLine(const vec3& v, int line) { assertFiniteVec3(v, "aphys", line); }

struct ImpulseRecord {
    vec3 point;
    vec3 impulse;
};

}  // namespace

void APHYSOBJ::step(APHYSSCENE& world)
{
    assertFiniteLine(angularVelocity, 628);
    // Opened for every object every step: the lazy kind costs next to nothing.
    LazyTraceScope trace("aphys.cpp", 630, "step");
    const APHYSSETTINGS& settings = world.settings;

    if (state != Sleeping && state != Active) {
        if (state == Moved) {
            for (AMESH& m : ameshes) {
                vec3 before = m.wcentre;
                m.setPose(trans);
                if (m.id >= 0) world.sap.consumeTravel((uint32_t)m.id, 2.0f * (m.wcentre - before).len());
            }
            for (AELLIPSOID& e : ellipsoids) {
                vec3 before = e.world.pos;
                e.updateWorldFrame(trans);
                if (e.boxId >= 0) world.sap.consumeTravel((uint32_t)e.boxId, 2.0f * (e.world.pos - before).len());
            }
        }
        return;
    }

    impactDecay = impactDecay * 0.7f;
    for (uint32_t& w : stepAccumulators) w = 0;

    if (restCounter > settings.restSteps) {
        if (state != Sleeping) {
            updateShapeTransforms();
            updateMeshBoxes();
            updateBroadphaseBoxes(world);
        }
        state = Sleeping;
        predicted = trans;
        velocity = vec3();
        angularVelocity = vec3();
        appliedRotation = vec3();
    } else {
        if (settings.restSteps == 0) {
            restCounter = 0;
        } else {
            float target = angularVelocity.len() * 5000.0f + velocity.len() * 1999.9999f;
            motionMeasure = motionMeasure + (target - motionMeasure) * 0.1f;
            if (motionMeasure > 1.0f)
                restCounter = 0;
            else
                ++restCounter;
        }
        // A waking body has been still for a while: its boxes' countdowns are
        // all used up at once.
        float travelEpsilon = state == Sleeping ? 1e30f : 1e-6f;
        state = Active;

        trans.pos += velocity;
        velocity.y = velocity.y + settings.gravity;

        // The turn by the angular velocity, when the predicted pose below
        // turns by the same vector as the body did.
        AxisTurn velocityTurn;
        bool velocityTurnKnown = false;
        if (scalarInvInertia == 0.0f) {
            mat3 inertia = invertByCofactors(worldInvInertia);
            vec3 L = mul(inertia, angularVelocity);
            float e0 = dot(angularVelocity, L);
            // The inverse inertia at the turned axes gives the spin that keeps L.
            Transform turned = trans;
            rotateAxes(turned, axisTurnOf(angularVelocity));
            mat3 turnedInv;
            transformTensor(turnedInv, localInvInertia, mat3(turned.x, turned.y, turned.z));
            vec3 spin = mul(turnedInv, L);
            rotateAxes(trans, axisTurnOf(spin));
            if (world.tick % 120 == 0) orthonormalize(trans);
            updateWorldInertia();
            angularVelocity = mul(worldInvInertia, L);
            assertFiniteLine(angularVelocity, 681);
            appliedRotation = spin;
            // Rotational energy may only fall: a larger value is scaled back.
            mat3 inertia2 = invertByCofactors(worldInvInertia);
            float e1 = dot(angularVelocity, mul(inertia2, angularVelocity));
            if (e0 < e1 && e0 > 0.0f) {
                angularVelocity *= fastSqrt(e0 / e1);
                assertFiniteLine(angularVelocity, 690);
            }
        } else {
            velocityTurn = axisTurnOf(angularVelocity);
            velocityTurnKnown = true;
            rotateAxes(trans, velocityTurn);
            if (world.tick % 120 == 0) orthonormalize(trans);
            appliedRotation = angularVelocity;
        }

        float sweep = appliedRotation.len();
        predicted = trans;
        if (settings.predict && !wheelLink) {
            predicted.pos += velocity;
            rotateAxes(predicted, velocityTurnKnown ? velocityTurn : axisTurnOf(angularVelocity));
            sweep = sweep + 2.0f * angularVelocity.len();
        }

        for (AMESH& m : ameshes) {
            vec3 before = m.wcentre;
            m.setPose(predicted);
            if (m.id >= 0)
                world.sap.consumeTravel((uint32_t)m.id,
                                        (sweep * m.radius + (m.wcentre - before).len()) + travelEpsilon);
        }
        for (AELLIPSOID& e : ellipsoids) {
            vec3 before = e.world.pos;
            e.updateWorldFrame(predicted);
            if (e.boxId >= 0)
                world.sap.consumeTravel((uint32_t)e.boxId,
                                        (sweep * e.radius + (e.world.pos - before).len()) + travelEpsilon);
        }
        for (AMESH& m : ameshes) m.updateWorldBox();

        if (trans.pos.y < radius) {
            trace.incCounter(863);
            const TerrainGrid& terrain = world.terrain;
            float inv = 1.0f / terrain.spacing;
            uint32_t cx = (uint32_t)truncToInt32(trans.pos.x * inv);
            uint32_t cz = (uint32_t)truncToInt32(trans.pos.z * inv);
            bool sea = true;
            if (cx < terrain.sizeX && cz < terrain.sizeY) {
                uint32_t index = (terrain.sizeX * cz + cx) & terrain.indexMask;
                sea = (terrain.samples[index] & 0x1000000u) != 0;
            }
            if (sea) {
                trace.incCounter(1000);
                applyWaterForces(world);
            }
        }
    }

    pushCount = 0;
    lastGoodVelocity = velocity;
    lastGoodAngularVelocity = angularVelocity;
}

void APHYSOBJ::applyWaterForces(APHYSSCENE& world)
{
    const float W = world.settings.waterLevel;
    const float g = world.settings.gravity;
    const float M = mass;
    arcvector<ImpulseRecord> impulses;
    float dragTotal = 0.0f;
    // Objects are stepped on several runners: each has its own cut mesh.
    thread_local AMESH work;

    for (AMESH& mesh : ameshes) {
        if (!(mesh.wboxMin.y < W)) continue;
        AMESH* src = &mesh;
        if (mesh.wboxMax.y > W) {
            Plane surface;
            surface.normal = vec3(0.0f, 1.0f, 0.0f);
            surface.d = W;
            if (clipMeshByPlane(work, mesh, surface, 1.0f, false) == kClipRefused) continue;
            src = &work;
        }
        vec3 c;
        float V = src->computeVolume(c, src->wverts);
        float fiveM = 5.0f * M;
        if (!(0.001f * fiveM < V && V < fiveM)) continue;
        applyImpulse(c, vec3(0.0f, -V * g, 0.0f));

        // Drag: every submerged face pushes back on the corners that move
        // out through it, with the square of their normal speed.
        const arcvector<vec3>& p = src->wverts;
        arcvector<vec3> drag;
        drag.resize(p.size());
        uint32_t at = 0;
        while (at < src->polys.size()) {
            int32_t count = (int16_t)src->polys[at];
            int32_t n = count < 0 ? -count : count;
            if (n >= 3) {
                const vec3& p0 = p[src->polys[at + 1]];
                vec3 N;
                for (int32_t k = 2; k < n; ++k)
                    N += cross(p[src->polys[at + (uint32_t)k]] - p0, p[src->polys[at + 1 + (uint32_t)k]] - p0);
                float nn = dot(N, N);
                if (nn > 0.0f) {
                    vec3 unit = N * fastInvSqrt(nn);
                    for (int32_t v = 0; v < n; ++v) {
                        uint32_t vi = src->polys[at + 1 + (uint32_t)v];
                        vec3 r = p[vi] - trans.pos;
                        vec3 u = velocity + cross(r, angularVelocity);
                        float q = dot(unit, u);
                        if (q > 0.0f) drag[vi] += N * (((-0.25f / (float)n) * q) * q);
                    }
                }
            }
            at += (uint32_t)n + 1;
        }
        for (uint32_t i = 0; i < p.size(); ++i) {
            impulses.push_back({p[i], drag[i]});
            dragTotal = dragTotal + drag[i].len();
        }
    }

    for (AELLIPSOID& e : ellipsoids) {
        float cy = e.world.pos.y;
        if (!(cy - e.radius < W)) continue;
        float f = (W - cy) / e.radius;
        if (f > 1.0f) f = 1.0f;
        float root = fastSqrt(1.0f - f * f);
        double share = ((double)seriesAsin(f) + (double)f * (double)root) * (1.0 / 3.14159265358979323846) + 0.5;
        float lift = (float)(-(double)e.volume() * share * (double)g);
        applyImpulse(e.world.pos, vec3(0.0f, lift, 0.0f));
        vec3 r = e.world.pos - trans.pos;
        vec3 u = velocity + cross(r, angularVelocity);
        float k = ((-0.39269908f * e.radius) * e.radius) * u.len();
        impulses.push_back({e.world.pos, u * k});
    }

    float limit = 0.2f * M;
    float scale = dragTotal <= limit ? 1.0f : limit / dragTotal;
    for (const ImpulseRecord& r : impulses) applyImpulse(r.point, r.impulse * scale);
}
