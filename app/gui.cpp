/*
 * Runs an immediate-mode interface whose widgets the caller lays out anew every frame. A layout
 * call finds its widget's record by id, refreshes it, moves the layout cursor on, grows the
 * innermost open panel and reports clicks or values. guiDraw then paints the records and works out
 * which one is hovered; the next guiUpdateInput turns that hover into clicks, focus and typed
 * text, so input acts on what was last drawn. Records that are no longer laid out fade and are
 * erased. drawScreenTexts closes the frame by drawing the collected screen text, the status
 * messages and then the interface.
 */
#include "app/gui.h"

#include "app/statusmessages.h"
#include "core/fatal.h"
#include "core/maths.h"
#include "platform/input.h"
#include "render/comborender.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

Gui g_gui;
char g_screenText[kScreenTextCapacity + 1];
uint32_t g_screenTextLength = 0;
char g_editorTextBuffer[kEditorTextCapacity + 1];
uint32_t g_editorTextLength = 0;

namespace {

// Age is both lifetime and opacity. A layout call adds 2 and guiUpdateInput takes 1, so a widget
// laid out every frame gains 1 per frame up to 60, while an abandoned one loses 1 per frame and is
// erased at 0. The drawing code divides by a literal 60, which has to change along with this.
constexpr int32_t kMaxAge = 60;
constexpr float kSlideStep = 0.003f;
constexpr float kJumpDistance = 0.3f;
constexpr float kPanelMargin = 0.004f;
constexpr float kRowGap = 0.011f;
// A mouse click sets the timer to 30 and the same guiUpdateInput pass lowers it to 29. Layout
// calls therefore see 29 for exactly one frame, and that value is what they take as the click.
constexpr int32_t kClickFrames = 30;
// A hotkey starts the timer below the click value. Starting at 30 would count down to 29 at the
// next update and fire the button a second time. guiSlider also tests for 28, there as the end of
// a drag.
constexpr int32_t kHotkeyFrames = 28;
constexpr uint32_t kHotkeyGlowFrames = 45;

constexpr uint8_t kBackspace = 8, kTab = 9, kEnter = 13, kEsc = 27;

ComboRender& renderer() { return *g_renderer; }
float renderW() { return (float)g_renderer->renderWidth; }
float renderH() { return (float)g_renderer->renderHeight; }

vec3 mouseOnScreen() { return renderer().pixelToScreen((float)g_mouseX, (float)g_mouseY); }

GuiPanel emptyPanel(float minWidth)
{
    // The bounds start inside out, so the first widget laid out in the panel replaces all four of
    // them in advanceLayout.
    GuiPanel p = {minWidth, 1e35f, 1e35f, -1e35f, -1e35f, 0};
    return p;
}

// Low 32 bits of a caller's address, sign-extended.
int64_t lowBits(const void* p) { return (int64_t)(int32_t)(uint32_t)(uintptr_t)p; }

// The alpha is shifted in unmasked, so callers have to keep it within 0 to 255.
uint32_t withAlpha(uint32_t rgb, int32_t alpha) { return ((uint32_t)alpha << 24) | (rgb & 0xFFFFFFu); }

// Glyph size and character advance of a widget, in pixels.
int32_t glyphPixels(const GuiWidget& w)
{
    // At a render height of 1080 a widget 21 pixels high gives 0.6 * 21 = 12.6, so 12 pixels.
    // Below 7 the size is held at 7, and text may then take more of the widget's height.
    int32_t g = truncToInt32(0.6 * (double)w.height * (double)renderH());
    return g < 7 ? 7 : g;
}
// One character of a widget's text as the renderer draws it.
float textAdvance(const GuiWidget& w) { return renderer().textAdvance((float)glyphPixels(w)); }

bool isField(const GuiWidget& w) { return w.kind == kGuiTextField || w.kind == kGuiNumberField; }

// Steps 1 to 4 of every widget's layout: the record, its sizes, its slide
// towards the cursor and its age. `created` tells a new record.
GuiWidget& placeWidget(Gui& gui, int64_t id, uint32_t kind, uint8_t enabled, bool* created = nullptr)
{
    auto found = gui.widgets.find(id);
    bool isNew = found == gui.widgets.end();
    GuiWidget& w = isNew ? gui.widgets[id] : found->second;
    // guiFloatField writes any knob or pending value under kGuiNoValueLimit to the caller's
    // variable. Marking both as empty here keeps a new field from overwriting that variable on its
    // first call.
    if (isNew && kind == kGuiNumberField) w.knob = w.pending = kGuiNoValue;
    if (created) *created = isNew;
    w.minWidth = gui.widgetSize;
    w.height = gui.textHeight;
    w.enabled = enabled;
    const vec3 target = gui.layoutPos;
    // Age 0 means a new record, which appears at the cursor at once instead of sliding in from its
    // default position.
    if (w.age == 0) {
        w.pos = target;
    } else {
        vec3 d = target - w.pos;
        float s = dot(d, d);
        if (s > 0.0f) {
            float len = d.len();
            // Moves between 0.003 and 0.3 are cut to 0.003 per call, so a shift of 0.03 takes
            // about ten frames. Shorter moves finish at once, and longer ones jump.
            if (len > kSlideStep && len < kJumpDistance) d *= kSlideStep / len;
            w.pos += d;
        }
    }
    w.age = w.age + 2 < kMaxAge ? w.age + 2 : kMaxAge;
    w.kind = kind;
    // drawWidget compares this stamp with the frame counter, so a widget that is only fading out
    // can't be hovered or clicked.
    w.laidOutFrame = gui.frameCounter;
    return w;
}

// Steps 5 and 6: the cursor moves on and the innermost open panel grows.
void advanceLayout(Gui& gui, GuiWidget& w)
{
    float width = widgetWidth(w);
    // A number field's minWidth already covers caption and value box together, while widgetWidth
    // returns the value box alone.
    if (w.kind == kGuiNumberField) width = w.minWidth;
    // Sliders step down a line even in row mode. Other widgets move the cursor right there, and
    // number fields do so without a gap.
    if (w.kind == kGuiSlider) {
        gui.layoutPos.y += gui.lineStep;
    } else if (gui.rowMode) {
        gui.layoutPos.x += w.kind == kGuiNumberField ? width : width + kRowGap;
    } else {
        gui.layoutPos.y += gui.lineStep;
    }
    if (gui.backPanels.empty()) return;
    // Only the innermost panel grows; an enclosing panel doesn't take in the bounds of one nested
    // in it. The bounds follow w.pos, not the cursor, so the panel stays around widgets that are
    // still sliding.
    GuiPanel& p = gui.backPanels[gui.backPanels.size() - 1];
    float left = w.pos.x - kPanelMargin, top = w.pos.y - kPanelMargin;
    p.x0 = left < p.x0 ? left : p.x0;
    p.y0 = top < p.y0 ? top : p.y0;
    float right = left + width + 2.0f * kPanelMargin, bottom = top + w.height + 2.0f * kPanelMargin;
    p.x1 = right > p.x1 ? right : p.x1;
    p.y1 = bottom > p.y1 ? bottom : p.y1;
    p.maxAge = w.age > p.maxAge ? w.age : p.maxAge;
}

// Builds the Tab order from the order of layout: the field laid out right after the focused one
// becomes the Tab target. lastFocusId is kept across frames, so the first field of a frame follows
// the last field of the previous one and Tab wraps round. activeSeen records that the focused
// field still exists; without it guiUpdateInput drops the focus.
void noteFocus(Gui& gui, int64_t id)
{
    if (gui.activeId == gui.lastFocusId) gui.nextFocusId = id;
    gui.lastFocusId = id;
    if (gui.activeId == id) gui.activeSeen = 1;
}

// A number as a field shows it: "%g" when it fits the field, else fewer
// digits, keeping the exponent ("1.2e+08", not a cut "1.23457").
std::string numberText(float value)
{
    char text[32];
    // Drops one significant digit at a time until the text fits. For -0.000123456 six digits need
    // 12 characters and two still need 8, but one gives "-0.0001", which is 7.
    for (int32_t digits = 6; digits >= 1; --digits) {
        snprintf(text, sizeof text, "%.*g", digits, (double)value);
        if (strlen(text) <= kGuiNumberLength) break;
    }
    text[kGuiNumberLength] = 0;  // every float fits at one digit; kept as a bound
    return text;
}

float clampTo(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

float parseNumber(const std::string& text)
{
    float v = 0.0f;
    // Text that doesn't start with a number, such as an empty field or a lone "-", counts as 0.
    // typeInto then clamps it, so clearing a field with a range of 1 to 5 yields 1.
    if (sscanf(text.c_str(), "%g", &v) != 1) v = 0.0f;
    return v;
}

// One typed character for the focused field.
void typeInto(Gui& gui, GuiWidget& w)
{
    uint8_t c = popTypedChar();
    // Capitals are folded to lower case, so typed text holds no capital letters; initial text
    // passed to guiTextField is left as it is.
    if (c >= 'A' && c <= 'Z') c = (uint8_t)(c + ('a' - 'A'));
    bool number = w.kind == kGuiNumberField;
    if (c >= 32 && c <= 127) {
        bool accepted = !number || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (accepted && w.text.size() < w.maxLength) {
            w.text.push_back((char)c);
            w.changed = 1;
        }
    } else if (c == kBackspace) {
        if (!w.text.empty()) {
            w.text.pop_back();
            w.changed = 1;
        }
    } else if (c == kEsc) {
        gui.activeId = 0;
        w.knob = kGuiNoValueLimit;
    }
    // A number field that was not edited keeps its value: its text may be a
    // shortened form of it.
    if (number && w.changed) w.pending = clampTo(parseNumber(w.text), w.min, w.max);
    if (c == kTab || c == kEnter) {
        gui.activeId = c == kTab ? gui.nextFocusId : 0;
        // Tab and Enter commit by moving pending into knob. If nothing was edited, pending is
        // still the empty marker and the caller's value stays as it was.
        if (number) w.knob = w.pending;
    }
}

// guiDraw's text of one widget or the tooltip: `pad` leading spaces, the text
// (every character a "*" when masked) and the cursor mark, cut to what the
// buffer holds before the mark.
using DrawTextBuffer = char[kGuiDrawTextCapacity];
const char* drawnText(DrawTextBuffer& buffer, const std::string& text, size_t pad = 0, bool masked = false,
                      char mark = 0)
{
    // Reserves one byte for the terminator and one for the mark, so a long text is cut but its
    // cursor mark is kept.
    const size_t room = kGuiDrawTextCapacity - 1 - (mark ? 1 : 0);
    size_t n = 0;
    for (; n < pad && n < room; ++n) buffer[n] = ' ';
    for (size_t i = 0; i < text.size() && n < room; ++i) buffer[n++] = masked ? '*' : text[i];
    if (mark) buffer[n++] = mark;
    buffer[n] = 0;
    return buffer;
}

// Line breaks in place of the last space before each line would pass
// `perLine` characters (a word longer than a line is cut); counts the lines.
std::string wrapText(const std::string& text, size_t perLine, uint32_t& lines)
{
    std::string out = text;
    lines = 1;
    if (perLine == 0) return out;
    size_t lineStart = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\n') {
            lineStart = i + 1;
            ++lines;
            continue;
        }
        // Runs once the line already holds perLine characters. With perLine 5, "aaa bbb" reaches i
        // = 5, finds the space at 3 and becomes "aaa\nbbb"; with perLine 4, "abcdef" has no space
        // and becomes "abcd\nef".
        if (i - lineStart < perLine) continue;
        const size_t space = out.rfind(' ', i);
        // Spaces before lineStart belong to finished lines, and breaking at lineStart itself would
        // leave an empty line.
        if (space != std::string::npos && space > lineStart) {
            out[space] = '\n';
            lineStart = space + 1;
        } else {
            out.insert(i, 1, '\n');
            lineStart = i + 1;
        }
        ++lines;
    }
    return out;
}

