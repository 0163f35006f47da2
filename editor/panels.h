// The editor's camera, road, mission, script and publish panels: saved
// editor cameras and the level's camera track, road points and road
// parameters, parking targets and triggers, the script editor of script
// helper poses, and publishing the level to the game server.
#pragma once

#include "core/arcvector.h"
#include "core/buffer.h"
#include "core/vecmath.h"
#include "vehicles/gameplay.h"

#include <cstdint>
#include <string>

// Helper pose type of a script carrier.
constexpr uint16_t kScriptPoseType = 1;

// ---- cameras
extern int32_t ed_cameraKeyIndex;
extern arcvector<CameraTrackPoint> ed_cameraClipboard;
// Points the thumbnail camera ("game play top") frames.
extern arcvector<vec3> ed_thumbnailPoints;
// A saved camera slot counts as empty while its position is the origin.
bool savedCameraEmpty(int32_t slot);

// ---- roads
extern int32_t ed_roadDotMode;  // 0 "In air", 1 "on terrain"
// The editor's working copy of a road pose's six parameters (width,
// unused, slant, side bumpiness, waviness, high-frequency bumps).
extern float ed_roadParams[6];
// How far a road dot placed "on terrain" may lie from the camera.
constexpr float kRoadDotReach = 1000.0f;
void readRoadParams(const HelperPose& pose, float out[6]);
void writeRoadParam(HelperPose& pose, uint32_t index, float value);

// ---- triggers
extern uint8_t ed_triggerHasFirst;  // the first point of a new trigger is stored
extern vec3 ed_triggerFirst;

// ---- script editor
extern Buffer ed_scriptLastCompiled;
extern std::string ed_scriptMessage[2];
extern uint8_t ed_scriptChanged;
// Frames between two looks at the edited text (and so between compiles).
constexpr int32_t kScriptCheckFrames = 60;

// ---- publishing
// The map name: 32 characters and the terminator.
constexpr uint32_t kPublishNameLength = 32;
extern char ed_publishName[kPublishNameLength + 1];
constexpr int32_t kPublishNameFieldId = 133;
// The level identifier of the level as it would be played: the first
// little-endian word of the SHA-256 digest of the level's part 1.
uint32_t levelIdOfPart1();
// The four publishing refusals, or null when the level may be published.
const char* publishRefusal();

// The frame's panels and buttons, called by the editor screen.
void scriptEditorPanel();   // ed_editorMode 2
void publishPanel();        // ed_editorMode 6
void cameraJumpPanel();     // while "Camera jump" is the tool
void cameraTrackButtons();  // right column: the camera-track buttons (and "Edit camera")
void newRoadDotPanel();     // while "New road dot (g)" is the tool
void roadPropsPanel();      // while "edit road props" is the tool
void missionPanel();        // while "Set mission" is the tool
void addTriggerTool();      // while "Add trigger" is the tool
void addNewRoad();          // "Add new road" clicked
