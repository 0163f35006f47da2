// Bringing a level into the world and making it playable: the start-up load
// of the level the program carries, the empty level, the preparation for play
// (figures at their markers, mirrored halves, roads and terrain, scene
// scripts, gates) and the editor backup.
#pragma once

#include "core/buffer.h"

#include <cstdint>

// The start-up level block: a level-file image embedded in the program (set by
// the build's generated source; empty when none is linked).
extern const uint8_t* g_startupLevelBlock;
extern uint32_t g_startupLevelBlockSize;

// The start-up level as scene streams of part masks 3, 1 and 2, written once
// at start-up. Parts 1 and 2 are what play is built from and what publishing
// sends; the whole copy is what the editor starts with.
extern Buffer g_levelCopyWhole;
extern Buffer g_levelCopyPart1;
extern Buffer g_levelCopyPart2;
// What the start-up load reported (LevelStatus).
extern int32_t g_startupLevelStatus;

// Objects whose marker byte is 1..15 become walking figures.
constexpr int8_t kFirstFigureMarker = 1;
constexpr int8_t kLastFigureMarker = 15;
constexpr uint32_t kFigureBodyColour = 0xE89833u;
constexpr uint32_t kFigurePelvisColour = 0xFFFFFFu;
constexpr uint32_t kFirstOwnerColour = 0xFF3000u;  // marker 1
constexpr uint32_t kOtherOwnerColour = 0x2040FFu;  // markers 2..15

// The first tick's load: presets, the embedded level opened, written into its
// three copies, parts 1 and 2 read back into a cleared world, the level id,
// the preparation for play, then play starts (through the level hooks).
void loadStartupLevel();
// The start-up load's stages, in order (the benchmark times them one by one).
// Presets, the recording stopped, the embedded block opened.
void openStartupLevel();
// The three copies written, parts 1 and 2 read back into a cleared world, the
// level id.
void makeStartupCopies();
// Figures for the marker objects; the markers leave play.
void makeMarkerFigures();
// Mirrored halves and assemblies, joint anchors refreshed.
void buildMirroredCopies(uint8_t mirrorFlag);
// The scene scripts run, the gates built between linked poses.
void runLevelScriptsAndGates(uint8_t mirrorFlag);

// An empty world and game object with one static object (the ground slot).
void newEmptyLevel();
// Figures for the markers, the playable scene, vehicle indexes spread over
// joints. Returns 0.
int32_t prepareLevelForPlay(uint8_t flag);
void buildPlayableScene(uint8_t mirrorFlag, uint8_t roadsFlag);
// The editor's view of the level: the previews of the last build leave the
// world, then mirrored copies (beside the world's objects), roads, the scene
// scripts' objects and the gates are built again; the objects built here are
// marked as previews, which no level, snapshot or backup holds.
void buildEditorPreviews();
// The previews leave the world; the slots they held at its end are freed.
void removeEditorPreviews();
void updateRoadsAndTerrain(uint8_t flag);
// Forgets the level: game object, terrain recipe, terrain, world.
void resetToEmptyLevel();
// In the editor mode the current level is saved to the backup file; outside
// it nothing is written. Returns the save's LevelStatus (LEVEL_OK when
// nothing was due).
int32_t saveEditorBackup(const char* path);
// The level written as the editor's backup at `path`. A backup that holds
// other bytes is kept first as `path`.1, and those before it as .2 .. .4 (the
// oldest dropped), so that New, Load, Play and the program's end each keep
// what the one before them saved. Nothing is written when the backup holds
// this level already.
constexpr int32_t kEditorBackupSlots = 5;
int32_t saveBackupLevelFile(const char* path);