// Appends formatted text to a buffer that must have capacity + 1 bytes, the extra one for the
// terminator.
void appendBounded(char* buffer, uint32_t capacity, uint32_t& length, const char* format, va_list args)
{
    if (length >= capacity) return;
    int n = vsnprintf(buffer + length, (size_t)(capacity - length) + 1, format, args);
    if (n < 0) {
        buffer[length] = 0;
        return;
    }
    // vsnprintf returns the length the whole text would have had, not what it wrote. With capacity
    // 10, length 8 and 5 new characters, 2 are stored and the sum of 13 is held at 10. Further
    // appends then return at once.
    length = length + (uint32_t)n < capacity ? length + (uint32_t)n : capacity;
}

void drawWidget(Gui& gui, GuiWidget& w, const vec3& mouse, int64_t id)
{
    ComboRender& r = renderer();
    const float H = renderH(), W = renderW();
    const int32_t borderPixels = truncToInt32((double)H / 400.0);
    const float w0 = widgetWidth(w);
    const float hoverWidth = w.kind == kGuiNumberField ? w.minWidth : w0;
    const float half = w.height * 0.5f;
    const float g = (float)glyphPixels(w), a = textAdvance(w);
    const float textY = w.pos.y + (w.height - g / H) * 0.5f;

    w.hovered = 0;
    // A hotkeyFrame of 0 means no hotkey has fired. Without that test, widgets would glow during
    // the first 45 frames.
    uint32_t base = gui.frameCounter - w.hotkeyFrame < kHotkeyGlowFrames && w.hotkeyFrame != 0 ? 0x909090u : 0x7f7f7fu;
    uint32_t outline = 0;
    bool inside = mouse.x > w.pos.x && mouse.x < w.pos.x + hoverWidth && mouse.y > w.pos.y && mouse.y < w.pos.y + w.height;
    if (inside && w.enabled && w.laidOutFrame == gui.frameCounter) {
        outline = 0xff8f00u;
        if (g_mouseDown[0]) {
            base = 0xf0f0e0u;
            // With the button down, only the widget on which the press began stays hovered, so
            // dragging across other widgets doesn't activate them.
            w.hovered = w.pressed;
        } else {
            w.hovered = 1;
        }
        float span = w0 - half;
        // Half a knob width is taken off so that the knob's centre follows the mouse. For a slider
        // 0.09 wide and 0.02 high the knob is 0.01 wide and the span 0.08; a mouse 0.045 from the
        // left gives (0.045 - 0.005) / 0.08 = 0.5. guiSlider reads this on the next frame.
        w.mouseFraction = span > 0.0f ? clampTo((mouse.x - w.pos.x - half * 0.5f) / span, 0.0f, 1.0f) : 0.0f;
    }
    if (w.selected && w.kind != kGuiCheckbox) base = 0x30c000u;
    const bool focused = gui.activeId == id;
    if (isField(w)) {
        base = 0xd0d0d0u;
        if (focused) outline = 0xff1020u;
    }
    // An enabled widget fades in to full opacity, with age 30 giving 127; a disabled one stops at
    // 60 of 255 and so looks dim.
    const int32_t alpha = w.enabled ? w.age * 255 / 60 : (w.age < 60 ? w.age : 60);
    const uint32_t border = outline ? (uint32_t)borderPixels : 0u;
    const uint32_t outlineColour = outline ? withAlpha(outline, alpha) : 0u;
    // Moves a number field's value box to the right end of the widget, leaving the space to its
    // left for the caption box.
    const float shift = w.kind == kGuiNumberField ? w.minWidth - w0 : 0.0f;

    if (w.kind != kGuiLabel) {
        if (w.hasTarget && w.kind == kGuiButton)
            r.drawArrowBox(0, w.pos.x, w.pos.y, w0, w.height, withAlpha(base, alpha), border, outlineColour);
        else
            r.drawFramedRect(0, w.pos.x + shift, w.pos.y, w0, w.height, withAlpha(base, alpha), border, outlineColour);
    }
    const uint32_t textColour = withAlpha(w.kind == kGuiLabel ? 0xff8010u : 0xffe020u, alpha);

    if (w.kind == kGuiSlider) {
        uint32_t knobColour = withAlpha(0xffff00u, w.age * 96 / 60);
        if (w.hovered) knobColour = gui.frameCounter % 60 < 30 ? 0xffffff00u : 0xff000000u;
        r.drawRect(0, w.pos.x + (w0 - half) * w.knob, w.pos.y, half, w.height, knobColour);
    }
    DrawTextBuffer buffer;
    if (w.kind == kGuiNumberField) {
        r.drawFramedRect(0, w.pos.x, w.pos.y, w.minWidth - w0, w.height, withAlpha(0x7f7f7fu, alpha), 0, 0);
        r.drawText(g, w.pos.x + a * 0.5f, textY, drawnText(buffer, w.label), withAlpha(0xffe020u, alpha), 0);
    }
    if (isField(w)) {
        // A number is right-aligned in its seven places.
        size_t pad = w.kind == kGuiNumberField && w.text.size() < kGuiNumberLength ? kGuiNumberLength - w.text.size() : 0;
        // The cursor shows for 40 of every 60 frames. A character is passed in the other frames
        // too, so the string keeps the same length while the cursor blinks.
        char mark = focused && gui.frameCounter % 60 < 40 ? '|' : (char)1;
        r.drawText(g, w.pos.x + shift + (w0 - w.textWidth + a) * 0.5f, textY,
                   drawnText(buffer, w.text, pad, w.masked != 0, mark), withAlpha(0, alpha), 0);
    } else {
        float x = w.pos.x + (w0 - w.textWidth) * 0.5f + (w.kind == kGuiCheckbox ? 3.0f * a : 0.0f);
        r.drawText(g, x, textY, drawnText(buffer, w.text), textColour, 0);
    }
    if (w.kind == kGuiCheckbox) {
        const float s = w.height * H / W;
        r.drawFramedRect(0, w.pos.x + s * 0.15f, w.pos.y + w.height * 0.15f, s * 0.7f, w.height * 0.7f,
                         withAlpha(0xf0f0e0u, alpha), border, outlineColour);
        if (w.selected) {
            const uint32_t plus = withAlpha(0x30b040u, alpha);
            r.drawRect(0, w.pos.x + s * 0.4f, w.pos.y + w.height * 0.05f, s * 0.2f, w.height * 0.9f, plus);
            r.drawRect(0, w.pos.x + s * 0.05f, w.pos.y + w.height * 0.4f, s * 0.9f, w.height * 0.2f, plus);
        }
    }
}

}  // namespace

