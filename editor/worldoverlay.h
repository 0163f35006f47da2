// The editor's world overlay: the shapes' debug drawing, the markers and the
// joint and chain lines, seen through the editor camera and laid into the
// screen's first draw bin, so that the panels drawn after them stay on top.
#pragma once

#include "core/debugdraw.h"
#include "core/vecmath.h"

#include <cstdint>

// The overlay's sink for the debug drawing (core/debugdraw.h): fills the
// faces that look at the camera in the colour's alpha and outlines them
// when asked.
void overlayPolygon(const vec3* points, uint32_t count, uint32_t colour, uint32_t outlined);

// A world-space line of the given width in pixels.
void overlayLine(const vec3& a, const vec3& b, uint32_t colour, float pixels);

// A colour given without alpha (0x00RRGGBB) is drawn at a fixed
// translucency, so that every colour the editor hands over shows.
uint32_t overlayFillColour(uint32_t colour);
uint32_t overlayOutlineColour(uint32_t colour);

// Everything the editor draws into the world in one frame goes through the
// overlay while one of these lives.
struct WorldOverlayScope : DebugDrawScope {
    WorldOverlayScope();
};
