// The one main window, its event handler and the small desktop services of the
// shell: cursor, message boxes, the millisecond clock and the text that the
// editor keeps beside the frame.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <string>

extern SDL_Window* g_window;
extern uint8_t g_opt_windowed;           // 1 windowed, 0 full screen (the start)
extern int32_t g_clientWidth, g_clientHeight;
extern int32_t g_editWidthPercent;       // 33
extern int32_t g_editWidth;              // (33 * client width) / 100
extern uint8_t g_editVisible;
extern uint8_t g_toggleWindowRequest;    // Alt+Enter seen; the main loop switches
extern int32_t g_windowedWanted;         // the mode the next switch goes to
extern uint32_t g_altDownTime;           // getTimeMs() of the last Alt key-down
extern int32_t g_quit;                   // non-zero ends the main loop
extern uint8_t g_cursorVisible;          // 1 at start

// Set by the shell once the renderer exists: the renderer's resize and its
// screen pixels per render pixel (mouse positions are divided by it).
extern void (*g_windowResizeHook)(int32_t width, int32_t height);
extern const int32_t* g_mousePixelFactor;

// Starts SDL's video and event subsystems; false (with the reason on stderr)
// when there is no display.
bool platformInit();

// Creates the main window (OpenGL 4.5 core capable) titled `title`, at
// (screen width - 200) x (screen height - 200), then applies g_opt_windowed.
SDL_Window* createAppWindows(const char* title);

// Full screen (desktop mode) or a maximised window of (screen - 200, screen - 100).
// Ends by reporting the client size (see refreshClientSize), changed or not,
// so that a renderer started again in between follows the window.
void setWindowedMode(uint8_t windowed);

// The size in pixels of what a present draws into: the surface of the current
// OpenGL context when it belongs to the main window, else SDL's drawable size.
void windowDrawableSize(int32_t& width, int32_t& height);
// g_clientWidth, g_clientHeight and g_editWidth from the window's drawable,
// and the renderer's resize hook with them.
void refreshClientSize();

// The window procedure: turns one event into the input tables and window state.
void handleEvent(const SDL_Event& event);
// Handles every queued event.
void pumpMessages();

void setCursorVisible(uint8_t on);
void setCursorPosition(int32_t x, int32_t y);

// Milliseconds since the start of the run.
uint32_t getTimeMs();

// Shows a message box and waits for the user; when no box can be shown (no
// display) the caption and text go to stderr instead.
void showMessageBox(const char* caption, const char* text);

// The OpenGL context of the main window (the renderer's device layer makes and
// drops it; a full-screen switch goes through release and init).
SDL_GLContext createGlContext();
void destroyGlContext(SDL_GLContext context);
void presentFrame();
