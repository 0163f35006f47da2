// Scenes for the collision tests.
#pragma once

#include "physics_test_util.h"

#include "core/maths.h"

#include <cmath>
#include <vector>

// A world whose object 0 is the static world object (no shapes of its own).
inline std::unique_ptr<APHYSSCENE> worldWithStaticObject()
{
    auto w = newWorld();
    APHYSOBJ* ground = w->addObject();
    ground->makeStatic(*w);
    return w;
}

// A dynamic body of one ellipsoid of half extents h, unturned, at pos.
inline APHYSOBJ* addEllipsoidBody(APHYSSCENE& w, const vec3& h, const vec3& pos)
{
    APHYSOBJ* obj = w.addObject();
    obj->trans.pos = pos;
    addEllipsoid(*obj, h);
    obj->updateMass(w, 0, false, true);
    return obj;
}

// A dynamic sphere body of radius r at pos.
inline APHYSOBJ* addSphereBody(APHYSSCENE& w, float r, const vec3& pos)
{
    return addEllipsoidBody(w, vec3(r, r, r), pos);
}

// A static box body.
inline APHYSOBJ* addStaticBox(APHYSSCENE& w, const vec3& half, const vec3& pos)
{
    APHYSOBJ* obj = w.addObject();
    obj->trans.pos = pos;
    addBoxMesh(*obj, half);
    obj->makeStatic(w);
    return obj;
}

// Poses a static mesh built in world coordinates.
inline void poseStatic(AMESH& m)
{
    m.update();
    m.setPose(Transform());
    m.updateWorldBox();
    m.computeRadius();
}

// A flat terrain of n x n samples 1 m apart at height 0 (n a power of two).
inline void flatTerrain(APHYSSCENE& w, uint32_t n)
{
    TerrainGrid& t = w.terrain;
    t.sizeX = t.sizeY = n;
    t.indexMask = n * n - 1;
    t.spacing = 1.0f;
    t.verticalScale = 64.0f;
    t.samples.resize(n * n);
    for (uint32_t i = 0; i < n * n; ++i) t.samples[i] = 32768u;
}

// An uneven terrain of n x n samples 1 m apart: a slope of 1 in 20 rising
// along x from height 0, with waves of 5 cm along z (a sample's height is
// kept in 1/64 m steps).
inline void unevenTerrain(APHYSSCENE& w, uint32_t n)
{
    flatTerrain(w, n);
    TerrainGrid& t = w.terrain;
    for (uint32_t i = 0; i < n * n; ++i) {
        const float x = (float)(i % n), z = (float)(i / n);
        t.samples[i] = (uint32_t)(32768 + (int)(x * 3.2f) + (int)(seriesSin(z * 0.9f) * 3.2f));
    }
}

// The highest point of unevenTerrain within `reach` of (x, z), and its
// lowest point under (x, z), as bounds for a body resting there.
inline float unevenTerrainTop(float x, float reach) { return 0.05f * (x + reach) + 0.05f; }
inline float unevenTerrainBottom(float x) { return 0.05f * x - 0.07f; }

// Steep bumpy ground 64 x 64 m from the origin: a slope of 1 in 8 rising
// along x from height 0, with bumps of 15 cm along z and 10 cm along x. As a
// terrain (its heights kept in 1/64 m steps) and as road triangles of 1 m.
inline float steepGroundHeight(float x, float z)
{
    return 0.125f * x + 0.15f * seriesSin(z * 0.7f) + 0.1f * seriesSin(x * 1.3f);
}
inline void steepTerrain(APHYSSCENE& w)
{
    constexpr uint32_t n = 64;
    flatTerrain(w, n);
    TerrainGrid& t = w.terrain;
    for (uint32_t i = 0; i < n * n; ++i)
        t.samples[i] = (uint32_t)(32768 + (int)(steepGroundHeight((float)(i % n), (float)(i / n)) * 64.0f));
}
inline AMESH steepRoadMesh()
{
    constexpr int n = 64;
    AMESH m;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) m.verts.push_back(vec3((float)i, steepGroundHeight((float)i, (float)j), (float)j));
    auto at = [](int i, int j) { return (uint16_t)(j * (n + 1) + i); };
    // Counter-clockwise seen from above, as the grid's quads.
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            m.addTriangle(at(i, j), at(i, j + 1), at(i + 1, j + 1));
            m.addTriangle(at(i, j), at(i + 1, j + 1), at(i + 1, j));
        }
    }
    poseStatic(m);
    return m;
}
// The highest point of the steep ground within `reach` of (x, z), and a
// bound under its lowest point at (x, z).
inline float steepGroundTop(float x, float reach) { return 0.125f * (x + reach) + 0.26f; }
inline float steepGroundBottom(float x) { return 0.125f * x - 0.27f; }

// A flat grid of n x n square polygons of side `cell` at height y, centred on
// the origin, facing up.
inline AMESH gridMesh(int n, float cell, float y, int32_t material = 0)
{
    AMESH m;
    float start = -0.5f * (float)n * cell;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) m.verts.push_back(vec3(start + (float)i * cell, y, start + (float)j * cell));
    auto at = [n](int i, int j) { return (uint16_t)(j * (n + 1) + i); };
    // Counter-clockwise seen from above (+y): x then -z.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) m.addQuad(at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j));
    m.materiali = material;
    poseStatic(m);
    return m;
}

// A static box slab as a static mesh (world coordinates).
inline AMESH staticBoxMesh(const vec3& half, const vec3& centre, int32_t material = 0)
{
    AMESH m;
    m.makeBox(half, at(centre.x, centre.y, centre.z));
    m.materiali = material;
    poseStatic(m);
    return m;
}

// The step's contacts as plain values (object indices instead of pointers).
struct ContactValues {
    vec3 point, normal, impulse;
    uint32_t objA, objB, boxA, boxB;
    int32_t islandindex, pairIndex;
    uint32_t pointId;
    float depth, bias;
};

inline std::vector<ContactValues> contactValues(const APHYSSCENE& w)
{
    std::vector<ContactValues> out;
    for (uint32_t i = 0; i < w.collisionCount; ++i) {
        const ACOLLISION& c = w.collis[i];
        out.push_back({c.point, c.normal, c.impulse, w.indexOf(c.objA), w.indexOf(c.objB), c.boxA, c.boxB,
                       c.islandindex, c.pairIndex, c.pointId, c.depth, c.bias});
    }
    return out;
}

inline bool sameBits(const vec3& a, const vec3& b)
{
    return std::bit_cast<uint32_t>(a.x) == std::bit_cast<uint32_t>(b.x) &&
           std::bit_cast<uint32_t>(a.y) == std::bit_cast<uint32_t>(b.y) &&
           std::bit_cast<uint32_t>(a.z) == std::bit_cast<uint32_t>(b.z);
}
