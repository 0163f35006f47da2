// Stand-in until the per-tick simulation driver lands (with the physics, the
// scenes, the game rules and the show's overlay). It keeps the program honest:
// the first tick leaves the start-up mode, Esc ends the run, a tick counter
// stands in for the world's, the show ends at its end time like the overlay
// ends it, and the pressed-key table is cleared at the end of every tick.
// Every tick opens and draws a GUI frame with the status messages.
#include "app/simulation.h"

#include "render/comborender.h"
#include "app/gui.h"
#include "app/menu.h"
#include "app/play_seam.h"
#include "app/statusmessages.h"
#include "platform/input.h"
#include "platform/scancodes.h"
#include "platform/window.h"
#include "physics/aphys.h"
#include "scenes/levelhooks.h"
#include "scenes/levelload.h"

#include <cstring>

int32_t g_mode = 2;

namespace {

// Stand-in for the physics world's tick counter.
int32_t g_worldTick = 0;

// The show ends between 397 and 401 seconds of world ticks at 216 per second.
constexpr int32_t kShowEndFirstSecond = 397;
constexpr int32_t kShowEndLastSecond = 401;

}  // namespace

namespace {

void restartFromLevel(int32_t mode) { restartSimulation((uint8_t)mode); }

// The level code starts play and shows its notices through the shell, and
// the world reads the application mode.
void connectLevelCode()
{
    g_levelHooks.restartSimulation = restartFromLevel;
    g_levelHooks.showStatus = showStatusMessage;
    g_physicsHooks.appMode = &g_mode;
}

}  // namespace

void initGame()
{
    connectLevelCode();
    // Stand-in until the driver lands: the start-up benchmark; the empty level.
    resetToEmptyLevel();
}

namespace {

// Start of every tick: the status messages count down, the draw bins empty
// and a GUI frame opens. Keys typed into a field do not act as commands
// outside play.
void beginTick()
{
    tickStatusMessages();
    if (g_gui.activeId != 0 && g_mode != 0) {
        memset(g_keyDown, 0, sizeof g_keyDown);
        memset(g_keyPressed, 0, sizeof g_keyPressed);
    }
    if (!g_renderer) return;
    g_renderer->lock();
    g_renderer->clearDrawBins();
    g_renderer->unlock();
    guiReset(g_gui);
    guiBeginFrame();
}

// End of a tick: the screen texts, the status messages and the GUI frame.
void endTick()
{
    if (g_renderer) drawScreenTexts();
}

}  // namespace

void simul()
{
    if (g_renderer) g_renderer->simTick = g_worldTick;
    beginTick();
    if (g_mode == 2) {
        connectLevelCode();
        initMenu();  // the start-up step: the embedded level
        g_worldTick = 0;
        endTick();
        return;
    }
    if (g_mode == 0) {
        if (g_keyPressed[kScanEsc]) {
            g_keyPressed[kScanEsc] = 0;
            g_quit = 1;
            return;
        }
        g_worldTick += 1;
        int32_t second = g_worldTick / 216;
        if (second >= kShowEndFirstSecond && second <= kShowEndLastSecond) g_quit = 1;
    }
    memset(g_keyPressed, 0, sizeof g_keyPressed);
    endTick();
}

void updateFreeCamera()
{
    // Stand-in until the free camera lands: the view holds still.
}
