// Small pieces the editor's panels share.
#pragma once

#include "app/gui.h"

#include <cstdint>

// A sub-panel opened beside the column: the cursor moves by dx from the line
// of the button just laid out, and comes back when the panel closes.
struct SidePanel {
    vec3 saved;
    explicit SidePanel(float dx)
    {
        saved = g_gui.layoutPos;
        guiSetCursor(g_gui, saved.x + dx, saved.y - g_gui.lineStep);
        guiBeginPanel(g_gui, 0.0f);
    }
    ~SidePanel()
    {
        guiEndPanel(g_gui);
        g_gui.layoutPos = saved;
    }
};

// The width a button with this caption takes at the frame's text height
// (at least the widget size).
float captionWidth(const char* caption);
// The left tool column's widest button (set by the column each frame); its
// sub-panels open right of it.
extern float ed_leftColumnWidth;
inline float leftColumnGap() { return ed_leftColumnWidth + 0.01f; }
// Likewise the "Add..." panel's widest button, for the panels it opens.
extern float ed_addPanelWidth;
// The widest of these captions.
float widestCaption(const char* const* captions, uint32_t count);

// A long text as labels, one under the other, broken between words so that
// each line ends left of `right` (a screen fraction); returns the lines laid
// out.
uint32_t wrappedLabels(const char* text, float right);

// True while a text or number field has the keyboard: buttons that read
// typed numbers wait for Enter.
bool guiFieldFocused();

// Edits in place (not through a command) and the undo ring: before one, the
// ring must hold the world as it was; after one, the first change of an
// editing session (`recorded` clear) adds an undo state and later ones
// update that state, so that one session is one Undo step and the ring's
// newest state stays the world as it stands.
void beforeInPlaceEdit();
void afterInPlaceEdit(uint8_t& recorded);
// A command run inside such a session added a state of its own: folded into
// the session's state when the session already has one.
void afterSessionCommand(uint8_t& recorded);
