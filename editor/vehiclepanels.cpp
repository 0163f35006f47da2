/*
 * Draws the editor's panels for a vehicle's settings, a body's wheels and the copying of a vehicle
 * out of another level, and turns their input into editor commands. Settings are edited in one
 * scratch car, which vehiclePanel loads before vehicleSettingsPanel draws it; wheel numbers live
 * as text in the GUI's cells until Apply parses them. Both reach the world as a command written
 * word by word into a Buffer, so the order of the writes is part of each command. Stealing swaps
 * the whole world for another level and must put the editor's level back before it inserts the
 * car.
 */
#include "editor/vehiclepanels.h"

#include "app/gui.h"
#include "app/menu.h"
#include "app/statusmessages.h"
#include "core/maths.h"
#include "editor/editorstate.h"
#include "editor/operations.h"
#include "editor/panelkit.h"
#include "editor/undoredo.h"
#include "physics/aphys.h"
#include "platform/input.h"
#include "render/comborender.h"
#include "scenes/records.h"
#include "scenes/sceneserializer.h"
#include "scenes/undo.h"
#include "vehicles/gameplay.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The car under edit, apart from the one in the world. Widgets write straight into it every frame,
// so "Discard & close" needs no undo: it just leaves the mode, and the next opening loads the
// scratch afresh.
Car ed_vehicleScratch;
// Counts from 1, and is a float because guiFloatField edits floats; addVehiclePanel refuses
// fractions before it is used.
float ed_stealVehicleIndex = 1.0f;

// Row k describes the k-th float that writeWheelSuspension writes, because readRecordWords and
// columnRecord match them by position alone. Reordering or inserting a row without the same change
// in the record would put numbers under the wrong label. A null tooltip leaves the help area with
// its heading alone.
const WheelTableRow kWheelTable[kWheelTableRows] = {
    {"Pos X", "coordinates of the wheel relative to the object, it's connected to"},
    {"Pos Y", "coordinates of the wheel relative to the object, it's connected to"},
    {"Pos Z", "coordinates of the wheel relative to the object, it's connected to"},
    {"tyre radius", "wheel size does not affect the mass of the wheel"},
    {"tyre width", "width should no be less than 15% of radius"},
    {"double tyre dist",
     "wheels can be made of one or two ellipsoid, setting a number here will create two ellipsoids, not affecting "
     "the mass of the wheel"},
    {"texture", nullptr},
    {"toe angle tangent", "increasing this number will cause the wheels to steer against each other, slowing the car"},
    {"camber angle tangent", "increasing this number will cause the wheels to lean towards the car body"},
    {"wheel mass",
     "The wheel mass should be at least 3% of the weight, it carries, to avoid bugs. Trucks, that carry heavy stuff "
     "should have heavier wheels. "},
    {"spring constant",
     "A smaller value makes the suspension softer over bumps. This value depends on the weight of the vehicle, plus "
     "the stuff it carries"},
    {"dampening up",
     "dampening should be under 0.5. To get more dampening you need to increase wheel mass, which scales dampening"},
    {"dampening down",
     "dampening should be under 0.5. To get more dampening you need to increase wheel mass, which scales dampening"},
    {"tyre elasticity",
     "the spring constant used to simulate tyre compression. A high value can cause vibration. Depends on the "
     "vehicle weight"},
    {"stabilizer spring constant",
     "The strength of the torsion stabilizer. This acts like a spring between pairs of wheels. To avoid bodyroll in "
     "bends set this higher"},
    {"travel limit up",
     "the limit on suspension travel measured from pos Z (with higher number it takes more load to bottom out the "
     "suspension)"},
    {"travel limit down",
     "this can limit the suspension travel when the vehicle gets airborn. Otherwise, it's needed to protect the "
     "wheel when an object hits it downwards."},
    {"tyre friction constant",
     "Realistic values are between 0.8 (trucks) and 1.2 (F1). Higher value improve tyres grip"},
    {"brake force",
     "Should be the weight on the wheel times friction constant. Set this so that the wheels are close to blocking "
     "when brakes are applied. Front wheels need more brak power"},
    {"hand brake force",
     "just like brake force, but ignited by the handbrake. Handbrake should hold only the rear wheels of race cars"},
    {"actuation amount",
     "setting it to a value means, the wheels are actuated by the engine. Defines the ratio in which the engine "
     "delivers power to the wheels. AWD racecars need more power on rear wheels"},
    {"steering axle dist",
     "Should be the distance between the front and rear axle. On trucks with multiple rear axles use the average "
     "distance."},
    {"height offset", "Increasing this value will lift the car higher fron the ground. "},
    {"bottom link body X",
     "This imaginary suspension links connects the center of the wheel to this defined point in the car body. "
     "Relative to the wheel Pos defined above"},
    {"bottom link body Y",
     "To decrease bodyroll in bends, the suspension links should be inclined towards the car body. A stable "
     "suspension geometry can be a disadvantage in landing after jumps"},
    {"*upper link body X",
     "setting this to zero will assume that the upper and bottom links are always parallel. Settings the upper link "
     "is in beta, better leave the upper link 0"},
    {"*upper link body Y", nullptr},
    {"*upper link wheel X", nullptr},
    {"*upper link wheel Y", nullptr},
};

