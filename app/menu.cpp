#include "app/menu.h"

#include "app/scenes_seam.h"
#include "core/profiler.h"

void initMenu()
{
    TraceScope scope("menu", 927, "initMenu");
    loadStartupLevel();
}
