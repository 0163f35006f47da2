/*
 * Runs a multi-line text editor on a flat byte string, with the cursor kept as a byte offset and
 * lines found by scanning for '\n'. Each frame textPanelTick computes the layout, lets a click set
 * focus and cursor, feeds the wheel, typed characters and keys to the editing functions, and draws
 * the result last. Clicking and drawing share one TextPanelLayout, so a character is hit where it
 * is shown. The editing functions work on the TextPanelState they are given, while the tick and
 * the edit window calls use g_textPanel.
 */
#include "editor/textpanel.h"

#include "core/maths.h"
#include "platform/input.h"
#include "platform/window.h"
#include "render/comborender.h"
#include "vehicles/carcamera.h"

#include <cstring>

namespace {
TextPanelState startPanel()
{
    TextPanelState s;
    s.text = "editor start";
    return s;
}
}  // namespace

TextPanelState g_textPanel = startPanel();

namespace {

constexpr uint8_t kScanLeft = 0x4B, kScanRight = 0x4D, kScanUp = 0x48, kScanDown = 0x50, kScanHome = 0x47,
                  kScanEnd = 0x4F, kScanPageUp = 0x49, kScanPageDown = 0x51, kScanDelete = 0x53;
constexpr uint8_t kPanelKeys[] = {kScanLeft,  kScanRight,  kScanUp,       kScanDown,  kScanHome,
                                  kScanEnd,   kScanPageUp, kScanPageDown, kScanDelete};

// An offset just after a '\n' is already a line start and comes back unchanged. In "ab\ncd",
// offset 4 gives 3.
uint32_t lineStart(const std::string& t, uint32_t at)
{
    while (at > 0 && t[at - 1] != '\n') --at;
    return at;
}

uint32_t lineEnd(const std::string& t, uint32_t at)
{
    while (at < t.size() && t[at] != '\n') ++at;
    // A "\r\n" line ends before its '\r'.
    if (at > 0 && t[at - 1] == '\r') --at;
    return at;
}

// The byte offset of column `column` on the line that starts at `start`.
uint32_t offsetInLine(const std::string& t, uint32_t start, int32_t column)
{
    const uint32_t end = lineEnd(t, start);
    uint32_t at = start + (uint32_t)(column > 0 ? column : 0);
    // A column past the end stops at the line end: column 10 on "abc" gives offset 3.
    return at < end ? at : end;
}

// The start of the line n lines after (or before) the one holding `at`.
uint32_t moveLines(const std::string& t, uint32_t at, int32_t n, int32_t column)
{
    // The walk goes from line start to line start; the column is applied only on the line reached.
    uint32_t start = lineStart(t, at);
    for (; n > 0; --n) {
        uint32_t end = start;
        while (end < t.size() && t[end] != '\n') ++end;
        // There is no further line, so a count that is too large ends on the last one.
        if (end >= t.size()) break;
        start = end + 1;
    }
    for (; n < 0; ++n) {
        if (start == 0) break;
        // start - 1 is the '\n' that ends the previous line, so searching back from it finds that
        // line's start, even when the line is empty.
        start = lineStart(t, start - 1);
    }
    return offsetInLine(t, start, column);
}

int32_t lineCount(const std::string& t)
{
    // Empty text is one line, and a final '\n' opens another: "a\n" has two. The scroll limit and
    // the drawing loop rely on this count.
    int32_t n = 1;
    for (char c : t) n += c == '\n';
    return n;
}

void insertText(TextPanelState& s, const char* bytes, uint32_t n)
{
    // An insertion goes in whole or not at all, so a tab that would pass the capacity adds no
    // spaces and the cursor stays.
    if (s.text.size() + n > kEditTextCapacity) return;
    s.text.insert(s.cursor, bytes, n);
    s.cursor += n;
}

void keepCursorVisible(TextPanelState& s)
{
    int32_t line, column;
    textPanelCursorLine(s, line, column);
    if (line < s.scrollTop) s.scrollTop = line;
    if (line >= s.scrollTop + s.visibleRows) s.scrollTop = line - s.visibleRows + 1;
    if (s.scrollTop < 0) s.scrollTop = 0;
}

}  // namespace

