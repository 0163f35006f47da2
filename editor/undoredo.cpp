/*
 * Moves the level back and forth through a ring of stored scene snapshots, and admits an edit to
 * that ring only if its snapshot reads back. ed_undoIndex is the slot after the current state:
 * undo loads two slots back, redo loads the slot at the index, and an empty slot ends the history.
 * Every restore passes through restoreSceneState, which puts the earlier world back when a
 * snapshot is refused.
 */
#include "editor/undoredo.h"

#include "app/replay.h"
#include "editor/commands.h"
#include "editor/picking.h"
#include "physics/aphys.h"
#include "scenes/levelload.h"
#include "scenes/records.h"
#include "scenes/sceneserializer.h"
#include "scenes/undo.h"
#include "vehicles/gameplay.h"

int32_t ed_restoreStatus = SCENE_OK;

namespace {

// The second modulo brings negative values into range: wrap(-1) is the last slot.
int32_t wrap(int32_t i) { return ((i % kUndoSlots) + kUndoSlots) % kUndoSlots; }

void clearReplay() { g_replay.clear(); }

// Selections and picks that name what the restored level may not have.
void forgetStaleSelections()
{
    // The signed casts keep -1 meaning no selection; an unsigned comparison would treat it as a
    // huge index.
    if (ed_selectedJoint >= (int32_t)mainScene->joints.size()) ed_selectedJoint = -1;
    if (ed_selectedObjIndex >= (int32_t)mainScene->objs.size()) ed_selectedObjIndex = -1;
    ed_pointJointIndex = -1;
    ed_pointObjIndex = -1;
    ed_pointPolygonIndex = -1;
}

// The world cleared and the stored state read into it; a refusal leaves
// whatever the reader had read.
int32_t readSceneState(const Buffer& stored)
{
    SceneSerializer s;
    s.reset();
    s.stream.bytes.assign(stored.bytes);
    s.stream.readPos = stored.readPos;
    mainScene->clear();
    g_gamePlay.reset();
    return s.readScene(mainScene, &g_gamePlay);
}

}  // namespace

int32_t restoreSceneState(const Buffer& stored)
{
    Buffer kept;
    // Taken before the read, because readSceneState clears the world first and a refusal would
    // leave it partly filled.
    saveSceneSnapshot(kept);
    int32_t status = readSceneState(stored);
    if (status != SCENE_OK && readSceneState(kept) != SCENE_OK) {
        // Not even the world as it stood reads back: the empty level rather
        // than half of one.
        resetToEmptyLevel();
    }
    // Needed after a failure too, since the world has been rebuilt either way.
    mainScene->renderSceneDirty = 1;
    forgetStaleSelections();
    ed_restoreStatus = status;
    return status;
}

int32_t restoreUndoSlot(int32_t slot)
{
    const Buffer& stored = ed_undoRing[wrap(slot)];
    // An empty slot is refused before the world is touched.
    if (stored.size() == 0) return SCENE_TRUNCATED;
    return restoreSceneState(stored);
}

bool canUndo() { return ed_undoRing[wrap(ed_undoIndex + 30)].size() != 0; }

bool canRedo() { return ed_undoRing[wrap(ed_undoIndex)].size() != 0; }

bool undoEdit()
{
    // Lets a caller tell the two false results apart: SCENE_OK means there was nothing to undo,
    // another status that the snapshot was refused.
    ed_restoreStatus = SCENE_OK;
    if (!canUndo()) return false;
    clearReplay();
    if (restoreUndoSlot(ed_undoIndex + 30) != SCENE_OK) return false;
    // In a ring of 32, adding 31 steps one back. With states in slots 0, 1 and 2 and the index at
    // 3, undo loads slot 1 and sets the index to 2; redo then loads slot 2 and returns it to 3.
    ed_undoIndex = wrap(ed_undoIndex + 31);
    return true;
}

bool redoOneEdit()
{
    ed_restoreStatus = SCENE_OK;
    if (!canRedo()) return false;
    clearReplay();
    if (restoreUndoSlot(ed_undoIndex) != SCENE_OK) return false;
    ed_undoIndex = wrap(ed_undoIndex + 1);
    return true;
}

bool redoAllEdits()
{
    ed_restoreStatus = SCENE_OK;
    if (!canRedo()) return false;
    clearReplay();
    // Walks to the last filled slot before a gap; the step limit ends the walk when the ring is
    // full.
    int32_t newest = ed_undoIndex;
    for (int32_t steps = 0; steps < kUndoSlots && ed_undoRing[wrap(newest + 1)].size() != 0; ++steps)
        newest = wrap(newest + 1);
    if (restoreUndoSlot(newest) != SCENE_OK) return false;
    ed_undoIndex = wrap(newest + 1);
    return true;
}

int32_t restoreNewestUndoState() { return restoreUndoSlot(ed_undoIndex - 1); }

int32_t acceptEditedState(bool replaceNewest)
{
    Buffer state;
    saveSceneSnapshot(state);
    const int32_t status = levelStateReadsBack(state);
    Buffer& newest = ed_undoRing[wrap(ed_undoIndex - 1)];
    if (status == SCENE_OK) {
        if (replaceNewest && newest.size() != 0) {
            // Overwriting the newest state folds this edit into the previous undo step instead of
            // adding one.
            newest.bytes.assign(state.bytes);
            newest.readPos = state.readPos;
        } else {
            pushUndoSnapshot(state);
        }
        return SCENE_OK;
    }
    // The ring was not changed, so its newest state is still the level before the refused edit.
    restoreNewestUndoState();
    const std::string text = "Error: the edit would leave a level that does not load (" + sceneStatusMessage(status) +
                             "); it was undone";
    showEditorMessage(text.c_str());
    return status;
}
