/*
 * Stores the shared input state and keeps typed characters packed from index 0, so the count alone
 * marks the queue's end.
 */
#include "platform/input.h"

#include <cstring>

uint8_t g_keyDown[256];
uint8_t g_keyPressed[256];
uint8_t g_typedChars[32];
int32_t g_typedCharCount = 0;
int32_t g_mouseX = 0, g_mouseY = 0;
int32_t g_mouseWheel = 0;
uint8_t g_mouseClicked[2];
uint8_t g_mouseDown[2];

void pushTypedChar(uint8_t c)
{
    if (g_typedCharCount < kTypedCharCapacity) g_typedChars[g_typedCharCount++] = c;
}

uint8_t popTypedChar()
{
    if (g_typedCharCount <= 0) return 0;
    uint8_t c = g_typedChars[0];
    --g_typedCharCount;
    // The ranges overlap, hence memmove; with 3 queued, the remaining 2 shift down.
    memmove(g_typedChars, g_typedChars + 1, (size_t)g_typedCharCount);
    return c;
}

void clearTypedChars() { g_typedCharCount = 0; }
