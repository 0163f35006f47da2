// The editor's per-tick step and the developer entry, reached through hooks
// that the editor installs (the editor library sits above this one).
#pragma once

// One editor tick while the application mode is 1; null: nothing to do.
extern void (*g_editorStepHook)();
// Run once after the start-up load (the main loop's first two ticks): the
// developer entry enters the editor here. Null: the show plays.
extern void (*g_afterStartupHook)();
