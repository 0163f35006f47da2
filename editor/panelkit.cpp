#include "editor/panelkit.h"

#include "physics/aphys.h"
#include "scenes/undo.h"

bool guiFieldFocused()
{
    if (g_gui.activeId == 0) return false;
    auto found = g_gui.widgets.find(g_gui.activeId);
    if (found == g_gui.widgets.end()) return false;
    return found->second.kind == kGuiTextField || found->second.kind == kGuiNumberField;
}

namespace {

int32_t newestSlot() { return (ed_undoIndex + kUndoSlots - 1) % kUndoSlots; }

}  // namespace

void beforeInPlaceEdit()
{
    if (ed_undoRing[newestSlot()].size() == 0) takeUndoSnapshot();
}

void afterInPlaceEdit(uint8_t& recorded)
{
    mainScene->renderSceneDirty = 1;
    if (!recorded) {
        takeUndoSnapshot();
        recorded = 1;
        return;
    }
    saveSceneSnapshot(ed_undoRing[newestSlot()]);
}

void afterSessionCommand(uint8_t& recorded)
{
    if (!recorded) {
        recorded = 1;
        return;
    }
    const int32_t newest = newestSlot();
    const int32_t session = (newest + kUndoSlots - 1) % kUndoSlots;
    if (ed_undoRing[session].size() == 0) return;
    ed_undoRing[session].bytes.assign(ed_undoRing[newest].bytes);
    ed_undoRing[session].readPos = ed_undoRing[newest].readPos;
    ed_undoRing[newest].resize(0);
    ed_undoRing[newest].readPos = 0;
    ed_undoIndex = newest;
}
