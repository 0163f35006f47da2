/*
 * Shows the selected joint's settings as panels each tick and turns widget changes into edits of
 * the level. jointDialog() first lets pointDragging() act, then copies the world's joint and motor
 * into ed_jointCopy and ed_motorCopy, which the widget functions change freely. Afterwards it
 * compares copies and world: a changed record or program list is written back in place between
 * beforeInPlaceEdit() and afterInPlaceEdit(), while a changed motor head and the swap, add and
 * delete buttons go out as commands. The drag state and the undo mark last from tick to tick,
 * until a gap in the frame numbers makes closeJointDialog() reset them.
 */
#include "editor/jointdialog.h"

#include "app/gui.h"
#include "app/statusmessages.h"
#include "core/maths.h"
#include "editor/editorstate.h"
#include "editor/panelkit.h"
#include "platform/input.h"
#include "scenes/levelops.h"
#include "scenes/records.h"
#include "scenes/undo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Keeps its value when the dialog closes, unlike the axis below, which closeJointDialog() sets
// back to free.
int32_t ed_jointMoveMode = kJointMoveBoth;
int32_t ed_jointMoveAxis = kJointAxisFree;
// A bytewise image of the world's joint, object pointers included. It owns nothing, and the next
// tick overwrites whatever was not written back.
APHYSJOINT ed_jointCopy;
JointMotor ed_motorCopy;
// Handed to afterInPlaceEdit() and afterSessionCommand(), and cleared by closeJointDialog().
uint8_t ed_jointDialogEdited = 0;

