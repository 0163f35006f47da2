#include "terrain/terrain.h"
#include "terrain_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

uint32_t wordAt(const Buffer& b, uint32_t offset)
{
    uint32_t w;
    std::memcpy(&w, &b.bytes[offset], 4);
    return w;
}

float floatAt(const Buffer& b, uint32_t offset)
{
    float f;
    std::memcpy(&f, &b.bytes[offset], 4);
    return f;
}

}  // namespace

TEST(TerrainRecipe, RecordLayout)
{
    Buffer b;
    const float p[6] = {-200.0f, 1.5f, 1.0f, 0.25f, 0.0f, 9.0f};
    writeRecipeRecord(b, 2, 4, 0, 987654, 5, p, nullptr);
    ASSERT_EQ(b.size(), 52u);
    EXPECT_EQ(wordAt(b, 0), 111200001u);
    EXPECT_EQ(wordAt(b, 4), 0u);
    EXPECT_EQ(wordAt(b, 8), 2u);
    EXPECT_EQ(wordAt(b, 12), 4u);
    EXPECT_EQ(wordAt(b, 16), 0u);
    EXPECT_EQ(wordAt(b, 20), 987654u);
    EXPECT_EQ(wordAt(b, 24), 5u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(floatAt(b, 28 + 4 * i), p[i]);

    // The fractal types carry the 40-byte view behind the parameters.
    Buffer f;
    FractalView view;
    view.kind = 2;
    view.maxIterations = 321;
    view.span = 0.125f;
    writeRecipeRecord(f, 1, 1, 0, 1, 7, p, &view);
    ASSERT_EQ(f.size(), 92u);
    EXPECT_EQ(wordAt(f, 52), 2u);
    EXPECT_EQ(wordAt(f, 56), 321u);
    EXPECT_EQ(floatAt(f, 52 + 32), 0.125f);
}

// Golden digests of one record of each type with the panel's parameters, at
// the smallest size (512 x 512). They pin the generators' draw order and
// widths: a recipe must give these bits on every run and build.
TEST(TerrainRecipe, GoldenDigestsOfEachType)
{
    startWorkers();
    struct Case {
        uint32_t type;
        const char* digest;
    };
    const Case cases[] = {
        {0, "28c44800b0de517ead148ba0dff262beff7384bd372655a246631dc6c21fef86"},
        {1, "0b5660c8a3391bd3ede3c0ec567874fd9653815d286dbc13ff02532e8fdf2ed0"},
        {2, "8e94a98dd3aa51d40c576e45c0d5b8a15ef509ea29f9e60a6c0923988752ea25"},
        {3, "1412c4090f8937288c1bbbebf637c1548607620014c84dfec300258f8992a46d"},
        {4, "0555170c509c9572ec577309ea599666b345167c2f0c4327593092975df9653b"},
        {5, "c524c83a9e9908b64047d71416bdc1c1c4bafa567d1f46dcc2cd5efd47d9ed47"},
        {6, "57e06ee7a3b7d49965a36ce426bbf4942639d5a351acc4e169a996dced17fe95"},
        {7, "750839630f1a60c1fc914dff902193295870f78c797fd08c22841510d14d97fc"},
        {9, "d9803ab079993287fa2c725281a3e01a457ab7c085a84eb557a0506b17ae9c65"},
    };
    for (const Case& c : cases) {
        Buffer recipe;
        if (c.type <= 7) {
            writeDefaultRecord(recipe, c.type, 4242);
        } else {
            const float p[6] = {};
            writeRecipeRecord(recipe, 1, 1, 0, 4242, c.type, p, nullptr);
        }
        Terrain t;
        EXPECT_EQ(replayInto(t, recipe), RECIPE_DONE);
        EXPECT_EQ(t.sizeX, 512u);
        EXPECT_EQ(digestHex(t), c.digest) << "type " << c.type;
    }
}

// The row jobs give the same terrain with any number of participants.
TEST(TerrainRecipe, SameTerrainWithOneTwoAndEightParticipants)
{
    startWorkers();
    for (uint32_t type : {3u, 5u, 6u, 7u}) {
        Buffer recipe;
        writeDefaultRecord(recipe, type, 77);
        std::string digests[3];
        const int32_t counts[3] = {1, 2, 8};
        for (int i = 0; i < 3; ++i) {
            Terrain t;
            replayInto(t, recipe, counts[i]);
            digests[i] = digestHex(t);
        }
        EXPECT_EQ(digests[0], digests[1]) << type;
        EXPECT_EQ(digests[0], digests[2]) << type;
    }
}

TEST(TerrainRecipe, ReplayDetails)
{
    // Type 0: a flat terrain at p0 * vs above the zero level, then the island pass.
    Buffer recipe;
    const float p[6] = {5.0f, 0, 0, 0, 0, 0};
    writeRecipeRecord(recipe, 1, 2, 0, 1, 0, p, nullptr);
    Terrain t;
    EXPECT_EQ(replayInto(t, recipe), RECIPE_DONE);
    EXPECT_EQ(t.sizeX, 512u);
    EXPECT_EQ(t.sizeY, 1024u);
    EXPECT_EQ(t.samples[512 * 512 + 256], 32768u + 320u);  // the centre keeps it
    EXPECT_LT(t.samples[0], 32768u);                       // the rim sinks

    // Types above 7 still resize, fill with 0 and get the island pass.
    Buffer other;
    writeRecipeRecord(other, 1, 1, 0, 1, 8, p, nullptr);
    EXPECT_EQ(replayInto(t, other), RECIPE_DONE);
    EXPECT_EQ(t.sizeX, 512u);
    EXPECT_EQ(t.samples[256 * 512 + 256], 0u);
    EXPECT_GT(t.samples[0] & 0xFFFFu, 0u);  // blended towards the sea floor

    // Two records: the second replaces the first.
    Buffer two;
    writeRecipeRecord(two, 1, 1, 0, 1, 0, p, nullptr);
    writeRecipeRecord(two, 2, 1, 0, 1, 8, p, nullptr);
    EXPECT_EQ(replayInto(t, two), RECIPE_DONE);
    EXPECT_EQ(t.sizeX, 1024u);
    EXPECT_EQ(t.samples[256 * 1024 + 512], 0u);
}

TEST(TerrainRecipe, TypeTwoStopsBeforeItsFinishWhenAskedForTooManyPasses)
{
    Buffer recipe;
    const float p[6] = {1.0f, 20.5f, 0, 0, 0, 0};
    writeRecipeRecord(recipe, 1, 1, 0, 3, 2, p, nullptr);
    writeRecipeRecord(recipe, 1, 1, 0, 3, 0, p, nullptr);  // never reached
    Terrain t;
    EXPECT_EQ(replayInto(t, recipe), RECIPE_TOO_MANY_PASSES);
    EXPECT_EQ(t.sizeX, 512u);
    // No island pass: the rim keeps the diamond-square heights (minimum 3).
    uint32_t lowest = 0xFFFFFFFFu;
    for (uint32_t w : t.samples) lowest = std::min(lowest, w);
    EXPECT_EQ(lowest, 3u);

    // 20 passes are allowed and end with the island pass.
    Buffer ok;
    const float q[6] = {1.0f, 20.0f, 0, 0, 0, 0};
    writeRecipeRecord(ok, 1, 1, 0, 3, 2, q, nullptr);
    EXPECT_EQ(replayInto(t, ok), RECIPE_DONE);
}

TEST(TerrainRecipe, JunkWordsBeforeATagAreSkipped)
{
    Buffer plain;
    writeDefaultRecord(plain, 0, 5);
    Terrain expected;
    replayInto(expected, plain);

    Buffer junk;
    for (uint32_t w : {0u, 12345u, 111200000u, 0xFFFFFFFEu}) junk.writeU32(w);
    writeDefaultRecord(junk, 0, 5);
    junk.writeU32(99);  // trailing junk: the next tag search ends the replay
    Terrain t;
    EXPECT_EQ(replayInto(t, junk), RECIPE_DONE);
    EXPECT_EQ(digestHex(t), digestHex(expected));

    // The search goes word by word: a tag off the word grid is not found.
    Buffer shifted;
    shifted.writeU8(0);
    writeDefaultRecord(shifted, 0, 5);
    EXPECT_EQ(replayInto(t, shifted), RECIPE_DONE);
    EXPECT_EQ(t.sizeX, 1u);
}

TEST(TerrainRecipe, BadRecordsStopTheReplayAndKeepAValidTerrain)
{
    Buffer good;
    writeDefaultRecord(good, 0, 5);
    Terrain reference;
    replayInto(reference, good);
    const std::string goodDigest = digestHex(reference);

    // Each case: the good record, then a bad one. The replay stops at the bad
    // record with the good record's terrain intact.
    struct Case {
        const char* what;
        uint32_t sizeX, sizeY, type;
        uint32_t keepBytes;  // bytes of the bad record kept (0 = all)
        uint32_t maxIterations;
    };
    const Case cases[] = {
        {"cut after the tag", 1, 1, 0, 4, 150},
        {"cut inside the parameters", 1, 1, 0, 40, 150},
        {"one byte short", 1, 1, 5, 51, 150},
        {"fractal view missing", 1, 1, 3, 52, 150},
        {"fractal view cut", 1, 1, 6, 80, 150},
        {"size 0", 0, 1, 0, 0, 150},
        {"size all ones", 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 150},
        {"size too large", 1, 5, 0, 0, 150},
        {"a fractal of size 0 at too many iterations", 0, 4, 3, 0, 0xFFFFFFFFu},
        {"the largest DLA map, past its cost", 4, 4, 4, 0, 0},
    };
    for (const Case& c : cases) {
        Buffer bad;
        writeDefaultRecord(bad, 0, 5);
        Buffer record;
        const float p[6] = {10.0f, 0.6f, 2.0f, 0, 0, 0};
        FractalView view;
        view.maxIterations = c.maxIterations;
        writeRecipeRecord(record, c.sizeX, c.sizeY, 0, 9, c.type, p, &view);
        const uint32_t keep = c.keepBytes ? c.keepBytes : record.size();
        bad.appendBytes(record.bytes.first, keep);
        Terrain t;
        EXPECT_EQ(replayInto(t, bad), RECIPE_BAD_RECORD) << c.what;
        EXPECT_EQ(digestHex(t), goodDigest) << c.what;
    }

    // A bad first record leaves the cleared terrain.
    Buffer cut;
    const float p[6] = {};
    writeRecipeRecord(cut, 1, 1, 0, 9, 0, p, nullptr);
    cut.resize(30);
    Terrain t;
    EXPECT_EQ(replayInto(t, cut), RECIPE_BAD_RECORD);
    EXPECT_EQ(t.sizeX, 1u);
    EXPECT_EQ(t.samples[0], 0u);
}

TEST(TerrainRecipe, TheLargestIterationCountThePanelWritesIsReplayed)
{
    // The bound refuses only what the panel cannot write. A view far outside
    // the set keeps the replay cheap: every point escapes at once.
    startWorkers();
    FractalView view;
    view.maxIterations = kMaxFractalIterations;
    view.heightScale = 0.01f;
    view.centreX = 50.0f;
    Buffer recipe;
    const float p[6] = {0.0f, 0.6f, 0.0f, 0, 0, 0};
    writeRecipeRecord(recipe, 1, 1, 0, 9, 3, p, &view);
    ASSERT_EQ(recipe.size(), 92u);
    Terrain t;
    EXPECT_EQ(replayInto(t, recipe), RECIPE_DONE);
    EXPECT_EQ(t.sizeX, 512u);
    EXPECT_EQ(t.sizeY, 512u);
}

// What a fractal record may cost: samples x iterations x the kind's weight
// within 2048 x 2048 x 256. The caps of the panel's sizes; the reader takes
// each cap as written and cuts anything more to it, saying what was asked.
TEST(TerrainRecipe, FractalRecordsAreBoundedByTheirCost)
{
    struct Case {
        uint32_t kind, sizeX, sizeY, cap;
    };
    const Case cases[] = {
        {0, 1, 1, 400}, {0, 2, 2, 400}, {0, 4, 2, 400}, {0, 4, 4, 256}, {1, 2, 2, 400}, {1, 4, 4, 128},
        {2, 2, 2, 400}, {2, 4, 2, 256}, {2, 4, 4, 128}, {3, 2, 2, 256}, {3, 4, 4, 64},  {9, 4, 4, 256},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fractalIterationCap(c.kind, c.sizeX, c.sizeY), c.cap) << c.kind << " " << c.sizeX << "x" << c.sizeY;
        const uint64_t samples = (uint64_t)c.sizeX * c.sizeY * kRecipeUnit * kRecipeUnit;
        EXPECT_LE(samples * c.cap * fractalKindWeight(c.kind), kMaxFractalWork);
        for (uint32_t iterations : {c.cap - 1, c.cap, c.cap + 1, 1024u, 0xFFFFFFFFu}) {
            FractalView view;
            view.kind = c.kind;
            view.maxIterations = iterations;
            Buffer recipe;
            const float p[6] = {0.0f, 0.6f, 0.0f, 0, 0, 0};
            writeRecipeRecord(recipe, c.sizeX, c.sizeY, 0, 9, 3, p, &view);
            RecipeRecord last;
            bool found = false;
            const int32_t read = readTerrainRecipe(recipe, last, found);
            const std::string what = std::to_string(c.kind) + " " + std::to_string(c.sizeX) + "x" +
                                     std::to_string(c.sizeY) + " at " + std::to_string(iterations);
            ASSERT_TRUE(read == RECIPE_DONE && found) << what;
            EXPECT_EQ(last.unitsX, c.sizeX) << what;
            EXPECT_EQ(last.view.maxIterations, std::min(iterations, c.cap)) << what;
            EXPECT_EQ(last.askedIterations, iterations > c.cap ? iterations : 0u) << what;
            RecipeReport report;
            report.found = true;
            report.made = last;
            const std::string said = terrainRecipeMessage(report);
            EXPECT_EQ(said.empty(), iterations <= c.cap) << what << ": " << said;
        }
    }
}

