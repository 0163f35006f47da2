// The process shell: start-up in a fixed order, the main loop with its
// soundtrack and window-mode switch, and the exit sequence.
#pragma once

#include <cstdint>

extern char g_dataFolder[260];        // "."
extern char g_editorBackupPath[260];  // the data folder + "/editorbackup.dat"
extern char g_sceneFolder[260];       // empty
// When the main loop drew its first frame, in run-clock microseconds (0
// before); the program prints it on stderr.
extern int64_t g_firstFrameMicros;

// The process entry: the crash handlers, the job pool, then appMain. Never returns.
[[noreturn]] void runProgram();
// Start-up from the data folder to the main loop. Never returns.
[[noreturn]] void appMain();
// The start of the main loop: the soundtrack opened, the two start-up ticks
// (the first loads the level), the soundtrack playing, the tick clock set.
void beginMainLoop();
// The main loop and, when it ends, the exit sequence. Never returns.
[[noreturn]] void mainLoop();

// Connects the fatal path to the shell: the crash report goes to the game
// server, and a message box "Congratulations! Crash." shows it when windowed.
void installFatalHooks();
// The data folder and the editor backup path.
void setDataPaths();
// The main window (full screen unless g_opt_windowed is set) and the renderer
// on it, sized to the drawable that was really granted. A window or renderer
// that cannot start ends the process.
void openWindowAndRenderer();
// One "Loading..." frame.
void drawLoadingScreen();
// Alt+Enter: flips between full screen and a window around a renderer release and init.
void switchWindowMode();