Gui::Gui()
{
    backPanels.fill = emptyPanel(0.0f);
    drawPanels.fill = emptyPanel(0.0f);
    layoutPos = vec3(0.0f, 0.0f, 0.5f);
}

int64_t guiCaptionHash(const char* caption)
{
    // Unsigned arithmetic lets the hash wrap without undefined behaviour. A null or empty caption
    // gives 1911; "a" gives 1911 * 7777 + 97 = 14861944.
    uint64_t h = 1911;
    for (const char* c = caption; c && *c; ++c) h = h * 7777u + (uint64_t)(int64_t)(int8_t)*c;
    return (int64_t)h;
}

float snapToPixel(float v)
{
    float H = renderH();
    // Truncates to whole pixels: at a render height of 1080, 0.02 is 21.6 pixels and becomes 21 /
    // 1080.
    return (float)truncToInt32((double)(v * H)) / H;
}

// Also stores textWidth, which drawWidget uses to place the text, so the widget's text and kind
// must be set first. A field is sized by maxLength, not by its current text, and ignores minWidth:
// a limit of 7 gives 6 + 2 = 8 advances. Other widgets are at least minWidth wide.
float widgetWidth(GuiWidget& widget)
{
    float advance = textAdvance(widget);
    int32_t n = isField(widget) ? (int32_t)widget.maxLength - 1 : (int32_t)widget.text.size();
    widget.textWidth = (float)(n + 2) * advance + (widget.kind == kGuiCheckbox ? advance : 0.0f);
    if (isField(widget)) return widget.textWidth;
    return widget.textWidth > widget.minWidth ? widget.textWidth : widget.minWidth;
}

