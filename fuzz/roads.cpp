// Pose chains arrive with levels: any links, and any positions, shapes and
// roughness the level reader lets through (finite, within a million), must
// build roads and gates on a small terrain without a crash, a hang or
// unbounded memory.
//
// Input: a pose count byte, then per pose a type byte, a link word, a flags
// byte and nine floats (position, shape, roughness) taken from the bytes.
#include "core/buffer.h"
#include "physics/aphys.h"
#include "roads/gates.h"
#include "roads/roads.h"
#include "terrain/terrain.h"
#include "vehicles/gameplay.h"

#include <cstdint>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

struct Reader {
    const uint8_t* data;
    size_t size, at = 0;
    uint32_t bytes(void* out, size_t n)
    {
        std::memset(out, 0, n);
        const size_t take = at + n <= size ? n : size - at;
        // No empty copy: after it gcc 12 at -O2 (its strlen pass) dropped the
        // zeroing above, and a read at the end gave the bytes read before.
        if (take != 0) std::memcpy(out, data + at, take);
        at += take;
        return (uint32_t)take;
    }
    uint8_t u8()
    {
        uint8_t v;
        bytes(&v, 1);
        return v;
    }
    uint16_t u16()
    {
        uint16_t v;
        bytes(&v, 2);
        return v;
    }
    // The level reader refuses pose values that are not finite or lie past
    // a million: such values fold into that range, as a level could hold.
    float f32()
    {
        float v;
        bytes(&v, 4);
        if (!std::isfinite(v)) return 0.0f;
        return v >= -1e6f && v <= 1e6f ? v : fmodf(v, 1e6f);
    }
    // x, y and z in the order of the bytes: the arguments of one call are
    // evaluated in whatever order the compiler picks (gcc took them right to
    // left, clang left to right, so one input built different roads).
    vec3 vec()
    {
        const float x = f32();
        const float y = f32();
        const float z = f32();
        return vec3(x, y, z);
    }
};

GamePlay& fuzzGame()
{
    static GamePlay game;
    return game;
}

APHYSSCENE& fuzzWorld()
{
    static std::unique_ptr<APHYSSCENE> world = std::make_unique<APHYSSCENE>();
    return *world;
}

const char* g_gatesCut = nullptr;

}  // namespace

// What the last input built, for the tests that replay the inputs found.
struct RoadsFuzzRun {
    const GamePlay& game;
    const APHYSSCENE& world;
    const char* gatesCut;  // buildLinkedPoseGeometry's message, or null
};
RoadsFuzzRun lastRoadsFuzzRun() { return RoadsFuzzRun{fuzzGame(), fuzzWorld(), g_gatesCut}; }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_terrainJobCount = 1;
    const float p[6] = {5.0f, 0, 0, 0, 0, 0};
    writeRecipeRecord(g_terrainRecipe, 1, 1, 0, 1, 0, p, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    GamePlay& game = fuzzGame();
    APHYSSCENE* world = &fuzzWorld();
    game.reset();
    world->clear();
    Reader in{data, size};
    const uint32_t count = in.u8() % 24;
    for (uint32_t i = 0; i < count; ++i) {
        HelperPose* p = game.helperPoses.pushDefault();
        const uint8_t type = in.u8();
        p->type = (type & 1) ? HelperPose::RoadPoint : HelperPose::LinkedEnd;
        p->next = in.u16();
        if ((type & 2) == 0) p->next = (uint16_t)(p->next % (count + 2));  // mostly links inside the list
        p->linkedFrom = (type >> 2) & 1;
        p->pairFlag = (type >> 3) & 1;
        p->position = in.vec();
        p->roadShape = in.vec();
        p->roadRoughness = in.vec();
        // Keep most positions on the terrain so that the fitting runs.
        if (type & 16) p->position = vec3(fmodf(fabsf(p->position.x), 1000.0f), 12.0f, fmodf(fabsf(p->position.z), 1000.0f));
    }
    clearRoadCache(g_roadCache);
    g_terrainCacheDigest = Digest{};
    rebuildRoads(game, *world, ROADS_MESHES | ROADS_FIT_TERRAIN);
    rebuildRoads(game, *world, ROADS_MESHES | ROADS_FIT_TERRAIN | ROADS_QUICK);
    g_gatesCut = buildLinkedPoseGeometry(game, *world, (uint8_t)(size & 1));
    return 0;
}
