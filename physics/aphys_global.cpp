// The one world of the running program, built by static initialisation and
// never destroyed while the program runs.
#include "physics/aphys.h"

static APHYSSCENE g_mainScene;
APHYSSCENE* mainScene = &g_mainScene;
