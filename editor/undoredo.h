// Undo and redo through the ring of whole-level states: the restores behind
// the editor's "Undo(BKSP)", "Redo-one" and "Redo" buttons and the tests that
// enable them.
//
// A state that does not read back is refused as a whole: the world stays as
// it was, the ring's index does not move, and the reader's status says why.
#pragma once

#include <cstdint>

struct Buffer;

// The scene reader's status of the last restore (SCENE_OK when it read).
extern int32_t ed_restoreStatus;

// Undo is offered while the state before the newest one is stored.
bool canUndo();
// Redo is offered while the slot at the ring's index holds a state.
bool canRedo();
// Steps back one state and reads it into the world; false when not offered
// or when the state did not read (ed_restoreStatus).
bool undoEdit();
// Reads the next state forward; false as undoEdit.
bool redoOneEdit();
// Returns to the newest state in one step; false as undoEdit.
bool redoAllEdits();
// Reads the newest state back (the world as the last command left it).
int32_t restoreNewestUndoState();
// Reads one slot of the ring into a cleared world and game object.
int32_t restoreUndoSlot(int32_t slot);
// An edit made in place (a tool's drag, a panel's change) enters the ring
// only when the level it leaves reads back as a level file would: then it
// is pushed as the newest state (or, with replaceNewest, written over the
// newest state, as an in-place session does). Otherwise the newest state is
// read back into the world, the status line says why, and the reader's
// status is returned.
int32_t acceptEditedState(bool replaceNewest = false);
// Reads a stored level state (scene stream) into a cleared world and game.
// On a refusal the world as it stood before the call is read back (the empty
// level should even that fail) and the reader's status returned.
int32_t restoreSceneState(const Buffer& stored);
