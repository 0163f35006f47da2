// The show's overlay, drawn last in every tick from the world tick alone: the
// clock, two prompts at fixed times, the credits fading in, the fade to black
// and the end of the program. Its times count 216 ticks as a second (real
// seconds, in step with the soundtrack).
#pragma once

#include <cstdint>

constexpr int32_t kOverlayEndTick = 85752;  // 397 x 216: fully black, the program ends

// Draws the overlay for the current world tick and sets g_quit at its end.
void drawDemoOverlay();
// The same for a given world tick.
void drawDemoOverlayAt(int32_t tick);
// Only the end: sets g_quit once the given world tick reaches it (a tick
// that no frame follows needs nothing drawn).
void endShowAt(int32_t tick);
// Colour of a credit line that starts at `start` seconds, at overlay second s.
uint32_t creditColour(int32_t start, float s);
