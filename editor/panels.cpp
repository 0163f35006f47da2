/*
 * Lays out the editor's camera, road, target, trigger, script and publishing panels and turns
 * their buttons and world clicks into edits. New roads, road points, targets and script texts go
 * out as editor commands; camera keys, road sliders and trigger pairs change g_gamePlay directly,
 * so they call beforeInPlaceEdit first and record an undo state afterwards. Selection items of 0
 * and up are objects, while items of -2 and below are helper poses with index -2 - item. What must
 * last from one frame to the next sits in the globals below.
 */
#include "editor/panels.h"

#include "app/camerafit.h"
#include "app/gui.h"
#include "app/levelpublish.h"
#include "app/menu.h"
#include "app/netcomm.h"
#include "app/replay.h"
#include "app/statusmessages.h"
#include "editor/editorstate.h"
#include "editor/operations.h"
#include "editor/panelkit.h"
#include "editor/textpanel.h"
#include "physics/aphys.h"
#include "platform/input.h"
#include "render/comborender.h"
#include "roads/roadpick.h"
#include "scenes/levelload.h"
#include "scenes/script.h"
#include "editor/undoredo.h"
#include "scenes/sceneserializer.h"
#include "scenes/undo.h"

#include <cstdio>
#include <cstring>

int32_t ed_cameraKeyIndex = 0;
arcvector<CameraTrackPoint> ed_cameraClipboard;
arcvector<vec3> ed_thumbnailPoints;
int32_t ed_roadDotMode = 0;
// Same order as readRoadParams: three roadShape components, then three roadRoughness components.
// Index 1 is read and compared like the others but has no slider.
float ed_roadParams[6] = {1.0f, 0.0f, 0.0f, 0.2f, 0.14f, 0.02f};
uint8_t ed_triggerHasFirst = 0;
vec3 ed_triggerFirst;
Buffer ed_scriptLastCompiled;
std::string ed_scriptMessage[2];
uint8_t ed_scriptChanged = 0;
// One byte more than the longest name, for the closing zero.
char ed_publishName[kPublishNameLength + 1] = "";

namespace {

constexpr float kPi = 3.14159265f;
constexpr int32_t kPromptTicks = 30;

APHYSSCENE& world() { return *mainScene; }

Transform& cameraFrame() { return ed_camera.basis; }

// Takes the cursor's direction from view axes to world axes by summing the camera's axes weighted
// with its components; the result has unit length.
vec3 mouseRayDirection()
{
    const Transform& c = cameraFrame();
    return normalized(c.x * ed_viewDirection.x + c.y * ed_viewDirection.y + c.z * ed_viewDirection.z);
}

// A left click meant for the world (not taken by a widget or a panel).
bool worldClick() { return g_mouseClicked[0] && !g_gui.mouseCaptured; }

void issue(Buffer& c) { issueEditorCommand(c); }

// The road-props slider session: one undo state per drag.
uint8_t g_roadPropsRecorded = 0;

}  // namespace

// ---------------------------------------------------------------- cameras

bool savedCameraEmpty(int32_t slot)
{
    // A position of exactly zero marks an unused slot, so a view saved at the world's origin
    // counts as empty too.
    const vec3& p = ed_savedCameras[slot].pos;
    return p.x == 0.0f && p.y == 0.0f && p.z == 0.0f;
}

