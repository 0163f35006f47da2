// The terrain recipe: its replay into the terrain cache and the digest check
// that spares the replay when the same recipe comes again.
#include "terrain/terrain.h"

#include "core/log.h"
#include "core/runclock.h"
#include "core/jobpool.h"
#include "core/maths.h"
#include "core/profiler.h"

#include <cstdio>
#include <cstring>

Buffer g_terrainRecipe;
Terrain g_terrainCache;
Terrain g_terrainPreview;
Digest g_terrainCacheDigest = {};
RecipeReport g_terrainCacheReport;
int32_t g_terrainJobCount = 32;

namespace {

uint32_t remaining(const Buffer& b) { return b.readPos <= b.size() ? b.size() - b.readPos : 0; }

bool isFractalType(uint32_t type) { return type == 3 || type == 6 || type == 7; }

// Width of a blur pass from a recipe parameter.
int32_t blurWidth(float p) { return truncToInt32(p); }

// Reads the record after a tag; false (read position at the record's start)
// when it is cut short or out of bounds.
bool readRecord(Buffer& recipe, RecipeRecord& r)
{
    const uint32_t start = recipe.readPos;
    if (remaining(recipe) < kRecipeRecordBytes - 4) return false;
    recipe.readU32();  // the 0 word
    r.unitsX = recipe.readU32();
    r.unitsY = recipe.readU32();
    recipe.readU32();  // island flag: one island type exists
    r.seed = recipe.readU32();
    r.type = recipe.readU32();
    for (float& v : r.p) v = recipe.readF32();
    if (isFractalType(r.type)) {
        if (remaining(recipe) < sizeof(FractalView)) {
            recipe.readPos = start;
            return false;
        }
        recipe.readBytes(&r.view, sizeof(FractalView));
    }
    const bool sizesValid = r.unitsX >= 1 && r.unitsX <= kMaxRecipeSize && r.unitsY >= 1 && r.unitsY <= kMaxRecipeSize;
    const bool workValid = r.type != 4 || !sizesValid || dlaWork(r.unitsX, r.unitsY) <= kMaxFractalWork;
    if (!workValid)
        fprintf(stderr, "terrain recipe: a record of type %u, %u x %u units, passes the recipe cost bound "
                        "(kMaxFractalWork); the replay stops\n", r.type, r.unitsX, r.unitsY);
    if (!sizesValid || !workValid) {
        recipe.readPos = start;
        return false;
    }
    // More iterations than the record's cost allows are cut to the bound:
    // the terrain keeps its size and nearly all its shape.
    r.askedIterations = 0;
    if (isFractalType(r.type)) {
        const uint32_t cap = fractalIterationCap(r.view.kind, r.unitsX, r.unitsY);
        if (r.view.maxIterations > cap) {
            r.askedIterations = r.view.maxIterations;
            r.view.maxIterations = cap;
        }
    }
    return true;
}

// A type-2 record with more than 20 mean passes ends the replay.
bool endsReplay(const RecipeRecord& r) { return r.type == 2 && r.p[1] > 20.0f; }

}  // namespace

uint64_t dlaWork(uint32_t unitsX, uint32_t unitsY)
{
    return (uint64_t)unitsX * kRecipeUnit * unitsY * kRecipeUnit * kDlaSampleWork;
}

uint32_t fractalKindWeight(uint32_t kind)
{
    switch (kind) {
    case 1:
    case 2: return 2;
    case 3: return 4;
    }
    return 1;  // z^2 + c, and the kinds that make no orbit
}

uint32_t fractalIterationCap(uint32_t kind, uint32_t unitsX, uint32_t unitsY)
{
    const uint64_t samples = (uint64_t)unitsX * kRecipeUnit * unitsY * kRecipeUnit;
    if (samples == 0) return kMaxFractalIterations;
    const uint64_t cap = kMaxFractalWork / (samples * fractalKindWeight(kind));
    return cap < kMaxFractalIterations ? (uint32_t)cap : kMaxFractalIterations;
}

