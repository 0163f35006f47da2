// Status messages: short notices that any part shows for a number of ticks.
// Each shown text holds one line (a slot) from the top of the screen until its
// count runs out; showing the same text again restarts it on its line.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Slots 1..kStatusSlotCount-1 are lines; slot 0 means "not shown". The program
// shows a handful at most; when every line is taken, a new text takes the line
// of the message with the fewest ticks left (the lowest such line).
constexpr int32_t kStatusSlotCount = 32;

// Text -> slot (0 idle). Entries stay for the run.
extern std::map<std::string, int32_t> g_statusMessages;
// Ticks left per slot; a slot is free at 0 or less. Slot 0 is never used.
extern int32_t g_statusCounters[kStatusSlotCount];

// Shows or restarts a message for `ticks` ticks (0 counts as 1).
void showStatusMessage(const char* text, int32_t ticks);
// Counts every shown message down by one tick (start of every tick).
void tickStatusMessages();
// Draws every shown message: size 15, x 0.3, line slot x 15 pixels from the
// top, black on half-transparent white; a message too long for that is
// placed as statusLineFor says. Below a height of 720 the lines are smaller
// and closer in proportion (statusLinePitch), so that the first stays above
// the show's captions on a small screen.
void drawStatusMessages();
// The size and spacing of the lines on a frame of this height: 15 from a
// height of 720 up, in proportion below it, at least 9.
float statusLinePitch(int32_t renderHeight);

// Where and how a message is drawn on a frame of this width: from x 0.3 at
// size 15 when it fits there; else from the left edge, at a smaller size
// down to 9, and past that with the middle of the text left out.
struct StatusLine {
    std::string text;
    float size;
    float x;
};
StatusLine statusLineFor(const std::string& text, int32_t renderWidth, int32_t textScale);
