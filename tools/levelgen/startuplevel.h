// The level the program carries inside itself, built from source through the
// engine's own functions. Swapping the show's level means replacing the one
// source file that defines buildStartupLevel.
#pragma once

// Fills mainScene, g_gamePlay and g_terrainRecipe with the level (the world
// must be empty: newEmptyLevel).
void buildStartupLevel();
