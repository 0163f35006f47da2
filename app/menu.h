// The menu's start-up step.
#pragma once

// The first tick of the application: the start-up level load, which leaves
// the start-up mode for play.
void initMenu();
