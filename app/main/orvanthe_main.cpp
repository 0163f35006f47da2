// Without arguments the program plays the show and reads no configuration.
// The one developer entry, "--editor [level file]", opens the level editor
// after the start-up load (with the named level loaded, as "Load" does).
#include "app/editor_seam.h"
#include "app/winmain.h"
#include "editor/commands.h"
#include "editor/editorui.h"

#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace {

const char* s_editorLevel = nullptr;

void enterEditor() { startEditorWith(s_editorLevel); }

}  // namespace

int main(int argc, char** argv)
{
    installEditorHooks();
    if (argc >= 2 && std::strcmp(argv[1], "--editor") == 0 && argc <= 3) {
        s_editorLevel = argc == 3 ? argv[2] : nullptr;
        // A FIFO or device would block the start-up's read: refused at once.
        // A missing file is left to the editor, which shows that it cannot
        // be read.
        struct stat info;
        if (s_editorLevel && stat(s_editorLevel, &info) == 0 && !S_ISREG(info.st_mode)) {
            std::fprintf(stderr, "orvanthe: %s is not a regular file\n", s_editorLevel);
            return 2;
        }
        g_afterStartupHook = enterEditor;
    } else if (argc >= 2) {
        std::fprintf(stderr, "usage: orvanthe [--editor [level file]]\n");
        return 2;
    }
    runProgram();
}
