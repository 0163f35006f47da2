#include "editor/undoredo.h"

#include "app/replay.h"
#include "editor/commands.h"
#include "editor/picking.h"
#include "physics/aphys.h"
#include "scenes/sceneserializer.h"
#include "scenes/undo.h"
#include "vehicles/gameplay.h"

namespace {

int32_t wrap(int32_t i) { return ((i % kUndoSlots) + kUndoSlots) % kUndoSlots; }

void clearReplay() { g_replay.clear(); }

// Selections and picks that name what the restored level may not have.
void forgetStaleSelections()
{
    if (ed_selectedJoint >= (int32_t)mainScene->joints.size()) ed_selectedJoint = -1;
    if (ed_selectedObjIndex >= (int32_t)mainScene->objs.size()) ed_selectedObjIndex = -1;
    ed_pointJointIndex = -1;
    ed_pointObjIndex = -1;
    ed_pointPolygonIndex = -1;
}

}  // namespace

bool restoreUndoSlot(int32_t slot)
{
    const Buffer& stored = ed_undoRing[wrap(slot)];
    if (stored.size() == 0) return false;
    restoreSceneState(stored);
    return true;
}

void restoreSceneState(const Buffer& stored)
{
    SceneSerializer s;
    s.reset();
    s.stream.bytes.assign(stored.bytes);
    s.stream.readPos = stored.readPos;
    mainScene->clear();
    g_gamePlay.reset();
    s.readScene(mainScene, &g_gamePlay);
    mainScene->renderSceneDirty = 1;
    forgetStaleSelections();
}

bool canUndo() { return ed_undoRing[wrap(ed_undoIndex + 30)].size() != 0; }

bool canRedo() { return ed_undoRing[wrap(ed_undoIndex)].size() != 0; }

bool undoEdit()
{
    if (!canUndo()) return false;
    clearReplay();
    ed_undoIndex = wrap(ed_undoIndex + 31);
    restoreUndoSlot(ed_undoIndex + 31);
    return true;
}

bool redoOneEdit()
{
    if (!canRedo()) return false;
    clearReplay();
    restoreUndoSlot(ed_undoIndex);
    ed_undoIndex = wrap(ed_undoIndex + 1);
    return true;
}

bool redoAllEdits()
{
    if (!canRedo()) return false;
    clearReplay();
    for (int32_t steps = 0; steps < kUndoSlots && ed_undoRing[ed_undoIndex].size() != 0; ++steps)
        ed_undoIndex = wrap(ed_undoIndex + 1);
    ed_undoIndex = wrap(ed_undoIndex - 1);
    restoreUndoSlot(ed_undoIndex);
    ed_undoIndex = wrap(ed_undoIndex + 1);
    return true;
}

void restoreNewestUndoState() { restoreUndoSlot(ed_undoIndex - 1); }
