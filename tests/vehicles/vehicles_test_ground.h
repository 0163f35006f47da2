// A static slab whose top face is the plane y = 0.
#pragma once

#include "physics/aphys.h"

inline APHYSOBJ* addFlatGround(APHYSSCENE& w, float half)
{
    APHYSOBJ* ground = w.addObject();
    ground->trans.pos = vec3(0.0f, -0.5f, 0.0f);
    AMESH m;
    m.makeBox(vec3(half, 0.5f, half), Transform());
    ground->ameshes.push_back(m);
    ground->makeStatic(w);
    return ground;
}
