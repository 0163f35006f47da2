// The editor's undo ring: whole-level states written in the scene format, 32
// slots, the newest one before ed_undoIndex. After every push the slot at the
// index (nothing to redo) and the one after it (the gap between the newest
// and the oldest state) are empty, so the ring holds at most 30 states.
#pragma once

#include "core/buffer.h"

#include <cstdint>

constexpr int32_t kUndoSlots = 32;
extern Buffer ed_undoRing[kUndoSlots];
extern int32_t ed_undoIndex;

// Stores a copy of a non-empty snapshot as the newest state.
void pushUndoSnapshot(const Buffer& snapshot);
// The current level (mainScene, g_gamePlay) as a scene stream, into out.
void saveSceneSnapshot(Buffer& out);
// Writes the current level and pushes it.
void takeUndoSnapshot();

// Whether a level state (a snapshot as saveSceneSnapshot writes it) would
// load as a level file: read through the level reader into a world and game
// object of their own (mainScene and g_gamePlay are not touched), and no
// larger than a level file takes with the current terrain recipe. SCENE_OK,
// or the reader's status (SCENE_TOO_LARGE for the size).
int32_t levelStateReadsBack(const Buffer& snapshot);
