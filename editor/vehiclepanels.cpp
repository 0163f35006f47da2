// Stand-ins until the vehicle panels' module lands: it replaces this file.
// Each panel only offers its way back to the main panels.
#include "editor/vehiclepanels.h"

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

void wheelPanel() { closeOnlyPanel(); }
void vehiclePanel() { closeOnlyPanel(); }
void vehicleSettingsPanel() { closeOnlyPanel(); }
void addVehiclePanel() {}