// A DLA record costs its samples times kDlaSampleWork, within the fractal
// records' bound: the reader takes the sizes within it and refuses the rest,
// naming the bound.
TEST(TerrainRecipe, DlaRecordsAreBoundedByTheirCost)
{
    struct Case {
        uint32_t sizeX, sizeY;
        bool accepted;
    };
    const Case cases[] = {
        {1, 1, true}, {2, 2, true}, {4, 2, true}, {2, 4, true}, {3, 3, true},
        {4, 3, false}, {3, 4, false}, {4, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sizeX) + " x " + std::to_string(c.sizeY));
        Buffer recipe;
        const float p[6] = {};
        writeRecipeRecord(recipe, c.sizeX, c.sizeY, 0, 9, 4, p, nullptr);
        RecipeRecord last;
        bool found = false;
        testing::internal::CaptureStderr();
        const int32_t read = readTerrainRecipe(recipe, last, found);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(read == RECIPE_DONE && found, c.accepted);
        const uint64_t samples = (uint64_t)c.sizeX * c.sizeY * kRecipeUnit * kRecipeUnit;
        EXPECT_EQ(samples * kDlaSampleWork <= kMaxFractalWork, c.accepted);
        if (c.accepted)
            EXPECT_EQ(err, "");
        else
            EXPECT_NE(err.find("passes the recipe cost bound (kMaxFractalWork)"), std::string::npos) << err;
    }
}

