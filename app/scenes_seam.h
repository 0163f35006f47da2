// Stand-ins until the scenes issue lands: the start-up load of the embedded
// level and the editor backup.
#pragma once

// The start-up load: leaves the start-up mode for play (g_mode 0).
void loadStartupLevel();
// Saves the editor backup when in editor mode (never entered yet).
void saveEditorBackup();
