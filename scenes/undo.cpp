#include "scenes/undo.h"

#include "physics/aphys.h"
#include "scenes/sceneserializer.h"
#include "vehicles/gameplay.h"

Buffer ed_undoRing[kUndoSlots];
int32_t ed_undoIndex = 0;

namespace {

void emptySlot(Buffer& slot)
{
    slot.resize(0);
    slot.readPos = 0;
}

}  // namespace

void pushUndoSnapshot(const Buffer& snapshot)
{
    if (snapshot.size() == 0) return;
    Buffer& slot = ed_undoRing[ed_undoIndex];
    slot.bytes.assign(snapshot.bytes);
    slot.readPos = snapshot.readPos;
    ed_undoIndex = (ed_undoIndex + 1) % kUndoSlots;
    emptySlot(ed_undoRing[ed_undoIndex]);
    emptySlot(ed_undoRing[(ed_undoIndex + 1) % kUndoSlots]);
}

void saveSceneSnapshot(Buffer& out)
{
    SceneSerializer s;
    s.reset();
    s.writeScene(mainScene, &g_gamePlay, PART_WORLD | PART_GAME, kNoFilter);
    out.bytes.assign(s.stream.bytes);
    out.readPos = s.stream.readPos;
}

void takeUndoSnapshot()
{
    Buffer snapshot;
    saveSceneSnapshot(snapshot);
    pushUndoSnapshot(snapshot);
}
