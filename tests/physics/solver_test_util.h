// Scenes for the island solver tests.
#pragma once

#include "physics_test_util.h"
#include "wheel_hang.h"

#include "core/jobpool.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

// A static body without shapes: the fixed end of pins.
inline APHYSOBJ* addAnchorBody(APHYSSCENE& w, const vec3& pos)
{
    APHYSOBJ* obj = w.addObject();
    obj->trans.pos = pos;
    obj->makeStatic(w);
    return obj;
}

// A pin of the given mode (-3 hinge, 0 ball joint) about axis (world axes).
inline APHYSJOINT* addPin(APHYSSCENE& w, APHYSOBJ* a, APHYSOBJ* b, const vec3& anchor, const vec3& axis, float cone,
                          float mode)
{
    vec3 inA = a->trans.rotateInverse(axis);
    vec3 inB = b->trans.rotateInverse(axis);
    return w.addJoint(a, b, anchor, vec3(1, 0, 0), vec3(1, 0, 0), inB, inA, cone, mode, nullptr);
}

// The checksums of every tick of a run.
inline std::vector<uint32_t> runChecksums(APHYSSCENE& w, int ticks)
{
    std::vector<uint32_t> sums;
    for (int i = 0; i < ticks; ++i) {
        w.step();
        sums.push_back(w.checksum);
    }
    return sums;
}

// A static ground slab whose top face is the plane y = 0 turned by `slope`
// radians about z.
inline APHYSOBJ* addGround(APHYSSCENE& w, float slope = 0.0f, int32_t material = 0, float half = 50.0f)
{
    APHYSOBJ* ground = w.addObject();
    float c = std::cos(slope), s = std::sin(slope);
    ground->trans.x = vec3(c, s, 0);
    ground->trans.y = vec3(-s, c, 0);
    ground->trans.z = vec3(0, 0, 1);
    ground->trans.pos = ground->trans.y * -0.5f;
    addBoxMesh(*ground, vec3(half, 0.5f, half)).materiali = material;
    ground->makeStatic(w);
    return ground;
}

// A car-like body on four wheel suspensions (spheres of radius 0.35), its
// wheels touching the ground y = 0. Wheels 2 and 3 are the rear ones.
struct TestCar {
    APHYSOBJ* body = nullptr;
    APHYSOBJ* wheels[4] = {};
    uint32_t suspensions[4] = {};

    AWHEELSUSPENSION& suspension(APHYSSCENE& w, int i) const { return w.wheelSuspensions[suspensions[i]]; }
};

inline TestCar addCar(APHYSSCENE& w, const vec3& at, float tyreSoftness = 0.0f)
{
    TestCar car;
    car.body = w.addObject();
    car.body->trans.pos = at + vec3(0, 0.65f, 0);
    addBoxMesh(*car.body, vec3(1, 0.25f, 2), vec3(), 0.5f);
    car.body->updateMass(w, 0, false, true);
    car.body->cari = 0;
    for (int i = 0; i < 4; ++i) {
        float sx = (i & 1) ? -1.0f : 1.0f, sz = (i & 2) ? -1.4f : 1.4f;
        vec3 mount(sx, -0.3f, sz);
        APHYSOBJ* wheel = w.addObject();
        wheel->trans.pos = car.body->trans.apply(mount);
        AELLIPSOID& e = addEllipsoid(*wheel, vec3(0.35f, 0.35f, 0.35f));
        e.materiali = 15;
        e.breakTerm = tyreSoftness;
        wheel->updateMass(w, 0, false, true);
        wheel->cari = 0;
        car.suspensions[i] = w.wheelSuspensions.size();
        AWHEELSUSPENSION* s = w.wheelSuspensions.pushDefault();
        s->body = car.body;
        s->wheel = wheel;
        s->mount = mount;
        s->bottomLinkX = -0.5f * sx;
        s->springConstant = 0.01f;
        s->dampeningUp = s->dampeningDown = 0.05f;
        s->travelLimitUp = 0.2f;
        s->travelLimitDown = -0.2f;
        s->tyreRadius = 0.35f;
        s->nextOfBody = car.body->suspensionList;
        car.body->suspensionList = s;
        wheel->wheelLink = s;
        car.wheels[i] = wheel;
    }
    return car;
}

inline void wake(APHYSOBJ& o)
{
    o.restCounter = 0;
    o.motionMeasure = 2.0f;
}
