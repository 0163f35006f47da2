// Terrain generation: the generators that turn a recipe record into a height
// field, the recipe replay behind its digest cache, and the terrain globals.
//
// Levels store only the recipe, so every generator here must give the same
// bits on every run, build and worker count: the order of random draws, the
// integer and float widths and the conversions are part of the format.
#pragma once

#include "core/buffer.h"
#include "terrain/heightmap.h"

#include <cstdint>
#include <string>

// ---------------------------------------------------------------- generators

// The fractal view: the recipe's 40-byte block for the fractal types.
struct FractalView {
    uint32_t kind = 0;  // 0 z^2+c, 1 absolute division, 2 z^3+c, 3 z^6+c
    uint32_t maxIterations = 150;
    float paramX = 0.0f;
    float paramY = 0.0f;
    float baseHeight = 0.0f;
    float heightScale = 1.2f;
    float centreX = -0.18f;
    float centreY = 0.83f;
    float span = 1.0f;
    float reserved = 1.0f;  // never read
};
static_assert(sizeof(FractalView) == 40, "the fractal view is a 40-byte recipe block");

// Shared by every participant of a fractal row job.
struct FractalJob {
    Terrain* terrain = nullptr;
    uint32_t nextRow = 0;  // taken under lock 2
    FractalView view;
    // Iteration steps of all participants (added under lock 2): at most the
    // samples times max(1, the view's maximum iterations).
    uint64_t iterationSteps = 0;
};

// Shared by every participant of a multi-octave row job.
struct MultioctaveJob {
    Terrain* terrain = nullptr;
    uint32_t nextRow = 0;  // taken under lock 2
    uint32_t seed = 0;
    float baseHeight = 0.0f;
    float heightScale = 0.0f;
};

// Plane waves: 64 random waves summed per sample; wavelengths in samples. The
// lowest sample ends 3 * vertical scale above the zero level.
void wavegen(Terrain& terrain, float scale, float minWavelength, float maxWavelength);

// Row jobs for runOnWorkers: each participant takes rows from the job's
// counter until they run out. The caller sets nextRow to 0 first.
void fractalRowsJob(void* job);     // FractalJob*
void multioctaveRowsJob(void* job); // MultioctaveJob*

// The island pass that ends every recipe record: the rim sinks to the sea
// floor, the centre keeps its heights.
void finishTerrain(Terrain& terrain);

// The fractal iteration limit: min(max iterations, (32767 / vs - base) /
// height scale - 1). A height scale of 0 (or any quotient that is not a
// finite number below the maximum) gives the maximum.
int32_t fractalIterationLimit(const FractalView& view, float verticalScale);

// ---------------------------------------------------------------- recipe

// Record layout: tag, 0, size X, size Y (units of 512 samples), island flag,
// seed, type, six f32 parameters (52 bytes), then for types 3, 6 and 7 the
// 40-byte fractal view.
constexpr uint32_t kRecipeTag = 111200001u;
constexpr uint32_t kRecipeRecordBytes = 52;
constexpr uint32_t kRecipeUnit = 512;
// Recipes come from level files, so what one recipe may ask is bounded: a
// record is replayed only with sizes 1..kMaxRecipeSize units (the panel writes
// 1, 2 and 4) and, for the fractal types, at most kMaxFractalIterations (the
// panel's largest) within kMaxFractalWork. Only a recipe's last record is
// generated, so a recipe asks at most 2048 x 2048 samples of one generator.
// A record of another size stops the replay; a fractal record that asks more
// iterations than its cost allows is made with the most it may have.
constexpr uint32_t kMaxRecipeSize = 4;
constexpr uint32_t kMaxFractalIterations = 400;
// What a fractal record may cost: its samples times its iterations times
// its kind's weight (the cost of one step against z^2 + c: about twice for
// the division and z^3 kinds, four times for z^6) is at most 2048 x 2048 x
// 256. The worst record within it takes about four seconds of one core
// (views whose orbits neither escape nor settle on a cycle); a record above
// it is cut to it (levels saved before the panel kept to it ask more), and
// the panel offers and writes no more iterations than its size and kind allow.
constexpr uint64_t kMaxFractalWork = 2048ull * 2048ull * 256ull;
// A DLA record costs its samples times this, in the same units: its walks are
// short, and its two slope-limiting passes (a heap over every sample) take
// the time. At 2048 x 2048 samples it takes as long as the dearest fractal
// record or longer (3.9-6.3 s of one core against 2.8-5.5 s), so within
// kMaxFractalWork it may have up to 2048 x 1024 samples (or 3 x 3 units); a
// larger one stops the replay as a fractal record above the bound does.
constexpr uint64_t kDlaSampleWork = 430;
// What a DLA record of these sizes (units of 512 samples) costs.
uint64_t dlaWork(uint32_t unitsX, uint32_t unitsY);
uint32_t fractalKindWeight(uint32_t kind);
// The most iterations (at most kMaxFractalIterations) a record of these
// sizes (units of 512 samples) and kind may ask.
uint32_t fractalIterationCap(uint32_t kind, uint32_t unitsX, uint32_t unitsY);

