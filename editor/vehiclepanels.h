// The vehicle and wheel panels and "Add vehicle...".
#pragma once

void wheelPanel();            // ed_editorMode 3
void vehiclePanel();          // ed_editorMode 4
void vehicleSettingsPanel();  // ed_editorMode 5
void addVehiclePanel();       // while "Add vehicle..." is the tool, inside "Add..."
