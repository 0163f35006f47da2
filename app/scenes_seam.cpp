#include "app/scenes_seam.h"

#include "app/simulation.h"

void loadStartupLevel()
{
    // Stand-in until the scenes issue lands: no level is loaded; play starts on an empty world.
    g_mode = 0;
}

void saveEditorBackup()
{
    // Stand-in until the scenes issue lands: the editor mode is never entered, so
    // there is nothing to save.
}