void cameraJumpPanel()
{
    Gui& g = g_gui;
    // Left of the column, from the button's line; the column goes on under
    // the button.
    static const char* const kCaptions[] = {"new camera", "Camera 10", "Vehicle 999", "game play top", "top view"};
    SidePanel panel(-(widestCaption(kCaptions, sizeof kCaptions / sizeof kCaptions[0]) + 0.01f));
    // The buttons write to a copy, not to ed_savedCameraIndex, so that the old slot is still known
    // below when the view has to be stored in it.
    const int32_t before = ed_savedCameraIndex;
    static int32_t chosen;  // the radio buttons' target: one address every frame
    chosen = before;
    // Lists the used slots and ends with the first empty one as "new camera". With slots 0 to 2
    // filled, the panel shows Camera 1, 2, 3 and one "new camera" for slot 3. Slot 0 is listed
    // even when empty.
    for (int32_t slot = 0; slot < 10; ++slot) {
        const bool fresh = slot != 0 && savedCameraEmpty(slot);
        char label[32];
        if (fresh)
            snprintf(label, sizeof label, "new camera");
        else
            snprintf(label, sizeof label, "Camera %d", slot + 1);
        guiButton(g, label, &chosen, slot, 0, 1, "Saves your camera position to jump back later");
        if (fresh) break;
    }
    // The view being left is stored in the old slot before anything is loaded, so switching back
    // returns to it. An empty target slot takes the current view instead, and the camera stays
    // where it is.
    if (chosen != before) {
        ed_savedCameras[before] = cameraFrame();
        if (!savedCameraEmpty(chosen))
            cameraFrame() = ed_savedCameras[chosen];
        else
            ed_savedCameras[chosen] = cameraFrame();
        ed_savedCameraIndex = chosen;
    }
    for (uint32_t k = 0; k < g_gamePlay.cars.size(); ++k) {
        // Skipped cars still count in k, so a vehicle's number stays its index plus one and may
        // leave gaps in the list.
        if (g_gamePlay.cars[k].headWord < 2) continue;
        char label[32];
        snprintf(label, sizeof label, "Vehicle %u", k + 1);
        if (!guiButton(g, label, nullptr, 0, 0, 1, "Jump camera near this vehicle")) continue;
        // The vehicle's place is the plain average of the positions of its objects, each weighing
        // the same whatever its size.
        vec3 sum;
        int32_t n = 0;
        for (const APHYSOBJ& o : world().objs) {
            if (o.state == APHYSOBJ::Empty || o.cari != (int32_t)k) continue;
            sum += o.trans.pos;
            ++n;
        }
        // A car without objects leaves the camera alone; this also keeps the division below from
        // dividing by zero.
        if (n == 0) continue;
        // Backs off 18 units along the camera's own z axis, so the vehicle's middle ends up
        // straight ahead. Only the position changes, not the direction of view.
        cameraFrame().pos = sum * (1.0f / (float)n) - cameraFrame().z * 18.0f;
    }
    if (guiButton(g, "game play top", nullptr, 0, 0, ed_thumbnailPoints.empty() ? 0 : 1,
                  "this will be the thumbnail view, if you release the level (with smaller FOV)")) {
        // Looking down: the base frame turned by pi/2 about its x axis.
        mat3 base;
        base.y = vec3(0.0f, 0.0f, 1.0f);
        base.z = vec3(0.0f, -1.0f, 0.0f);
        fitCameraToPoints(cameraFrame(), base, vec3(0.0f, 1.0f, 0.0f), 0.5f, 0.28125f, ed_thumbnailPoints, 5.0f,
                          kPi * 0.5f);
    }
    if (guiButton(g, "top view", nullptr, 0, 0, 1, "all objectss visible")) fitOverviewCamera(cameraFrame());
}

