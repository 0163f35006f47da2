// The terrain editor's "New terrain..." panel: chooses a generator and its
// parameters, previews the fractal types, and on "Apply" writes a one-record
// terrain recipe, rebuilds the world's terrain from it and hands that to the
// renderer. It lives beside the GUI (above terrain/ and physics/), so the
// terrain library needs neither the GUI nor the shell.
#pragma once

#include "terrain/terrain.h"

#include <cstdint>

extern uint32_t g_terrainPanelSeed;    // 0: taken from the clock at the next frame
extern uint32_t g_terrainPanelIsland;  // the island type ("disk" = 0)
extern int32_t g_terrainPanelSizeX;    // units of 512 samples: 1, 2 or 4
extern int32_t g_terrainPanelSizeY;
extern int32_t g_terrainPanelType;     // generator type 0..7
extern int32_t g_terrainPanelOpen;     // 1 while "New terrain..." is open
extern float g_terrainParams[9][6];    // parameters per type; row 8 stays zero
extern uint8_t g_terrainParamsReady;   // the rows got their panel values
extern FractalView g_fractalView;
extern float g_terrainPanelZoom;       // the fractal view's span is 4 x e^(-10 zoom)
extern FractalView g_previewedView;    // the view the preview was last computed for

// Side of the square fractal preview, in samples.
constexpr uint32_t kTerrainPreviewSize = 256;

// One frame of the panel through g_gui; "Apply" rebuilds the world terrain.
void newTerrainPanel();
