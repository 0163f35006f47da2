// What the physics needs from the application shell and the editor, reached
// through function pointers so that the physics library does not depend on
// app/ or editor/ (the job pool and the floating-point mode come from core). The shell plugs them at start-up; every hook may stay null,
// and the physics then does the plain thing noted beside it.
#pragma once

#include "core/vecmath.h"

#include <cstdint>

struct Brain;
struct APHYSSCENE;

struct PhysicsHooks {
    // Receives the step's timing and checksum lines (the per-step debug text).
    void (*appendDebugText)(const char* text) = nullptr;
    // The application mode (2 start-up, 0 play, 1 editor) and the editor's
    // sub-mode. Null reads as play mode and sub-mode 0.
    const int32_t* appMode = nullptr;
    const uint32_t* editorSubmode = nullptr;
    // Seam for the editor: ray-tests the level's helper poses after the objects
    // when the application is not in play mode.
    void (*pickHelperPoses)(RayHit& hit) = nullptr;
    // One tick of a walking figure's controller (the figure code plugs it);
    // null: figures are left to the physics alone.
    void (*brainStep)(Brain& brain, APHYSSCENE& world) = nullptr;
};

extern PhysicsHooks g_physicsHooks;

// Reads of the hooks above with their defaults.
int32_t physicsAppMode();
uint32_t physicsEditorSubmode();
void physicsDebugText(const char* text);
// Whether anything receives the debug text: its lines are formatted only then.
inline bool physicsDebugTextWanted() { return g_physicsHooks.appendDebugText != nullptr; }
