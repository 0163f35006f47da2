/*
 * Holds the program-wide polygon sink pointer, null until one is installed.
 */
#include "core/debugdraw.h"

DebugPolygonSink g_debugPolygonSink = nullptr;
