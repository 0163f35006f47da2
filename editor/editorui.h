// The editor's screen: one call per editor tick reads the input, picks what
// lies under the cursor, lays out the panels, turns clicks and drags into
// commands, and draws the selection. Also the way into the editor and the
// start of a play of the edited level.
#pragma once

#include "core/vecmath.h"

#include <cstdint>

// One editor tick (the per-tick driver calls it while g_mode is 1).
void editorstep();
// Enters the editor with the start-up level (application mode 1).
void start();
// The developer entry: enters the editor and, when a file is named, loads
// it as "Load" does. Returns the load's status (0 when none was named).
int32_t startEditorWith(const char* levelFile);

// The "File" panel's actions. New and Load first keep unsaved work (the
// level differs from what was last begun, loaded or saved) in the backup
// file; when that cannot be written they change nothing and say so.
void editorNewLevel();
// Loads a level file into the editor; a failure shows an editor message
// with the status and the file name and leaves the empty level.
// LEVEL_CANNOT_WRITE when unsaved work could not be kept (nothing loaded).
int32_t editorLoadLevel(const char* path);
// Saves the level; a failure shows an editor message.
int32_t editorSaveLevel(const char* path);
// True while the level differs from what was last begun, loaded or saved.
bool editorHasUnsavedWork();
// The level as it stands becomes what later changes are measured against.
void markLevelClean();

// "Play!(tab)" (replay false) and "Replay" (true): the level is written and
// read back as play reads it, and play starts where the editor camera is.
void startPlayFromEditor(bool replay);

// The rectangle selection's test: is the point inside the pyramid from the
// camera through the two view-space directions (either drag direction)?
bool insideSelectionRectangle(const Transform& camera, const vec3& startDirection, const vec3& endDirection,
                              const vec3& point);
// Applies a finished rectangle drag with the given tool (12, 9 or 10).
void applyRectangleSelection(int32_t tool, const Transform& camera, const vec3& startDirection,
                             const vec3& endDirection);
// "Duplicate sel(F)": issues the duplicate or shows "Error: too many objects.".
void duplicateSelection();
