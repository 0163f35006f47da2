// The terrain recipe: its replay into the terrain cache and the digest check
// that spares the replay when the same recipe comes again.
#include "terrain/terrain.h"

#include "core/fatal.h"
#include "core/jobpool.h"
#include "core/maths.h"
#include "core/profiler.h"

#include <cstring>

Buffer g_terrainRecipe;
Terrain g_terrainCache;
Terrain g_terrainPreview;
Digest g_terrainCacheDigest = {};
int32_t g_terrainJobCount = 32;

namespace {

uint32_t remaining(const Buffer& b) { return b.readPos <= b.size() ? b.size() - b.readPos : 0; }

bool isFractalType(uint32_t type) { return type == 3 || type == 6 || type == 7; }

// Width of a blur pass from a recipe parameter.
int32_t blurWidth(float p) { return truncToInt32(p); }

// Replays the record after a tag; RECIPE_BAD_RECORD (terrain untouched) when
// it is cut short or out of bounds.
int32_t replayRecord(Buffer& recipe, Terrain& terrain)
{
    // Every byte of the record must be there before anything changes.
    if (remaining(recipe) < kRecipeRecordBytes - 4) return RECIPE_BAD_RECORD;
    const uint32_t start = recipe.readPos;
    recipe.readU32();  // the 0 word
    const uint32_t unitsX = recipe.readU32();
    const uint32_t unitsY = recipe.readU32();
    recipe.readU32();  // island flag: one island type exists
    const uint32_t seed = recipe.readU32();
    const uint32_t type = recipe.readU32();
    float p[6];
    for (float& v : p) v = recipe.readF32();
    FractalView view;
    if (isFractalType(type)) {
        if (remaining(recipe) < sizeof(FractalView)) {
            recipe.readPos = start;
            return RECIPE_BAD_RECORD;
        }
        recipe.readBytes(&view, sizeof(FractalView));
    }
    const bool sizesValid = unitsX >= 1 && unitsX <= kMaxRecipeSize && unitsY >= 1 && unitsY <= kMaxRecipeSize;
    const bool viewValid = !isFractalType(type) || view.maxIterations <= kMaxFractalIterations;
    if (!sizesValid || !viewValid) return RECIPE_BAD_RECORD;

    terrain.resize(unitsX * kRecipeUnit, unitsY * kRecipeUnit);
    terrain.fill(0);
    terrain.random.seed(seed % 30000u, (int32_t)(seed / 30000u));
    const float vs = terrain.verticalScale;

    switch (type) {
    case 0: {
        // Clamped to the height bits, like the generators' own results.
        float h = p[0] * vs + 32768.0f;
        terrain.fill(h >= 65535.0f ? 65535u : (h > 0.0f ? (uint32_t)truncToInt32(h) : 0u));
        break;
    }
    case 1:
        wavegen(terrain, p[0], seriesExp(p[1]), seriesExp(p[2]));
        break;
    case 2:
        terrain.resizeWork(terrain.sizeX, terrain.sizeY);
        terrain.diamondSquare(1.0f, p[0] * vs);
        terrain.takeWorkHeights(1.0f);
        if (p[1] > 20.0f) return RECIPE_TOO_MANY_PASSES;
        if (p[1] > 0.0f) {
            for (int32_t k = 0; (float)k < p[1]; ++k) terrain.filter2x2(1);
        }
        break;
    case 3:
    case 6:
    case 7: {
        FractalJob job;
        job.terrain = &terrain;
        job.nextRow = 0;
        job.view = view;
        timerStart();
        runOnWorkers(fractalRowsJob, &job, g_terrainJobCount, false);
        logInt("mandelbrot", (int32_t)timerStop());
        terrain.boxBlur(blurWidth(p[0]));
        terrain.limitSlope(p[1], 0.0f);
        terrain.boxBlur(blurWidth(p[2]));
        terrain.filter2x2(1);
        break;
    }
    case 4:
        terrain.generateDla();
        break;
    case 5: {
        MultioctaveJob job;
        job.terrain = &terrain;
        job.nextRow = 0;
        job.seed = seed;
        job.baseHeight = p[0];
        job.heightScale = p[1];
        runOnWorkers(multioctaveRowsJob, &job, g_terrainJobCount, false);
        terrain.limitSlope(p[2], 0.0f);
        terrain.filter2x2(1);
        break;
    }
    default:
        break;  // unknown types keep the zero fill and still get the island pass
    }
    finishTerrain(terrain);
    return RECIPE_DONE;
}

}  // namespace

int32_t applyTerrainRecipe(Buffer& recipe, Terrain& terrain)
{
    TraceScope scope("terraineditor.cpp", 428, "applyTerrainRecipe");
    for (;;) {
        // Resynchronise on the tag one word at a time; the end of the data (a
        // missing word reads as 0xFFFFFFFF) ends the replay.
        uint32_t w = recipe.readU32();
        while (w != kRecipeTag) {
            if (w == 0xFFFFFFFFu) return RECIPE_DONE;
            w = recipe.readU32();
        }
        int32_t result = replayRecord(recipe, terrain);
        if (result != RECIPE_DONE) return result;
    }
}

int32_t updateTerrainFromRecipe(Terrain& worldTerrain)
{
    TraceScope scope("terraineditor.cpp", 521, "updateTerrainFromRecipe");
    int32_t result = RECIPE_DONE;
    Digest d;
    g_terrainRecipe.digest(d);
    if (!(d == g_terrainCacheDigest)) {
        g_terrainRecipe.readPos = 0;
        g_terrainCache.clear();
        result = applyTerrainRecipe(g_terrainRecipe, g_terrainCache);
        g_terrainCacheDigest = d;
    }
    worldTerrain.copyFrom(g_terrainCache);
    worldTerrain.dirty = 1;
    worldTerrain.slopeState = 2;
    return result;
}

void writeRecipeRecord(Buffer& out, uint32_t sizeX, uint32_t sizeY, uint32_t island, uint32_t seed, uint32_t type,
                       const float params[6], const FractalView* view)
{
    out.writeU32(kRecipeTag);
    out.writeU32(0);
    out.writeU32(sizeX);
    out.writeU32(sizeY);
    out.writeU32(island);
    out.writeU32(seed);
    out.writeU32(type);
    for (int i = 0; i < 6; ++i) out.writeF32(params[i]);
    if (isFractalType(type)) {
        FractalView v = view ? *view : FractalView();
        out.writeBytes(&v, sizeof(FractalView));
    }
}
