// The program takes no arguments and reads no configuration.
#include "app/winmain.h"

int main() { runProgram(); }