void cameraTrackButtons()
{
    Gui& g = g_gui;
    arcvector<CameraTrackPoint>& track = g_gamePlay.cameraTrack;
    if (!track.empty()) {
        if (guiButton(g, "Del Camera", nullptr, 0, 0, 1, "Delete camera works to record a new one. ")) {
            // The ring must hold the track as it was before it is cleared, or Undo could not bring
            // it back.
            beforeInPlaceEdit();
            track.clear();
            acceptEditedState();
        }
        if (guiButton(g, "copy camera", nullptr, 0, 0, 1, "copy camera to clip board"))
            ed_cameraClipboard.assign(track);
        guiButton(g, "Edit camera", &ed_tool, kToolEditCamera, 0, 1, "change camera keyframes");
    }
    if (ed_tool == kToolEditCamera) {
        // Counted after "Del Camera" had its chance to clear the track, so a track deleted in this
        // frame gives 0 and the buttons below are disabled.
        const int32_t count = (int32_t)track.size();
        // An index equal to count means that no key is chosen: no marker is highlighted and
        // "change campt" is disabled.
        if (ed_cameraKeyIndex >= count) ed_cameraKeyIndex = count;
        // "next" answers T and "prev" Y, whatever the labels say.
        if (guiButton(g, "next campt(y)", nullptr, 0, 20, count > 0 ? 1 : 0, nullptr)) {
            // Stops at the last key instead of wrapping. With 4 keys, index 1 goes to 2, while 2,
            // 3 and the unchosen 4 all give 3.
            ed_cameraKeyIndex = ed_cameraKeyIndex + 1 < count - 1 ? ed_cameraKeyIndex + 1 : count - 1;
            cameraFrame() = track[(uint32_t)ed_cameraKeyIndex].camera;
        }
        if (guiButton(g, "prev campt(t)", nullptr, 0, 21, count > 0 ? 1 : 0, nullptr)) {
            ed_cameraKeyIndex = ed_cameraKeyIndex - 1 > 0 ? ed_cameraKeyIndex - 1 : 0;
            // Keeps the index inside the track, whatever it held before the step, since the next
            // line reads that key.
            if (ed_cameraKeyIndex >= count) ed_cameraKeyIndex = count - 1;
            cameraFrame() = track[(uint32_t)ed_cameraKeyIndex].camera;
        }
        if (guiButton(g, "change campt", nullptr, 0, 0, ed_cameraKeyIndex < count ? 1 : 0, nullptr)) {
            beforeInPlaceEdit();
            track[(uint32_t)ed_cameraKeyIndex].camera = cameraFrame();
            acceptEditedState();
        }
        for (int32_t k = 0; k < count; ++k)
            drawEditorMarker(track[(uint32_t)k].camera, 1, 1.0f, k == ed_cameraKeyIndex ? 0x80FFFF00u : 0x30FFFF00u);
    }
    if (!ed_cameraClipboard.empty() && guiButton(g, "paste camera", nullptr, 0, 0, 1, nullptr)) {
        beforeInPlaceEdit();
        // Replaces the whole track with the copied one; keys the track already had are not kept.
        track.assign(ed_cameraClipboard);
        acceptEditedState();
    }
}

// ---------------------------------------------------------------- roads

void readRoadParams(const HelperPose& pose, float out[6])
{
    out[0] = pose.roadShape.x;
    out[1] = pose.roadShape.y;
    out[2] = pose.roadShape.z;
    out[3] = pose.roadRoughness.x;
    out[4] = pose.roadRoughness.y;
    out[5] = pose.roadRoughness.z;
}

void writeRoadParam(HelperPose& pose, uint32_t index, float value)
{
    // Inverse of readRoadParams for one value: index 4 picks roadRoughness because it is not below
    // 3, and 4 % 3 = 1 picks its y.
    vec3& v = index < 3 ? pose.roadShape : pose.roadRoughness;
    const uint32_t k = index % 3;
    (k == 0 ? v.x : (k == 1 ? v.y : v.z)) = value;
}

void addNewRoad()
{
    const Transform& c = cameraFrame();
    // Both points are given in the camera's axes: 14 units ahead and 1 below for the first, 4
    // ahead and 1 below for the direction.
    const vec3 first = c.apply(vec3(0.0f, -1.0f, 14.0f));
    const vec3 toward = c.apply(vec3(0.0f, -1.0f, 4.0f));
    // The second point lies 10 units from the first, back toward the camera, so the new road
    // starts out in view.
    const vec3 second = first + normalized(toward - first) * 10.0f;
    Buffer cmd;
    beginEditorCommand(cmd, CMD_ADD_ROAD);
    cmd.writeVec3(first);
    cmd.writeVec3(second);
    issue(cmd);
}

void newRoadDotPanel()
{
    Gui& g = g_gui;
    ed_pickTerrain = 1;  // the next frame's pick counts the terrain
    {
        SidePanel panel(leftColumnGap());
        guiButton(g, "In air", &ed_roadDotMode, 0, 0, 1, nullptr);
        guiButton(g, "on terrain", &ed_roadDotMode, 1, 0, 1, nullptr);
    }

    // Has to run before the test below, which reads the road it picked; the same call supplies the
    // position used for "In air".
    pickRoadPointAlong(g_gamePlay, 0, cameraFrame().pos, mouseRayDirection());
    if (!worldClick() || ed_selectedRoad < 0) return;
    vec3 position = ed_roadDragPosition;
    if (ed_roadDotMode == 1) {
        const vec3 d = ed_pointHit - cameraFrame().pos;
        // Object -1 together with sub-object -2 is how the pick reports terrain; a click on an
        // object is refused here.
        const bool terrainHit = ed_pointObjIndex == -1 && ed_pointSubObjIndex == -2;
        // Compares squared lengths, which gives the same answer as comparing distances without a
        // square root.
        if (!terrainHit || dot(d, d) > kRoadDotReach * kRoadDotReach) {
            showEditorMessage("you must click on a closer point on the terrain");
            return;
        }
        position = ed_pointHit;
    }
    // The command carries the position chosen above: the point along the ray, or the terrain hit
    // in mode 1.
    Buffer cmd;
    writeRoadPointMove(cmd, &position);
    issue(cmd);
}

