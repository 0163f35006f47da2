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

// A mix of free shapes dropped around (0, 2, -8): four boxes, three balls, a
// spinning egg and a compound of two boxes and an ellipsoid. The determinism
// scenes start from it; their golden checksums depend on this exact order.
inline void addShapeMix(APHYSSCENE& w)
{
    for (int i = 0; i < 4; ++i)
        addBoxBody(w, vec3(0.4f, 0.3f, 0.5f), vec3(-10.0f + 0.3f * (float)i, 1.0f + 1.2f * (float)i, -8));
    for (int i = 0; i < 3; ++i) {
        APHYSOBJ* ball = w.addObject();
        ball->trans.pos = vec3(-4.0f + 0.2f * (float)i, 2.0f + 1.5f * (float)i, -8);
        addEllipsoid(*ball, vec3(0.4f, 0.4f, 0.4f));
        ball->updateMass(w, 0, false, true);
    }
    APHYSOBJ* egg = w.addObject();
    egg->trans.pos = vec3(0, 3, -8);
    addEllipsoid(*egg, vec3(0.6f, 0.3f, 0.4f));
    egg->angularVelocity = vec3(0.01f, 0.02f, 0);
    egg->updateMass(w, 0, false, true);
    APHYSOBJ* compound = w.addObject();
    compound->trans.pos = vec3(4, 2, -8);
    addBoxMesh(*compound, vec3(0.5f, 0.2f, 0.2f));
    addBoxMesh(*compound, vec3(0.2f, 0.5f, 0.2f), vec3(0.4f, 0.3f, 0), 3.0f);
    addEllipsoid(*compound, vec3(0.3f, 0.3f, 0.3f), vec3(-0.6f, 0, 0), 0.5f);
    compound->updateMass(w, 0, false, true);
}

// Lists contact `entry` (an index into collis, or its complement) in island 0
// of a step made by hand, as the island build would: island 0's lists are
// the first runs of the world's lists.
inline void listInFirstIsland(APHYSSCENE& w, int16_t entry)
{
    if (w.islands.empty()) {
        AISLAND& isl = *w.islands.pushDefault();
        isl.contacts.first = w.islandContactList;
        w.islandStaticImpacts[0] = {w.islandStaticImpactList, 0};
    }
    AISLAND& isl = w.islands[0];
    isl.contacts.first[isl.contacts.count++] = entry;
}