// Prepares the layout state for a new frame but keeps the widget records, the focus and the row
// mode. It must run before guiUpdateInput, since it clears the mouseCaptured flag which that call
// sets, and after the previous guiDraw, which needs the closed panels.
void guiReset(Gui& gui)
{
    gui.widgetSize = 0.09f;
    gui.idSalt = 0;
    gui.mouseCaptured = 0;
    gui.layoutPos = vec3(0.0f, 0.0f, 0.5f);
    gui.textHeight = snapToPixel(0.02f);
    float H = renderH();
    gui.lineStep = (float)truncToInt32((double)(gui.textHeight * H * 1.5f)) / H;
    gui.backPanels.clear();
    gui.drawPanels.clear();
}

void guiBeginFrame() { guiUpdateInput(g_gui); }

void guiUpdateInput(Gui& gui)
{
    // Drops the focus if no field claimed it during the last layout. Buttons and sliders take
    // activeId when used but don't call noteFocus, so their hold on it ends here.
    if (!gui.activeSeen) gui.activeId = 0;
    gui.frameCounter += 1;
    gui.activeSeen = 0;
    if (gui.mouseOverPanel) gui.mouseCaptured = 1;
    for (auto it = gui.widgets.begin(); it != gui.widgets.end();) {
        const int64_t id = it->first;
        GuiWidget& w = it->second;
        if (w.hovered) {
            gui.mouseCaptured = 1;
            if (g_mouseClicked[0]) {
                g_mouseClicked[0] = 0;  // one widget per click: the lowest hovered id
                w.clickTimer = kClickFrames;
                w.pressed = 1;
                gui.activeId = id;
                clearTypedChars();
            }
            if (w.kind == kGuiSlider && g_mouseDown[0]) w.clickTimer = kClickFrames;
        }
        if (gui.activeId == id && isField(w)) typeInto(gui, w);
        if (!g_mouseDown[0]) w.pressed = 0;
        // Ageing comes before the erase test, so a widget that was not laid out again loses its
        // last unit and its record in the same pass. Until then the record keeps its text, and a
        // field laid out again in time still has it.
        if (w.age > 0) w.age -= 1;
        if (w.clickTimer > 0) w.clickTimer -= 1;
        if (w.age < 1)
            it = gui.widgets.erase(it);
        else
            ++it;
    }
    gui.tooltipStableFrames += 1;
    // Compares the tooltips of the last two layouts, so any change restarts the delay before one
    // is shown. The text is then cleared, and the coming layout calls have to set it again.
    if (gui.tooltip != gui.prevTooltip) gui.tooltipStableFrames = 0;
    gui.prevTooltip = gui.tooltip;
    gui.tooltip.clear();
    gui.nextFocusId = 0;
}

