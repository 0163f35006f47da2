// The immediate-mode widget layer: callers lay out every widget every tick and
// read what the user did from the same call; records keyed by a widget id keep
// positions, fades, presses, focus and edited text across ticks. One GUI frame
// is one tick: guiReset and guiBeginFrame at its start, the widget calls, then
// drawScreenTexts (which ends in guiDraw). Coordinates are screen fractions
// (x of renderWidth, y of renderHeight, y down). Main thread only.
#pragma once

#include "core/arcvector.h"
#include "core/vecmath.h"

#include <cstdint>
#include <map>
#include <string>

// Panel rectangle enclosing the widgets laid out while it was open.
struct GuiPanel {
    float minWidth;
    float x0, y0, x1, y1;
    int32_t maxAge;  // highest widget age inside
};

enum GuiWidgetKind : uint32_t {
    kGuiButton = 0,
    kGuiSlider = 1,
    kGuiLabel = 2,
    kGuiTextField = 3,
    kGuiNumberField = 4,
    kGuiCheckbox = 5,
};

// "No value" of a number field's committed and pending values; anything of
// kGuiNoValueLimit or more counts as none.
constexpr float kGuiNoValue = 1e35f;
constexpr float kGuiNoValueLimit = 1e34f;
// Characters a number field holds and shows.
constexpr uint32_t kGuiNumberLength = 7;
// Longest text guiDraw draws for one widget or the tooltip, cursor mark included.
constexpr uint32_t kGuiDrawTextCapacity = 1024;

// The record kept per widget id.
struct GuiWidget {
    vec3 pos;               // top-left corner, moving towards the layout position
    int32_t age = 0;        // 0..60: +2 per frame laid out, -1 per frame
    int32_t clickTimer = 0; // 30 on a click, 28 on a hot key, -1 per frame
    uint8_t pressed = 0;    // the left button went down here and is still held
    uint32_t hotkeyFrame = 0;
    std::string text;       // caption, edited text or the number's text
    std::string label;      // number field: its caption
    uint8_t hovered = 0;
    uint8_t selected = 0;
    uint32_t kind = 0;
    uint8_t enabled = 0;
    float knob = 0.0f;      // slider: 0..1; number field: committed value
    float pending = 0.0f;   // number field: parsed, clamped value of the text
    float mouseFraction = 0.0f;
    float minWidth = 0.0f;
    float height = 0.0f;
    uint32_t maxLength = 0;
    float textWidth = 0.0f;
    float min = 0.0f, max = 0.0f;
    uint8_t masked = 0;
    uint8_t changed = 0;    // text edited since last read (text field) or refreshed (number field)
    uint8_t hasTarget = 0;
    // The GUI frame of the last layout: a widget that is fading out (not laid
    // out in this frame) is drawn but cannot be hovered or clicked, so that a
    // click meant for what now lies there is not taken by it.
    uint32_t laidOutFrame = 0;
};

struct Gui {
    arcvector<GuiPanel> backPanels;  // open panels of this frame
    arcvector<GuiPanel> drawPanels;  // panels closed this frame, in closing order
    std::map<int64_t, GuiWidget> widgets;
    uint8_t activeSeen = 0;
    int64_t activeId = 0;     // keyboard focus; 0 none
    int64_t nextFocusId = 0;  // field laid out right after the focused one
    int64_t lastFocusId = 0;  // field laid out last
    vec3 layoutPos;
    uint32_t frameCounter = 0;
    uint32_t rowMode = 0;
    vec3 rowStart;
    uint8_t mouseOverPanel = 0;
    uint8_t mouseCaptured = 0;  // the GUI owns the mouse this frame
    float widgetSize = 0.09f;
    float textHeight = 0.0f;
    float lineStep = 0.0f;
    std::string tooltip;
    std::string prevTooltip;
    std::string shownTooltip;
    int32_t tooltipStableFrames = 0;
    int32_t tooltipAlpha = 0;
    int32_t idSalt = 0;

    Gui();
};

extern Gui g_gui;

// Frame and layout.
void guiReset(Gui& gui);
void guiBeginFrame();
void guiUpdateInput(Gui& gui);
void guiSetCursor(Gui& gui, float x, float y);
void guiHalfLine(Gui& gui);
void guiSetRow(Gui& gui, uint32_t on);
void guiBeginPanel(Gui& gui, float width);
void guiEndPanel(Gui& gui);
float snapToPixel(float v);
float widgetWidth(GuiWidget& widget);
void guiDraw(Gui& gui);

// The caption hash behind every widget id.
int64_t guiCaptionHash(const char* caption);

// Widgets. hotkey: a scan code (0 none). tooltip and help may be null.
int32_t guiButton(Gui& gui, const char* caption, int32_t* target, int32_t value, uint32_t hotkey, uint8_t enabled,
                  const char* tooltip);
uint32_t guiCheckbox(Gui& gui, const char* caption, uint32_t* flag, uint8_t enabled, const char* tooltip);
int32_t guiTextField(Gui& gui, int32_t id, uint32_t maxLength, const char* initialText, uint8_t masked,
                     uint8_t takeFocus, uint8_t enabled);
// The field's changed flag, which it clears; with out given, copies at most
// size - 1 characters of the text and a terminator.
int32_t guiTextFieldResult(Gui& gui, int32_t id, char* out, uint32_t size);
// The width a number field takes: the widget size, or more when its caption
// needs it.
float guiNumberFieldWidth(const Gui& gui, const char* caption);
int32_t guiFloatField(Gui& gui, const char* caption, float* value, float min, float max, uint8_t enabled,
                      const char* help);
int32_t guiSlider(Gui& gui, const char* caption, float* value, float min, float max, uint8_t enabled);
int32_t guiSliderInt(Gui& gui, const char* caption, int32_t* value, int32_t min, int32_t max, uint8_t enabled);
int32_t guiSliderFloatInt(Gui& gui, const char* caption, float* value, float min, float max, uint8_t enabled);
int32_t guiLabel(Gui& gui, const char* text);
// How many characters a label placed at x fits before the frame's right edge
// (at least 8).
int32_t guiLabelColumns(const Gui& gui, float x);

// The screen text buffer: texts appended during a tick, drawn at top left by
// drawScreenTexts, which then empties it. Appends stop at its end.
constexpr uint32_t kScreenTextCapacity = 8192;
extern char g_screenText[kScreenTextCapacity + 1];
extern uint32_t g_screenTextLength;
void appendScreenText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The editor's per-frame text buffer; drawScreenTexts terminates it at its
// fill position. Appends stop at its end.
constexpr uint32_t kEditorTextCapacity = 65536;
extern char g_editorTextBuffer[kEditorTextCapacity + 1];
extern uint32_t g_editorTextLength;
void appendEditorText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// End of a GUI frame: the screen text, the status messages, then guiDraw(g_gui).
void drawScreenTexts();
