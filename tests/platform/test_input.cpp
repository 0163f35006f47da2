/*
 * Passes hand-built SDL events straight to handleEvent and checks the global state they leave
 * behind: the held and pressed key tables, the typed-character queue, the mouse counters, the
 * window size and the quit flag. Small helpers build the events, and the fixture clears the input
 * globals before each test because they outlive it. Key and mouse tests follow one pattern: a
 * press sets both a held entry and a pressed entry, a release clears the held one, and the pressed
 * one waits for its reader.
 */
#include "platform/input.h"
#include "platform/scancodes.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

namespace {

SDL_Event keyEvent(Uint32 type, SDL_Scancode code, SDL_Keycode sym, Uint16 mod = 0, Uint8 repeat = 0)
{
    // Zeroing the whole event first matters because SDL_Event is a union: a field that the caller
    // doesn't set then reads as zero.
    SDL_Event e = {};
    e.type = type;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return e;
}

void press(SDL_Scancode code, SDL_Keycode sym, Uint16 mod = 0) { handleEvent(keyEvent(SDL_KEYDOWN, code, sym, mod)); }
void release(SDL_Scancode code, SDL_Keycode sym) { handleEvent(keyEvent(SDL_KEYUP, code, sym)); }

void typeText(const char* text)
{
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    // Copies at most one byte less than the buffer holds, so the zeroed last byte always ends the
    // text. Longer text would be cut, possibly inside a UTF-8 sequence.
    strncpy(e.text.text, text, sizeof e.text.text - 1);
    handleEvent(e);
}

// Last size passed to recordResize. SetUp doesn't clear it, so a test should resize to values that
// nothing earlier has left here.
int32_t g_resizedTo[2];
void recordResize(int32_t w, int32_t h)
{
    g_resizedTo[0] = w;
    g_resizedTo[1] = h;
}

class Input : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(g_keyDown, 0, sizeof g_keyDown);
        memset(g_keyPressed, 0, sizeof g_keyPressed);
        memset(g_mouseClicked, 0, sizeof g_mouseClicked);
        memset(g_mouseDown, 0, sizeof g_mouseDown);
        clearTypedChars();
        g_mouseX = g_mouseY = g_mouseWheel = 0;
        g_toggleWindowRequest = 0;
        g_altDownTime = 0;
        g_quit = 0;
        // With no factor set, mouse motion is ignored, and with no hook a resize in one test can't
        // call a function installed by another.
        g_mousePixelFactor = nullptr;
        g_windowResizeHook = nullptr;
    }
};

}  // namespace

TEST_F(Input, KeyDownSetsBothTablesKeyUpOnlyTheHeldOne)
{
    press(SDL_SCANCODE_O, SDLK_o);
    EXPECT_EQ(g_keyDown[0x18], 1);
    EXPECT_EQ(g_keyPressed[0x18], 1);
    release(SDL_SCANCODE_O, SDLK_o);
    EXPECT_EQ(g_keyDown[0x18], 0);
    EXPECT_EQ(g_keyPressed[0x18], 1);  // left for its reader

    // Auto-repeat presses the key again for readers of the pressed table.
    g_keyPressed[0x18] = 0;
    handleEvent(keyEvent(SDL_KEYDOWN, SDL_SCANCODE_O, SDLK_o, 0, 1));
    EXPECT_EQ(g_keyPressed[0x18], 1);
}

TEST_F(Input, ArrowAndKeypadKeysShareEntries)
{
    press(SDL_SCANCODE_RIGHT, SDLK_RIGHT);
    EXPECT_EQ(g_keyDown[0x4D], 1);
    // Releasing keypad 6 clears the entry that the right arrow set, since both keys map to 0x4D.
    release(SDL_SCANCODE_KP_6, SDLK_KP_6);
    EXPECT_EQ(g_keyDown[0x4D], 0);
    press(SDL_SCANCODE_DELETE, SDLK_DELETE);
    EXPECT_EQ(g_keyPressed[0x53], 1);
}

TEST_F(Input, KeyWithoutCodeLeavesEntryZeroClear)
{
    press(SDL_SCANCODE_AUDIOPLAY, SDLK_AUDIOPLAY);
    EXPECT_EQ(g_keyDown[0], 0);
    EXPECT_EQ(g_keyPressed[0], 0);
    // Sweeps the table too, so a key without a code can't land in some other entry.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(g_keyDown[i], 0) << i;
}

TEST_F(Input, AltEnterRequestsTheSwitchAndEntersNoTable)
{
    press(SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT);
    EXPECT_EQ(g_keyDown[kScanAlt], 1);
    EXPECT_EQ(g_keyPressed[kScanAlt], 1);
    EXPECT_LE(g_altDownTime, getTimeMs());
    EXPECT_EQ(g_typedCharCount, 0);
    // Enter soon after Alt is swallowed whole: it raises the request but reaches neither key table
    // nor queues a 13.
    press(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT);
    EXPECT_EQ(g_toggleWindowRequest, 1);
    EXPECT_EQ(g_keyDown[kScanEnter], 0);
    EXPECT_EQ(g_keyPressed[kScanEnter], 0);
    EXPECT_EQ(g_typedCharCount, 0);
}

