// Placeholder until the editor screen lands: the shared globals and the
// command helpers the panels use.
#include "editor/editorstate.h"

#include "app/simulation.h"
#include "editor/operations.h"
#include "physics/aphys.h"
#include "scenes/levelops.h"
#include "vehicles/gameplay.h"

#include <cstdio>

int32_t ed_tool = kToolNone;
char ed_levelPath[1024] = "";
FlyCamera& ed_camera = g_editorCamera;
int32_t ed_savedCameraIndex = 0;
int32_t ed_material = 0;
uint8_t ed_showModifiers = 1;
uint8_t g_ambientOcclusion = 0;
int32_t ed_frameCounter = 0;
uint32_t ed_playChanges = 0;

arcvector<int32_t> ed_selection;
arcvector<int32_t> ed_selectionWithGroups;
uint8_t ed_anythingSelected = 0;
int32_t ed_clickTool = 0;
int32_t ed_clickSelection = kClickSelectNone;
vec3 ed_viewDirection{0.0f, 0.0f, 1.0f};
float ed_widgetSize = 0.096f;
float ed_spacing = 0.02f;
float ed_lineStep = 0.03f;
uint8_t ed_rectDragging = 0;
vec3 ed_rectStart;

void beginEditorCommand(Buffer& command, uint32_t n)
{
    command.resize(0);
    command.readPos = 0;
    command.writeU32(n);
}

int32_t issueEditorCommand(Buffer& command)
{
    int32_t status = doEditorCommand(command);
    if (status != EDIT_OK) {
        std::string text = "Error: " + editorErrorText(ed_lastError);
        showEditorMessage(text.c_str());
    }
    return status;
}

