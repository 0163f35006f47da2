// Scene pieces shared by the physics benchmarks.
#pragma once

#include "physics/aphys.h"
#include "tests/physics/wheel_hang.h"

// A movable box of the given half extents and density at `at`, its mass set.
inline APHYSOBJ* addBoxBody(APHYSSCENE& w, const vec3& half, const vec3& at, float density = 1.0f)
{
    APHYSOBJ* o = w.addObject();
    o->trans.pos = at;
    AMESH m;
    m.makeBox(half, Transform());
    m.density = density;
    o->ameshes.push_back(m);
    o->updateMass(w, 0, false, true);
    return o;
}

// A ball wheel of radius 0.35 on a suspension at `mount` (in the body's frame),
// linked into the body's suspension list; the caller sets drive and steering.
inline AWHEELSUSPENSION* addSuspendedWheel(APHYSSCENE& w, APHYSOBJ* body, const vec3& mount)
{
    APHYSOBJ* wheel = w.addObject();
    wheel->trans.pos = body->trans.apply(mount);
    AELLIPSOID e;
    e.local.x = vec3(0.35f, 0, 0);
    e.local.y = vec3(0, 0.35f, 0);
    e.local.z = vec3(0, 0, 0.35f);
    e.materiali = 15;
    e.breakTerm = 0.05f;
    wheel->ellipsoids.push_back(e);
    wheel->updateMass(w, 0, false, true);
    return hangWheel(w, body, wheel, mount);
}
