/*
 * Measures button captions, wraps long text into labels and keeps the undo ring in step with edits
 * made directly on the world. Widths come from a probe widget, so they follow the current text
 * height. A direct edit is bracketed by beforeInPlaceEdit and afterInPlaceEdit, with the caller's
 * recorded flag telling whether its session already owns a state.
 */
#include "editor/panelkit.h"

#include "physics/aphys.h"
#include "editor/undoredo.h"
#include "scenes/sceneserializer.h"
#include "scenes/undo.h"

#include <string>

bool guiFieldFocused()
{
    if (g_gui.activeId == 0) return false;
    auto found = g_gui.widgets.find(g_gui.activeId);
    if (found == g_gui.widgets.end()) return false;
    return found->second.kind == kGuiTextField || found->second.kind == kGuiNumberField;
}

float ed_leftColumnWidth = 0.096f;
float ed_addPanelWidth = 0.096f;

float captionWidth(const char* caption)
{
    GuiWidget probe;
    probe.kind = kGuiButton;
    probe.text = caption;
    probe.height = g_gui.textHeight;
    probe.minWidth = g_gui.widgetSize;
    return widgetWidth(probe);
}

float widestCaption(const char* const* captions, uint32_t count)
{
    float widest = 0.0f;
    for (uint32_t k = 0; k < count; ++k) {
        const float w = captionWidth(captions[k]);
        widest = w > widest ? w : widest;
    }
    return widest;
}

uint32_t wrappedLabels(const char* text, float right)
{
    const float room = right - g_gui.layoutPos.x;
    std::string rest = text ? text : "";
    uint32_t lines = 0;
    while (!rest.empty()) {
        // The longest head of the rest that fits, cut at a space when it can be.
        size_t n = rest.size();
        // Each pass shortens n, so the loop ends; a single character is taken even when it is too
        // wide, which keeps the outer loop moving.
        while (n > 1 && captionWidth(rest.substr(0, n).c_str()) > room) {
            const size_t space = rest.rfind(' ', n - 1);
            n = space != std::string::npos && space > 0 ? space : n - 1;
        }
        const size_t newline = rest.find('\n');
        if (newline != std::string::npos && newline < n) n = newline;
        guiLabel(g_gui, rest.substr(0, n).c_str());
        ++lines;
        size_t next = n;
        while (next < rest.size() && (rest[next] == ' ' || rest[next] == '\n')) ++next;
        rest.erase(0, next);
    }
    return lines;
}

namespace {

// Adding kUndoSlots keeps the remainder from going negative: index 0 gives the last slot.
int32_t newestSlot() { return (ed_undoIndex + kUndoSlots - 1) % kUndoSlots; }

}  // namespace

void beforeInPlaceEdit()
{
    if (ed_undoRing[newestSlot()].size() == 0) acceptEditedState();
}

void afterInPlaceEdit(uint8_t& recorded)
{
    mainScene->renderSceneDirty = 1;
    if (!recorded) {
        // The flag is set only on success, so after a failure the next change tries again to add a
        // state.
        if (acceptEditedState() == SCENE_OK) recorded = 1;
        return;
    }
    acceptEditedState(true);
}

void afterSessionCommand(uint8_t& recorded)
{
    if (!recorded) {
        recorded = 1;
        return;
    }
    // With ed_undoIndex at 2, the command's state in slot 1 is copied over slot 0, slot 1 is
    // emptied and the index drops to 1.
    const int32_t newest = newestSlot();
    const int32_t session = (newest + kUndoSlots - 1) % kUndoSlots;
    if (ed_undoRing[session].size() == 0) return;
    ed_undoRing[session].bytes.assign(ed_undoRing[newest].bytes);
    ed_undoRing[session].readPos = ed_undoRing[newest].readPos;
    ed_undoRing[newest].resize(0);
    ed_undoRing[newest].readPos = 0;
    ed_undoIndex = newest;
}
