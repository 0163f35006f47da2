// Where the shapes' debug drawing goes. A view that wants to show it (the
// editor's world overlay) installs a polygon sink for as long as it draws;
// with none installed the debug drawing walks its shapes and draws nothing.
#pragma once

#include "core/vecmath.h"

#include <cstdint>

// One world-space polygon: its corners in order, a colour 0xAARRGGBB, and
// whether its sides are outlined (0: fill only).
using DebugPolygonSink = void (*)(const vec3* points, uint32_t count, uint32_t colour, uint32_t outlined);

extern DebugPolygonSink g_debugPolygonSink;

// Installs a sink for the lifetime of the scope and restores the one before.
struct DebugDrawScope {
    DebugPolygonSink saved;
    explicit DebugDrawScope(DebugPolygonSink sink) : saved(g_debugPolygonSink) { g_debugPolygonSink = sink; }
    ~DebugDrawScope() { g_debugPolygonSink = saved; }
    DebugDrawScope(const DebugDrawScope&) = delete;
    DebugDrawScope& operator=(const DebugDrawScope&) = delete;
};