void guiSetCursor(Gui& gui, float x, float y)
{
    gui.layoutPos.x = x;
    gui.layoutPos.y = y;
}

void guiHalfLine(Gui& gui)
{
    float H = renderH();
    gui.layoutPos.y += (float)truncToInt32((double)(H * gui.lineStep * 0.5f)) / H;
}

// The first call with 1 remembers the cursor as the row's start. A later call returns to that x
// one text height lower: with 1 it begins the next row, with 0 it goes back to stacking widgets
// downwards.
void guiSetRow(Gui& gui, uint32_t on)
{
    if (on == 1 && gui.rowMode == 0) {
        gui.rowMode = 1;
        gui.rowStart = gui.layoutPos;
        return;
    }
    gui.rowMode = on;
    gui.rowStart.y += gui.textHeight;
    gui.layoutPos = gui.rowStart;
}

void guiBeginPanel(Gui& gui, float width) { gui.backPanels.push_back(emptyPanel(width)); }

void guiEndPanel(Gui& gui)
{
    if (gui.backPanels.empty()) assertFail("!backPanels.empty()", "gui", 1220, 0, 0);
    GuiPanel p = gui.backPanels[gui.backPanels.size() - 1];
    float width = p.x1 - p.x0;
    if (width < p.minWidth) {
        // A panel that is too narrow grows equally on both sides: 0.1 wide with a minimum of 0.2
        // gains 0.05 left and right.
        float grow = (p.minWidth - width) * 0.5f;
        p.x0 -= grow;
        p.x1 += grow;
    }
    gui.drawPanels.push_back(p);
    gui.backPanels.resize(gui.backPanels.size() - 1);
}

