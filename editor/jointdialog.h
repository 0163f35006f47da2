// The joint dialog: choosing a joint, moving its points, its type, limits,
// motor and motion programs.
#pragma once

// Lays out the dialog while "Edit/delete joint" is the tool (the screen draws
// the joints and takes the click that chooses one).
void jointDialog();
