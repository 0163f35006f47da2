// Small builders for the physics world tests.
#pragma once

#include "physics/aphys.h"

#include <memory>

// A world lives on the heap: the record is several megabytes.
inline std::unique_ptr<APHYSSCENE> newWorld() { return std::make_unique<APHYSSCENE>(); }

inline Transform at(float x, float y, float z)
{
    Transform t;
    t.pos = vec3(x, y, z);
    return t;
}

// Appends a box mesh with half extents h centred at c (body frame).
inline AMESH& addBoxMesh(APHYSOBJ& obj, const vec3& h, const vec3& c = vec3(), float density = 1.0f)
{
    AMESH m;
    m.makeBox(h, at(c.x, c.y, c.z));
    m.density = density;
    obj.ameshes.push_back(m);
    return obj.ameshes[obj.ameshes.size() - 1];
}

// Appends an ellipsoid with semi-axes s along the body axes, centred at c.
inline AELLIPSOID& addEllipsoid(APHYSOBJ& obj, const vec3& s, const vec3& c = vec3(), float density = 1.0f)
{
    AELLIPSOID e;
    e.local.x = vec3(s.x, 0, 0);
    e.local.y = vec3(0, s.y, 0);
    e.local.z = vec3(0, 0, s.z);
    e.local.pos = c;
    e.density = density;
    obj.ellipsoids.push_back(e);
    return obj.ellipsoids[obj.ellipsoids.size() - 1];
}

// A dynamic box body of density 1 at pos, with mass and inertia computed.
inline APHYSOBJ* addBoxBody(APHYSSCENE& w, const vec3& half, const vec3& pos)
{
    APHYSOBJ* obj = w.addObject();
    obj->trans.pos = pos;
    addBoxMesh(*obj, half);
    obj->updateMass(w, 0, false, true);
    return obj;
}
