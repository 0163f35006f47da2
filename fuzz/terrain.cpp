// Terrain recipes arrive with levels: any bytes must read to a result code with
// only records inside the bounds, never crash or allocate without bound, and a
// record that is generated must leave a whole terrain with surface classes
// 0..2 only.
//
// The record the reader keeps is generated as the program generates it, at
// whatever legal size and iteration count it asks for: the largest records
// are where the cost and the memory are, so they are what must be seen.
#include "core/jobpool.h"
#include "terrain/terrain.h"

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition) std::abort();
}

bool isFractal(uint32_t type) { return type == 3 || type == 6 || type == 7; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_terrainJobCount = 1;  // one participant: the row jobs run on this thread
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    Buffer recipe;
    recipe.assign(data, (uint32_t)size);
    RecipeRecord record;
    bool found = false;
    const int32_t read = readTerrainRecipe(recipe, record, found);
    require(read == RECIPE_DONE || read == RECIPE_BAD_RECORD);
    require(recipe.readPos <= recipe.size());
    if (!found) return 0;
    require(record.unitsX >= 1 && record.unitsX <= kMaxRecipeSize);
    require(record.unitsY >= 1 && record.unitsY <= kMaxRecipeSize);
    require(!isFractal(record.type) || record.view.maxIterations <= kMaxFractalIterations);

    Terrain terrain;
    const int32_t generated = generateRecipeRecord(record, terrain);
    require(generated == RECIPE_DONE || generated == RECIPE_TOO_MANY_PASSES);
    require(terrain.sizeX == kRecipeUnit * record.unitsX && terrain.sizeY == kRecipeUnit * record.unitsY);
    require(terrain.samples.size() == terrain.sizeX * terrain.sizeY);
    for (uint32_t w : terrain.samples) require((w >> 16) <= 2);
    return 0;
}
