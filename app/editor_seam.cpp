/*
 * Stores the two hook pointers, null until something is installed.
 */
#include "app/editor_seam.h"

void (*g_editorStepHook)() = nullptr;
void (*g_afterStartupHook)() = nullptr;