void textPanelCursorLine(const TextPanelState& s, int32_t& line, int32_t& column)
{
    line = 0;
    uint32_t start = 0;
    for (uint32_t i = 0; i < s.cursor && i < s.text.size(); ++i)
        if (s.text[i] == '\n') {
            ++line;
            start = i + 1;
        }
    column = (int32_t)(s.cursor - start);
}

void textPanelTypeChar(TextPanelState& s, uint8_t c)
{
    // insert and erase on a std::string throw for a position past the end, so the cursor is pulled
    // back first.
    if (s.cursor > s.text.size()) s.cursor = (uint32_t)s.text.size();
    if (c == 8) {
        if (s.cursor == 0) return;
        uint32_t n = 1;
        // A "\r\n" pair goes as one character, or a lone '\r' would be left behind.
        if (s.text[s.cursor - 1] == '\n' && s.cursor >= 2 && s.text[s.cursor - 2] == '\r') n = 2;
        s.text.erase(s.cursor - n, n);
        s.cursor -= n;
    } else if (c == 13) {
        insertText(s, "\n", 1);
    } else if (c == 9) {
        int32_t line, column;
        textPanelCursorLine(s, line, column);
        // Column 5 takes 3 spaces to reach 8; column 8 takes 4 to reach 12.
        const uint32_t spaces = 4 - (uint32_t)column % 4;
        insertText(s, "    ", spaces);
    } else if (c >= 32 && c != 127) {
        const char ch = (char)c;
        insertText(s, &ch, 1);
    } else {
        return;
    }
    keepCursorVisible(s);
}

void textPanelKey(TextPanelState& s, uint8_t key)
{
    if (s.cursor > s.text.size()) s.cursor = (uint32_t)s.text.size();
    int32_t line, column;
    textPanelCursorLine(s, line, column);
    // Paging moves one row less than is shown, so one line stays in view: 20 rows move 19 lines.
    const int32_t page = s.visibleRows > 1 ? s.visibleRows - 1 : 1;
    switch (key) {
    case kScanLeft:
        if (s.cursor > 0) {
            s.cursor -= 1;
            // Steps over the '\r' too, so the cursor does not stop between the two bytes of a line
            // end. The right arrow skips the pair likewise.
            if (s.cursor > 0 && s.text[s.cursor] == '\n' && s.text[s.cursor - 1] == '\r') s.cursor -= 1;
        }
        break;
    case kScanRight:
        if (s.cursor < s.text.size()) {
            s.cursor += s.text[s.cursor] == '\r' && s.cursor + 1 < s.text.size() && s.text[s.cursor + 1] == '\n' ? 2 : 1;
        }
        break;
    // The column comes from the present cursor on every key press, so after a move through a
    // shorter line the cursor stays at that shorter column.
    case kScanUp: s.cursor = moveLines(s.text, s.cursor, -1, column); break;
    case kScanDown: s.cursor = moveLines(s.text, s.cursor, 1, column); break;
    case kScanPageUp: s.cursor = moveLines(s.text, s.cursor, -page, column); break;
    case kScanPageDown: s.cursor = moveLines(s.text, s.cursor, page, column); break;
    case kScanHome: s.cursor = lineStart(s.text, s.cursor); break;
    case kScanEnd: s.cursor = lineEnd(s.text, s.cursor); break;
    case kScanDelete:
        if (s.cursor < s.text.size()) {
            uint32_t n = s.text[s.cursor] == '\r' && s.cursor + 1 < s.text.size() && s.text[s.cursor + 1] == '\n' ? 2 : 1;
            s.text.erase(s.cursor, n);
        }
        break;
    default: return;
    }
    keepCursorVisible(s);
}