TEST(TerrainRecipe, BlurWidthsOutsideTheMapAreIgnored)
{
    startWorkers();
    FractalView view;
    Buffer huge, none;
    const float wide[6] = {1e9f, 0.6f, -7.0f, 0, 0, 0};
    const float zero[6] = {0.0f, 0.6f, 0.0f, 0, 0, 0};
    writeRecipeRecord(huge, 1, 1, 0, 9, 3, wide, &view);
    writeRecipeRecord(none, 1, 1, 0, 9, 3, zero, &view);
    Terrain a, b;
    EXPECT_EQ(replayInto(a, huge), RECIPE_DONE);
    EXPECT_EQ(replayInto(b, none), RECIPE_DONE);
    EXPECT_EQ(digestHex(a), digestHex(b));
}

TEST(TerrainRecipe, UpdateReplaysOnlyWhenTheRecipeChanges)
{
    g_terrainRecipe.resize(0);
    g_terrainRecipe.readPos = 0;
    Terrain world;

    // An empty recipe: the cache is cleared to 1 x 1 and copied.
    std::memset(g_terrainCacheDigest.bytes, 0, 32);
    EXPECT_EQ(updateTerrainFromRecipe(world), RECIPE_DONE);
    EXPECT_EQ(g_terrainCache.sizeX, 1u);
    EXPECT_EQ(world.sizeX, 1u);
    EXPECT_EQ(world.slopeState, 2u);

    writeDefaultRecord(g_terrainRecipe, 0, 11);
    world.dirty = 0;
    world.slopeState = 0;
    EXPECT_EQ(updateTerrainFromRecipe(world), RECIPE_DONE);
    EXPECT_EQ(world.sizeX, 512u);
    EXPECT_EQ(world.dirty, 1);
    EXPECT_EQ(world.slopeState, 2u);
    EXPECT_EQ(digestHex(world), digestHex(g_terrainCache));

    // The same recipe again only copies the cache: a mark put into the cache
    // reaches the world, which a replay would have overwritten.
    g_terrainCache.samples[1000] = 0xABCDu;
    world.samples[1000] = 0;
    EXPECT_EQ(updateTerrainFromRecipe(world), RECIPE_DONE);
    EXPECT_EQ(world.samples[1000], 0xABCDu);

    // A changed recipe replays.
    g_terrainRecipe.bytes[20] ^= 1;  // the seed
    EXPECT_EQ(updateTerrainFromRecipe(world), RECIPE_DONE);
    EXPECT_NE(world.samples[1000], 0xABCDu);

    g_terrainRecipe.resize(0);
    g_terrainCache.clear();
    std::memset(g_terrainCacheDigest.bytes, 0, 32);
}

