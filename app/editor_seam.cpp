#include "app/editor_seam.h"

// Seam: the editor mode is entered only through the editor's own start,
// which does not exist yet, so this tick has nothing to do.
void editorstep() {}
