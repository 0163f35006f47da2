// The camera, road, mission, script and publish panels.
#pragma once

void scriptEditorPanel();   // ed_editorMode 2
void publishPanel();        // ed_editorMode 6
void cameraJumpPanel();     // while "Camera jump" is the tool
void cameraTrackButtons();  // right column: the camera-track buttons (and "Edit camera")
void newRoadDotPanel();     // while "New road dot (g)" is the tool
void roadPropsPanel();      // while "edit road props" is the tool
void missionPanel();        // while "Set mission" is the tool
void addTriggerTool();      // while "Add trigger" is the tool
void addNewRoad();          // "Add new road" clicked