void textPanelScroll(TextPanelState& s, int32_t lines)
{
    // The last line may be scrolled up to the top row. The cursor does not follow; the next edit
    // or movement key brings it back into view.
    const int32_t last = lineCount(s.text) - 1;
    s.scrollTop += lines;
    if (s.scrollTop > last) s.scrollTop = last;
    if (s.scrollTop < 0) s.scrollTop = 0;
}

void textPanelSetText(TextPanelState& s, const char* text)
{
    s.text = text ? text : "";
    if (s.text.size() > kEditTextCapacity) s.text.resize(kEditTextCapacity);
    s.cursor = (uint32_t)s.text.size();
    s.scrollTop = 0;
}

TextPanelLayout textPanelLayout(int32_t renderWidth, int32_t renderHeight, int32_t editWidth)
{
    TextPanelLayout l;
    // A size of zero, which textPanelTick passes without a renderer, would otherwise divide by
    // zero below.
    const float W = (float)(renderWidth > 0 ? renderWidth : 1), H = (float)(renderHeight > 0 ? renderHeight : 1);
    int32_t width = editWidth > 0 ? editWidth : renderWidth / 3;
    if (width > renderWidth) width = renderWidth;
    l.x = 0.0f;
    l.y = 0.0f;
    l.w = (float)width / W;
    l.h = 1.0f;
    l.textSize = (float)truncToInt32((double)H * 0.02);
    if (l.textSize < 8.0f) l.textSize = 8.0f;
    const float cell = (float)truncToInt32((double)l.textSize + 1.0);
    l.lineHeight = cell / H;
    // Two thirds of the cell, rounded up to a whole pixel. At 1920 x 1080 with editWidth 0 the
    // panel is 640 pixels wide, the text size 21, the cell 22 and the advance 15, which gives 47
    // rows and 41 columns.
    l.advance = (float)((2 * (int32_t)cell + 2) / 3) / W;
    const float margin = 0.5f * l.advance;
    l.rows = (int32_t)((l.h - 2.0f * l.lineHeight) / l.lineHeight);
    if (l.rows < 1) l.rows = 1;
    l.cols = (int32_t)((l.w - 2.0f * margin) / l.advance);
    if (l.cols < 1) l.cols = 1;
    return l;
}

int32_t textPanelHitTest(const TextPanelLayout& l, const TextPanelState& s, float x, float y)
{
    if (!(x >= l.x && x < l.x + l.w && y >= l.y && y < l.y + l.h)) return -1;
    // The first line height is the top margin; a click there counts as row 0.
    const int32_t row = (int32_t)((y - l.y - l.lineHeight) / l.lineHeight);
    // Adding a half picks the nearest gap between characters: 2.6 advances from the left margin
    // gives column 3.
    const int32_t column = (int32_t)((x - l.x - 0.5f * l.advance) / l.advance + 0.5f);
    const int32_t line = s.scrollTop + (row > 0 ? row : 0);
    uint32_t start = moveLines(s.text, 0, line, 0);
    start = lineStart(s.text, start);
    // Past the last line: the end of the text.
    if (line >= lineCount(s.text)) return (int32_t)s.text.size();
    return (int32_t)offsetInLine(s.text, start, column);
}

