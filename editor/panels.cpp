// Stand-ins until the camera, road, mission, script and publish panels'
// module lands: it replaces this file.
#include "editor/panels.h"

#include "app/gui.h"
#include "editor/editorstate.h"

namespace {
void closeOnlyPanel()
{
    guiBeginPanel(g_gui, 0.0f);
    guiSetCursor(g_gui, 0.3f, 0.1f);
    if (guiButton(g_gui, "Cancel", nullptr, 0, 0, 1, nullptr)) ed_editorMode = kEdModeMain;
    guiEndPanel(g_gui);
}
}  // namespace

void scriptEditorPanel() { closeOnlyPanel(); }
void publishPanel() { closeOnlyPanel(); }
void cameraJumpPanel() {}
void cameraTrackButtons() {}
void newRoadDotPanel() {}
void roadPropsPanel() {}
void missionPanel() {}
void addTriggerTool() {}
void addNewRoad() {}