void roadPropsPanel()
{
    Gui& g = g_gui;
    // Set in every frame the panel runs, so that clicking a road point makes it the selection
    // while this tool is open.
    ed_clickSelection = kClickSelectReplace;
    int32_t first = -1;
    const arcvector<HelperPose>& poses = g_gamePlay.helperPoses;
    for (int32_t item : ed_selection) {
        if (item > -2) continue;
        // Item -2 is pose 0 and item -5 is pose 3.
        const uint32_t p = (uint32_t)(-2 - item);
        if (p < poses.size() && poses[p].type == HelperPose::RoadPoint) {
            first = (int32_t)p;
            break;
        }
    }
    if (first < 0) {
        showStatusMessage("click a road point, or select many using select rect", kPromptTicks);
        return;
    }
    // The sliders are reloaded each frame from the first selected road point, so they show its
    // stored values and also follow Undo or a new selection.
    readRoadParams(poses[(uint32_t)first], ed_roadParams);
    const float before[6] = {ed_roadParams[0], ed_roadParams[1], ed_roadParams[2],
                             ed_roadParams[3], ed_roadParams[4], ed_roadParams[5]};
    {
        SidePanel panel(leftColumnGap());
        guiSlider(g, "width", &ed_roadParams[0], 0.1f, 2.0f, 1);
        guiSlider(g, "slanted", &ed_roadParams[2], -kPi / 4.0f, kPi / 4.0f, 1);
        guiSlider(g, "side bumpy", &ed_roadParams[3], 0.0f, 0.8f, 1);
        guiSlider(g, "wawyness", &ed_roadParams[4], 0.0f, 1.2f, 1);
        guiSlider(g, "hf bump", &ed_roadParams[5], 0.0f, 0.35f, 1);
    }

    uint32_t changed = 0;
    // One bit per parameter that a slider moved. Only those are written to the other points, so
    // dragging "width" leaves their different slants and bumps as they are.
    for (uint32_t k = 0; k < 6; ++k)
        if (ed_roadParams[k] != before[k]) changed |= 1u << k;
    if (!changed) {
        if (!g_mouseDown[0]) g_roadPropsRecorded = 0;  // a new drag is a new undo step
        return;
    }
    // Comes before the first write: until here only the sliders' copy has changed, and the poses
    // still hold the old values.
    beforeInPlaceEdit();
    for (int32_t item : ed_selection) {
        if (item > -2) continue;
        HelperPose& pose = g_gamePlay.helperPoses[(uint32_t)(-2 - item)];
        if (pose.type != HelperPose::RoadPoint) continue;
        for (uint32_t k = 0; k < 6; ++k)
            if (changed & (1u << k)) writeRoadParam(pose, k, ed_roadParams[k]);
    }
    // Marks the roads as changed before the undo state is recorded.
    g_gamePlay.roadsChanged = 1;
    afterInPlaceEdit(g_roadPropsRecorded);
}

// ---------------------------------------------------------------- mission and triggers

void missionPanel()
{
    Gui& g = g_gui;
    // Targets are set on group roots, so each selected object is replaced by its root; helper
    // poses in the selection are passed over.
    arcvector<int32_t> roots;
    bool staticOne = false;
    for (int32_t item : ed_selection) {
        if (item < 0) continue;
        if (world().objs[(uint32_t)item].state == APHYSOBJ::Static) staticOne = true;
        roots.push_back(findGroupRoot(item));
    }
    if (roots.empty()) {
        showEditorMessage("Please select objects that need to be associated to target platforms");
        return;
    }
    // One static object refuses the whole selection, even when the others could take a target.
    if (staticOne) {
        showEditorMessage("ERROR: Static objects can't be associated to target platforms");
        return;
    }
    // 0 means that no button was pressed this frame. The choices -1 and -2 become 0xFFFFFFFF and
    // 0xFFFFFFFE in the command, whose low 16 bits equal kNoTarget (65535) and kAnyTarget (65534).
    int32_t target = 0;
    {
        SidePanel panel(leftColumnGap());
        if (guiButton(g, "No target", nullptr, 0, 0, 1, "remove targets")) target = -1;
        if (guiButton(g, "Any target", nullptr, 0, 0, 1, "Any of the target platforms will work for this object"))
            target = -2;
    }
    if (target == 0) return;
    Buffer c;
    beginEditorCommand(c, CMD_SET_TARGET);
    c.writeU32((uint32_t)target);
    writeItemList(c, roots);
    issue(c);
}

