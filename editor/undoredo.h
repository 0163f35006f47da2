// Undo and redo through the ring of whole-level states: the restores behind
// the editor's "Undo(BKSP)", "Redo-one" and "Redo" buttons and the tests that
// enable them.
#pragma once

#include <cstdint>

struct Buffer;

// Undo is offered while the state before the newest one is stored.
bool canUndo();
// Redo is offered while the slot at the ring's index holds a state.
bool canRedo();
// Steps back one state and reads it into the world; false when not offered.
bool undoEdit();
// Reads the next state forward; false when not offered.
bool redoOneEdit();
// Returns to the newest state in one step; false when not offered.
bool redoAllEdits();
// Reads the newest state back (the world as the last command left it).
void restoreNewestUndoState();
// Reads one slot of the ring into a cleared world and game object.
bool restoreUndoSlot(int32_t slot);
// Reads a stored level state (scene stream) into a cleared world and game.
void restoreSceneState(const Buffer& stored);