int32_t guiButton(Gui& gui, const char* caption, int32_t* target, int32_t value, uint32_t hotkey, uint8_t enabled,
                  const char* tooltip)
{
    // The value is part of the id, so several buttons with the same caption and target but
    // different values keep separate records. Where all three agree, idSalt has to tell them
    // apart.
    uint64_t id = ((uint64_t)((int64_t)value * 771) + (uint64_t)guiCaptionHash(caption)) ^ (uint64_t)lowBits(target);
    id += (uint64_t)(int64_t)gui.idSalt;
    GuiWidget& w = placeWidget(gui, (int64_t)id, kGuiButton, enabled);
    w.text = caption ? caption : "";
    w.hasTarget = target != nullptr;
    advanceLayout(gui, w);
    bool clicked = w.clickTimer == kClickFrames - 1;
    if (hotkey != 0 && hotkey < 256 && g_keyPressed[hotkey] && gui.activeId == 0) {
        // The key is consumed even if this button is disabled, so a button laid out later with the
        // same hotkey doesn't see it.
        g_keyPressed[hotkey] = 0;
        if (enabled && !clicked && !g_mouseDown[0]) {
            w.clickTimer = kHotkeyFrames;
            w.hotkeyFrame = gui.frameCounter;
            clicked = true;
        }
    }
    if (w.hovered && tooltip) gui.tooltip = tooltip;
    if (!target) {
        w.selected = 0;
        return clicked ? 1 : 0;
    }
    if (clicked) *target = value;
    w.selected = *target == value;
    // With a target the result tells whether this value is the selected one, and so stays 1 on
    // later frames; without a target it is 1 only on the frame of the click.
    return w.selected;
}

uint32_t guiCheckbox(Gui& gui, const char* caption, uint32_t* flag, uint8_t enabled, const char* tooltip)
{
    uint64_t id = ((uint64_t)lowBits(flag) ^ (uint64_t)guiCaptionHash(caption)) + (uint64_t)(int64_t)gui.idSalt;
    GuiWidget& w = placeWidget(gui, (int64_t)id, kGuiCheckbox, enabled);
    w.text = caption ? caption : "";
    advanceLayout(gui, w);
    if (w.hovered && tooltip) gui.tooltip = tooltip;
    if (!flag) assertFail("0", "gui", 441, 0, 0);
    if (w.clickTimer == kClickFrames - 1) *flag = *flag == 0 ? 1u : 0u;
    w.selected = *flag != 0;
    return *flag;
}

int32_t guiTextField(Gui& gui, int32_t id, uint32_t maxLength, const char* initialText, uint8_t masked,
                     uint8_t takeFocus, uint8_t enabled)
{
    bool created = false;
    GuiWidget& w = placeWidget(gui, (int64_t)id, kGuiTextField, enabled, &created);
    w.maxLength = maxLength;
    // The initial text and the focus request count only when the record is created. Later calls
    // leave the typed text alone.
    if (created) {
        w.text = initialText ? initialText : "";
        if (w.text.size() > maxLength) w.text.resize(maxLength);
        if (takeFocus) gui.activeId = id;
    }
    w.masked = masked;
    advanceLayout(gui, w);
    noteFocus(gui, id);
    return 0;
}

// Copies the field's text, cut to size - 1 characters and terminated, and returns whether it was
// edited since the last call. Reading clears the flag, so a second caller would miss the change.
// An unknown id gives an empty string and 0.
int32_t guiTextFieldResult(Gui& gui, int32_t id, char* out, uint32_t size)
{
    auto found = gui.widgets.find((int64_t)id);
    if (found == gui.widgets.end()) {
        if (out && size > 0) out[0] = 0;
        return 0;
    }
    GuiWidget& w = found->second;
    if (out && size > 0) {
        size_t n = w.text.size() < (size_t)size - 1 ? w.text.size() : (size_t)size - 1;
        memcpy(out, w.text.data(), n);
        out[n] = 0;
    }
    int32_t changed = w.changed;
    w.changed = 0;
    return changed;
}