namespace {

// Shared by the Apply buttons, which are greyed while a field has the focus; it tells the user how
// to get them back.
constexpr const char* kApplyTooltip = "Press enter after editing a number";

// ---------------------------------------------------------------- vehicle settings

struct SettingsRow {
    // Byte offset of a float inside CarSettings. settingsFloat turns it into a pointer without any
    // check, so it has to follow the struct's layout exactly.
    uint32_t offset;
    const char* label;
    float min, max;
    const char* tooltip;
};

// The number rows of offsets 0 to 60 (16, 48 and 52 are not shown).
const SettingsRow kEngineRows[] = {
    {0, "engine type", 0, 2, "0 = diesel truck engine       1 = V8 petrol engine             2 = electric engine"},
    {4, "engine power", 0, 999,
     "Don't make the car overpowered, because they will be less fun to drive. Especially newbies don't like vehicles "
     "that drift too easily by accelerator."},
    {8, "reverse engine power", 0, 999, nullptr},
    {12, "max speed", 0, 400,
     "For electric cars (engine type=2) the electric motor gradually loses power before reaching this speed. Do not "
     "set this too high, to achive a realistic sound and driving"},
    {20, "gear ratio diff", 0, 2, "ratio difference between gears"},
    {24, "first gear ratio", 0, 5, "setting this higher can help avoiding wheel spin on full throttle launch"},
    {28, "reversing gear ratio", 0, 5, "Only one reverse gear. This number should be high enough"},
    {32, "gear count", 0, 24, "can be used to limit top speed"},
    {36, "differential visco", 0, 1,
     "a higher value causes the actuated wheels to rotate at equal speed.\na low value can cause the vehicle to get "
     "stuck on terrain with some wheels spinning in the air while others having good grip"},
    {40, "brake decay time", 0, 1, "the time it takes to fully engage the brakes and to release it."},
    {44, "gas decay time", 0, 2, "the time it takes to fully engage the acceleration throttle and to release it"},
    {56, "steering decay time", 0, 1, "determines how fast the steering wheel is turned upon the keypress"},
    {60, "reversing delay time", 0, 2,
     "the time in seconds it takes to switch to reversing/forward.\nVehicles that need to be parked and have no "
     "handbrake should have at least 0.5s to make it easy to stop."},
};

// The two angles are in radians, hence limits of 0 to 3.14 and -3.14 to 3.14.
const SettingsRow kCameraRows[] = {
    {72, "Camera angle X", 0, 3.14f, "Increase this to look from above the vehicle. pi/2 looks from top"},
    {76, "Camera angle Z", -3.14f, 3.14f, "turns the camera. 0 to look exactly from behind the vehicle"},
    {80, "Camera distance", 0, 50, "distance from look point"},
    {84, "Camera look pos Y", -50, 50, "increase this to move the camera forward"},
    {88, "Camera look height", 0, 50, "increase this to move the camera up. Useful to see forward"},
};

// The panel passes a literal count of 1 for this table, so a further row needs that count changed
// too.
const SettingsRow kAutopilotRows[] = {
    {100, "Start player distance", 0, 999,
     "Waits until a player controlled vehicle is within this distance in meters"},
};

// Drawn by two calls with literal counts, rows 0 to 3 and then row 4. A row inserted before the
// last one shifts that split, and a sixth would not be drawn until the counts are raised.
const SettingsRow kRoadRows[] = {
    {116, "steer G", 0, 2,
     "sets the maximum steering speed. Slippery or tall vehicles need lower number to take turns. Usually the same "
     "value as brake G. Decrease if the vehicle is falling off track."},
    {120, "brake G", 0, 2,
     "defines the braking deacceleration of the vehicle in G. Setting it lower will make it drive safer. Usually the "
     "same value as steer G. Decrease if the vehicle is falling off track."},
    {124, "speed limit", 0, 999, "speed limit in km/h"},
    {132, "road position X", -100, 100, "sideways offsets from the center of the road in meters"},
    {152, "AI corner cutting", 4, 50,
     "recommended value is 14 for fast cars, and 4 for large trucks. It follow a point X meters ahead of the front "
     "of the vehicle"},
};

// CarSettings is addressed as raw bytes here and is also sent raw in the settings command, so
// moving a field affects the row tables and the command alike.
uint8_t* settingsBytes(CarSettings& s) { return reinterpret_cast<uint8_t*>(&s); }
float* settingsFloat(CarSettings& s, uint32_t offset) { return reinterpret_cast<float*>(settingsBytes(s) + offset); }
// The type is stored as a float and cut to a whole number, so 2.7 still counts as electric while
// 1.9 counts as type 1.
bool isElectric(const CarSettings& s) { return truncToInt32((double)s.engineType) == 2; }

// Gear rows follow the combustion engines; "max speed" only the electric one.
uint8_t engineRowEnabled(const CarSettings& s, uint32_t offset)
{
    // The numbers are offsets from kEngineRows: 12 is "max speed", 20 to 32 are the three ratios
    // and the gear count. With engine type 0, offset 12 gives 0 and offset 24 gives 1; with type 2
    // it is the reverse. A field placed between 20 and 32 would fall under the gear rule as well.
    if (offset == 12) return isElectric(s) ? 1 : 0;
    if (offset >= 20 && offset <= 32) return isElectric(s) ? 0 : 1;
    return 1;
}

// Lays out one field per row in table order, each editing the settings in place. With engine false
// every row is enabled; with true the engine type decides, and a disabled row is still handed to
// the GUI instead of being left out.
void numberRows(CarSettings& s, const SettingsRow* rows, uint32_t count, bool engine)
{
    for (uint32_t k = 0; k < count; ++k) {
        const SettingsRow& r = rows[k];
        uint8_t enabled = engine ? engineRowEnabled(s, r.offset) : 1;
        guiFloatField(g_gui, r.label, settingsFloat(s, r.offset), r.min, r.max, enabled, r.tooltip);
    }
}

// Index of the one selected object, or -1 when none or several are selected, the index is out of
// range or the slot is Empty. The sign is tested before the cast, since a negative index would
// turn into a huge unsigned one. The panels ask again every frame, so they close by themselves
// once the object is gone.
int32_t selectedObject()
{
    if (ed_selection.size() != 1 || ed_selection[0] < 0) return -1;
    const int32_t i = ed_selection[0];
    if ((uint32_t)i >= mainScene->objs.size() || mainScene->objs[(uint32_t)i].state == APHYSOBJ::Empty) return -1;
    return i;
}

// Mean tyre radius of the driven wheels of the car (0.35 without any).
float drivenTyreRadius(int32_t carIndex)
{
    float sum = 0.0f;
    int32_t n = 0;
    for (const AWHEELSUSPENSION& s : mainScene->wheelSuspensions) {
        // A negative carIndex has to match nothing: otherwise bodies that belong to no car and
        // hold the same negative cari would be averaged as if they were one vehicle.
        if ((s.removed & 1u) || !s.body || !s.wheel || s.body->cari != carIndex || carIndex < 0) continue;
        // Any amount other than exactly zero counts as driven, a negative one too.
        if (s.actuationAmount == 0.0f) continue;
        sum += s.tyreRadius;
        ++n;
    }
    // Two driven wheels of radius 0.3 and 0.5 give 0.4. The fallback avoids a division by zero and
    // equals the radius writeDefaultWheelRecord gives a new wheel.
    return n ? sum / (float)n : 0.35f;
}

// ---------------------------------------------------------------- wheel table

// Cells of a fresh table (after opening, and after every change of the
// wheel list) get new ids, so that they show the records as they now are.
int32_t g_wheelTableGeneration = 0;
// Frame in which the wheel panel was last drawn; a gap to the current frame means it was closed in
// between.
uint32_t g_wheelPanelLastFrame = 0;
int32_t g_firstWheelColumn = 0;   // the first column shown when they are paged
// Starts huge so that the first frame, which has not measured anything yet, shows no paging
// buttons.
int32_t g_wheelColumnsFit = 1 << 30;  // columns that fit on the screen (last frame)
// Body whose wheels the cells and the page belong to; -1 before the panel was first drawn.
int32_t g_wheelPanelBody = -1;

// Gets the record as plain floats by writing it to a temporary stream and reading that from its
// start. This keeps the table in step with the stored format without naming the fields, but
// kWheelTableRows must equal the number of floats in the record.
void readRecordWords(const AWHEELSUSPENSION& s, float words[kWheelTableRows])
{
    Buffer b;
    writeWheelSuspension(s, b);
    b.readPos = 0;
    for (uint32_t k = 0; k < kWheelTableRows; ++k) words[k] = b.readF32();
}

// A column's record rebuilt from its cells; a cell that is not a finite
// number keeps the wheel's value.
void columnRecord(const AWHEELSUSPENSION& s, int32_t column, Buffer& out)
{
    // Starting from the wheel's present words means the output is a full record even when some
    // cells are empty or hold nonsense.
    float words[kWheelTableRows];
    readRecordWords(s, words);
    for (uint32_t k = 0; k < kWheelTableRows; ++k) {
        char text[64];
        // Cells are looked up by ids of the current generation, so this must run before
        // newTableGeneration; afterwards the ids would name cells that do not exist yet.
        guiTextFieldResult(g_gui, wheelCellId(column, (int32_t)k), text, sizeof text);
        float v;
        if (parseWheelCell(text, &v)) words[k] = v;
        out.writeF32(words[k]);
    }
}

// Wraps after 1023 so that the highest base, 0x57000000 + 1023 * 0x8000 = 0x58FF8000, stays inside
// a positive int32_t.
void newTableGeneration() { g_wheelTableGeneration = (g_wheelTableGeneration + 1) & 1023; }

}  // namespace

