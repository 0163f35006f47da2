// The road network: the chain walk, the road and terrain-modifier digests,
// the road cache and the rebuild sequence.
#include "roads/roads.h"
#include "core/runclock.h"
#include "core/log.h"

#include "core/fatal.h"
#include "physics/aphys.h"
#include "terrain/terrain.h"
#include "terrain/terrainmodifiers.h"
#include "vehicles/gameplay.h"
#include "vehicles/helperpose.h"

#include <openssl/evp.h>

#include <cstring>

// Keyed by the index of the road's start pose. The digest in the entry tells whether its meshes
// still match the road.
RoadCache g_roadCache;
Digest g_roadsDigest{};
int32_t g_terrainModifierHash = 0;

namespace {

// Owns one hashing context for its lifetime. The member initialiser creates it before the
// constructor body checks it, and finish ends the hash, so each object yields one digest.
struct Sha256 {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Sha256()
    {
        ORV_CHECK(ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1, "roads", 0, 0);
    }
    ~Sha256() { EVP_MD_CTX_free(ctx); }
    void update(const void* data, size_t n)
    {
        // Zero bytes are skipped, so the pointer of an empty array is never handed on.
        if (n) ORV_CHECK(EVP_DigestUpdate(ctx, data, n) == 1, "roads", 0, (int)n);
    }
    void finish(Digest& out)
    {
        unsigned int written = 0;
        ORV_CHECK(EVP_DigestFinal_ex(ctx, out.bytes, &written) == 1 && written == 32, "roads", 0, (int)written);
    }
};

void destroyMeshes(arcvector<AMESH>& meshes)
{
    meshes.clear();
}

}  // namespace

Road::~Road()
{
    points.release();
    shapes.release();
    roughness.release();
}

RoadCacheEntry::~RoadCacheEntry() { meshes.release(); }

void Road::load(const arcvector<HelperPose>& poses, uint32_t start)
{
    points.clear();
    shapes.clear();
    roughness.clear();
    if (start == 0xFFFFFFFFu) return;
    const uint32_t count = poses.size();
    uint32_t i = start;
    // The counter bounds the walk: in a list of three poses that link in a circle, it stops after
    // three steps.
    for (uint32_t walked = 0; walked < count && i < count; ++walked) {
        const HelperPose& pose = poses[i];
        points.push_back(pose.position);
        shapes.push_back(pose.roadShape);
        roughness.push_back(pose.roadRoughness);
        // The link is a signed 16-bit index: -1 ends the chain, and so does any
        // link (negative or not) that names no pose of the list.
        const int32_t next = (int16_t)pose.next;
        if (next < 0) break;
        i = (uint32_t)next;
    }
}

void Road::inputDigest(Digest& out) const
{
    Sha256 sha;
    // No lengths are hashed. The arrays filled by load are equally long, so the total size already
    // fixes where one ends and the next begins.
    sha.update(points.first, (size_t)points.size() * sizeof(vec3));
    sha.update(shapes.first, (size_t)shapes.size() * sizeof(vec3));
    sha.update(roughness.first, (size_t)roughness.size() * sizeof(vec3));
    sha.finish(out);
}

bool startsRoad(const HelperPose& pose) { return pose.type == HelperPose::RoadPoint && pose.linkedFrom == 0; }

// Hashes the digests of the single roads in pose order, so a change in any road, or in the order
// of the roads, changes the result.
void digestRoads(const GamePlay& game, Digest& out)
{
    Sha256 outer;
    Road road;
    for (uint32_t i = 0; i < game.helperPoses.size(); ++i) {
        if (!startsRoad(game.helperPoses[i])) continue;
        road.load(game.helperPoses, i);
        Digest d;
        road.inputDigest(d);
        outer.update(d.bytes, 32);
    }
    outer.finish(out);
}

// Covers the objects that have a terrain mode: their transform, the vertices of their first mesh
// and the mode itself. The result depends on the order of the objects.
int32_t terrainModifierHash(const APHYSSCENE& world)
{
    uint32_t h = 1;  // wrapping arithmetic
    for (const APHYSOBJ& obj : world.objs) {
        if (obj.terrainMode == 0) continue;
        uint32_t words[12];
        static_assert(sizeof(Transform) == 48);
        // The raw bits are hashed, not the numbers, so 0.0 and -0.0 count as different.
        std::memcpy(words, &obj.trans, sizeof words);
        for (uint32_t w : words) h = h * 777u + w;
        if (!obj.ameshes.empty()) {
            const AMESH& mesh = obj.ameshes[0];
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(mesh.wverts.first);
            const size_t n = (size_t)mesh.wverts.size() * sizeof(vec3);
            for (size_t k = 0; k + 4 <= n; k += 4) {
                uint32_t w;
                std::memcpy(&w, bytes + k, 4);
                h = h * 777u + w;
            }
            // Takes up the bytes left over when the total is not a multiple of four.
            for (size_t k = n & ~(size_t)3; k < n; ++k) h = h * 7777u + (uint32_t)(int32_t)(int8_t)bytes[k];
        }
        h = h * 7777u + (uint32_t)(int32_t)(int8_t)obj.terrainMode;
    }
    return (int32_t)h;
}