void addTriggerTool()
{
    ed_pickTerrain = 1;
    const vec3 d = ed_pointHit - cameraFrame().pos;
    // Accepts an object as well as the terrain, unlike the road point tool; the hit must also be
    // less than 1000 units from the camera.
    const bool hit = ed_pointObjIndex != -1 || ed_pointSubObjIndex == -2;
    const bool valid = hit && dot(d, d) < 1000.0f * 1000.0f;
    // Blinks the marker: shown for 90 frames, then hidden for 90.
    if (valid && ed_frameCounter % 180 < 90) {
        Transform marker;
        marker.pos = ed_pointHit;
        drawEditorMarker(marker, 3, 1.0f, 0x60FF8000u);
    }
    if (!valid || !worldClick()) return;
    // The first click only remembers its point. Nothing enters the level until the second click
    // gives the other end, so no half pair is ever stored.
    if (!ed_triggerHasFirst) {
        ed_triggerFirst = ed_pointHit;
        ed_triggerHasFirst = 1;
        return;
    }
    arcvector<HelperPose>& poses = g_gamePlay.helperPoses;
    // Cleared before the limit is checked, so a refused pair starts again from its first point.
    ed_triggerHasFirst = 0;
    // Room is needed for both poses at once: with 65533 present the pair still fits, with 65534 it
    // is refused.
    if (poses.size() + 2 > kMaxHelperPoses) {
        showEditorMessage("Error: too many helper points.");
        return;
    }
    beforeInPlaceEdit();
    // Taken before the poses are added. The links are set afterwards by index, because adding to
    // the array may move its elements and leave an earlier pointer stale.
    const uint32_t firstIndex = poses.size();
    const vec3 points[2] = {ed_triggerFirst, ed_pointHit};
    for (uint32_t k = 0; k < 2; ++k) {
        HelperPose* p = poses.pushDefault();
        p->reset();
        p->type = HelperPose::LinkedEnd;
        p->position = points[k];
    }
    // The pair is one gate: the first pose links to the second.
    poses[firstIndex].next = (uint16_t)(firstIndex + 1);
    poses[firstIndex + 1].next = kNoPose;
    poses[firstIndex + 1].linkedFrom = 1;
    world().renderSceneDirty = 1;
    acceptEditedState();
}

// ---------------------------------------------------------------- script editor

namespace {

int32_t scriptPose()
{
    // Only the first selected item counts; an empty selection, an object, an index past the end or
    // a pose of another type gives -1.
    if (ed_selection.empty() || ed_selection[0] > -2) return -1;
    const uint32_t p = (uint32_t)(-2 - ed_selection[0]);
    if (p >= g_gamePlay.helperPoses.size() || g_gamePlay.helperPoses[p].type != kScriptPoseType) return -1;
    return (int32_t)p;
}

// A script's text: its bytes up to the first zero.
std::string scriptText(const Buffer& b)
{
    if (b.size() == 0) return std::string();  // an empty buffer has no storage
    const char* bytes = (const char*)b.bytes.begin();
    // The search for the zero stops at the buffer's size, so text without a closing zero is read
    // whole and not beyond its end.
    return std::string(bytes, strnlen(bytes, b.size()));
}

void compileEditedText(uint32_t pose, const std::string& text)
{
    // The text is remembered before compiling and whatever the outcome, so a script with an error
    // is not compiled again at each check until it is edited.
    ed_scriptLastCompiled.resize(0);
    ed_scriptLastCompiled.readPos = 0;
    ed_scriptLastCompiled.appendBytes(text.data(), (uint32_t)text.size());
    ed_scriptLastCompiled.writeU8(0);
    ScriptHolder& h = g_gamePlay.helperPoses[pose].script;
    // The old script is released and the context prepared for this pose before the new text is
    // compiled.
    h.release();
    prepareScriptContext(g_gamePlay, pose);
    // Compiles from a copy, so ed_scriptLastCompiled stays available for the comparison in the
    // panel.
    Buffer source;
    source.appendBuffer(ed_scriptLastCompiled);
    h.compile(source);
    const std::string error = h.errorMessage();
    if (error.empty()) {
        ed_scriptMessage[0] = "code OK";
        ed_scriptMessage[1].clear();
        return;
    }
    ed_scriptMessage[0] = error;
    ed_scriptMessage[1].clear();
    // When the holder can describe a function, that text is shown in place of the error, never
    // together with it.
    const std::string description = h.describeFunction();
    if (!description.empty()) {
        ed_scriptMessage[1] = description;
        ed_scriptMessage[0].clear();
    }
}

void setPoseScript(uint32_t pose, const std::string& text)
{
    Buffer c;
    beginEditorCommand(c, CMD_SET_POSE_SCRIPT);
    // The pose comes first, then the length in bytes, then the text without a closing zero; the
    // length alone marks its end.
    c.writeU32(pose);
    c.writeU32((uint32_t)text.size());
    c.appendBytes(text.data(), (uint32_t)text.size());
    issueEditorCommand(c);
}

}  // namespace

