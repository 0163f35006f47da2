// The controller's table of deviations from its plain design: every switch
// is read (flipping it alone changes what a figure does), all off is a
// different controller, and the names parse.
#include "figure_deviations_kept.h"
#include "figure_test_util.h"
#include "vehicles/figuredeviations.h"
#include "vehicles/figurefeet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

enum class Scene {
    Stand, Walk, Run, RunStop, Turn, Spin, Stumble, Jump, Rise, Roll, TurnThenRun, Bumped, Kerb, DriverFell, RiseThenWalk,
    DriverBlocked, RunLetGo, WalkStop, RisenDriftingBack, Downhill
};

const char* sceneName(Scene s)
{
    static const char* names[] = {"stand", "walk", "run", "run then stop", "standing turn", "spin", "stumble",
                                  "jump", "rise", "roll over", "run after a turn", "bumped walker",
                                  "walker at a kerb", "own driver after a fall", "rise with forward held",
                                  "own driver against a wall", "runner let go", "walker let go",
                                  "stand risen drifting back", "walker down a slope"};
    return names[(int)s];
}

uint64_t mix(uint64_t h, float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return (h ^ u) * 1099511628211ull;
}

// A figure facing 30 degrees stands 60 ticks, then does the scene; the digest
// of every body's position and velocity at the end.
uint64_t sceneDigest(Scene s)
{
    FigureWorld fw;
    // The own driver's figure stands 5 m out with the origin behind it, or,
    // against a wall, facing the origin with a fixed wall 1 m ahead.
    Brain* b = s == Scene::DriverFell      ? fw.add(0.0f, 5.0f, 0.0f, -1)
               : s == Scene::DriverBlocked ? fw.add(0.0f, 5.0f, 3.14159265f, -1)
               : s == Scene::Downhill      ? fw.add(0.0f, 0.0f, 0.0f, 0, 1.0f)
                                           : fw.add(0.0f, 0.0f, 0.5236f);
    if (s == Scene::DriverBlocked) fw.addWall();
    if (s == Scene::Downhill) {
        // Facing +z, 1 m up, clear of the level ground, on a slope falling
        // 4 degrees along its way, walked 600 ticks (at 30 degrees the
        // soles' trigger never went off).
        const vec3 way = figureHeading(*b), up(0.0f, 1.0f, 0.0f);
        const float c = std::cos(0.0698f), sn = std::sin(0.0698f);
        APHYSOBJ* slope = fw.world->addObject();
        slope->trans.y = up * c + way * sn;
        slope->trans.z = way * c - up * sn;
        slope->trans.x = cross(slope->trans.y, slope->trans.z);
        slope->trans.pos = up * 1.0f - slope->trans.y * 0.5f;
        AMESH m;
        m.makeBox(vec3(10.0f, 0.5f, 10.0f), Transform());
        slope->ameshes.push_back(m);
        slope->makeStatic(*fw.world);
    }
    if (s == Scene::Kerb) {
        // A 5 cm step across its way, 0.8 m ahead, walked 1,200 ticks: onto
        // it and on.
        const vec3 way = figureHeading(*b);
        APHYSOBJ* kerb = fw.world->addObject();
        kerb->trans.pos = way * 10.8f + vec3(0.0f, 0.025f, 0.0f);
        kerb->trans.z = way;
        kerb->trans.x = cross(vec3(0.0f, 1.0f, 0.0f), way);
        AMESH m;
        m.makeBox(vec3(10.0f, 0.025f, 10.0f), Transform());
        kerb->ameshes.push_back(m);
        kerb->makeStatic(*fw.world);
    }
    fw.run(60);
    int ticks = 240;
    switch (s) {
    case Scene::Stand: break;
    case Scene::Walk: fw.hold(0, 3, 127); break;
    case Scene::Run: fw.hold(0, 2, 127), ticks = 400; break;
    case Scene::RunStop:
        fw.hold(0, 2, 127);
        fw.run(400);
        fw.release(0);
        break;
    case Scene::RunLetGo:
        // Let go at full speed after a longer run, it steps to its stop.
        fw.hold(0, 2, 127);
        fw.run(900);
        fw.release(0);
        ticks = 600;
        break;
    case Scene::Turn: fw.hold(0, 0, 127); break;
    case Scene::Spin: fw.hold(0, 8, 127); break;
    case Scene::Stumble: putInState(*b, 5, 0); break;
    case Scene::Jump: fw.hold(0, 9, 127); break;
    case Scene::Rise: putInState(*b, 6, 0); break;
    case Scene::Roll: putInState(*b, 8, 0); break;
    case Scene::TurnThenRun:
        fw.hold(0, 0, 127);
        fw.run(100);
        fw.release(0);
        fw.hold(0, 2, 127);
        ticks = 400;
        break;
    case Scene::Bumped:
        // Walking, its chest pushed back at 0.5 m/s for 20 ticks.
        fw.hold(0, 3, 127);
        fw.run(200);
        for (int k = 0; k < 20; ++k) {
            const vec3 back = figureHeading(*b) * (-0.5f / 180.0f);
            b->objects[1]->velocity.x = back.x;
            b->objects[1]->velocity.z = back.z;
            fw.run(1);
        }
        ticks = 400;
        break;
    case Scene::RiseThenWalk:
        // Kneeling, forward held: it rises, stands, then walks.
        putInState(*b, 6, 2);
        fw.hold(0, 3, 127);
        ticks = 600;
        break;
    case Scene::Kerb: fw.hold(0, 3, 127), ticks = 1200; break;
    case Scene::Downhill: fw.hold(0, 3, 127), ticks = 600; break;
    case Scene::DriverFell:
        // One tick counted as a fall, then standing again.
        putInState(*b, 1, 0);
        fw.run(1);
        putInState(*b, 2, 0);
        break;
    case Scene::DriverBlocked: ticks = 900; break;
    case Scene::WalkStop:
        fw.hold(0, 3, 127);
        fw.run(300);
        fw.release(0);
        break;
    case Scene::RisenDriftingBack: {
        // Standing as it does once risen, its whole body sent back at 1.2
        // m/s: the capture point well behind its heels.
        const vec3 back = figureHeading(*b) * (-1.2f / 180.0f);
        for (int i = 0; i < b->objectCount; ++i) {
            b->objects[i]->velocity.x += back.x;
            b->objects[i]->velocity.z += back.z;
        }
        putInState(*b, 2, 0);
        b->standAfterStumble = 2;
        break;
    }
    }
    fw.run(ticks);
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < b->objectCount; ++i) {
        const APHYSOBJ& o = *b->objects[i];
        for (float f : {o.trans.pos.x, o.trans.pos.y, o.trans.pos.z, o.velocity.x, o.velocity.y, o.velocity.z})
            h = mix(h, f);
    }
    return h;
}

