#include "app/menu.h"

#include "scenes/levelload.h"
#include "core/profiler.h"

void initMenu()
{
    TraceScope scope("menu", 927, "initMenu");
    loadStartupLevel();
}