// ---------------------------------------------------------------- shared helpers

void wheelCellText(char* out, uint32_t size, float value) { snprintf(out, size, "%4.3g", (double)value); }

// Accepts one finite number with optional blanks around it and writes *value only on success.
// Leading blanks matter because wheelCellText pads to four characters, so 2 is shown as three
// blanks and a 2; strtof skips them.
bool parseWheelCell(const char* text, float* value)
{
    if (!text) return false;
    char* end = nullptr;
    float v = strtof(text, &end);
    // Nothing was converted, as with an empty cell.
    if (end == text) return false;
    while (*end == ' ') ++end;
    // Refuses trailing text such as "3.5m" as well as "nan", "inf" and numbers too large for a
    // float, which strtof returns as infinity.
    if (*end != 0 || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

int32_t wheelCellId(int32_t column, int32_t row)
{
    // A row takes the low 5 bits (29 rows fit in 32) and a generation spans 0x8000 ids, room for
    // 1024 columns before it would run into the next one. Generation 1, column 2, row 3 gives
    // 0x57008043.
    return 0x57000000 + g_wheelTableGeneration * 0x8000 + column * 32 + row;
}

// Writes a full wheel record for a body of mass m: a position and 26 floats, 29 in all, in the
// order of kWheelTable. The wheel sits one body radius out along X. The load-bearing values scale
// with the mass: for m = 1000 the wheel mass is 50, the spring constant 2, the tyre elasticity 40
// and the stabilizer 1.
void writeDefaultWheelRecord(Buffer& out, float m, float radius)
{
    out.writeVec3(vec3(radius, 0.0f, 0.0f));
    const float words[26] = {0.35f,      0.12f,      0.0f,  0.0f,  0.0f,  0.0f,  m * 0.05f, m * 0.002f, 0.4f,
                             0.2f,       m * 0.04f,  m * 0.001f, 0.15f, -0.2f, 1.0f, 0.0f,  0.0f,      1.0f,
                             0.0f,       0.15f,      -0.5f, 0.0f,  0.0f,  0.0f,  0.0f,  0.0f};
    for (float w : words) out.writeF32(w);
}

// Estimates the speed in top gear at the engine's rev limit, without drag or load. An electric
// engine has no gears here, so its own limit is the answer.
float topSpeedNoLoad(const CarSettings& s, float tyreRadius)
{
    if (isElectric(s)) return s.maxSpeed;
    const float revLimit = truncToInt32((double)s.engineType) == 0 ? 4500.0f : 8000.0f;
    // The top gear's ratio is the first one times gearRatioDiff for each further gear: 2 with a
    // diff of 1.5 and 3 gears gives 4.5. At 8000 revs that is a wheel spin of about 3.33 radians
    // per tick.
    float ratio = s.firstGearRatio;
    const int32_t gears = truncToInt32((double)s.gearCount);
    // A gear count of 0 or 1 leaves the first ratio as it is. The bound of 64 keeps the loop short
    // whatever count the settings hold.
    for (int32_t g = 1; g < gears && g < 64; ++g) ratio *= s.gearRatioDiff;
    // The engine turns at n = wheel spin / ratio x 10800 (radians per tick).
    const float wheelSpin = revLimit / 10800.0f * ratio;
    // Spin times radius is the distance per tick; dividing by kKmhToTick turns it into km/h.
    return wheelSpin * tyreRadius / kKmhToTick;
}

// ---------------------------------------------------------------- vehicle panel

void vehiclePanel()
{
    const int32_t obj = selectedObject();
    if (obj < 0) {
        ed_editorMode = kEdModeMain;
        return;
    }
    // The mode doubles as a load request: kEdModeVehicle fills the scratch once and moves on to
    // kEdModeVehicleSettings. Loading in that second mode too would overwrite the user's changes
    // on every frame.
    if (ed_editorMode == kEdModeVehicle) {
        const int32_t cari = mainScene->objs[(uint32_t)obj].cari;
        // An object without a valid car starts from a default Car, so numbers left from an earlier
        // vehicle do not carry over.
        if (cari >= 0 && (uint32_t)cari < g_gamePlay.cars.size())
            ed_vehicleScratch = g_gamePlay.cars[(uint32_t)cari];
        else
            ed_vehicleScratch = Car();
        ed_editorMode = kEdModeVehicleSettings;
    }
    vehicleSettingsPanel();
}

void vehicleSettingsPanel()
{
    Gui& g = g_gui;
    const int32_t obj = selectedObject();
    if (obj < 0) {
        ed_editorMode = kEdModeMain;
        return;
    }
    const int32_t cari = mainScene->objs[(uint32_t)obj].cari;
    // Needs a scratch already filled by vehiclePanel. The object and its car index come from the
    // world each frame, while all settings shown come from the scratch.
    Car& car = ed_vehicleScratch;
    CarSettings& s = car.settings;
    // The vehicle's objects (the selected one alone before it is a vehicle).
    for (uint32_t i = 0; i < mainScene->objs.size(); ++i) {
        const APHYSOBJ& o = mainScene->objs[i];
        // The test for cari >= 0 keeps an object without a vehicle from marking every other object
        // that has none.
        if (o.state != APHYSOBJ::Empty && ((int32_t)i == obj || (cari >= 0 && o.cari == cari)))
            o.drawDebug(0x3000A0FFu, -1, 0);
    }

    // Three columns, each right of the widest widget of the one before.
    static const char* const kFirstColumn[] = {"Behaviour settings:", "make vehicle",    "make no vehicle",
                                               "Make first to select", "Discard & close", "Apply & close"};
    const float firstX = 0.18f;
    // The caption list must name the widgets drawn in this column: a longer caption missing from
    // it could run under the second column.
    const float secondX = firstX + widestCaption(kFirstColumn, sizeof kFirstColumn / sizeof kFirstColumn[0]) + 0.02f;
    guiSetCursor(g, firstX, 0.05f);
    guiBeginPanel(g, 0.0f);
    guiLabel(g, "Behaviour settings:");
    // These two buttons change the scratch alone; the world follows on Apply. A headWord of 0
    // stands for no vehicle and 2 for a vehicle with settings, and for any other value both
    // buttons are offered.
    if (car.headWord != 2 && guiButton(g, "make vehicle", nullptr, 0, 0, 1, nullptr)) car.headWord = 2;
    if (car.headWord != 0 && guiButton(g, "make no vehicle", nullptr, 0, 0, 1, nullptr)) car.headWord = 0;
    if (car.headWord != 0 &&
        guiButton(g, "Make first to select", nullptr, 0, 0, cari >= 1 ? 1 : 0,
                  "Player will control this starting the game. This puts the entity in the beginning of the queue")) {
        Buffer c;
        // Unlike the settings, this goes out at once, whether or not Apply is pressed later. It is
        // enabled from index 1 on, because car 0 is already first.
        beginEditorCommand(c, CMD_MAKE_CAR_FIRST);
        c.writeU32((uint32_t)cari);
        issueEditorCommand(c);
    }
    if (guiButton(g, "Discard & close", nullptr, 0, 0, 1, nullptr)) ed_editorMode = kEdModeMain;
    if (guiButton(g, "Apply & close", nullptr, 0, 0, guiFieldFocused() ? 0 : 1, kApplyTooltip)) {
        ed_editorMode = kEdModeMain;
        Buffer c;
        // Without a vehicle there are no settings to send, so the object is detached. Otherwise
        // the whole settings block goes out, not just the changed fields.
        if (car.headWord == 0) {
            beginEditorCommand(c, CMD_DETACH_FROM_VEHICLE);
            c.writeU32((uint32_t)obj);
        } else {
            beginEditorCommand(c, CMD_SET_VEHICLE_SETTINGS);
            c.writeU32((uint32_t)obj);
            c.writeU32(2);
            c.writeU32(car.headWord);
            // The struct goes out as raw bytes behind the object, a constant 2 and the headWord,
            // so its size and layout are part of the command.
            c.appendBytes(&s, (uint32_t)sizeof s);
        }
        issueEditorCommand(c);
    }
    guiEndPanel(g);

    // Tests the scratch, so the settings columns appear as soon as "make vehicle" is pressed.
    // Leaving here is also before the widget size is doubled, so nothing has to be put back.
    if (car.headWord != 2) return;
    const float size = g.widgetSize;
    // Restored after the last column; a return added between the two would leave later panels with
    // double-width widgets.
    g.widgetSize = 2.0f * size;
    static const char* const kSecondColumn[] = {"When not selected by player, do:", "idle with brakes not engaged",
                                                "idle with handbrake engaged", "idle with brake engaged",
                                                "Drivable by player", "Traction Control"};
    // The column is as wide as the widest of its captions, its number fields and the crash speed
    // field, which is measured apart because it is not in kEngineRows.
    float secondWidth = widestCaption(kSecondColumn, sizeof kSecondColumn / sizeof kSecondColumn[0]);
    for (const SettingsRow& row : kEngineRows) {
        const float w = guiNumberFieldWidth(g, row.label);
        secondWidth = w > secondWidth ? w : secondWidth;
    }
    const float crash = guiNumberFieldWidth(g, "crash speed(km/h)");
    secondWidth = crash > secondWidth ? crash : secondWidth;
    const float thirdX = secondX + secondWidth + 0.02f;
    guiSetCursor(g, secondX, 0.05f);
    guiBeginPanel(g, 0.0f);
    numberRows(s, kEngineRows, sizeof kEngineRows / sizeof kEngineRows[0], true);
    guiCheckbox(g, "Drivable by player", &s.drivableByPlayer, 1, nullptr);
    guiCheckbox(g, "Traction Control", &s.tractionControl, 1,
                "automatically pull back throttle to avoid sheel spin and unwanted drifts. Recommended for trucks that "
                "can be unloaded");
    guiLabel(g, "When not selected by player, do:");
    // The three buttons share this word as a radio group with the values 0, 1 and 2. The cast
    // requires idleMode to be four bytes wide.
    int32_t* idle = reinterpret_cast<int32_t*>(&s.idleMode);
    guiButton(g, "idle with brakes not engaged", idle, 0, 0, 1, nullptr);
    guiButton(g, "idle with handbrake engaged", idle, 1, 0, 1, nullptr);
    guiButton(g, "idle with brake engaged", idle, 2, 0, 1, nullptr);
    guiFloatField(g, "crash speed(km/h)", &s.crashSpeed, 0, 200,
                  1, "The vehicle or it's components will fall apart approximately, if they are struck by a collision at "
                  "this speed. 0 for unbreakable");
    guiEndPanel(g);
    // The camera and autopilot settings in a second column: one column does
    // not fit a screen 720 pixels high.
    const float firstColumnEnd = g.layoutPos.y;
    guiSetCursor(g, thirdX, 0.05f);
    guiBeginPanel(g, 0.0f);
    numberRows(s, kCameraRows, sizeof kCameraRows / sizeof kCameraRows[0], false);
    guiCheckbox(g, "Prerecord input", &s.prerecordInput, 1,
                "Record input by pressing F9 during gameplay. Keep in mind, that it will drive off-sync on other "
                "platforms or newer versions of the game.");
    guiCheckbox(g, "Autopilot", &s.autopilot, 1, "make it drive itself");
    guiLabel(g, "Autopilot settings");
    // The trigger channel is a whole number edited as a field's number.
    static float startTrigger;
    // Copied from the setting before the field and back after it on every frame, so the static
    // float never outlives a change of vehicle. A typed 3.7 ends up as 3, and whole numbers up to
    // 999 survive the trip through float exactly.
    startTrigger = (float)s.startTrigger;
    guiFloatField(g, "Start trigger", &startTrigger, 0, 999, 1, "waits for this trigger channel, if it's not set to 0");
    s.startTrigger = truncToInt32((double)startTrigger);
    numberRows(s, kAutopilotRows, 1, false);
    guiCheckbox(g, "stop at end of road", &s.stopAtEndOfRoad, 1,
                "if turned off, it only hits the brakes after the end of the road has been passed");
    numberRows(s, kRoadRows, 4, false);
    numberRows(s, kRoadRows + 4, 1, false);
    guiCheckbox(g, "Stop behind other vehicle", &s.stopBehindOtherVehicle, 1,
                "If turned off, it crashes into the rear of slower vehicle on the road. TUrning off will make it keep a "
                "safe distance behind other vehicles.");
    guiEndPanel(g);
    g.widgetSize = size;

    char text[96];
    // Mixes the scratch's gearing with the wheels now in the world, so it follows edits before
    // Apply. For an object that is not yet a vehicle the radius is the fallback of 0.35.
    snprintf(text, sizeof text, "top speed with no load:%f", (double)topSpeedNoLoad(s, drivenTyreRadius(cari)));
    g_renderer->drawText(14.0f, secondX, firstColumnEnd + g.lineStep * 0.5f, text, 0xFFFFE020u, 0);
}

// ---------------------------------------------------------------- wheel panel

void wheelPanel()
{
    Gui& g = g_gui;
    // Works on the first selected object even when several are selected, where the settings panel
    // would close.
    if (ed_selection.size() == 0 || ed_selection[0] < 0) {
        ed_editorMode = kEdModeMain;
        return;
    }
    const int32_t body = ed_selection[0];
    APHYSOBJ& o = mainScene->objs[(uint32_t)body];
    // If the panel was last drawn in frame 100 and this is frame 102, it was closed in between,
    // and old cell text must not come back. The same holds for a switch to another body, whose
    // wheels would otherwise share cell ids with the former ones.
    if (g_wheelPanelLastFrame + 1 != g.frameCounter || g_wheelPanelBody != body) newTableGeneration();
    g_wheelPanelLastFrame = g.frameCounter;
    if (g_wheelPanelBody != body) g_firstWheelColumn = 0;
    g_wheelPanelBody = body;

    const float savedStep = g.lineStep;
    // The table uses its own line height, and the shared one is put back before the commands at
    // the end.
    g.lineStep = snapToPixel(ed_spacing * 1.2f);
    char text[96];
    snprintf(text, sizeof text, "body mass:%g", (double)o.mass);
    g_renderer->drawText(14.0f, 0.0f, 0.1f, text, 0xFFFFE020u, 0);

    // Rows: labels, then one column of cells per wheel.
    const int32_t wheels = wheelCount(o);
    int32_t hoveredRow = -1;
    guiSetCursor(g, 0.0f, 0.1f + g.lineStep);
    guiBeginPanel(g, 0.0f);
    for (uint32_t k = 0; k < kWheelTableRows; ++k) {
        guiLabel(g, kWheelTable[k].label);
        const vec3 mouse = g_renderer->pixelToScreen((float)g_mouseX, (float)g_mouseY);
        // The label has already moved the layout down one line, so its own strip begins one step
        // higher: with a step of 0.02 and the layout at 0.14 it spans 0.12 to 0.14. Only the
        // height is compared, so pointing at a wheel's cell picks its row just as the label does.
        const float y = g.layoutPos.y - g.lineStep;
        if (mouse.y >= y && mouse.y < y + g.lineStep) hoveredRow = (int32_t)k;
    }
    guiHalfLine(g);
    // The paging of the columns (shown when they do not all fit).
    const bool paged = g_wheelColumnsFit < wheels;
    // Uses last frame's fit, since this frame's is computed further down. With 6 wheels and room
    // for 4, the first column can go from 0 to 2.
    if (paged && guiButton(g, "<< wheels", nullptr, 0, 0, g_firstWheelColumn > 0, nullptr)) g_firstWheelColumn -= 1;
    if (paged && guiButton(g, "wheels >>", nullptr, 0, 0, g_firstWheelColumn + g_wheelColumnsFit < wheels, nullptr))
        g_firstWheelColumn += 1;
    guiEndPanel(g);

    // Columns as wide as their widest widget: the cell or the buttons.
    GuiWidget probe;
    // A widget filled in for measuring only; it is never added to a panel.
    probe.kind = kGuiTextField;
    probe.maxLength = kWheelCellLength;
    probe.height = g.textHeight;
    probe.minWidth = g.widgetSize;
    const float fieldWidth = widgetWidth(probe);
    const float cellWidth = (fieldWidth > g.widgetSize ? fieldWidth : g.widgetSize) + 0.012f;
    // The cells begin at 0.14, or right of the longest row label.
    float x0 = 0.14f;
    for (const WheelTableRow& row : kWheelTable) {
        GuiWidget label;
        label.kind = kGuiLabel;
        label.text = row.label;
        label.height = g.textHeight;
        label.minWidth = g.widgetSize;
        const float right = widgetWidth(label) + 0.01f;
        x0 = right > x0 ? right : x0;
    }
    // As many columns as fit left of the editor's top-right panel; more
    // wheels than that are paged.
    const float right = ed_rightColumnX - 0.01f;
    // With 0.6 of free width and cells 0.14 wide this gives 4. At least one column is kept, even
    // where the labels leave no room.
    int32_t fit = (int32_t)((right - x0) / cellWidth);
    if (fit < 1) fit = 1;
    // The upper limit comes first because it is negative when all wheels fit: 2 wheels with room
    // for 4 give -2, which the next line lifts to 0. This also pulls the page back after wheels
    // were removed.
    if (g_firstWheelColumn > wheels - fit) g_firstWheelColumn = wheels - fit;
    if (g_firstWheelColumn < 0) g_firstWheelColumn = 0;
    const int32_t firstColumn = g_firstWheelColumn;
    const int32_t endColumn = firstColumn + fit < wheels ? firstColumn + fit : wheels;
    g_wheelColumnsFit = fit;
    // The buttons just note their wheel here. Issuing a command inside the loop could change the
    // wheel list that the remaining columns are drawn from.
    int32_t duplicate = -1, remove = -1;
    for (int32_t w = firstColumn; w < endColumn; ++w) {
        const AWHEELSUSPENSION* s = nthWheel(o, w);
        float words[kWheelTableRows];
        readRecordWords(*s, words);
        guiSetCursor(g, x0 + cellWidth * (float)(w - firstColumn), 0.1f + g.lineStep);
        guiBeginPanel(g, 0.0f);
        for (uint32_t k = 0; k < kWheelTableRows; ++k) {
            wheelCellText(text, sizeof text, words[k]);
            // The id uses the wheel's number, not its place on the screen, so paging keeps each
            // cell tied to its wheel.
            guiTextField(g, wheelCellId(w, (int32_t)k), kWheelCellLength, text, 0, 0, 1);
        }
        // Each column's buttons end in the column's number, so they stay apart.
        char label[32];
        // The number is appended as a single byte and starts at 1, since a byte of 0 for the first
        // wheel would just end the string.
        snprintf(label, sizeof label, "Duplicate%c", (char)(w + 1));
        if (guiButton(g, label, nullptr, 0, 0, 1, nullptr)) duplicate = w;
        snprintf(label, sizeof label, "Remove%c", (char)(w + 1));
        if (guiButton(g, label, nullptr, 0, 0, 1, nullptr)) remove = w;
        guiEndPanel(g);
    }

    // The panel's buttons in one row above the table, where adding or
    // removing a wheel does not move them.
    guiSetCursor(g, x0, 0.1f - g.textHeight - 0.012f);
    guiBeginPanel(g, 0.0f);
    guiSetRow(g, 1);
    bool addNew = guiButton(g, "Add new wheel", nullptr, 0, 0, 1, nullptr) != 0;
    if (guiButton(g, "Discard & close", nullptr, 0, 0, 1, nullptr)) ed_editorMode = kEdModeMain;
    const uint8_t applyEnabled = guiFieldFocused() ? 0 : 1;
    bool apply = guiButton(g, "Apply", nullptr, 0, 0, applyEnabled, kApplyTooltip) != 0;
    bool applyClose = guiButton(g, "Apply & close", nullptr, 0, 0, applyEnabled, kApplyTooltip) != 0;
    guiSetRow(g, 0);
    guiEndPanel(g);

    guiSetCursor(g, 0.3f, 0.85f);
    guiBeginPanel(g, 0.0f);
    guiLabel(g, "Help:");
    if (hoveredRow >= 0 && kWheelTable[hoveredRow].tooltip) wrappedLabels(kWheelTable[hoveredRow].tooltip, 0.996f);
    guiEndPanel(g);
    g.lineStep = savedStep;

    // Commands are built after all drawing, at most one a frame. Each branch then starts a new
    // table generation, so numbers typed but not applied are dropped when a wheel is added,
    // duplicated or removed.
    Buffer c;
    if (duplicate >= 0) {
        // The command holds a 0, the body, then pairs of wheel index and record, closed by
        // 0xFFFFFFFE. The index 0xFFFFFFFF marks a wheel to be added rather than replaced.
        beginEditorCommand(c, CMD_SET_WHEELS);
        c.writeU32(0);
        c.writeU32((uint32_t)body);
        c.writeU32(0xFFFFFFFFu);
        // Copies the wheel as it is in the world, not what its cells show.
        writeWheelSuspension(*nthWheel(o, duplicate), c);
        c.writeU32(0xFFFFFFFEu);
        issueEditorCommand(c);
        newTableGeneration();
    } else if (remove >= 0) {
        beginEditorCommand(c, CMD_REMOVE_WHEEL);
        c.writeU32((uint32_t)body);
        c.writeU32((uint32_t)remove);
        issueEditorCommand(c);
        newTableGeneration();
    } else if (addNew) {
        beginEditorCommand(c, CMD_SET_WHEELS);
        c.writeU32(0);
        c.writeU32((uint32_t)body);
        c.writeU32(0xFFFFFFFFu);
        writeDefaultWheelRecord(c, o.mass, o.radius);
        c.writeU32(0xFFFFFFFEu);
        issueEditorCommand(c);
        newTableGeneration();
    } else if (apply || applyClose) {
        beginEditorCommand(c, CMD_SET_WHEELS);
        c.writeU32(0);
        c.writeU32((uint32_t)body);
        // Covers every wheel of the body, those on other pages too; columnRecord keeps a wheel's
        // own value wherever a cell gives no usable number.
        for (int32_t w = 0; w < wheels; ++w) {
            c.writeU32((uint32_t)w);
            columnRecord(*nthWheel(o, w), w, c);
        }
        c.writeU32(0xFFFFFFFEu);
        issueEditorCommand(c);
        // Has to come after the loop that reads the cells, and makes the table show what the
        // records hold after the command.
        newTableGeneration();
        if (applyClose) ed_editorMode = kEdModeMain;
    }
}

// ---------------------------------------------------------------- stealing a vehicle

const char* stealVehicle(int32_t levelId, int32_t vehicleNumber)
{
    Buffer saved;
    // Loading another level replaces the world the editor works on, so its present state is set
    // aside first.
    saveSceneSnapshot(saved);
    const char* failure = nullptr;
    Buffer carScene;
    if (startLevel(levelId, false) != LEVEL_STARTED) {
        failure = "Error stealing vehicle";
    } else if (vehicleNumber < 1 || (uint32_t)vehicleNumber > g_gamePlay.cars.size()) {
        // Vehicle numbers start at 1 and car indices at 0, so number 1 is car 0. Testing for less
        // than 1 first keeps a negative number from passing as a large unsigned one.
        failure = "No car with this ID";
    } else {
        const int32_t cari = vehicleNumber - 1;
        // A car slot can exist without any object belonging to it, and such a car would give
        // nothing to insert.
        bool any = false;
        for (const APHYSOBJ& o : mainScene->objs) any = any || (o.state != APHYSOBJ::Empty && o.cari == cari);
        if (!any) {
            failure = "Car empty";
        } else {
            SceneSerializer writer;
            writer.reset();
            writer.writeScene(mainScene, &g_gamePlay, PART_WORLD | PART_GAME, (uint32_t)cari);
            // The bytes have to leave the writer here, as it is gone at the end of this block
            // while the insertion happens after the editor's level is back.
            carScene.bytes.assign(writer.stream.bytes);
        }
    }
    // The editor's level back; should its copy not read, the ring's newest
    // state (the same level as the last edit left it).
    if (restoreSceneState(saved) != SCENE_OK && restoreNewestUndoState() != SCENE_OK)
        return "Error: the level could not be read back";
    // Earlier failures were just recorded, so that these paths too go through the restore above
    // before the function returns.
    if (failure) return failure;

    const Transform& camera = ed_camera.basis;
    Buffer c;
    beginEditorCommand(c, CMD_INSERT_SCENE);
    // Places the car 4 units from the camera along its z axis. The stream follows with its size in
    // front.
    c.writeVec3(camera.pos + camera.z * 4.0f);
    c.writeU32(carScene.size());
    c.appendBuffer(carScene);
    // The result is needed here to report a failure. Null means success; the messages are string
    // literals, so the caller frees nothing.
    if (doEditorCommand(c) != EDIT_OK) return "Error stealing vehicle";
    return nullptr;
}

void addVehiclePanel()
{
    Gui& g = g_gui;
    // Beside the "Add..." panel, so that the panel's own buttons stay on the
    // screen; the field is wide enough for its caption and its number.
    SidePanel panel(ed_addPanelWidth + 0.01f);
    const float size = g.widgetSize;
    g.widgetSize = 2.0f * size;
    // Puts the widget size back on every way out of the function. It is declared after the side
    // panel and is therefore destroyed before it.
    struct SizeBack {
        float size;
        ~SizeBack() { g_gui.widgetSize = size; }
    } back{size};
    const int32_t level = g_requestedLevelId;
    if (level > 0) {
        char text[64];
        snprintf(text, sizeof text, "Steal vehicle from level %d", level);
        guiLabel(g, text);
    } else {
        // Shown on each frame without a chosen level, while the same test keeps the Ok button
        // disabled.
        showEditorMessage("ERROR: Please select a level in the main menu before going to the editor.");
    }
    guiFloatField(g, "vehicle index", &ed_stealVehicleIndex, 1, 999999, 1,
                  "type one for the first vehicle in the order of selection by tab");
    const float v = ed_stealVehicleIndex;
    // The range is tested first, which also rejects NaN, so the conversion sees sensible values
    // only. 2.5 truncates to 2, differs and disables the button; every whole number up to 999999
    // is exact in a float.
    const bool whole = v >= 1.0f && v <= 999999.0f && (float)truncToInt32((double)v) == v;
    if (guiButton(g, "Ok", nullptr, 0, 0, level > 0 && whole ? 1 : 0, nullptr)) {
        const char* failure = stealVehicle(level, truncToInt32((double)v));
        if (failure) showEditorMessage(failure);
    }
}