TEST(FigureDeviations, AllOffIsAnotherControllerAndTheDefaultsComeBack)
{
    DeviationsKept keep;
    g_figureDeviations = FigureDeviations();
    const uint64_t kept = sceneDigest(Scene::Walk);
    g_figureDeviations = figureDeviationsNone();
    EXPECT_NE(sceneDigest(Scene::Walk), kept);
    g_figureDeviations = FigureDeviations();
    EXPECT_EQ(sceneDigest(Scene::Walk), kept) << "the kept set is not restored by its defaults";
}

bool* switchNamed(FigureDeviations& d, const char* name)
{
    for (int32_t i = 0; i < g_figureDeviationCount; ++i)
        if (std::strcmp(g_figureDeviationNames[i].name, name) == 0) return &(d.*g_figureDeviationNames[i].flag);
    return nullptr;
}

// Each switch, flipped from the kept set, changes what a figure does in a
// scene that reaches it. A switch that only matters beside another flipped
// (the point row's terms need the point row) is tried with that one flipped
// too.
TEST(FigureDeviations, EverySwitchIsRead)
{
    DeviationsKept keep;
    struct Case {
        const char* name;
        Scene scene;
        const char* alsoFlipped;
    };
    const Case cases[] = {
        {"stepSearchClamped", Scene::Walk, nullptr},
        {"stepSearchNoSpin", Scene::Walk, nullptr},
        {"stepSearchSkipsStumble", Scene::Stumble, nullptr},
        {"stepSearchRunLandings", Scene::Run, nullptr},
        {"runSetOffPace", Scene::TurnThenRun, "stepSearchRunLandings"},
        {"jumpLandingArc", Scene::Jump, nullptr},
        {"standBalanceInSpotTurn", Scene::Spin, nullptr},
        {"continuousSplit", Scene::Stand, nullptr},
        {"feetReachBalance", Scene::Stand, nullptr},
        {"crossedFeetRuleOff", Scene::Walk, nullptr},
        {"postureTwistFifth", Scene::Walk, nullptr},
        {"levelFreeFeet", Scene::Jump, nullptr},
        {"feetStraightOffStride", Scene::Rise, nullptr},
        {"legMotors", Scene::Stand, nullptr},
        {"pointRowOff", Scene::Stand, nullptr},
        {"footRowNoPositionError", Scene::Walk, "pointRowOff"},
        {"footRowNoHeelPoint", Scene::Walk, "pointRowOff"},
        {"supportNormalUp", Scene::Stand, nullptr},
        {"swingLegUndamped", Scene::Walk, nullptr},
        {"alternateFootRows", Scene::Stand, nullptr},
        {"pelvisPitchHold", Scene::Walk, nullptr},
        {"striderYawHold", Scene::Walk, nullptr},
        {"standingTurnSteps", Scene::Turn, nullptr},
        {"spotTurnSteps", Scene::Spin, nullptr},
        {"standRecovery", Scene::RunStop, nullptr},
        {"walkLowLift", Scene::Walk, nullptr},
        {"walkShortSteps", Scene::Walk, nullptr},
        {"walkPace", Scene::Walk, nullptr},
        {"strideHeadingHold", Scene::Walk, nullptr},
        {"strideFootTurn", Scene::Walk, nullptr},
        {"runStrider", Scene::Run, nullptr},
        {"stumbleCatch", Scene::Stumble, nullptr},
        {"getUpAids", Scene::Rise, nullptr},
        {"rollOverAids", Scene::Roll, nullptr},
        {"jumpReach", Scene::Jump, nullptr},
        {"walkBackLanding", Scene::Bumped, nullptr},
        {"walkStanceDrive", Scene::Bumped, nullptr},
        {"walkStepUpLift", Scene::Kerb, nullptr},
        {"risenWalksAtRest", Scene::RiseThenWalk, nullptr},
        {"driverIdlesWhenBlocked", Scene::DriverBlocked, nullptr},
        {"driverStandsAfterFall", Scene::DriverFell, nullptr},
        {"standSteps", Scene::RunLetGo, nullptr},
        {"walkStopSlows", Scene::WalkStop, nullptr},
        {"walkStopSettles", Scene::WalkStop, nullptr},
        {"walkStanceDriveUnderWay", Scene::Walk, nullptr},
        {"walkStepUpLiftAhead", Scene::Kerb, "walkLooksAhead"},
        {"standStepsBack", Scene::RisenDriftingBack, nullptr},
        {"walkLooksAhead", Scene::Kerb, nullptr},
        {"walkStepUpOffSlope", Scene::Downhill, nullptr},
        {"walkSupportAheadDownhill", Scene::Downhill, nullptr},
        {"walkFootDownOffOwnBody", Scene::Kerb, nullptr},
        {"walkStepUpPitchHold", Scene::Kerb, nullptr},
        {"walkFeetFollowSlope", Scene::Downhill, nullptr},
    };
    ASSERT_EQ((int32_t)(sizeof cases / sizeof cases[0]), g_figureDeviationCount) << "a switch has no case";
    for (const Case& c : cases) {
        FigureDeviations base;
        if (c.alsoFlipped) {
            ASSERT_NE(switchNamed(base, c.alsoFlipped), nullptr) << c.alsoFlipped;
            *switchNamed(base, c.alsoFlipped) = !*switchNamed(base, c.alsoFlipped);
        }
        FigureDeviations flipped = base;
        ASSERT_NE(switchNamed(flipped, c.name), nullptr) << c.name;
        *switchNamed(flipped, c.name) = !*switchNamed(flipped, c.name);
        g_figureDeviations = base;
        const uint64_t before = sceneDigest(c.scene);
        g_figureDeviations = flipped;
        EXPECT_NE(sceneDigest(c.scene), before) << c.name << " flipped changes nothing in the " << sceneName(c.scene);
    }
}

TEST(FigureDeviations, NamesParse)
{
    FigureDeviations d = figureDeviationsNone();
    std::string unknown;
    EXPECT_TRUE(setFigureDeviations(d, "walkPace,legMotors", &unknown));
    EXPECT_TRUE(d.walkPace);
    EXPECT_TRUE(d.legMotors);
    EXPECT_FALSE(d.runStrider);
    EXPECT_TRUE(setFigureDeviations(d, "", &unknown)) << "an empty list names nothing";
    EXPECT_FALSE(setFigureDeviations(d, "walkPace,noSuchThing", &unknown));
    EXPECT_EQ(unknown, "noSuchThing");
    // Off: the gym's --less, from the kept set.
    FigureDeviations kept;
    EXPECT_TRUE(setFigureDeviations(kept, "walkPace,legMotors", &unknown, false));
    EXPECT_FALSE(kept.walkPace);
    EXPECT_FALSE(kept.legMotors);
    EXPECT_TRUE(kept.runStrider) << "a switch not named is left as it was";
}

}  // namespace
