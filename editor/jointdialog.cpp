// Stand-in until the joint dialog's module lands: it replaces this file.
#include "editor/jointdialog.h"

void jointDialog() {}
