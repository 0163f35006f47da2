// Scenes for the island solver tests.
#pragma once

#include "physics_test_util.h"

#include <cstdint>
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
