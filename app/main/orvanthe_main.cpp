// Without arguments the program plays the show and reads no configuration.
// The one developer entry, "--editor [level file]", opens the level editor
// after the start-up load (with the named level loaded, as "Load" does).
#include "app/editor_seam.h"
#include "app/winmain.h"
#include "editor/commands.h"
#include "editor/editorui.h"

#include <cstdio>
#include <cstring>

namespace {

const char* s_editorLevel = nullptr;

void enterEditor() { startEditorWith(s_editorLevel); }

}  // namespace

int main(int argc, char** argv)
{
    installEditorHooks();
    if (argc >= 2 && std::strcmp(argv[1], "--editor") == 0 && argc <= 3) {
        s_editorLevel = argc == 3 ? argv[2] : nullptr;
        g_afterStartupHook = enterEditor;
    } else if (argc >= 2) {
        std::fprintf(stderr, "usage: orvanthe [--editor [level file]]\n");
        return 2;
    }
    runProgram();
}