TEST_F(Input, EnterLongAfterAltIsAnOrdinaryEnter)
{
    while (getTimeMs() < 1000) usleep(10000);
    // Alt's state is written by hand so that its press can be dated 800 ms back. The wait above
    // keeps the subtraction from going below zero: at 1000 ms it gives 200, at 300 ms it would
    // wrap.
    g_keyDown[kScanAlt] = 1;
    g_altDownTime = getTimeMs() - 800;
    press(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT);
    EXPECT_EQ(g_toggleWindowRequest, 0);
    EXPECT_EQ(g_keyDown[kScanEnter], 1);
    EXPECT_EQ(g_keyPressed[kScanEnter], 1);
}

TEST_F(Input, ControlKeysAndTextFillTheTypedQueue)
{
    press(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
    press(SDL_SCANCODE_TAB, SDLK_TAB);
    press(SDL_SCANCODE_RETURN, SDLK_RETURN);
    press(SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER);
    press(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    press(SDL_SCANCODE_A, SDLK_a);  // letters arrive as text, not as key presses
    typeText("a\xC3\xA9\xE2\x82\xAC!");  // a, e-acute (kept as 0xE9), euro sign (dropped), !
    // Five codes come from the control keys, with both Enters giving 13, and three from the text.
    // The bytes C3 A9 decode to 0xE9, which fits one byte; the euro sign is 0x20AC and doesn't.
    const uint8_t expected[] = {8, 9, 13, 13, 27, 'a', 0xE9, '!'};
    ASSERT_EQ(g_typedCharCount, 8);
    for (uint8_t c : expected) EXPECT_EQ(popTypedChar(), c);
    // An empty queue yields 0 and its count stays at 0 instead of going negative.
    EXPECT_EQ(popTypedChar(), 0);
    EXPECT_EQ(g_typedCharCount, 0);
}

TEST_F(Input, TypedQueueDropsThe33rdCharacter)
{
    // The queue keeps the oldest 32 characters, 'A' to '`'; the 33rd, 'a', is lost.
    for (int i = 0; i < 33; ++i) pushTypedChar((uint8_t)('A' + i));
    EXPECT_EQ(g_typedCharCount, 32);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(popTypedChar(), 'A' + i);
    EXPECT_EQ(popTypedChar(), 0);
    pushTypedChar('x');
    clearTypedChars();
    EXPECT_EQ(popTypedChar(), 0);
}

TEST_F(Input, MouseIsCountedInRenderPixels)
{
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 301;
    e.motion.y = 99;
    handleEvent(e);  // no renderer yet: ignored
    EXPECT_EQ(g_mouseX, 0);
    int32_t factor = 2;
    g_mousePixelFactor = &factor;
    handleEvent(e);
    // Window coordinates are divided by the factor and truncated: 301 / 2 is 150 and 99 / 2 is 49.
    EXPECT_EQ(g_mouseX, 150);
    EXPECT_EQ(g_mouseY, 49);

    SDL_Event b = {};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.button = SDL_BUTTON_RIGHT;
    handleEvent(b);
    EXPECT_EQ(g_mouseClicked[1], 1);
    EXPECT_EQ(g_mouseDown[1], 1);
    EXPECT_EQ(g_mouseDown[0], 0);
    b.type = SDL_MOUSEBUTTONUP;
    handleEvent(b);
    EXPECT_EQ(g_mouseDown[1], 0);
    EXPECT_EQ(g_mouseClicked[1], 1);
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.button = SDL_BUTTON_LEFT;
    handleEvent(b);
    EXPECT_EQ(g_mouseClicked[0], 1);

    SDL_Event w = {};
    w.type = SDL_MOUSEWHEEL;
    w.wheel.y = 2;
    handleEvent(w);
    w.wheel.y = 1;
    w.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    handleEvent(w);
    // A notch counts 120 and a flipped wheel is negated: 2 * 120 - 1 * 120 = 120. The quarter
    // notch below adds 30.
    EXPECT_EQ(g_mouseWheel, 120);
    // A touchpad's fraction of a notch.
    w.wheel.y = 0;
    w.wheel.preciseY = 0.25f;
    w.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    handleEvent(w);
    EXPECT_EQ(g_mouseWheel, 150);
}

TEST_F(Input, ResizeAndCloseReachTheShell)
{
    g_windowResizeHook = recordResize;
    // With a window the handler takes the window's drawable size, and the
    // window tests leave theirs open for the process: the event's own size
    // is what counts without one.
    SDL_Window* const window = g_window;
    g_window = nullptr;
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    e.window.data1 = 1001;
    e.window.data2 = 500;
    handleEvent(e);
    // Put back before the checks, so that later users of the window find it again.
    g_window = window;
    EXPECT_EQ(g_clientWidth, 1001);
    EXPECT_EQ(g_clientHeight, 500);
    // A third or so of the width, truncated: 33 * 1001 / 100 = 330.
    EXPECT_EQ(g_editWidth, 330);
    EXPECT_EQ(g_resizedTo[0], 1001);
    EXPECT_EQ(g_resizedTo[1], 500);

    EXPECT_EQ(g_quit, 0);
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    handleEvent(e);
    EXPECT_EQ(g_quit, 1);
    // Cleared in between so that the SDL_QUIT event has to set the flag by itself.
    g_quit = 0;
    SDL_Event q = {};
    q.type = SDL_QUIT;
    handleEvent(q);
    EXPECT_EQ(g_quit, 1);
}
