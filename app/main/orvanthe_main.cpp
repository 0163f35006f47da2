// The program takes no arguments and reads no configuration.
#include "app/winmain.h"
#include "editor/commands.h"

int main()
{
    installEditorHooks();
    runProgram();
}