TEST(TerrainRecipe, ExtremeParametersNeverSpillIntoTheFlags)
{
    // Recipes come from level files: every parameter may hold any bit
    // pattern. Whatever they hold, the replay ends, keeps its size and leaves
    // only surface classes 0..2 in the flags.
    startWorkers();
    const uint32_t patterns[] = {0x7FC00000u /* NaN */, 0x7F800000u /* inf */, 0xFF800000u /* -inf */,
                                 0x7F7FFFFFu /* max */, 0xFF7FFFFFu,           0x00000001u /* denormal */,
                                 0x4B000000u /* 2^23 */, 0xC7000000u /* -32768 */};
    uint32_t pick = 0;
    for (uint32_t type : {0u, 1u, 2u, 3u, 5u, 6u, 7u}) {
        for (int round = 0; round < 2; ++round) {
            Buffer recipe;
            writeDefaultRecord(recipe, type, 99);
            // Overwrite the six parameters and, for fractals, the view's floats.
            for (uint32_t offset = 28; offset < recipe.size(); offset += 4) {
                if (offset >= 52 && offset < 60) continue;  // kind and iteration count
                recipe.writeU32At(offset, patterns[pick++ % 8]);
            }
            Terrain t;
            const int32_t result = replayInto(t, recipe);
            EXPECT_TRUE(result == RECIPE_DONE || result == RECIPE_TOO_MANY_PASSES) << type;
            ASSERT_EQ(t.samples.size(), 512u * 512u);
            uint32_t worst = 0;
            for (uint32_t w : t.samples) worst = std::max(worst, w >> 16);
            EXPECT_LE(worst, 2u) << "type " << type << " round " << round;
        }
    }
}

TEST(TerrainRecipe, SizeThreeIsReplayedThroughTheMasks)
{
    // 1536 samples is not a power of two: the index masks are then no modulo,
    // but every index stays inside the map (the sanitizer build checks it).
    startWorkers();
    for (uint32_t type : {2u, 4u, 5u}) {
        Buffer recipe;
        writeDefaultRecord(recipe, type, 31, 1);
        recipe.writeU32At(8, 3);  // size X: 3 units
        Terrain t;
        EXPECT_EQ(replayInto(t, recipe), RECIPE_DONE) << type;
        EXPECT_EQ(t.sizeX, 1536u);
        EXPECT_EQ(t.sizeY, 512u);
        EXPECT_EQ(t.samples.size(), 1536u * 512u);
        markSea(t);
        uint32_t sea = 0;
        for (uint32_t w : t.samples) sea += (w >> 16) == kTerrainSeaFlags;
        EXPECT_GT(sea, 0u) << type;  // the rim sinks below sea level
    }
}