void clearRoadCache(RoadCache& cache)
{
    cache.clear();  // each entry releases its meshes
    g_roadsDigest = Digest{};
}

// On a digest mismatch with ROADS_MESHES set, the road is built and fitted in one pass. Otherwise
// the terrain is fitted without making meshes, and the cached meshes are appended if asked for.
void buildRoad(GamePlay& game, APHYSSCENE& world, uint32_t index, uint32_t flags, bool quick)
{
    Road road;
    road.load(game.helperPoses, index);
    Digest N;
    road.inputDigest(N);
    // Creates an empty entry when the road has none yet.
    RoadCacheEntry& entry = g_roadCache[(int32_t)index];
    if (!(entry.digest == N) && (flags & ROADS_MESHES)) {
        // A quick build leaves the entry alone, so its simpler meshes never enter the cache and a
        // later full build still finds a mismatch.
        if (quick) {
            road.buildMesh(1024, true, nullptr, &world.terrain, (flags & ROADS_FIT_TERRAIN) != 0, true,
                           &world.staticMeshes);
        } else {
            entry.digest = N;
            // buildMesh appends, so the meshes of the old shape must go first.
            destroyMeshes(entry.meshes);
            road.buildMesh(1024, false, &entry.meshes, &world.terrain, (flags & ROADS_FIT_TERRAIN) != 0, true,
                           &world.staticMeshes);
        }
        return;
    }
    if (flags & ROADS_FIT_TERRAIN) road.buildMesh(1024, quick, nullptr, &world.terrain, true, false, nullptr);
    if (flags & ROADS_MESHES)
        for (const AMESH& mesh : entry.meshes) world.staticMeshes.push_back(mesh);
}

bool rebuildRoads(GamePlay& game, APHYSSCENE& world, uint32_t flags)
{
    if (flags & ROADS_MESHES) {
        Digest D;
        digestRoads(game, D);
        const int32_t h = terrainModifierHash(world);
        // A slopeState of 0xFFFFFFFF skips the regeneration, whatever has changed.
        if (world.terrain.slopeState != 0xFFFFFFFFu && (!(D == g_roadsDigest) || h != g_terrainModifierHash)) {
            g_terrainModifierHash = h;
            // The order matters: the ground is made anew, the modifiers are applied, and the roads
            // are fitted last. Fitting over already fitted ground would keep traces of the old
            // roads.
            updateTerrainFromRecipe(world.terrain);
            applyTerrainModifiers(world);
            // Without ROADS_MESHES the inner call skips this whole block, so the recursion goes
            // one level deep.
            rebuildRoads(game, world, ROADS_FIT_TERRAIN);
            // Only the modifiers changed: the terrain is new but the road meshes still hold.
            if (!world.staticMeshes.empty() && D == g_roadsDigest) return true;
        }
        if (!world.staticMeshes.empty() && D == g_roadsDigest) return false;
        g_roadsDigest = D;
    }
    if (game.roadsChanged) {
        game.roadsChanged = 0;
        clearRoadCache(g_roadCache);
    }
    if (flags & ROADS_MESHES) {
        destroyMeshes(world.staticMeshes);
        // This first mesh is added even when there are no roads, so a non-empty list shows that
        // the meshes were built before.
        AMESH* leading = world.staticMeshes.pushDefault();
        leading->reset();
        leading->materiali = 6;
    }
    timerStart();
    for (uint32_t i = 0; i < game.helperPoses.size(); ++i)
        if (startsRoad(game.helperPoses[i])) buildRoad(game, world, i, flags, ((flags >> 2) & 1u) != 0);
    logInt("oneroad", (int32_t)timerStop());
    // The static-geometry cells were cut from the old mesh list.
    for (ASTATICCELLCACHE& cells : world.staticCellCache) cells.reset();
    world.rebuildMeshRenderObjects();
    return true;
}