// The caption must not be null. For "Speed" and a value box of 8 advances the field needs 8 + 5 +
// 0.5 = 13.5 advances, or widgetSize if that is larger.
float guiNumberFieldWidth(const Gui& gui, const char* caption)
{
    GuiWidget probe;
    probe.kind = kGuiNumberField;
    probe.maxLength = kGuiNumberLength;
    probe.height = gui.textHeight;
    // The caption's box left of the value: the caption and half an advance.
    const float need = widgetWidth(probe) + ((float)std::strlen(caption) + 0.5f) * textAdvance(probe);
    return need > gui.widgetSize ? need : gui.widgetSize;
}

int32_t guiFloatField(Gui& gui, const char* caption, float* value, float min, float max, uint8_t enabled,
                      const char* help)
{
    // The variable's address is part of the id, so it has to stay the same from frame to frame; a
    // new address starts a new record and loses the edit in progress.
    uint64_t id = (uint64_t)(int64_t)gui.idSalt + (uint64_t)(uintptr_t)value + (uint64_t)guiCaptionHash(caption);
    GuiWidget& w = placeWidget(gui, (int64_t)id, kGuiNumberField, enabled);
    w.maxLength = kGuiNumberLength;
    w.label = caption ? caption : "";
    w.minWidth = guiNumberFieldWidth(gui, w.label.c_str());
    const bool focused = gui.activeId == (int64_t)id;
    // While the user is typing, neither the caller's value nor the text is touched. Otherwise a
    // pending edit is written back when focus has moved away, and a committed knob value in either
    // case, as when Tab returns to the only field. The text is then rebuilt from the value.
    if (!(focused && w.knob >= kGuiNoValueLimit)) {
        if (!focused && w.pending < kGuiNoValueLimit) *value = w.pending;
        if (w.knob < kGuiNoValueLimit) *value = w.knob;
        w.text = numberText(*value);
        w.knob = w.pending = kGuiNoValue;
        w.changed = 0;
    }
    advanceLayout(gui, w);
    noteFocus(gui, (int64_t)id);
    if (w.hovered || gui.activeSeen) {
        char head[96];
        snprintf(head, sizeof head, "Min: %g  Max: %g\n", (double)min, (double)max);
        gui.tooltip = head;
        if (help) gui.tooltip += help;
    }
    w.min = min;
    w.max = max;
    w.masked = 0;
    return 0;
}

int32_t guiSlider(Gui& gui, const char* caption, float* value, float min, float max, uint8_t enabled)
{
    // The id is the caption's hash alone, without idSalt, so two sliders with the same caption
    // share one record.
    GuiWidget& w = placeWidget(gui, guiCaptionHash(caption), kGuiSlider, enabled);
    w.text = caption ? caption : "";
    advanceLayout(gui, w);
    const float range = max - min;
    if (!w.hovered) {
        w.knob = range != 0.0f ? (*value - min) / range : 0.0f;
    } else if (w.pressed) {
        *value = min + range * w.mouseFraction;
        w.knob = w.mouseFraction;
        gui.activeId = guiCaptionHash(caption);
    }
    // While dragged, guiUpdateInput keeps setting the timer to 30 and layout sees 29. It reads 28
    // for one frame after the drag ends, so the result is 1 once per drag.
    return w.clickTimer == kHotkeyFrames ? 1 : 0;
}

namespace {

// The whole-step sliders: the slider over [min, max + 0.99] with the value
// truncated and the knob on whole steps; the caption shows the value.
int32_t wholeSlider(Gui& gui, const char* caption, float& f, float min, float max, uint8_t enabled)
{
    // The added 0.99 gives the top value its own stretch of the slider. For 0 to 10 the right end
    // yields 10.99, which truncates to 10; without it, 10 would come up only at the very end.
    guiSlider(gui, caption, &f, min, max + 0.99f, enabled);
    int32_t whole = truncToInt32((double)f);
    GuiWidget& w = gui.widgets[guiCaptionHash(caption)];
    const float range = max - min;
    w.knob = range != 0.0f ? ((float)whole - min) / range : 0.0f;
    char text[kGuiDrawTextCapacity];
    snprintf(text, sizeof text, "%s = %d", caption ? caption : "", whole);
    // Replaces the text after layout. The record is still found next frame because its id comes
    // from the bare caption, not from the text with the value.
    w.text = text;
    return whole;
}

}  // namespace

int32_t guiSliderInt(Gui& gui, const char* caption, int32_t* value, int32_t min, int32_t max, uint8_t enabled)
{
    float f = (float)*value;
    *value = wholeSlider(gui, caption, f, (float)min, (float)max, enabled);
    return 0;
}

int32_t guiSliderFloatInt(Gui& gui, const char* caption, float* value, float min, float max, uint8_t enabled)
{
    float f = (float)truncToInt32((double)*value);
    *value = (float)wholeSlider(gui, caption, f, min, max, enabled);
    return 0;
}