void scriptEditorPanel()
{
    Gui& g = g_gui;
    const int32_t pose = scriptPose();
    // When the selection no longer names a script pose, the editor leaves script mode before any
    // widget setting is touched.
    if (pose < 0) {
        ed_editorMode = kEdModeMain;
        return;
    }
    const uint32_t p = (uint32_t)pose;
    const float size = g.widgetSize;
    g.widgetSize = 0.046f;
    // Reading and comparing the text is done only every kScriptCheckFrames frames. The edited text
    // is compiled for its messages even before Apply, while the pose's stored source is what
    // decides ed_scriptChanged.
    if (ed_frameCounter % kScriptCheckFrames == 0) {
        const std::string text = getEditText();
        const std::string stored = scriptText(g_gamePlay.helperPoses[p].script.source);
        ed_scriptChanged = text != stored;
        if (text != scriptText(ed_scriptLastCompiled)) compileEditedText(p, text);
    }
    guiSetCursor(g, 0.003f + 0.33f / 2.0f, 0.9f);
    guiBeginPanel(g, 0.33f);
    guiSetRow(g, 1);
    // One width for both captions: the buttons after it do not move when
    // the text is edited.
    g.widgetSize = captionWidth("Quit script editor");
    if (guiButton(g, ed_scriptChanged ? "Quit & discard" : "Quit script editor", nullptr, 0, 0, 1, nullptr))
        ed_editorMode = kEdModeMain;
    g.widgetSize = 0.046f;
    const bool apply = guiButton(g, "Apply", nullptr, 0, 0, ed_scriptChanged, nullptr) != 0;
    const bool ok = guiButton(g, "OK ", nullptr, 0, 0, ed_scriptChanged, nullptr) != 0;
    guiSetRow(g, 0);
    guiEndPanel(g);
    if (apply || ok) {
        // Fetched again at the press, since the text may have been edited after the last periodic
        // check. An unchanged text sends no command.
        const std::string text = getEditText();
        if (text != scriptText(g_gamePlay.helperPoses[p].script.source)) setPoseScript(p, text);
        ed_scriptChanged = 0;
        if (ok) ed_editorMode = kEdModeMain;
    }

    guiSetCursor(g, 0.003f + 0.33f / 2.0f, 0.05f);
    guiBeginPanel(g, 0.33f);
    // Messages are broken into lines that end left of the top panel.
    for (const std::string& m : ed_scriptMessage)
        if (!m.empty()) wrappedLabels(m.c_str(), 0.85f);
    guiEndPanel(g);
    // Gives back the size saved at the top; the frame's other panels share this field.
    g.widgetSize = size;
    if (pose >= 0 && (uint32_t)pose < g_gamePlay.helperPoses.size()) {
        const std::string functions = g_gamePlay.helperPoses[p].script.listFunctions();
        if (!functions.empty()) g_renderer->drawText(13.0f, 0.003f, 0.05f + 3.0f * g.lineStep, functions.c_str(),
                                                     0xFFFFE020u, 0);
    }
}

// ---------------------------------------------------------------- publishing

