// Stand-ins until the level load lands: the start-up load of the embedded
// level, the empty level and the editor backup.
#pragma once

// The start-up load: leaves the start-up mode for play (g_mode 0) through
// restartSimulation.
void loadStartupLevel();
// Resets the game object and leaves an empty world.
void resetToEmptyLevel();
// Saves the editor backup when in editor mode (never entered yet).
void saveEditorBackup();