void drawTextPanel(ComboRender& r, const TextPanelLayout& l, const TextPanelState& s)
{
    r.drawFramedRect(0, l.x, l.y, l.w, l.h, 0xF0F0F0F0u, 2, s.focused ? 0xFFFF1020u : 0xFF808080u);
    const float left = l.x + 0.5f * l.advance;
    int32_t cursorLine, cursorColumn;
    textPanelCursorLine(s, cursorLine, cursorColumn);
    uint32_t at = moveLines(s.text, 0, s.scrollTop, 0);
    at = lineStart(s.text, at);
    char line[512];
    for (int32_t row = 0; row < l.rows; ++row) {
        const int32_t lineNumber = s.scrollTop + row;
        if (lineNumber >= lineCount(s.text)) break;
        uint32_t n = 0;
        uint32_t k = at;
        for (; k < s.text.size() && s.text[k] != '\n'; ++k) {
            const char c = s.text[k];
            // Skipped bytes still advance k to the '\n', so the next row starts at the right
            // offset however long this line is.
            if (c == '\r' || (int32_t)n >= l.cols || n + 1 >= sizeof line) continue;
            line[n++] = c;
        }
        line[n] = 0;
        const float y = l.y + l.lineHeight * (float)(row + 1);
        if (n > 0) r.drawText(l.textSize, left, y, line, 0xFF000000u, 0);
        if (s.focused && lineNumber == cursorLine && cursorColumn <= l.cols)
            r.drawRect(0, left + l.advance * (float)cursorColumn, y, l.advance * 0.15f, l.lineHeight, 0xFFFF1020u);
        if (k >= s.text.size()) break;
        at = k + 1;
    }
}

bool textPanelUnderMouse()
{
    if (!g_textPanel.visible || !g_renderer || g_renderer->renderWidth <= 0) return false;
    const TextPanelLayout l = textPanelLayout(g_renderer->renderWidth, g_renderer->renderHeight, g_editWidth);
    const float x = (float)g_mouseX / (float)g_renderer->renderWidth, y = (float)g_mouseY / (float)g_renderer->renderHeight;
    return x >= l.x && x < l.x + l.w && y >= l.y && y < l.y + l.h;
}

void textPanelTick()
{
    TextPanelState& s = g_textPanel;
    if (!s.visible) {
        s.focused = 0;
        ed_keyboardCaptured = 0;
        return;
    }
    const int32_t W = g_renderer ? g_renderer->renderWidth : 0, H = g_renderer ? g_renderer->renderHeight : 0;
    const TextPanelLayout l = textPanelLayout(W, H, g_editWidth);
    // Set before any input is handled, since paging and keeping the cursor visible depend on it.
    s.visibleRows = l.rows;
    if (g_mouseClicked[0] && W > 0 && H > 0) {
        const int32_t at = textPanelHitTest(l, s, (float)g_mouseX / (float)W, (float)g_mouseY / (float)H);
        if (at >= 0) {
            s.focused = 1;
            s.cursor = (uint32_t)at;
            g_mouseClicked[0] = 0;  // the click is the panel's
        } else {
            s.focused = 0;
        }
    }
    if (s.focused && textPanelUnderMouse() && g_mouseWheel != 0) {
        // One wheel notch is 120 and scrolls three lines; a positive turn moves towards the start
        // of the text.
        textPanelScroll(s, -(g_mouseWheel / 120) * 3);
        g_mouseWheel = 0;
    }
    if (s.focused) {
        // Typed characters go in before the movement keys of the same frame are applied.
        for (uint8_t c = popTypedChar(); c != 0; c = popTypedChar()) textPanelTypeChar(s, c);
        for (uint8_t key : kPanelKeys)
            if (g_keyPressed[key]) textPanelKey(s, key);
        // While the panel has the keyboard no hotkey or camera key acts.
        std::memset(g_keyPressed, 0, sizeof g_keyPressed);
        std::memset(g_keyDown, 0, sizeof g_keyDown);
    }
    // Taken after the click handling, so gaining or losing focus counts from this same frame.
    ed_keyboardCaptured = s.focused;
    if (g_renderer && W > 0) drawTextPanel(*g_renderer, l, s);
}

void showEditWindow(uint8_t on)
{
    g_textPanel.visible = on != 0;
    // Hiding drops the focus, but showing does not give it: the panel needs a click before it
    // takes keys.
    if (!on) g_textPanel.focused = 0;
}

std::string getEditText() { return g_textPanel.text; }

void setEditText(const char* text) { textPanelSetText(g_textPanel, text); }
