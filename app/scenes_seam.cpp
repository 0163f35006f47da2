#include "app/scenes_seam.h"

#include "app/overlay.h"
#include "app/simulation.h"
#include "physics/aphys.h"
#include "vehicles/gameplay.h"

void loadStartupLevel()
{
    // Stand-in until the level load lands: no level is carried yet. The empty
    // world gets a one-point camera track that lasts past the overlay's end,
    // so that the show runs until the overlay ends it (a level without a
    // track and without a drivable car would end on its first play tick).
    resetToEmptyLevel();
    CameraTrackPoint* p = g_gamePlay.cameraTrack.pushDefault();
    p->camera = Transform();
    p->camera.pos = vec3(0.0f, 5.0f, -20.0f);
    p->tick = kOverlayEndTick + 4 * 216;
    restartSimulation(0);
}

void resetToEmptyLevel()
{
    // Stand-in until the level load lands.
    g_gamePlay.reset();
    mainScene->clear();
}

void saveEditorBackup()
{
    // Stand-in until the level load lands: the editor mode is never entered,
    // so there is nothing to save.
}
