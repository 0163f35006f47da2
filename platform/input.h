// The input tables that every tick reads: keys by PC set-1 scan code, the
// queue of typed characters and the mouse. The window's event handler fills
// them (window.h); readers clear the "pressed" and "clicked" entries they use.
#pragma once

#include <cstdint>

extern uint8_t g_keyDown[256];     // 1 while the key is held
extern uint8_t g_keyPressed[256];  // 1 when the key went down since its reader cleared it
extern uint8_t g_typedChars[32];   // typed characters, oldest first
extern int32_t g_typedCharCount;   // 0..32
extern int32_t g_mouseX, g_mouseY; // cursor in render pixels
extern int32_t g_mouseWheel;       // accumulated wheel movement, 120 per notch
extern uint8_t g_mouseClicked[2];  // left, right went down since last cleared
extern uint8_t g_mouseDown[2];     // left, right held

constexpr int32_t kTypedCharCapacity = 32;

// Appends a character; a full queue drops it.
void pushTypedChar(uint8_t c);
// The oldest character, 0 when the queue is empty.
uint8_t popTypedChar();
void clearTypedChars();
