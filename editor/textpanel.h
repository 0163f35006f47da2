// The editor's text panel: a plain multi-line text editor drawn in the left
// g_editWidth pixels of the picture while the script editor is open. It is
// not modal: each editor frame it takes the clicks that land on it and, while
// it has the keyboard focus, every typed character and editing key (then no
// hotkey or camera key acts: ed_keyboardCaptured). The editing itself is plain
// functions on TextPanelState, so that it runs without a window.
#pragma once

#include <cstdint>
#include <string>

class ComboRender;

// The most bytes the panel holds (a script); typing and setEditText stop there.
constexpr uint32_t kEditTextCapacity = 65535;

struct TextPanelState {
    std::string text;       // bytes as set or typed; lines end in '\n' (a '\r' before it is kept)
    uint32_t cursor = 0;    // byte offset of the insertion point, 0..text.size()
    int32_t scrollTop = 0;  // first line shown
    int32_t visibleRows = 1;
    uint8_t visible = 0;
    uint8_t focused = 0;
};
extern TextPanelState g_textPanel;

struct TextPanelLayout {
    float x, y, w, h;     // screen fractions of the panel
    float textSize;       // drawText size in render pixels
    float lineHeight;     // screen fraction
    float advance;        // one character, screen fraction
    int32_t rows, cols;
};

// One typed character: printable ones (32..255 except 127) are inserted,
// Backspace (8) deletes before the cursor, Enter (13) inserts a line end,
// Tab (9) inserts spaces to the next multiple of four; others are ignored.
void textPanelTypeChar(TextPanelState& state, uint8_t c);
// One editing or moving key by scan code: arrows, Home, End, PgUp, PgDn and
// Delete. Others are ignored.
void textPanelKey(TextPanelState& state, uint8_t scanCode);
// Scrolls by whole lines (positive: towards the end).
void textPanelScroll(TextPanelState& state, int32_t lines);
// Replaces the text (cut to the capacity), the cursor at its end.
void textPanelSetText(TextPanelState& state, const char* text);
// The line and column of the cursor.
void textPanelCursorLine(const TextPanelState& state, int32_t& line, int32_t& column);

TextPanelLayout textPanelLayout(int32_t renderWidth, int32_t renderHeight, int32_t editWidth);
// The byte offset a click at (x, y) in screen fractions puts the cursor at;
// -1 outside the panel.
int32_t textPanelHitTest(const TextPanelLayout& layout, const TextPanelState& state, float x, float y);
// Appends the panel's frame, lines and cursor to the renderer's draw bins.
void drawTextPanel(ComboRender& renderer, const TextPanelLayout& layout, const TextPanelState& state);

// The editor frame's part: while the panel is shown, a left click on it takes
// the focus (and places the cursor), a click elsewhere drops it; while
// focused, the typed characters and keys go to it and the key tables are
// cleared. Sets ed_keyboardCaptured. Draws the panel.
void textPanelTick();
// The mouse is over the shown panel.
bool textPanelUnderMouse();

// The edit child's three calls, kept for the script editor.
void showEditWindow(uint8_t on);
std::string getEditText();
void setEditText(const char* text);