// Results of applyTerrainRecipe.
constexpr int32_t RECIPE_DONE = 0;        // the recipe was read to its end
constexpr int32_t RECIPE_TOO_MANY_PASSES = 1;  // a type-2 record asked for more than 20 mean passes
constexpr int32_t RECIPE_BAD_RECORD = -1; // a record was cut short or out of bounds; the replay stopped

extern Buffer g_terrainRecipe;
extern Terrain g_terrainCache;
extern Terrain g_terrainPreview;
extern Digest g_terrainCacheDigest;
// Participants of the row jobs (runOnWorkers count); 32 in the program.
extern int32_t g_terrainJobCount;

// One record as read from a recipe.
struct RecipeRecord {
    uint32_t unitsX = 0, unitsY = 0, seed = 0, type = 0;
    float p[6] = {};
    FractalView view;
    // The fractal iterations the record asked when they were more than its
    // cost allows (the view then holds the most it may have); 0 otherwise.
    uint32_t askedIterations = 0;
};

// What a replay met: its result, whether a record was generated and that
// record, for the load to say what became of the recipe.
struct RecipeReport {
    int32_t result = RECIPE_DONE;
    bool found = false;
    RecipeRecord made;
};
// The replay into g_terrainCache that made it.
extern RecipeReport g_terrainCacheReport;

// The reading half of the replay: reads and checks the records from the
// buffer's read position and keeps the last one in `last` (`found` tells
// whether there was one). Stops with RECIPE_BAD_RECORD at a record that is cut
// short or of a size out of bounds, and after a type-2 record that ends the
// replay. A fractal record's iterations are cut to its cost bound.
int32_t readTerrainRecipe(Buffer& recipe, RecipeRecord& last, bool& found);

// The generating half: builds the terrain of one record that the reader
// accepted. RECIPE_TOO_MANY_PASSES for a type-2 record that ends the replay.
int32_t generateRecipeRecord(const RecipeRecord& record, Terrain& terrain);

// Replays the records from the buffer's read position into the terrain
// (g_terrainCache in the program). A record that is cut short or names a size
// outside 1..kMaxRecipeSize stops the replay before it touches the terrain,
// which keeps what the records before it built. `report`, when given, gets
// what the replay met.
int32_t applyTerrainRecipe(Buffer& recipe, Terrain& terrain = g_terrainCache, RecipeReport* report = nullptr);

// A status line for a replay that refused a record or cut one to its bound;
// empty when the recipe was made as written.
std::string terrainRecipeMessage(const RecipeReport& report);
// The same for g_terrainRecipe, when g_terrainCache was made from it (empty
// otherwise).
std::string currentTerrainRecipeMessage();

// Rebuilds g_terrainCache from g_terrainRecipe when the recipe's digest
// changed, then copies the cache into the world terrain (dirty byte 1, slope
// state 2). Returns the replay's result, or RECIPE_DONE when the cache was
// current.
int32_t updateTerrainFromRecipe(TerrainGrid& worldTerrain);

// Writes one recipe record (the panel's "Apply" writes one into an emptied
// g_terrainRecipe); the view is written for types 3, 6 and 7.
void writeRecipeRecord(Buffer& out, uint32_t sizeX, uint32_t sizeY, uint32_t island, uint32_t seed, uint32_t type,
                       const float params[6], const FractalView* view);
