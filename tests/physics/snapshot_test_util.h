// A scene of the whole engine for the snapshot, fingerprint and breaking
// tests: boxes, spheres, an ellipsoid and a compound body, pins of several
// kinds, a car on four wheels, a static ramp of its own mesh, a body that
// sleeps and is woken, and bodies that break (a fractured box and a wall of
// four meshes that splits), and a ball rolling down a slope of terrain.
#pragma once

#include "physics_test_util.h"

#include <cmath>
#include <vector>

namespace snapscene {

inline APHYSOBJ* anchor(APHYSSCENE& w, const vec3& pos)
{
    APHYSOBJ* obj = w.addObject();
    obj->trans.pos = pos;
    obj->makeStatic(w);
    return obj;
}

inline APHYSJOINT* pin(APHYSSCENE& w, APHYSOBJ* a, APHYSOBJ* b, const vec3& anchorPoint, const vec3& axis, float cone,
                       float mode)
{
    vec3 inA = a->trans.rotateInverse(axis);
    vec3 inB = b->trans.rotateInverse(axis);
    return w.addJoint(a, b, anchorPoint, vec3(1, 0, 0), vec3(1, 0, 0), inB, inA, cone, mode, nullptr);
}

inline APHYSOBJ* ball(APHYSSCENE& w, float r, const vec3& pos, float density = 1.0f)
{
    APHYSOBJ* obj = w.addObject();
    obj->trans.pos = pos;
    addEllipsoid(*obj, vec3(r, r, r), vec3(), density);
    obj->updateMass(w, 0, false, true);
    return obj;
}

// Object 0: a static ground slab with its top face at y = 0.
inline APHYSOBJ* ground(APHYSSCENE& w, float half)
{
    APHYSOBJ* g = w.addObject();
    g->trans.pos = vec3(0, -0.5f, 0);
    addBoxMesh(*g, vec3(half, 0.5f, half));
    g->makeStatic(w);
    return g;
}

// A static mesh of the world (not an object): a slab tilted about z.
inline void staticRamp(APHYSSCENE& w, const vec3& centre, float slope)
{
    AMESH m;
    Transform t;
    float c = std::cos(slope), s = std::sin(slope);
    t.x = vec3(c, s, 0);
    t.y = vec3(-s, c, 0);
    t.pos = centre;
    m.makeBox(vec3(3.0f, 0.2f, 2.0f), t);
    m.materiali = 3;
    m.update();
    m.setPose(Transform());
    m.updateWorldBox();
    m.computeRadius();
    w.staticMeshes.push_back(m);
}

// A car body on four wheel suspensions, its wheels on the ground.
inline void car(APHYSSCENE& w, const vec3& at)
{
    APHYSOBJ* body = w.addObject();
    body->trans.pos = at + vec3(0, 0.65f, 0);
    addBoxMesh(*body, vec3(1, 0.25f, 2), vec3(), 0.5f);
    body->updateMass(w, 0, false, true);
    body->cari = 0;
    for (int i = 0; i < 4; ++i) {
        float sx = (i & 1) ? -1.0f : 1.0f, sz = (i & 2) ? -1.4f : 1.4f;
        vec3 mount(sx, -0.3f, sz);
        APHYSOBJ* wheel = w.addObject();
        wheel->trans.pos = body->trans.apply(mount);
        addEllipsoid(*wheel, vec3(0.35f, 0.35f, 0.35f)).materiali = 15;
        wheel->updateMass(w, 0, false, true);
        wheel->cari = 0;
        AWHEELSUSPENSION* s = w.wheelSuspensions.pushDefault();
        s->body = body;
        s->wheel = wheel;
        s->mount = mount;
        s->bottomLinkX = -0.5f * sx;
        s->springConstant = 0.01f;
        s->dampeningUp = s->dampeningDown = 0.05f;
        s->travelLimitUp = 0.2f;
        s->travelLimitDown = -0.2f;
        s->tyreRadius = 0.35f;
        s->nextOfBody = body->suspensionList;
        body->suspensionList = s;
        wheel->wheelLink = s;
    }
}

// Terrain beyond the slab's edge at x = 60: a slope rising 5 cm per metre
// (below the slab's top under the slab), 2 m between samples.
inline void slopeTerrain(APHYSSCENE& w)
{
    TerrainGrid& t = w.terrain;
    const uint32_t n = 64;
    t.sizeX = t.sizeY = n;
    t.indexMask = n * n - 1;
    t.spacing = 2.0f;
    t.verticalScale = 64.0f;
    t.samples.resize(n * n);
    for (uint32_t z = 0; z < n; ++z)
        for (uint32_t x = 0; x < n; ++x) {
            float y = 0.05f * ((float)x * 2.0f - 62.0f);
            // factor = spacing / verticalScale metres per height unit
            t.samples[z * n + x] = (uint32_t)(32768 + (int32_t)std::lround(y * 32.0f));
        }
}

// Puts an object made while the world runs into play: its broad-phase boxes
// (and with them the bounding spheres of its meshes).
inline void addLive(APHYSSCENE& w, APHYSOBJ* o)
{
    w.addObjectBoxes(w.indexOf(o));
}

inline void wake(APHYSOBJ& o)
{
    o.restCounter = 0;
    o.motionMeasure = 2.0f;
}

inline void build(APHYSSCENE& w)
{
    ground(w, 60.0f);
    staticRamp(w, vec3(-14, 1.0f, 4), 0.35f);

    addShapeMix(w);

    // A box sliding down the static ramp.
    APHYSOBJ* slider = addBoxBody(w, vec3(0.3f, 0.3f, 0.3f), vec3(-12.5f, 3.0f, 4));
    slider->trans.x = vec3(std::cos(0.35f), std::sin(0.35f), 0);
    slider->trans.y = vec3(-std::sin(0.35f), std::cos(0.35f), 0);

    // Pins: a ball joint with a cone limit, a hinge chain and a hinge motor.
    APHYSOBJ* fixedA = anchor(w, vec3(-6, 12, 8));
    APHYSOBJ* a = addBoxBody(w, vec3(0.2f, 0.6f, 0.2f), vec3(-6, 11.4f, 8));
    pin(w, fixedA, a, vec3(-6, 12, 8), vec3(0, 0, 1), 0.5f, 0.0f);
    a->velocity = vec3(0.03f, 0, 0.01f);
    APHYSOBJ* prev = anchor(w, vec3(0, 12, 8));
    for (int i = 0; i < 3; ++i) {
        APHYSOBJ* link = addBoxBody(w, vec3(0.5f, 0.1f, 0.1f), vec3(0.5f + (float)i, 12, 8));
        pin(w, prev, link, vec3((float)i, 12, 8), vec3(0, 0, 1), -1.0f, -3.0f);
        prev = link;
    }
    APHYSOBJ* axle = anchor(w, vec3(14, 10, 8));
    APHYSOBJ* rotor = addBoxBody(w, vec3(0.8f, 0.1f, 0.1f), vec3(14, 10, 8.5f));
    APHYSJOINT* motor = pin(w, axle, rotor, vec3(14, 10, 8), vec3(0, 0, 1), -1.0f, -3.0f);
    motor->maxMotorImpulse = 0.5f;
    motor->targetSpin = vec3(0, 0, 0.02f);

    // A slider with limits and a position motor, a spring pin, and the three
    // orientation and coupling drives.
    APHYSOBJ* rail = anchor(w, vec3(6, 10, 8));
    APHYSOBJ* carriage = addBoxBody(w, vec3(0.3f, 0.2f, 0.2f), vec3(6, 10, 8));
    APHYSJOINT* slide = pin(w, rail, carriage, vec3(6, 10, 8), vec3(1, 0, 0), -1.0f, 0.0f);
    slide->flags |= APHYSJOINT::Slider;
    slide->sliderMin = -0.6f;
    slide->sliderMax = 0.6f;
    slide->driveVelocityGains = vec3(0.05f, 0, 0);
    slide->driveAngleGains = vec3(0.001f, 0, 0);
    slide->restRotation[1] = vec3(0.4f, 0, 0);
    APHYSOBJ* hook = anchor(w, vec3(10, 10, 8));
    APHYSOBJ* weight = addBoxBody(w, vec3(0.3f, 0.3f, 0.3f), vec3(10, 9, 8));
    APHYSJOINT* spring = pin(w, hook, weight, vec3(10, 10, 8), vec3(0, 0, 1), -1.0f, 0.0f);
    spring->flags |= APHYSJOINT::Spring;
    spring->springDamping = 0.05f;
    spring->springStiffness = 0.01f;
    for (int kind = 1; kind <= 3; ++kind) {
        float x = 16.0f + 3.0f * (float)kind;
        APHYSOBJ* top = anchor(w, vec3(x, 10, 8));
        APHYSOBJ* limb = addBoxBody(w, vec3(0.15f, 0.5f, 0.15f), vec3(x, 9.5f, 8));
        APHYSJOINT* drive = pin(w, top, limb, vec3(x, 10, 8), vec3(0, 0, 1), -1.0f, 0.0f);
        drive->driveKind = (int16_t)kind;
        drive->driveVelocityGains = vec3(0.3f, 0.2f, 0.1f);
        drive->driveAngleGains = vec3(0.2f, 0.1f, 0.05f);
        limb->velocity = vec3(0.01f, 0, 0);
    }

    slopeTerrain(w);
    ball(w, 0.5f, vec3(80, 2.5f, 10));

    car(w, vec3(0, 0, 20));

    // A box that falls asleep on the ground; a ball is dropped on it later.
    addBoxBody(w, vec3(0.5f, 0.5f, 0.5f), vec3(20, 0.5f, -20));

    // A wall of four metal blocks in one object, which splits when a heavy
    // ball hits it.
    APHYSOBJ* wall = w.addObject();
    wall->trans.pos = vec3(10, 0.5f, -14);
    for (int i = 0; i < 4; ++i) {
        AMESH& m = addBoxMesh(*wall, vec3(0.25f, 0.5f, 0.5f), vec3(-0.75f + 0.5f * (float)i, 0, 0));
        m.materiali = i < 2 ? 21 : 20;
    }
    wall->updateMass(w, 0, false, true);

    w.prepare(0);
    // Thresholds after the preparation, which derives them from the materials.
    // The wall carries its own weight (0.3 x its resting impact measure is
    // about 0.0025) but not the ball.
    wall->massLimit = 0.004f;
}

// Things that happen while the scene runs: the car drives off, a ball falls on
// the sleeping box, a box is dropped to break on the ground, a heavy ball
// hits the wall.
inline void drive(APHYSSCENE& w, int tick)
{
    // The car's controls are written every tick, as the vehicle code does:
    // they are inputs, not world state, so a restored world gets them anew.
    for (AWHEELSUSPENSION& s : w.wheelSuspensions) {
        bool on = tick >= 150;
        s.driveTorque = on && s.mount.z < 0.0f ? 4e-6f : 0.0f;
        s.steeringAngle = on && s.mount.z > 0.0f ? 0.2f : 0.0f;
        if (tick == 150) {
            wake(*s.body);
            wake(*s.wheel);
        }
    }
    if (tick == 350) {
        addLive(w, ball(w, 0.3f, vec3(20, 3, -20), 4.0f));
    }
    if (tick == 400) {
        APHYSOBJ* box = addBoxBody(w, vec3(0.3f, 0.3f, 0.3f), vec3(-20, 2.5f, -20));
        box->massLimit = 0.001f;
        box->impactTerm = 4.0f;  // four fracture seeds
        box->velocity = vec3(0, -0.05f, 0);
        addLive(w, box);
    }
    if (tick == 500) {
        APHYSOBJ* b = ball(w, 0.4f, vec3(8.0f, 0.45f, -14), 20.0f);
        b->velocity = vec3(0.1f, 0, 0);
        addLive(w, b);
    }
}

}  // namespace snapscene