namespace {

constexpr float kPi = 3.14159265f;
constexpr int32_t kPromptTicks = 30;

// The dialog's frame bookkeeping: a frame without the dialog closes it.
uint32_t g_lastDialogFrame = 0;

// The point drag.
uint8_t g_dragging = 0;
// World position of the dragged point; it has meaning only while g_dragging is set.
vec3 g_dragPoint;

APHYSSCENE& world() { return *mainScene; }

// Takes a signed index so that -1, the "nothing selected" value, can be passed directly. The sign
// is tested before the cast, and the range before the record is read.
bool jointLive(int32_t j)
{
    if (j < 0 || (uint32_t)j >= world().joints.size()) return false;
    const APHYSJOINT& joint = world().joints[(uint32_t)j];
    return !(joint.flags & APHYSJOINT::Removed) && joint.objs[0] && joint.objs[1];
}

// Pointer distance from the start of the object list, so o has to point into that list.
int32_t objectIndex(const APHYSOBJ* o) { return (int32_t)(o - world().objs.begin()); }

// The motor of joint j as the world has it (a default one past the list).
JointMotor motorOf(uint32_t j) { return j < g_gamePlay.jointMotors.size() ? g_gamePlay.jointMotors[j] : JointMotor(); }

// Compares the two heads in the form the motor command carries them. A field that writeMotorHead()
// does not write therefore never causes a command; the programs have samePrograms() for that.
bool sameMotorHead(const JointMotor& a, const JointMotor& b)
{
    Buffer x, y;
    writeMotorHead(a, x);
    writeMotorHead(b, y);
    return x.size() == y.size() && std::memcmp(x.bytes.begin(), y.bytes.begin(), x.size()) == 0;
}

// The steps are compared byte by byte, so even 0.0 and -0.0 count as a change. A new field of
// JointProgram has to be added to the condition below, or edits of it are dropped without notice.
bool samePrograms(const JointMotor& a, const JointMotor& b)
{
    if (a.programs.size() != b.programs.size()) return false;
    for (uint32_t k = 0; k < a.programs.size(); ++k) {
        const JointProgram& p = a.programs[k];
        const JointProgram& q = b.programs[k];
        if (p.triggerNumber != q.triggerNumber || p.startChannel != q.startChannel || p.kind != q.kind ||
            p.loop != q.loop || p.linear != q.linear || p.flags != q.flags || p.steps.size() != q.steps.size())
            return false;
        for (uint32_t s = 0; s < p.steps.size(); ++s)
            if (std::memcmp(&p.steps[s], &q.steps[s], sizeof(JointProgramStep)) != 0) return false;
    }
    return true;
}

// For the commands whose whole content is the joint's index. The command's status is not passed
// on.
void issueJointCommand(uint32_t n, uint32_t joint)
{
    Buffer c;
    beginEditorCommand(c, n);
    c.writeU32(joint);
    issueEditorCommand(c);
}

// A float field over a whole number.
void wholeField(const char* caption, uint32_t* value, float min, float max, const char* help)
{
    // Refilled from *value on each call, so nothing carries over from one field to the next.
    static float scratch;
    scratch = (float)*value;
    guiFloatField(g_gui, caption, &scratch, min, max, 1, help);
    // The fraction is cut off and negatives become 0: 3.7 is stored as 3, and -2.5 becomes -2 and
    // then 0. The sign test comes before the cast, which would turn -2 into a huge number.
    const int32_t v = truncToInt32((double)scratch);
    *value = v < 0 ? 0u : (uint32_t)v;
}

// A check box over one bit of a byte.
void bitCheckbox(const char* caption, uint8_t* byte, uint8_t bit, const char* tooltip)
{
    // The check box works on a 32-bit word, so the bit is unpacked here and put back afterwards
    // with the byte's other bits untouched.
    static uint32_t scratch;
    scratch = (*byte & bit) ? 1u : 0u;
    guiCheckbox(g_gui, caption, &scratch, 1, tooltip);
    *byte = scratch ? (uint8_t)(*byte | bit) : (uint8_t)(*byte & ~bit);
}

// ---------------------------------------------------------------- point dragging

vec3 mouseRayDirection()
{
    // ed_viewDirection is relative to the camera, so its parts are summed along the camera's axes
    // to get a world direction. The result has unit length, which lets pointDragging() read a dot
    // product with it as a distance.
    const Transform& c = ed_camera.basis;
    return normalized(c.x * ed_viewDirection.x + c.y * ed_viewDirection.y + c.z * ed_viewDirection.z);
}

// World position of the point being moved. "Move joint" uses the primary object's anchor, the same
// one as "move point A".
vec3 chosenPoint(const APHYSJOINT& j)
{
    if (ed_jointMoveMode == kJointMoveB) return j.objs[1]->trans.apply(j.localAnchor[1]);
    return j.objs[0]->trans.apply(j.localAnchor[0]);
}

// Where the mouse ray puts the dragged point: on the chosen axis of the
// primary object through it, or on the plane through it facing the camera.
bool dragTarget(const APHYSJOINT& j, const vec3& from, vec3* out)
{
    // Both cases work on the ray o + d * t. On false *out is left alone, and the caller keeps the
    // point it had.
    const vec3 o = ed_camera.basis.pos, d = mouseRayDirection();
    if (ed_jointMoveAxis >= 0 && ed_jointMoveAxis <= 2) {
        // The axes are the primary object's even when point B is dragged.
        const Transform& t = j.objs[0]->trans;
        const vec3 a = ed_jointMoveAxis == 0 ? t.x : (ed_jointMoveAxis == 1 ? t.y : t.z);
        // Closest point of the axis line to the ray.
        const vec3 w = from - o;
        // Setting the connecting line perpendicular to both directions gives s. With a = (1,0,0),
        // from = (0,0,0), o = (2,0,5) and d = (0,0,-1), w is (-2,0,-5), b is 0 and denom is 1, so
        // s = 2 and the point goes to (2,0,0), right under the ray.
        const float b = dot(a, d), dd = dot(d, d), aa = dot(a, a);
        const float denom = aa * dd - b * b;
        // For unit vectors denom is the squared sine of the angle between axis and ray. Near zero
        // they are parallel, no single closest point exists and the division would blow up.
        if (denom < 1e-8f) return false;
        const float s = (b * dot(d, w) - dd * dot(a, w)) / denom;
        *out = from + a * s;
        return true;
    }
    // The plane stands at right angles to the camera's z axis, so the point keeps its depth while
    // it is dragged.
    const vec3 n = ed_camera.basis.z;
    const float den = dot(n, d);
    // The ray runs along the plane and does not meet it at a usable distance.
    if (den > -1e-6f && den < 1e-6f) return false;
    const float t = dot(n, from - o) / den;
    // The plane would be met at or behind the camera.
    if (t <= 0.0f) return false;
    *out = o + d * t;
    return true;
}

// One tick of a drag: a press near the point starts it, holding the button moves the point, and
// letting go ends it. Moving the whole joint changes the world on the way, whereas moving a single
// end changes nothing until the release issues a command. The index must name a live joint, since
// both objects are used unchecked.
void pointDragging(uint32_t index)
{
    APHYSJOINT& j = world().joints[index];
    const vec3 point = chosenPoint(j);
    if (!g_dragging) {
        // A press that the panels took must not also grab the point behind them.
        if (!g_mouseClicked[0] || g_gui.mouseCaptured) return;
        const vec3 o = ed_camera.basis.pos, d = mouseRayDirection();
        // along is the distance down the ray to the spot nearest the point, and off is the
        // sideways gap there. The limit is squared, 0.0009 being 0.03 * 0.03: at a distance of 10
        // the point must lie within 0.3 of the ray. Points behind the camera are refused.
        const float along = dot(point - o, d);
        const vec3 off = point - (o + d * along);
        if (along <= 0.0f || dot(off, off) > along * along * 0.0009f) return;  // within about 1.7 degrees
        g_dragging = 1;
        g_dragPoint = point;
        return;
    }
    vec3 target;
    // Each target is worked out from the previous one. On the release tick, or when the ray gives
    // no answer, the last good point stands.
    if (g_mouseDown[0] && dragTarget(j, g_dragPoint, &target)) g_dragPoint = target;
    if (ed_jointMoveMode == kJointMoveBoth) {
        // Both anchors follow the point, and the secondary object with
        // everything jointed to it keeps its place on the joint.
        const vec3 d = g_dragPoint - point;
        // A mouse held still moves nothing, so it must not count as an edit either.
        if (dot(d, d) > 0.0f) {
            // Has to come before the first change, while the world still holds the state that undo
            // should return to.
            beforeInPlaceEdit();
            Transform shift;
            shift.pos = d;
            // Marks left by an earlier move have to be gone before moveWithAttachments() walks the
            // joints.
            clearMoveMarks(world());
            moveWithAttachments(world(), j.objs[1], j.objs[0], shift);
            // The anchors are stored in the objects' own frames, so they are set only after the
            // secondary object has reached its new place.
            j.setAnchors(g_dragPoint);
            j.updateAnchor();
            afterInPlaceEdit(ed_jointDialogEdited);
        }
    }
    if (g_mouseDown[0]) return;
    // The button is up: the drag ends here in every mode, and only the single-end modes still have
    // something to send.
    g_dragging = 0;
    if (ed_jointMoveMode == kJointMoveA || ed_jointMoveMode == kJointMoveB) {
        const int32_t end = ed_jointMoveMode == kJointMoveA ? 0 : 1;
        Buffer c;
        beginEditorCommand(c, CMD_MOVE_JOINT_END);
        c.writeU32(index);
        c.writeU32((uint32_t)end);
        // The command takes the point in the frame of the object whose end moves, as localAnchor
        // holds it.
        c.writeVec3(j.objs[end]->trans.applyInverse(g_dragPoint));
        issueEditorCommand(c);
    }
}

// ---------------------------------------------------------------- the joint record

void recordWidgets(bool additional)
{
    // The widgets below write only to ed_jointCopy; jointDialog() decides afterwards whether
    // anything changed.
    Gui& g = g_gui;
    APHYSJOINT& j = ed_jointCopy;
    guiLabel(g, additional ? "additional joint" : "primary joint");
    guiButton(g, "move joint", &ed_jointMoveMode, kJointMoveBoth, 0, 1, nullptr);
    guiButton(g, "move point A", &ed_jointMoveMode, kJointMoveA, 0, 1, nullptr);
    guiButton(g, "move point B", &ed_jointMoveMode, kJointMoveB, 0, 1, nullptr);
    guiButton(g, "move X", &ed_jointMoveAxis, 0, 0, 1, "Move in primary object's local coordinate system");
    // "move Y" stores 2 and "move Z" stores 1, so dragTarget() follows the object's z axis for the
    // first and its y axis for the second.
    guiButton(g, "move Y ", &ed_jointMoveAxis, 2, 0, 1, nullptr);
    guiButton(g, "move Z", &ed_jointMoveAxis, 1, 0, 1, nullptr);

    guiLabel(g, "Type:");
    // The type shares the flag word with other bits, while the radio buttons need an int32_t of
    // their own. It is unpacked here and merged back below them.
    static int32_t type;
    type = j.flags & kJointTypeMask;
    guiButton(g, "elastic dislocation", &type, kJointTypeElastic, 0, 1,
              "Elastic joints dislocate when force is applied.\nUse \"add extra joint\" to add multiple elastic joints "
              "for softly mounting body parts.\nThis joint type doesn't have to be on the mirror plane of mirrored "
              "objects.");
    guiButton(g, "one point", &type, kJointTypeOnePoint, 0, 1,
              "An example of this type of joint is the shoulder of a human. For a crane you need to use \"Cardan\" to "
              "make sure it can't be twisted at all. You can define two rotational axis to make it move under the "
              "motion settings. Rotation input: 2D");
    guiButton(g, "axle rotation", &type, kJointTypeAxle, 0, 1,
              "An example of this is the knee of a human. It only rotates about a fixed axis. Programmed rotation "
              "input: 1D");
    guiButton(g, "piston", &type, kJointTypePiston, 0, 1, nullptr);
    // Replaces the low 6 bits and keeps the rest: a self-colliding piston, 0x48, switched to axle
    // becomes 0x41.
    j.flags = (uint16_t)((j.flags & ~kJointTypeMask) | (type & kJointTypeMask));

    // Only the axis in the primary object's frame is edited. jointDialog() derives the secondary's
    // from it when it has changed.
    if (type == kJointTypeAxle || type == kJointTypePiston) {
        const bool piston = type == kJointTypePiston;
        const char* help = piston ? "Specifies a 3D vector in the joint's primary object's local coordinate system. "
                                    "The direction of dislocaiton."
                                  : "Specifies a 3D vector in the joint's primary object's local coordinate system. "
                                    "The axis of rotation.";
        guiFloatField(g, piston ? "direction X" : "axle X", &j.localAxis[0].x, -1, 1, 1, help);
        guiFloatField(g, piston ? "direction Y" : "axle Y", &j.localAxis[0].y, -1, 1, 1, help);
        guiFloatField(g, piston ? "direction Z" : "axle Z", &j.localAxis[0].z, -1, 1, 1, help);
    }
    static uint32_t selfCollide;
    selfCollide = (j.flags & kJointSelfCollide) ? 1u : 0u;
    guiCheckbox(g, "Self-collide", &selfCollide, 1, "Turning this off the objects connected by the joint can intersect");
    j.flags = selfCollide ? (uint16_t)(j.flags | kJointSelfCollide) : (uint16_t)(j.flags & ~kJointSelfCollide);

    if (type == kJointTypeElastic) {
        guiSlider(g, "position dampening", &j.springDamping, 0, 1, 1);
        guiSlider(g, "position spring", &j.springStiffness, 0, 1, 1);
    }

    guiLabel(g, "rotation damp/spring");
    // driveKind is 16 bits wide, so the radio buttons work on a wider copy here as well.
    static int32_t mode;
    mode = j.driveKind;
    guiButton(g, "free rotation", &mode, 0, 0, 1, nullptr);
    guiButton(g, "axis independent", &mode, 1, 0, 1, nullptr);
    guiButton(g, "per axis", &mode, 2, 0, 1, nullptr);
    guiButton(g, "semi-truck coupling", &mode, 3, 0, 1, nullptr);
    j.driveKind = (int16_t)mode;
    // The meaning of the parts depends on the mode: "axis independent" uses x alone, "per axis"
    // all three, and the semi-truck coupling x and y. Switching modes keeps the numbers, so a
    // value set in one mode shows up in the next.
    vec3& damp = j.driveVelocityGains;
    vec3& spring = j.driveAngleGains;
    if (mode == 1) {
        guiFloatField(g, "rot.friction", &j.maxMotorImpulse, 0, 1, 1,
                      "Contant torque friction. Actual torque is proportional to the mass of the jointed objects");
        guiFloatField(g, "rot.dampening", &damp.x, 0, 1, 1,
                      "The friction torque is proportional to the angular velocity at the joint.\nDepends also on the "
                      "mass of the jointed objects.");
        guiFloatField(g, "rot.spring", &spring.x, 0, 1, 1,
                      "Specifies the spring constant for the spring that rotates the joint to it's original "
                      "position.\nDepends on the mass of the jointed objects.");
    } else if (mode == 2) {
        guiSlider(g, "axis X damp", &damp.x, 0, 1, 1);
        guiSlider(g, "axis X spring", &spring.x, 0, 1, 1);
        guiSlider(g, "axis Y damp", &damp.y, 0, 1, 1);
        guiSlider(g, "axis Y spring", &spring.y, 0, 1, 1);
        guiSlider(g, "axis Z damp", &damp.z, 0, 1, 1);
        guiSlider(g, "axis Z spring", &spring.z, 0, 1, 1);
    } else if (mode == 3) {
        guiFloatField(g, "semi damp   X", &damp.x, 0, 1, 1,
                      "For a semi-truck coupling, this should be under 0.01 to allow it turn easily on hills");
        guiFloatField(g, "semi spring X", &spring.x, 0, 1, 1,
                      "For a semi-truck coupling, this should be very low, under 0.005 to allow it turn easily on "
                      "hills");
        guiFloatField(g, "semi damp   Y", &damp.y, 0, 1, 1,
                      "This damper prevents the trailer of a semi-truck to roll sideways. Recommended value is 0.15");
        guiFloatField(g, "semi spring Y", &spring.y, 0, 1, 1,
                      "This spring prevents the trailer of a semi-truck to roll sideways. Recommended value is 0.3");
    }

    guiLabel(g, "Rotation limitation");
    if (type == kJointTypePiston) {
        const char* travel = "Movement along the path in meters";
        guiFloatField(g, "Displacement min", &j.sliderMin, -100, 100, 1, travel);
        guiFloatField(g, "Displacement max", &j.sliderMax, -100, 100, 1, travel);
        // These are the same two x values that the rotation modes above edit, so for a piston both
        // sets of fields change the same numbers.
        guiFloatField(g, "Damp", &damp.x, 0, 1, 1, "fluid like, speed dependent friction");
        guiFloatField(g, "Spring", &spring.x, 0, 1, 1,
                      "Need to set a non-zero value to be able to move the piston by control input");
    } else {
        // A negative limit means no limit.
        static uint32_t limited;
        // The sign of coneLimit doubles as the on/off state. Switching off overwrites the angle: a
        // limit of 0.8 becomes -1, and switching on again starts from a quarter turn, about 1.57,
        // not from 0.8.
        limited = j.coneLimit >= 0.0f ? 1u : 0u;
        guiCheckbox(g, "Limited ang.mov.", &limited, 1, "limited angular movement");
        if (limited && j.coneLimit < 0.0f) j.coneLimit = kPi * 0.5f;
        if (!limited) j.coneLimit = -1.0f;
        if (limited) guiSlider(g, "max angle", &j.coneLimit, 0, kPi, 1);
    }
}

// ---------------------------------------------------------------- motion control and programs

void motorWidgets(bool piston, bool onePoint)
{
    Gui& g = g_gui;
    JointMotor& m = ed_motorCopy;
    guiLabel(g, "Motion control");
    static int32_t control;
    // Choosing "No motion" hides the fields below but leaves their values in the motor, so they
    // are back when motion is switched on again.
    control = (int32_t)m.motionControl;
    guiButton(g, "No motion", &control, 0, 0, 1, nullptr);
    guiButton(g, piston ? "Input: displacement ch." : "Input: angle change", &control, 1, 0, 1,
              piston ? "The target dislocation is defined by the input. Set damp and spring to take effect"
                     : "The target angle is defined by the input. \nSet rotation dampening and spring to force "
                       "rotation.(for example axle independent)");
    m.motionControl = (uint32_t)control;
    if (control == 0) return;
    const char* range = "must be within the range of the limits, in radians (3.18 = U turn)";
    guiFloatField(g, piston ? "min displacement" : "min angle", &m.minAngleA, -999, 999, 1, range);
    guiFloatField(g, piston ? "max displacement" : "max angle", &m.maxAngleA, -999, 999, 1, range);
    if (onePoint) {
        guiLabel(g, "Second rotational axis:");
        guiFloatField(g, "axis2 X", &m.axisB.x, -1, 1, 1,
                      "Defines rotational axis in one of the linked obj's local coordinate system. To have only one "
                      "rotational axis, set joint type axis rotation");
        guiFloatField(g, "axis2 Y", &m.axisB.y, -1, 1, 1, nullptr);
        guiFloatField(g, "axis2 Z", &m.axisB.z, -1, 1, 1, nullptr);
    }
    guiFloatField(g, "move time", &m.travelTimeA, 0.1f, 1000, 1,
                  "the time it takes to move min angle to max angle in seconds");
    guiFloatField(g, "accel time", &m.rampTimeA, 0, 0.5f, 1,
                  "the time it takes to achive the rotational velocity defined by the above 3 parameters.\nThis can be "
                  "used for starting the rotation less suddenly, more seamlessly upon a keypress by the player");
    guiLabel(g, "player input channel:");
    // The numbers in the captions are not the stored ones: "Ch 1" stores 2, "Ch 2" stores 7 and
    // "Ch 5" stores 14. No input is -1.
    guiButton(g, "no player input", &m.channelA, -1, 0, 1, nullptr);
    guiButton(g, "Ch 0 (steering)", &m.channelA, 0, 0, 1, nullptr);
    guiButton(g, "Ch 1 (accel/br)", &m.channelA, 2, 0, 1, nullptr);
    guiButton(g, "Ch 2 (strafe)", &m.channelA, 7, 0, 1, nullptr);
    guiButton(g, "Ch 3 (aux 1)", &m.channelA, 10, 0, 1, nullptr);
    guiButton(g, "Ch 4 (aux 2)", &m.channelA, 12, 0, 1, nullptr);
    guiButton(g, "Ch 5 (aux 3)", &m.channelA, 14, 0, 1, nullptr);
    guiLabel(g, "Hint:make these objs");
    guiLabel(g, "a vehcle to control");
    guiLabel(g, "by player");
}

// One column per program; returns the column to delete, or -1.
int32_t programColumn(uint32_t k, bool twoAxes)
{
    Gui& g = g_gui;
    JointProgram& p = ed_motorCopy.programs[k];
    // The column is not erased here, because p refers into the list and the widgets below still
    // use it. programWidgets() does it after the last column.
    int32_t remove = -1;
    if (guiButton(g, "Delete program", nullptr, 0, 0, 1, "Remove this entire column")) remove = (int32_t)k;
    guiLabel(g, "Start on:");
    static int32_t kind;
    kind = (int32_t)p.kind;
    guiButton(g, "Never", &kind, JointProgram::Never, 0, 1, nullptr);
    guiButton(g, "Always", &kind, JointProgram::WhenIdle, 0, 1, nullptr);
    guiButton(g, "Trigger", &kind, JointProgram::OnTrigger, 0, 1, nullptr);
    guiButton(g, "Player input", &kind, JointProgram::OnChannel, 0, 1,
              "Player can start the program with a key press, if this joint is part of a vehicle");
    p.kind = (uint32_t)kind;
    if (kind == (int32_t)JointProgram::OnTrigger)
        wholeField("Channel:", &p.triggerNumber, 0, 9999, "set the same channel in a trigger");
    if (kind == (int32_t)JointProgram::OnChannel) {
        char key[32];
        // Shows the stored channel number as it is. The button's result is ignored; it serves as a
        // label with a tooltip. The next button adds one and returns to 0 after the last channel.
        snprintf(key, sizeof key, "Ch %u", p.startChannel);
        guiButton(g, key, nullptr, 0, 0, 1,
                  "when player has selected the vehicle, can use this key to start the joint motion program");
        // The start key steps through the control channels.
        if (guiButton(g, "Change input key", nullptr, 0, 0, 1, "Assign another key"))
            p.startChannel = (p.startChannel + 1) % (uint32_t)kChannelCount;
    }
    bitCheckbox("Repeat", &p.loop, 1, "Keeps looping until another program is started");
    bitCheckbox("Linear", &p.linear, 1, "When turned on, it doesn't stop moving between each step");
    bitCheckbox("Delayed left side", &p.flags, JointProgram::DelayedLeftSide,
                "If the joint gets mirrored as part of a mirrored obj, the left side program will be delayed by half "
                "cycle.");
    // The captions "time", "pos" and "pos2" repeat for each step, so each step gets its own salt
    // on top of the column's: 8019 and 8119 for the first two steps of the first column.
    const int32_t salt = g.idSalt;
    for (uint32_t s = 0; s < p.steps.size(); ++s) {
        g.idSalt = salt + 100 * (int32_t)(s + 1);
        JointProgramStep& step = p.steps[s];
        guiFloatField(g, "time", &step.time, 0, 600, 1,
                      "The time it takes to move from the current position to the one set");
        const char* help = "the new position to reach, as a fading value from min to max set for joint movement";
        guiFloatField(g, "pos", &step.targetA, 0, 1, 1, help);
        if (twoAxes) guiFloatField(g, "pos2", &step.targetB, 0, 1, 1, help);
    }
    // Back to the column's salt, so the buttons below keep their identity however many steps there
    // are.
    g.idSalt = salt;
    if (guiButton(g, "add step...", nullptr, 0, 0, 1, nullptr)) {
        // A new step takes one second and goes to the middle of the range. With a time of 0 it
        // would be swept away by "delete step".
        JointProgramStep* step = p.steps.pushDefault();
        step->time = 1.0f;
        step->targetA = step->targetB = 0.5f;
    }
    if (guiButton(g, "delete step", nullptr, 0, 0, 1, "delete the steps with 0 time")) {
        // Runs backwards so that an erase does not shift steps still to be looked at. With times
        // 0, 1, 0 the last goes, the middle stays and the first goes. The test before the
        // decrement ends the loop at 0 without wrapping the unsigned index.
        for (uint32_t s = p.steps.size(); s-- > 0;)
            if (p.steps[s].time == 0.0f) p.steps.erase(s);
    }
    return remove;
}

// Lays out the program columns from x to the right, followed by the column with "add program..."
// and the paging buttons. Works on ed_motorCopy only.
void programWidgets(float x, float y, bool twoAxes)
{
    Gui& g = g_gui;
    JointMotor& m = ed_motorCopy;
    const float columnWidth = g.widgetSize * 1.6f;
    const int32_t count = (int32_t)m.programs.size();
    // As many columns as fit left of the right tool column, beside the column
    // of "add program..."; the rest are paged through from that column.
    const float room = ed_rightColumnX - 0.01f - x - columnWidth;
    // Room for 2.7 columns shows 2. At least one is shown even when the room is too small or
    // negative.
    const int32_t shown = std::max(1, (int32_t)(room / columnWidth));
    // The remembered column may lie past the end after a deletion or after choosing another joint.
    // With 5 programs and 2 shown it is held to 0 to 3.
    ed_firstProgramColumn = std::clamp(ed_firstProgramColumn, 0, std::max(0, count - shown));
    const int32_t first = ed_firstProgramColumn;
    const int32_t last = std::min(count, first + shown);
    int32_t remove = -1;
    for (int32_t k = first; k < last; ++k) {
        // 7919 and 100 have no common factor, so the step salts of two columns cannot meet unless
        // the columns are a multiple of 100 apart.
        g.idSalt = 7919 * (k + 1);
        guiSetCursor(g, x + columnWidth * (float)(k - first), y);
        guiBeginPanel(g, 0.0f);
        int32_t r = programColumn((uint32_t)k, twoAxes);
        if (r >= 0) remove = r;
        guiEndPanel(g);
    }
    // Widgets after the columns, here and on later ticks, rely on a salt of 0.
    g.idSalt = 0;
    guiSetCursor(g, x + columnWidth * (float)(last - first), y);
    guiBeginPanel(g, 0.0f);
    if (guiButton(g, "add program...", nullptr, 0, 0, 1,
                  "Joint programs define a motion graph, which can be started by various events")) {
        m.programs.pushDefault();
        // Scrolls so that the new program is the last one shown: with 2 columns and a sixth
        // program the next tick starts at index 4.
        ed_firstProgramColumn = std::max(0, (int32_t)m.programs.size() - shown);
    }
    if (count > shown) {
        if (guiButton(g, "earlier programs", nullptr, 0, 0, first > 0, nullptr)) ed_firstProgramColumn = first - 1;
        if (guiButton(g, "later programs", nullptr, 0, 0, last < count, nullptr)) ed_firstProgramColumn = first + 1;
    }
    guiEndPanel(g);
    // Waits until the columns are laid out, since erasing earlier would shift the programs under
    // the loop.
    if (remove >= 0) m.programs.erase((uint32_t)remove);
}

}  // namespace