int32_t generateRecipeRecord(const RecipeRecord& r, Terrain& terrain)
{
    terrain.resize(r.unitsX * kRecipeUnit, r.unitsY * kRecipeUnit);
    fill(terrain, 0);
    terrain.random.seed(r.seed % 30000u, (int32_t)(r.seed / 30000u));
    const float vs = terrain.verticalScale;
    const float* p = r.p;

    switch (r.type) {
    case 0: {
        // Clamped to the height bits, like the generators' own results.
        float h = p[0] * vs + 32768.0f;
        fill(terrain, h >= 65535.0f ? 65535u : (h > 0.0f ? (uint32_t)truncToInt32(h) : 0u));
        break;
    }
    case 1:
        wavegen(terrain, p[0], seriesExp(p[1]), seriesExp(p[2]));
        break;
    case 2:
        terrain.resizeWork(terrain.sizeX, terrain.sizeY);
        terrain.diamondSquare(1.0f, p[0] * vs);
        terrain.takeWorkHeights(1.0f);
        if (endsReplay(r)) return RECIPE_TOO_MANY_PASSES;
        if (p[1] > 0.0f) {
            for (int32_t k = 0; (float)k < p[1]; ++k) filter2x2(terrain, 1);
        }
        break;
    case 3:
    case 6:
    case 7: {
        FractalJob job;
        job.terrain = &terrain;
        job.nextRow = 0;
        job.view = r.view;
        timerStart();
        runOnWorkers(fractalRowsJob, &job, g_terrainJobCount, false);
        logInt("mandelbrot", (int32_t)timerStop());
        boxBlur(terrain, blurWidth(p[0]));
        limitSlope(terrain, p[1], 0.0f);
        boxBlur(terrain, blurWidth(p[2]));
        filter2x2(terrain, 1);
        break;
    }
    case 4:
        terrain.generateDla();
        break;
    case 5: {
        MultioctaveJob job;
        job.terrain = &terrain;
        job.nextRow = 0;
        job.seed = r.seed;
        job.baseHeight = p[0];
        job.heightScale = p[1];
        runOnWorkers(multioctaveRowsJob, &job, g_terrainJobCount, false);
        limitSlope(terrain, p[2], 0.0f);
        filter2x2(terrain, 1);
        break;
    }
    default:
        break;  // unknown types keep the zero fill and still get the island pass
    }
    finishTerrain(terrain);
    return RECIPE_DONE;
}

int32_t readTerrainRecipe(Buffer& recipe, RecipeRecord& last, bool& found)
{
    found = false;
    int32_t result = RECIPE_DONE;
    for (;;) {
        // Resynchronise on the tag one word at a time; the end of the data (a
        // missing word reads as 0xFFFFFFFF) ends the replay.
        uint32_t w = recipe.readU32();
        while (w != kRecipeTag && w != 0xFFFFFFFFu) w = recipe.readU32();
        if (w != kRecipeTag) break;
        RecipeRecord record;
        if (!readRecord(recipe, record)) {
            result = RECIPE_BAD_RECORD;
            break;
        }
        last = record;
        found = true;
        if (endsReplay(record)) break;
    }
    return result;
}

int32_t applyTerrainRecipe(Buffer& recipe, Terrain& terrain, RecipeReport* report)
{
    TraceScope scope("terraineditor.cpp", 428, "applyTerrainRecipe");
    // Every record starts from a fresh terrain (new size, zeroed samples, its
    // own seed), so the result is the last record's terrain: the records are
    // read and checked first and only that one is generated. A recipe of many
    // records then costs one generator run, not one per record.
    RecipeRecord last;
    bool found = false;
    int32_t result = readTerrainRecipe(recipe, last, found);
    if (found) {
        int32_t generated = generateRecipeRecord(last, terrain);
        if (generated != RECIPE_DONE) result = generated;
    }
    if (report) {
        report->result = result;
        report->found = found;
        report->made = last;
    }
    return result;
}

std::string terrainRecipeMessage(const RecipeReport& report)
{
    char text[256];
    if (report.result == RECIPE_BAD_RECORD) {
        std::snprintf(text, sizeof text,
                      "The terrain recipe has a damaged record (cut short, or a size outside 1..%u units): %s",
                      kMaxRecipeSize,
                      report.found ? "the terrain is that of the record before it" : "the level has no terrain");
        return text;
    }
    const RecipeRecord& r = report.made;
    if (report.found && r.askedIterations != 0) {
        std::snprintf(text, sizeof text,
                      "The terrain asks %u fractal iterations, more than the %u a %u x %u terrain of its kind may "
                      "cost (kMaxFractalWork): it is made with %u",
                      r.askedIterations, r.view.maxIterations, r.unitsX, r.unitsY, r.view.maxIterations);
        return text;
    }
    return std::string();
}

std::string currentTerrainRecipeMessage()
{
    Digest d;
    g_terrainRecipe.digest(d);
    return d == g_terrainCacheDigest ? terrainRecipeMessage(g_terrainCacheReport) : std::string();
}

int32_t updateTerrainFromRecipe(TerrainGrid& worldTerrain)
{
    TraceScope scope("terraineditor.cpp", 521, "updateTerrainFromRecipe");
    int32_t result = RECIPE_DONE;
    Digest d;
    g_terrainRecipe.digest(d);
    if (!(d == g_terrainCacheDigest)) {
        g_terrainRecipe.readPos = 0;
        g_terrainCache.clear();
        result = applyTerrainRecipe(g_terrainRecipe, g_terrainCache, &g_terrainCacheReport);
        g_terrainCacheDigest = d;
    }
    worldTerrain.copyGridFrom(g_terrainCache);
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
