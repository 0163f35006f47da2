// The road network: every chain of road poses becomes closed road meshes on
// the world's terrain. Levels store only the poses; the meshes are rebuilt
// when a level is made playable, restored from the road cache when a road's
// inputs are unchanged, and the terrain is regenerated and refitted first
// when the roads or the terrain-modifying objects changed.
#pragma once

#include "core/amesh.h"
#include "core/arcvector.h"
#include "core/buffer.h"
#include "core/vecmath.h"

#include <cstdint>
#include <map>

struct APHYSSCENE;
struct GamePlay;
struct HelperPose;
struct TerrainGrid;

// The self-intersection grid of a road build takes triangles up to this
// extent on the ground (x and z): a road built from absurd widths or
// roughness (outside data) has triangles that span the whole grid, and
// testing and registering those cell by cell, column by column, sample by
// sample, would take hours and gigabytes. Larger triangles are built without
// the test. A legal road's triangles span a few metres. So are triangles with
// a corner beyond kRoadGridFar of the origin: their cells saturate to one
// index, and a road shooting off into the sky would pile every triangle into
// the same cells, each tested against all the others.
constexpr float kRoadGridReach = 64.0f;
constexpr float kRoadGridFar = 1e8f;
bool roadTriangleFitsGrid(const vec3& a, const vec3& b, const vec3& c);

// Work record of one road: its poses' fields in chain order.
struct Road {
    arcvector<vec3> points;
    arcvector<vec3> shapes;     // width factor, unused, bank angle (radians)
    arcvector<vec3> roughness;  // jitter, smooth noise, rough noise amplitudes

    Road() = default;
    ~Road();
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;

    // Walks the chain from `start` along the next links. The chain ends at a
    // link of 65535, at a link that is not a pose of the list (a link of
    // 32768 and up reads as negative) and, for a chain that returns to an
    // earlier pose, after as many steps as there are poses.
    void load(const arcvector<HelperPose>& poses, uint32_t start);

    // Builds the road's meshes chunk by chunk (at most `sampleLimit`
    // samples) into `out` (and a second copy into `cacheOut` unless quick),
    // and, with a terrain, fits the terrain under the road when `fitTerrain`.
    // Quick builds skip the self-intersection grid. `out` may be null when no
    // meshes are produced.
    void buildMesh(uint32_t sampleLimit, bool quick, arcvector<AMESH>* cacheOut, TerrainGrid* terrain,
                   bool fitTerrain, bool produceMeshes, arcvector<AMESH>* out);

    // Tests the road against the editor's pick ray (roadpick.h): a point
    // nearer to the ray's line than the best so far selects it.
    void pick(uint32_t mode, uint32_t startIndex, const vec3& origin, const vec3& unitDirection) const;

    // SHA-256 over the points, then the shapes, then the roughness triples.
    void inputDigest(Digest& out) const;
};

struct RoadCacheEntry {
    arcvector<AMESH> meshes;
    Digest digest{};  // all zero in a new entry

    RoadCacheEntry() = default;
    ~RoadCacheEntry();
    RoadCacheEntry(const RoadCacheEntry&) = delete;
    RoadCacheEntry& operator=(const RoadCacheEntry&) = delete;
};

using RoadCache = std::map<int32_t, RoadCacheEntry>;
extern RoadCache g_roadCache;
extern Digest g_roadsDigest;
extern int32_t g_terrainModifierHash;

// Flags of rebuildRoads and buildRoad.
constexpr uint32_t ROADS_FIT_TERRAIN = 1;
constexpr uint32_t ROADS_MESHES = 2;
constexpr uint32_t ROADS_QUICK = 4;

// Poses of type 2 whose linked-from field is 0 start roads.
bool startsRoad(const HelperPose& pose);
void digestRoads(const GamePlay& game, Digest& out);
int32_t terrainModifierHash(const APHYSSCENE& world);
void buildRoad(GamePlay& game, APHYSSCENE& world, uint32_t index, uint32_t flags, bool quick);
// The whole sequence on the game's poses and the world; true when the
// terrain or the road meshes were rebuilt.
bool rebuildRoads(GamePlay& game, APHYSSCENE& world, uint32_t flags);
void clearRoadCache(RoadCache& cache);

// Low-pass filters n values taken every `stride` floats: bins whose
// normalised frequency min(k, n - k) / n passes the cutoff are zeroed. n must
// be a power of two (others are left unchanged).
void lowPassFilter(float* values, uint32_t n, uint32_t stride, float cutoff);
