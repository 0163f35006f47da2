// The editor's vehicle panels: the behaviour settings of a vehicle (modes 4
// and 5), the wheel and suspension table of a vehicle body (mode 3), and
// copying a vehicle out of a downloaded level ("Add vehicle..."). Every
// change leaves through an editor command.
#pragma once

#include "vehicles/car.h"

#include <cstdint>

struct Buffer;

// The vehicle being edited: filled when the panel opens (mode 4), written
// whole into the settings command by "Apply & close".
extern Car ed_vehicleScratch;
// The typed vehicle number of "Add vehicle..." (1 = the first vehicle).
extern float ed_stealVehicleIndex;

// One row of the wheel table: its label and its tooltip (null: none).
struct WheelTableRow {
    const char* label;
    const char* tooltip;
};
// The 29 rows, in the order of the wheel suspension record's words.
constexpr uint32_t kWheelTableRows = 29;
extern const WheelTableRow kWheelTable[kWheelTableRows];
// Characters a wheel-table cell holds.
constexpr uint32_t kWheelCellLength = 10;

// The frame's panels, called by the editor screen for its mode.
void vehiclePanel();          // ed_editorMode 4: fills the scratch car, then mode 5
void vehicleSettingsPanel();  // ed_editorMode 5
void wheelPanel();    // ed_editorMode 3
// The "Add vehicle..." sub-panel (ed_tool 35), laid out at the GUI cursor.
void addVehiclePanel();

// The text of a wheel-table cell: the value as "%4.3g".
void wheelCellText(char* out, uint32_t size, float value);
// A cell's text as a number: false when it is not a whole finite number
// (the cell then keeps the value it had).
bool parseWheelCell(const char* text, float* value);
// The id of the table cell of a column and row (the table's generation
// makes fresh cells after every change of the wheel list).
int32_t wheelCellId(int32_t column, int32_t row);
// The wheel suspension record "Add new wheel" gives a body of this mass and
// bounding radius.
void writeDefaultWheelRecord(Buffer& out, float bodyMass, float bodyRadius);

// The top speed of a vehicle with no load in km/h: the limit of an
// electric engine, else the engine's rev limit in the top gear on wheels of
// the given tyre radius.
float topSpeedNoLoad(const CarSettings& settings, float tyreRadius);

// Copies vehicle `vehicleNumber` (1 = the first) of downloaded level
// `levelId` into the edited level, 4 in front of the editor camera. The
// world is as before on every failure, which the returned message names
// (null on success).
const char* stealVehicle(int32_t levelId, int32_t vehicleNumber);
