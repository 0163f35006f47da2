// The editor's text panel: editing on its state record, its layout and hit
// test, and the frame's part that takes clicks and the keyboard.
#include "editor_ui_harness.h"

#include "editor/textpanel.h"
#include "platform/window.h"

#include <string>

using namespace edui;

namespace {

constexpr uint8_t kLeft = 0x4B, kRight = 0x4D, kUp = 0x48, kDown = 0x50, kHome = 0x47, kEnd = 0x4F, kDelete = 0x53;

TextPanelState stateWith(const char* text, uint32_t cursor)
{
    TextPanelState s;
    s.text = text;
    s.cursor = cursor;
    s.visibleRows = 3;
    return s;
}

}  // namespace

TEST(TextPanel, TypingAndEditingKeys)
{
    struct Case {
        const char* text;
        uint32_t cursor;
        int kind;  // 0 a typed character, 1 a key
        uint8_t code;
        const char* expectText;
        uint32_t expectCursor;
    };
    const Case cases[] = {
        {"ab", 1, 0, 'x', "axb", 2},
        {"ab", 1, 0, 8, "b", 0},
        {"ab", 0, 0, 8, "ab", 0},
        {"a\r\nb", 3, 0, 8, "ab", 1},          // a "\r\n" line end goes in one step
        {"ab", 2, 0, 13, "ab\n", 3},
        {"ab", 2, 0, 9, "ab  ", 4},             // tab: to the next multiple of four
        {"ab", 1, 0, 127, "ab", 1},             // ignored
        {"ab", 1, 0, 7, "ab", 1},
        {"ab", 1, 1, kDelete, "a", 1},
        {"a\r\nb", 1, 1, kDelete, "ab", 1},
        {"abc\ndef", 5, 1, kUp, "abc\ndef", 1},
        {"abc\nd", 2, 1, kDown, "abc\nd", 5},    // column clamped to the shorter line
        {"abc\ndef", 5, 1, kHome, "abc\ndef", 4},
        {"abc\r\ndef", 1, 1, kEnd, "abc\r\ndef", 3},
        {"a\r\nb", 1, 1, kRight, "a\r\nb", 3},
        {"a\r\nb", 3, 1, kLeft, "a\r\nb", 1},
        {"ab", 0, 1, kLeft, "ab", 0},
        {"ab", 2, 1, kRight, "ab", 2},
    };
    for (const Case& c : cases) {
        TextPanelState s = stateWith(c.text, c.cursor);
        if (c.kind == 0)
            textPanelTypeChar(s, c.code);
        else
            textPanelKey(s, c.code);
        EXPECT_EQ(s.text, c.expectText) << c.text << " code " << (int)c.code;
        EXPECT_EQ(s.cursor, c.expectCursor) << c.text << " code " << (int)c.code;
    }
}

TEST(TextPanel, TextIsBoundedAndTheThreeCallsKeepTheirMeaning)
{
    std::string big(kEditTextCapacity + 100, 'x');
    setEditText(big.c_str());
    EXPECT_EQ(getEditText().size(), kEditTextCapacity);
    TextPanelState s = stateWith("", 0);
    textPanelSetText(s, big.c_str());
    textPanelTypeChar(s, 'y');
    EXPECT_EQ(s.text.size(), kEditTextCapacity) << "typing stops at the bound";
    setEditText("line 1\r\nline 2");
    EXPECT_EQ(getEditText(), "line 1\r\nline 2");
    setEditText(nullptr);
    EXPECT_EQ(getEditText(), "");
    showEditWindow(1);
    EXPECT_EQ(g_textPanel.visible, 1);
    showEditWindow(0);
    EXPECT_EQ(g_textPanel.visible, 0);
}

TEST(TextPanel, LayoutHitTestAndScrolling)
{
    const TextPanelLayout l = textPanelLayout(1000, 800, 330);
    EXPECT_FLOAT_EQ(l.w, 0.33f);
    EXPECT_GT(l.rows, 10);
    TextPanelState s = stateWith("abc\ndefgh\nij", 0);
    s.visibleRows = l.rows;
    EXPECT_EQ(textPanelHitTest(l, s, 0.5f, 0.5f), -1) << "right of the panel";
    // The second line, third column.
    const float y = l.y + l.lineHeight * 2.5f, x = l.x + 0.5f * l.advance + 2.0f * l.advance;
    EXPECT_EQ(textPanelHitTest(l, s, x, y), 6);
    // Far right on a line: its end; below the last line: the text's end.
    EXPECT_EQ(textPanelHitTest(l, s, l.w * 0.99f, y), 9);
    EXPECT_EQ(textPanelHitTest(l, s, x, 0.95f), (int32_t)s.text.size());
    textPanelScroll(s, 10);
    EXPECT_EQ(s.scrollTop, 2);
    textPanelScroll(s, -10);
    EXPECT_EQ(s.scrollTop, 0);
}

// In the editor: the script editor's mode shows the panel; a click on it
// takes the keyboard, typing edits the text and no hotkey acts; a click
// elsewhere gives the keyboard back.
TEST(TextPanel, TakesTheKeyboardInTheEditor)
{
    enterEditor();
    // The script editor edits the selected script pose.
    const uint32_t pose = g_gamePlay.helperPoses.size();
    run(Cmd(CMD_ADD_HELPER_POSE).u(0).v(vec3(0, 1, 5)).f(0.0f));
    g_gamePlay.helperPoses[pose].selected = 1;
    setEditText("x");
    ed_editorMode = kEdModeScript;
    tick();
    EXPECT_EQ(g_textPanel.visible, 1);
    const int32_t x = g_editWidth > 0 ? g_editWidth / 2 : kFrameWidth / 6;
    pointAt(x, kFrameHeight / 2);
    clickHere();
    EXPECT_EQ(g_textPanel.focused, 1);
    EXPECT_EQ(ed_keyboardCaptured, 1);
    g_textPanel.cursor = (uint32_t)g_textPanel.text.size();
    type("R1");
    press(19);  // "sel by click(R)" would act if the panel did not hold the keys
    EXPECT_EQ(getEditText(), "xR1");
    EXPECT_EQ(ed_tool, kToolNone);
    // The panel is drawn: its frame covers the left strip of the picture.
    const std::vector<uint32_t> frame = readFrame();
    const uint32_t inside = frame[(size_t)(kFrameHeight / 2) * kFrameWidth + 4];
    for (int shift = 0; shift < 24; shift += 8) EXPECT_GE((inside >> shift) & 0xFF, 0xA0u) << std::hex << inside;
    pointAt(kFrameWidth - 100, kFrameHeight - 20);
    clickHere();
    EXPECT_EQ(g_textPanel.focused, 0);
    EXPECT_EQ(ed_keyboardCaptured, 0);
    ed_editorMode = kEdModeMain;
    tick();
    EXPECT_EQ(g_textPanel.visible, 0);
}
