// Replays arrive with published and downloaded levels and from files: any
// bytes must read as a stored replay and then decode tick by tick on a level
// without crashing, hanging or holding more than the input describes.
#include "app/playglobals.h"
#include "app/replay.h"
#include "physics/aphys.h"
#include "vehicles/gameplay.h"

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition) std::abort();
}

// Ground, one box and a car body with two wheels' worth of objects: enough
// for the decoder to select a car and drive it.
void buildLevel(APHYSSCENE& w, GamePlay& g)
{
    w.clear();
    g.reset();
    APHYSOBJ* ground = w.addObject();
    ground->trans.pos = vec3(0.0f, -0.5f, 0.0f);
    AMESH m;
    m.makeBox(vec3(50.0f, 0.5f, 50.0f), Transform());
    ground->ameshes.push_back(m);
    ground->makeStatic(w);
    APHYSOBJ* body = w.addObject();
    body->trans.pos = vec3(0.0f, 1.0f, 0.0f);
    AMESH b;
    b.makeBox(vec3(1.0f, 0.3f, 2.0f), Transform());
    body->ameshes.push_back(b);
    body->updateMass(w, 0, false, true);
    body->cari = 0;
    g.cars.pushDefault();
    CameraTrackPoint* p = g.cameraTrack.pushDefault();
    p->tick = 100000;
    g.world = &w;
    w.gamePlay = &g;
    w.prepare(0);
    g.setupCars();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    APHYSSCENE& w = *mainScene;
    GamePlay& g = g_gamePlay;
    buildLevel(w, g);
    g_replay.clear();
    Buffer in;
    in.assign(data, (uint32_t)size);
    g_replay.read(in);
    require(g_replay.stream.size() <= size);
    g_replayMode = 1;
    // Every tick reads at least its end byte, so the stream ends within its length.
    for (int tick = 0; tick < 400 && g.replayPosition < g_replay.stream.size(); ++tick) {
        uint32_t before = g.replayPosition;
        g.step(0);
        w.step();
        g.postStep(0);
        require(g.replayPosition > before || g.replayPosition >= g_replay.stream.size());
        require(g.players[0].carIndex >= -1 && g.players[0].carIndex < (int32_t)g.cars.size());
    }
    require(g.carTrail.size() <= 400 / 90 + 1);
    g_replayMode = 0;
    return 0;
}
