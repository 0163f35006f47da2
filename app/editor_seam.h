// Seam until the editor's user interface lands: its per-tick step.
#pragma once

void editorstep();