// Only lower indices are searched, so the first live joint of a pair is the primary one. If joints
// 2 and 5 both join the same objects, in either order, 2 gives false and 5 gives true. The index
// must be in range.
bool isAdditionalJoint(uint32_t index)
{
    const APHYSJOINT& j = world().joints[index];
    for (uint32_t k = 0; k < index; ++k) {
        if (!jointLive((int32_t)k)) continue;
        const APHYSJOINT& o = world().joints[k];
        if ((o.objs[0] == j.objs[0] && o.objs[1] == j.objs[1]) || (o.objs[0] == j.objs[1] && o.objs[1] == j.objs[0]))
            return true;
    }
    return false;
}

// Leaves the selected joint and the move mode as they are. A drag in progress is dropped without
// sending its command.
void closeJointDialog()
{
    ed_jointDialogEdited = 0;
    g_dragging = 0;
    ed_jointMoveAxis = kJointAxisFree;
}

// Must run on every tick the dialog is open, because a skipped frame counts as closing it. The
// order matters: drag, copy, widgets, write-back, and last the buttons that alter which joints
// exist.
void jointDialog()
{
    Gui& g = g_gui;
    // The dialog lies right of the tool column it opens from, and the column
    // goes on where it was.
    const vec3 columnCursor = g.layoutPos;
    // A destructor does this so that the early return below restores the cursor too.
    struct CursorBack {
        vec3 at;
        ~CursorBack() { g_gui.layoutPos = at; }
    } back{columnCursor};
    const float columnRight = g.backPanels.empty() ? 0.0f : g.backPanels[g.backPanels.size() - 1].x1;
    const float x0 = (columnRight > 0.0f ? columnRight : 0.0f) + 0.01f;
    // If the dialog last ran in frame 41, frame 42 carries on and frame 43 counts as a new
    // opening, whose first change gets its own undo state.
    if (g_lastDialogFrame + 1 != g.frameCounter) closeJointDialog();
    g_lastDialogFrame = g.frameCounter;

    // The selected joint can vanish between ticks. The selection and the drag are then dropped,
    // and the prompt is renewed each tick until a joint is chosen.
    if (!jointLive(ed_selectedJoint)) {
        ed_selectedJoint = -1;
        g_dragging = 0;
        showStatusMessage("please click on a joint", kPromptTicks);
        return;
    }
    const uint32_t index = (uint32_t)ed_selectedJoint;
    // Comes before the copy is taken. A copy from before the drag would differ from the world
    // below and write the old anchors back.
    pointDragging(index);

    APHYSJOINT& joint = world().joints[index];
    // Copied as raw bytes because the check below compares raw bytes: a member-wise copy need not
    // carry the padding along and could show a change where there is none.
    std::memcpy((void*)&ed_jointCopy, (const void*)&joint, sizeof joint);
    // Kept untouched as the state to compare with once the widgets have altered ed_motorCopy.
    const JointMotor worldMotor = motorOf(index);
    ed_motorCopy = worldMotor;

    guiSetCursor(g, x0, 0.11f);
    guiBeginPanel(g, 0.0f);
    recordWidgets(isAdditionalJoint(index));
    // The axle in the second object's frame follows the primary's.
    if (std::memcmp(&ed_jointCopy.localAxis[0], &joint.localAxis[0], sizeof(vec3)) != 0)
        ed_jointCopy.localAxis[1] =
            joint.objs[1]->trans.rotateInverse(joint.objs[0]->trans.rotate(ed_jointCopy.localAxis[0]));
    if (std::memcmp((const void*)&ed_jointCopy, (const void*)&joint, sizeof joint) != 0) {
        beforeInPlaceEdit();
        // The flag is dropped only together with a real change, so looking at a joint leaves it
        // prepared.
        ed_jointCopy.flags &= (uint16_t)~APHYSJOINT::Prepared;
        std::memcpy((void*)&joint, (const void*)&ed_jointCopy, sizeof joint);
        afterInPlaceEdit(ed_jointDialogEdited);
    }
    // The three results are only noted here. Acting at once could remove the joint that the rest
    // of this function still reads.
    const bool swap = guiButton(g, "change primary object", nullptr, 0, 0, 1,
                                "One of the two connected objects are used as reference coordinate system for "
                                "parameter of the joint.\nFor an articulated semi-truck make sure, the tractor unit is "
                                "blue and the trailer is red. Press this to exchange") != 0;
    const bool extra = guiButton(g, "add extra joint", nullptr, 0, 0, 1,
                                 "Extra joints can only be elastic dislocative joint.\nMore than one may be needed to "
                                 "mount body parts softly.") != 0;
    const bool remove = guiButton(g, "Delete joint", nullptr, 0, 0, 1,
                                  "If this was an entity, don't forget to make on of the resulting partitions "
                                  "no-entity.") != 0;
    if (guiButton(g, "Done moving", nullptr, 0, 0, 1, nullptr)) {
        // Ends the drag without a command, so a single end stays where it was, while a joint moved
        // as a whole keeps the place it has reached.
        g_dragging = 0;
        ed_jointMoveAxis = kJointAxisFree;
    }
    guiEndPanel(g);

    // Read from the world after the write-back, so the motor panels already match a type chosen
    // this tick.
    const int32_t type = joint.flags & kJointTypeMask;
    const float motorX = x0 + g.widgetSize * 2.2f;
    guiSetCursor(g, motorX, 0.11f);
    guiBeginPanel(g, 0.0f);
    motorWidgets(type == kJointTypePiston, type == kJointTypeOnePoint);
    guiEndPanel(g);
    programWidgets(motorX + g.widgetSize * 2.0f, 0.11f, type == kJointTypeOnePoint);

    if (!sameMotorHead(ed_motorCopy, worldMotor)) {
        Buffer c;
        beginEditorCommand(c, CMD_SET_JOINT_MOTOR);
        c.writeU32(index);
        writeMotorHead(ed_motorCopy, c);
        // Only an accepted command counts as an edit. After a refusal the next tick's copy shows
        // the world's values again.
        if (issueEditorCommand(c) == EDIT_OK) afterSessionCommand(ed_jointDialogEdited);
    }
    if (!samePrograms(ed_motorCopy, worldMotor)) {
        beforeInPlaceEdit();
        // The motor list may be shorter than the joint list; motorOf() reads the gap as default
        // motors, and here it is filled up to this joint.
        if (g_gamePlay.jointMotors.size() < index + 1) g_gamePlay.jointMotors.resize(index + 1);
        // Assigns the programs alone, so the head that the command above may just have set is not
        // overwritten.
        g_gamePlay.jointMotors[index].programs.assign(ed_motorCopy.programs);
        afterInPlaceEdit(ed_jointDialogEdited);
    }

    // At most one of the three is carried out per tick, after the edits above have reached the
    // world.
    if (swap) {
        issueJointCommand(CMD_SWAP_JOINT_OBJECTS, index);
    } else if (extra) {
        Buffer c;
        beginEditorCommand(c, CMD_ADD_JOINT);
        // The new joint starts at this one's anchors. As the two objects are already linked,
        // addEditorJoint() gives such a joint the spring flag and middling spring values.
        c.writeU32((uint32_t)objectIndex(joint.objs[0]));
        c.writeU32((uint32_t)objectIndex(joint.objs[1]));
        c.writeVec3(joint.localAnchor[0]);
        c.writeVec3(joint.localAnchor[1]);
        issueEditorCommand(c);
    } else if (remove) {
        issueJointCommand(CMD_REMOVE_JOINT, index);
        // The index no longer names this joint, so the next tick asks for a new choice.
        ed_selectedJoint = -1;
    }
}