int32_t guiLabelColumns(const Gui& gui, float x)
{
    GuiWidget probe;
    probe.height = gui.textHeight;
    const float advance = textAdvance(probe);
    // A label is its characters and two more wide, with the panel's margin
    // on each side.
    const int32_t n = truncToInt32((double)((1.0f - x - 2.0f * kPanelMargin) / advance)) - 2;
    return n < 8 ? 8 : n;
}

int32_t guiLabel(Gui& gui, const char* text)
{
    // The id comes from the text, so a label whose text changes becomes a new record while the old
    // one fades out.
    uint64_t id = (uint64_t)(int64_t)gui.idSalt + 999u + (uint64_t)guiCaptionHash(text);
    GuiWidget& w = placeWidget(gui, (int64_t)id, kGuiLabel, 1);
    w.text = text ? text : "";
    advanceLayout(gui, w);
    return 0;
}

void guiDraw(Gui& gui)
{
    ComboRender& r = renderer();
    if (!gui.backPanels.empty()) gui.drawPanels.clear();  // an unclosed panel: no panel this frame
    const vec3 mouse = mouseOnScreen();
    gui.mouseOverPanel = 0;
    for (const GuiPanel& p : gui.drawPanels) {
        r.drawFramedRect(0, p.x0, p.y0, p.x1 - p.x0, p.y1 - p.y0, withAlpha(0x404040u, p.maxAge * 192 / 60), 0, 0);
        // guiUpdateInput reads this on the next frame to mark the mouse as captured.
        if (mouse.x > p.x0 && mouse.x < p.x1 && mouse.y > p.y0 && mouse.y < p.y1) gui.mouseOverPanel = 1;
    }
    for (auto& [id, w] : gui.widgets) drawWidget(gui, w, mouse, id);

    int32_t alpha;
    if (gui.tooltipStableFrames > 180 && gui.tooltip == gui.prevTooltip) {
        gui.shownTooltip = gui.tooltip;
        // Once the tooltip has been stable for more than 180 frames, opacity rises by 2 per frame:
        // 2 at frame 181, full from 308. When it changes or goes away, the last text shown fades
        // by 4 per draw.
        alpha = 2 * gui.tooltipStableFrames - 360;
        alpha = alpha < 255 ? alpha : 255;
        gui.tooltipAlpha = 255;
    } else {
        if (gui.tooltipAlpha >= 0) gui.tooltipAlpha -= 4;
        if (gui.tooltipAlpha < 0) gui.shownTooltip.clear();
        alpha = gui.tooltipAlpha;
    }
    if (alpha > 0 && !gui.shownTooltip.empty()) {
        // Broken into lines that end on the screen, and raised when they
        // would run past its bottom.
        const float size = renderH() * 0.0125f;
        const int32_t cell = truncToInt32((double)size * (double)r.textScale + 1.0);
        const double advance = (double)((2 * cell + 2) / 3) / ((double)r.renderWidth * (double)r.textScale);
        // For a 1920 by 1080 target and a text scale of 1, cell is 14 and a character takes 10
        // pixels, so 0.886 of the width holds 170 characters.
        const size_t perLine = advance > 0.0 ? (size_t)((0.996 - 0.11) / advance) : 0;
        uint32_t lines = 1;
        DrawTextBuffer cut;
        const std::string text = wrapText(drawnText(cut, gui.shownTooltip), perLine, lines);
        const float lineHeight = (float)cell / ((float)renderH() * (float)r.textScale);
        float y = 0.996f - lineHeight * (float)lines;
        // In the same case a line is 14 / 1080 high, so up to 7 lines start at 0.9, while 8 lines
        // are raised to about 0.892.
        y = y < 0.9f ? y : 0.9f;
        r.drawText(size, 0.11f, y, text.c_str(), withAlpha(0xff0000u, alpha), withAlpha(0x3f3f3fu, alpha));
    }
}

void appendScreenText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    appendBounded(g_screenText, kScreenTextCapacity, g_screenTextLength, format, args);
    va_end(args);
}

void appendEditorText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    appendBounded(g_editorTextBuffer, kEditorTextCapacity, g_editorTextLength, format, args);
    va_end(args);
}

void drawScreenTexts()
{
    // Both lengths are plain globals, so they are bounded again before use as an index. The editor
    // text is only terminated here; it is neither drawn nor emptied, unlike the screen text, which
    // starts afresh after each call.
    g_editorTextBuffer[g_editorTextLength < kEditorTextCapacity ? g_editorTextLength : kEditorTextCapacity] = 0;
    g_screenText[g_screenTextLength < kScreenTextCapacity ? g_screenTextLength : kScreenTextCapacity] = 0;
    if (g_screenTextLength > 0) renderer().drawText(10.0f, 0.0f, 0.0f, g_screenText, 0xFF000000u, 0);
    g_screenTextLength = 0;
    g_screenText[0] = 0;
    drawStatusMessages();
    guiDraw(g_gui);
}