uint32_t levelIdOfPart1()
{
    Digest d;
    g_levelCopyPart1.digest(d);
    // Puts the first four digest bytes together with the lowest first: 01 02 03 04 gives
    // 0x04030201. The casts come before the shifts so that a high top byte is not shifted into a
    // sign bit.
    return (uint32_t)d.bytes[0] | (uint32_t)d.bytes[1] << 8 | (uint32_t)d.bytes[2] << 16 | (uint32_t)d.bytes[3] << 24;
}

const char* publishRefusal()
{
    // Returns the text of the first condition that fails, so a map that was never completed is
    // reported as such before its level id is compared. Null means that none of them failed; the
    // publishing timer is not among them.
    if (g_replay.headerWord(kReplayStateOffset) != kStateComplete || !g_replay.isFinished())
        return "ERROR: You must complete your map to publish it.";
    if ((uint32_t)g_replay.headerWord(kReplayLevelIdOffset) != g_gamePlay.levelId)
        return "ERROR: Map changed since you played it. Complete it again";
    if (g_replay.allowPrerecorded) return "ERROR: you must complete your map without turning on input prerecording";
    if (!g_loggedIn) return "ERROR: To publish a map, you must be connected to the server";
    return nullptr;
}

void publishPanel()
{
    Gui& g = g_gui;
    guiSetCursor(g, 0.18f, 0.1f);
    guiBeginPanel(g, 0.0f);
    guiLabel(g, "Publishing a map");
    // An id of 0 is filled in here, before it is compared with the replay's level id below.
    if (g_gamePlay.levelId == 0) g_gamePlay.levelId = levelIdOfPart1();
    // Seconds left to wait; zero or less means that the time has passed and no timer lines are
    // shown.
    const int64_t left = (int64_t)g_serverTimeBase - getSeconds();
    bool possible = true;
    if (left > 0) {
        guiLabel(g, "To avoid malicious map bombing we have added a publishing timer.");
        guiLabel(g, "Please try again later when the time has passed:");
        guiLabel(g, formatDuration((int32_t)left).c_str());
        possible = false;
    }
    // Every failing condition shows its line.
    const bool complete = g_replay.headerWord(kReplayStateOffset) == kStateComplete && g_replay.isFinished();
    if (!complete) guiLabel(g, "ERROR: You must complete your map to publish it.");
    const bool sameLevel = (uint32_t)g_replay.headerWord(kReplayLevelIdOffset) == g_gamePlay.levelId;
    if (!sameLevel) guiLabel(g, "ERROR: Map changed since you played it. Complete it again");
    if (g_replay.allowPrerecorded) guiLabel(g, "ERROR: you must complete your map without turning on input prerecording");
    if (!g_loggedIn) guiLabel(g, "ERROR: To publish a map, you must be connected to the server");
    // Combines the timer with publishRefusal, which tests the same conditions as the lines above.
    // A new condition has to be added in both places to be shown and enforced.
    possible = possible && publishRefusal() == nullptr;
    if (possible) {
        guiLabel(g, "Give a unique name to your map:");
        guiTextField(g, kPublishNameFieldId, kPublishNameLength, ed_publishName, 0, 0, 1);
        // The typed text is copied back into ed_publishName each frame, so the length test of the
        // button below sees the current name.
        guiTextFieldResult(g, kPublishNameFieldId, ed_publishName, sizeof ed_publishName);
        guiLabel(g, "By clicking \"Publish\",");
        guiLabel(g, " - you certify that no unauthorized third party content is included within your map besides "
                    "parodies");
        guiLabel(g, " - you agree, that your submitted work will be downloadable in this game and other variants of "
                    "this game on any platforms.");
        guiLabel(g, " - you allow other users to copy samples of your work and include it in their own publications");
        guiLabel(g, " - ALL YOUR MAPS ARE BELONG TO US! :D :D");
        // Needs at least 2 bytes of name; with fewer the button is laid out but disabled.
        if (guiButton(g, "Publish", nullptr, 0, 0, strlen(ed_publishName) >= 2 ? 1 : 0, nullptr)) {
            publishLevel(ed_publishName, nullptr, &ed_thumbnailPoints);
            ed_editorMode = kEdModeMain;
        }
    }
    if (guiButton(g, "Cancel", nullptr, 0, 0, 1, nullptr)) ed_editorMode = kEdModeMain;
    guiEndPanel(g);
}
