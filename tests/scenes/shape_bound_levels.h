// Levels at the shape bounds and one past each (kMaxBodyShapes,
// kMaxWorldShapes, kMaxWorldTriangles, kMaxWorldVertices), built into
// mainScene, for the tests of every route a level comes in by.
#pragma once

#include "level_test_util.h"

#include "scenes/records.h"
#include "scenes/scenestatus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

// A fixed body of `ellipsoids` ellipsoids.
inline APHYSOBJ* fixedBody(uint32_t ellipsoids)
{
    APHYSOBJ* o = mainScene->addObject();
    for (uint32_t k = 0; k < ellipsoids; ++k) {
        AELLIPSOID* e = o->ellipsoids.pushDefault();
        e->local.pos = vec3(0.01f * (float)k, 0, 0);
        e->updateRadius();
    }
    return o;
}

inline void fixBody(APHYSOBJ* o)
{
    o->setMaterial(*mainScene, g_materials[1]);
    o->updateMass(*mainScene, 0, true, true);
}

// A fixed body of one mesh: `vertices` vertices on a circle and the first
// `triangles` triangles (a, b, c), a < b < c, over them.
inline void meshBody(uint32_t vertices, uint32_t triangles)
{
    APHYSOBJ* o = mainScene->addObject();
    AMESH* m = o->ameshes.pushDefault();
    for (uint32_t v = 0; v < vertices; ++v) {
        const float a = 0.001f * (float)v;
        m->verts.push_back(vec3(std::cos(a), 0.001f * (float)(v % 3), std::sin(a)));
    }
    uint32_t made = 0;
    for (uint16_t a = 0; a < vertices && made < triangles; ++a)
        for (uint16_t b = a + 1; b < vertices && made < triangles; ++b)
            for (uint16_t c = b + 1; c < vertices && made < triangles; ++c, ++made)
                m->addTriangle(a, b, c);
    m->update();
    fixBody(o);
}

struct ShapeBoundCase {
    const char* name;
    void (*build)(uint32_t extra);  // extra 0: at the bound, 1: past it
    int32_t status;
    const char* message;  // what the refusal's text holds
};

inline const std::vector<ShapeBoundCase>& shapeBoundCases()
{
    static const std::vector<ShapeBoundCase> cases = {
        {"shapes of a body", [](uint32_t extra) { fixBody(fixedBody(kMaxBodyShapes + extra)); },
         SCENE_TOO_MANY_SHAPES, "has more than 32 shapes (kMaxBodyShapes)"},
        {"shapes of a body, meshes and ellipsoids",
         [](uint32_t extra) {
             APHYSOBJ* o = fixedBody(kMaxBodyShapes - 1);
             o->ameshes.pushDefault()->makeBox(vec3(1, 1, 1), Transform());
             if (extra) o->ameshes.pushDefault()->makeBox(vec3(1, 1, 1), Transform());
             fixBody(o);
         },
         SCENE_TOO_MANY_SHAPES, "(kMaxBodyShapes)"},
        {"shapes of the level",
         [](uint32_t extra) {
             for (uint32_t b = 0; b < kMaxWorldShapes / kMaxBodyShapes; ++b) fixBody(fixedBody(kMaxBodyShapes));
             if (extra) fixBody(fixedBody(1));
         },
         SCENE_TOO_MANY_SHAPES, "the level has more than 4096 shapes (kMaxWorldShapes)"},
        {"triangles", [](uint32_t extra) { meshBody(120, kMaxWorldTriangles + extra); }, SCENE_TOO_MANY_TRIANGLES,
         "the level's meshes have more than 200000 triangles (kMaxWorldTriangles)"},
        {"triangles of several meshes",
         [](uint32_t extra) {
             for (int k = 0; k < 4; ++k) meshBody(80, kMaxWorldTriangles / 4 + (k == 3 ? extra : 0));
         },
         SCENE_TOO_MANY_TRIANGLES, "(kMaxWorldTriangles)"},
        {"vertices",
         [](uint32_t extra) {
             for (int k = 0; k < 4; ++k) meshBody(kMaxWorldVertices / 4 + (k == 3 ? extra : 0), 1);
         },
         SCENE_TOO_MANY_TRIANGLES, "the level's meshes have more than 200000 vertices (kMaxWorldVertices)"},
    };
    return cases;
}

// Builds each case's level, at its bound (extra 0) and one past it (extra 1),
// in a fresh mainScene, and hands it to `check` (case, extra).
template <class Check>
void forEachShapeBoundLevel(Check check)
{
    for (const ShapeBoundCase& c : shapeBoundCases()) {
        for (uint32_t extra : {0u, 1u}) {
            SCOPED_TRACE(std::string(c.name) + (extra ? ", past the bound" : ", at the bound"));
            freshLevelState();
            newEmptyLevel();
            c.build(extra);
            check(c, extra);
        }
    }
}
