// The game rules in small levels: mission complete and game over with their
// texts and end requests, gates and triggers, the PCB check, parking, the
// choice of car and the run set-up.
#include "play_test_util.h"

namespace {

// Adds to the play fixture a way to run the post-step alone at a chosen tick, so time limits can
// be tested without simulating the ticks in between.
struct RulesTest : PlayFixture {
    // A post-step at world tick `tick` with a drawn frame; returns the text drawn.
    std::string postStepAt(int32_t tick)
    {
        // Emptied first, so that the returned text comes from this post-step and not from an
        // earlier one.
        renderer.clearDrawBins();
        mainScene->tick = tick;
        g_gamePlay.postStep(1);
        return allDrawnText();
    }
};

// Ground, and a lamp pair per gate: gates whose second pose has the pair
// flag are triggers (number 9).
void buildGateLevel(int gates, bool triggers)
{
    // Gate i takes two consecutive poses and two consecutive objects. The tests rely on that
    // order: with two gates in an empty pose list, the second poses are 1 and 3.
    APHYSSCENE& w = *mainScene;
    addGround(w, 50.0f);
    addLongTrack(g_gamePlay);
    for (int i = 0; i < gates; ++i) {
        uint32_t first = g_gamePlay.helperPoses.size();
        for (int k = 0; k < 2; ++k) {
            HelperPose* p = g_gamePlay.helperPoses.pushDefault();
            p->type = HelperPose::LinkedEnd;
            p->position = vec3(10.0f * (float)i + 3.0f * (float)k, 0.0f, 5.0f);
            // The first pose links to the second by index, and the second ends the chain with
            // kNoPose.
            p->next = k == 0 ? (uint16_t)(first + 1) : kNoPose;
            p->pairFlag = triggers ? 1 : 0;
            p->parameter = 9;
        }
        Checkpoint* c = g_gamePlay.checkpoints.pushDefault();
        c->secondPose = first + 1;
        // Taken before the lamps are added, so it is the index of the first one; the second must
        // follow directly, because lampMaterial() finds it at firstLamp + 1.
        c->firstLamp = w.objs.size();
        for (int k = 0; k < 2; ++k) {
            APHYSOBJ* lamp = w.addObject();
            AELLIPSOID e;
            e.local.x = vec3(0.3f, 0, 0);
            e.local.y = vec3(0, 0.3f, 0);
            e.local.z = vec3(0, 0, 0.3f);
            // The starting material, which the tests compare against: a passed gate's lamps become
            // 41, a trigger's switch between 36 and 35.
            e.materiali = 42;
            lamp->ellipsoids.push_back(e);
            lamp->trans.pos = g_gamePlay.helperPoses[first + (uint32_t)k].position + vec3(0, 3, 0);
            lamp->makeStatic(w);
        }
        // Triggers stay out of the total, so they neither show in the counter nor hold up mission
        // completion.
        if (!triggers) g_gamePlay.checkpointCount += 1;
    }
}

// Wrappers without parameters, since play() is handed a plain function to build the level.
void buildTwoGates() { buildGateLevel(2, false); }
void buildTriggerGate() { buildGateLevel(1, true); }

// A gate touch of the world's last step.
void touchGate(uint32_t gate)
{
    // The toucher is object 0, the ground, which is not one of the gate's own lamps and so counts
    // as a passage. The hit stays in the list until the test clears it.
    TRIGGERHIT* h = mainScene->triggerHits.pushDefault();
    h->object = &mainScene->objs[0];
    h->code = gate;
}

int32_t lampMaterial(uint32_t gate, uint32_t k)
{
    return mainScene->objs[g_gamePlay.checkpoints[gate].firstLamp + k].ellipsoids[0].materiali;
}

void buildPcbLevel()
{
    // The ground is object 0 and the boxes are 1 to 12, so the PCB, marked by material 23, is the
    // last of 14 slots.
    APHYSSCENE& w = *mainScene;
    addGround(w, 50.0f);
    addLongTrack(g_gamePlay);
    for (int i = 0; i < 12; ++i) addBox(w, vec3(3.0f * (float)i, 0.5f, 0.0f), vec3(0.4f, 0.4f, 0.4f));
    addBox(w, vec3(0.0f, 0.5f, 8.0f), vec3(0.4f, 0.1f, 0.4f), 23);  // the PCB, object 13
}

}  // namespace

TEST_F(RulesTest, MissionCompleteTextAndEnd)
{
    play();
    struct Case {
        // The text shows stateTick / 180 with two decimals, cut off and not rounded: 1000 / 180 =
        // 5.555 gives 5:55, and 359 / 180 = 1.994 gives 1:99.
        int32_t stateTick;
        const char* text;
    } cases[] = {{1000, "Mission Complete: 5:55"}, {359, "Mission Complete: 1:99"}, {180, "Mission Complete: 1:00"}};
    for (const Case& c : cases) {
        g_gamePlay.state = kStateComplete;
        g_gamePlay.stateTick = c.stateTick;
        g_gamePlay.endRequested = 0;
        // The text is there from the first tick after completion. The end is requested only once
        // more than 540 ticks have passed, so +540 still leaves the flag at 0 and +541 sets it.
        EXPECT_NE(postStepAt(c.stateTick + 1).find(c.text), std::string::npos) << c.text;
        EXPECT_NE(postStepAt(c.stateTick + 540).find(c.text), std::string::npos);
        EXPECT_EQ(g_gamePlay.endRequested, 0);
        postStepAt(c.stateTick + 541);
        EXPECT_EQ(g_gamePlay.endRequested, 1);
    }
    // After a game over the end comes 5,400 ticks later.
    g_gamePlay.state = kStatePcbBroken;
    // The limit is exclusive here too: 700 + 5400 = 6100 does not yet ask for the end, 6101 does.
    g_gamePlay.stateTick = 700;
    g_gamePlay.endRequested = 0;
    EXPECT_NE(postStepAt(6100).find("Game over: PCB broken (ESC)"), std::string::npos);
    EXPECT_EQ(g_gamePlay.endRequested, 0);
    postStepAt(6101);
    EXPECT_EQ(g_gamePlay.endRequested, 1);
    g_gamePlay.state = kStateParkedDestroyed;
    EXPECT_NE(postStepAt(6101).find("Game over: vehicle to be parked destroyed (ESC)"), std::string::npos);
}

TEST_F(RulesTest, LevelWithoutMissionNeverCompletes)
{
    play();
    ticks(200);
    EXPECT_EQ(g_gamePlay.state, kStatePlaying);
    // Both the gate and the parking counter are drawn as "done/total", so a text without a slash
    // means that neither is shown.
    EXPECT_EQ(allDrawnText().find('/'), std::string::npos) << "no counter";
    EXPECT_EQ(g_gamePlay.parkingGroupCount, 0u);
}

TEST_F(RulesTest, PassedGatesLightAndCount)
{
    play(buildTwoGates);
    EXPECT_EQ(g_gamePlay.checkpointCount, 2u);
    g_gamePlay.renderedFrame = 1;  // the frame flag of the tick's game step
    mainScene->tick = 50;
    // An update without touches must leave the lamps as they were built.
    g_gamePlay.updateObjectives(1);
    EXPECT_EQ(lampMaterial(0, 0), 42);
    // A touch by the gate's own lamps is no passage.
    for (uint32_t k = 0; k < 2; ++k) {
        TRIGGERHIT* h = mainScene->triggerHits.pushDefault();
        h->object = &mainScene->objs[g_gamePlay.checkpoints[0].firstLamp + k];
        h->code = 0;
    }
    g_gamePlay.updateObjectives(1);
    mainScene->triggerHits.clear();
    EXPECT_EQ(lampMaterial(0, 0), 42);
    EXPECT_EQ(g_gamePlay.checkpoints[0].lastTouchTick, 0);
    touchGate(1);
    // Cleared so that the "1/2" found below was drawn by this update. Gate 1 is touched before
    // gate 0, which shows that the gates may be passed in either order.
    renderer.clearDrawBins();
    mainScene->tick = 51;
    g_gamePlay.updateObjectives(1);
    mainScene->triggerHits.clear();
    EXPECT_EQ(lampMaterial(1, 0), 41);
    EXPECT_EQ(lampMaterial(1, 1), 41) << "the marker and the object after it";
    EXPECT_EQ(lampMaterial(0, 0), 42);
    EXPECT_NE(allDrawnText().find("1/2"), std::string::npos);
    EXPECT_EQ(g_gamePlay.state, kStatePlaying);
    touchGate(0);
    mainScene->tick = 60;
    g_gamePlay.updateObjectives(1);
    EXPECT_EQ(g_gamePlay.state, kStateComplete);
    EXPECT_EQ(g_gamePlay.stateTick, 60);
    // The replay header follows on the next tick of live play.
    EXPECT_EQ(g_replay.headerWord(kReplayStateOffset), 0);
    // The header gets the tick of completion, 60, and not the tick 61 at which it is written.
    mainScene->tick = 61;
    g_gamePlay.updateObjectives(1);
    EXPECT_EQ(g_replay.headerWord(kReplayStateOffset), 1);
    EXPECT_EQ(g_replay.headerWord(kReplayStateTickOffset), 60);
}

TEST_F(RulesTest, TriggerGateFiresOnceWhileTouched)
{
    play(buildTriggerGate);
    EXPECT_EQ(g_gamePlay.checkpointCount, 0u);
    // A kind-2 motor program and an autopilot car wait for trigger 9.
    g_gamePlay.jointMotors.resize(1);
    JointProgram* p = g_gamePlay.jointMotors[0].programs.pushDefault();
    p->kind = JointProgram::OnTrigger;
    p->triggerNumber = 9;
    p->steps.pushDefault()->time = 0.1f;
    int fired = 0;
    auto tickWith = [&](int32_t tick, bool touched) {
        if (touched) touchGate(0);
        mainScene->tick = tick;
        // Reset before each update, so that a 0 afterwards can only mean that this update started
        // program 0.
        g_gamePlay.jointMotors[0].runningProgram = -1;
        g_gamePlay.updateObjectives(0);
        mainScene->triggerHits.clear();
        fired += g_gamePlay.jointMotors[0].runningProgram == 0;
    };
    // Touches at 100, 101 and 102 are one unbroken contact and fire once. Tick 103 has no touch
    // but keeps the lamps lit, 104 turns them to 35, and the touch at 105 counts as a new contact.
    tickWith(100, true);
    EXPECT_EQ(lampMaterial(0, 0), 36);
    tickWith(101, true);
    tickWith(102, true);
    EXPECT_EQ(fired, 1);
    tickWith(103, false);
    EXPECT_EQ(lampMaterial(0, 0), 36) << "lit the tick after its touch";
    tickWith(104, false);
    EXPECT_EQ(lampMaterial(0, 0), 35);
    tickWith(105, true);
    EXPECT_EQ(fired, 2) << "again after a gap";
}

TEST_F(RulesTest, BrokenPcbEndsTheGame)
{
    play(buildPcbLevel);
    // The PCB was added last. The index is used again after the second play() below, which builds
    // the same level.
    const uint32_t pcb = mainScene->objs.size() - 1;
    ASSERT_TRUE(mainScene->objs[pcb].isPcb());
    ticks(5);
    EXPECT_EQ(g_gamePlay.state, kStatePlaying);
    // A slot without shapes that leaves play is no PCB.
    mainScene->objs[3].ameshes.clear();
    mainScene->objs[3].state = APHYSOBJ::Empty;
    // Four ticks are two full passes over the slots, so the emptied slot 3 has certainly been
    // looked at.
    ticks(4);
    EXPECT_EQ(g_gamePlay.state, kStatePlaying);
    // Saved before the slot is emptied, to compare with the point the game reports as broken.
    const vec3 centre = mainScene->objs[pcb].trans.pos;
    mainScene->objs[pcb].state = APHYSOBJ::Empty;
    // The check covers the 14 slots in two ticks.
    ticks(2);
    EXPECT_EQ(g_gamePlay.state, kStatePcbBroken);
    EXPECT_EQ(g_gamePlay.brokenPoint, centre);
    EXPECT_TRUE(drawnTextContains("Game over: PCB broken (ESC)"));

    // Not after the mission is complete.
    play(buildPcbLevel);
    g_gamePlay.state = kStateComplete;
    g_gamePlay.stateTick = 1;
    mainScene->objs[pcb].state = APHYSOBJ::Empty;
    // Longer than one full pass of the check, so the missing PCB would have been noticed if the
    // state still allowed it.
    ticks(3);
    EXPECT_EQ(g_gamePlay.state, kStateComplete);
}

TEST_F(RulesTest, SelectNextCarSkipsUndrivableAndPrerecorded)
{
    GamePlay& g = g_gamePlay;
    g.reset();
    g.cars.resize(5);
    // Only cars 1 and 4 remain freely selectable: 0 is not drivable, 2 is prerecorded and 3 is
    // deleted. The search starts after the current car, hence 1, 4, then past the end and over car
    // 0 back to 1.
    g.cars[0].settings.drivableByPlayer = 0;
    g.cars[2].settings.prerecordInput = 1;
    g.cars[3].headWord = 0xFFFFFFFFu;  // deleted
    PlayerSlot& s = g.players[0];
    selectNextCar(s, g, 0);
    EXPECT_EQ(s.carIndex, 1);
    selectNextCar(s, g, 0);
    EXPECT_EQ(s.carIndex, 4);
    selectNextCar(s, g, 0);
    EXPECT_EQ(s.carIndex, 1) << "wraps";
    selectNextCar(s, g, 1);
    EXPECT_EQ(s.carIndex, 2) << "prerecorded cars once allowed";
    // Now no car qualifies, so the search has to end after one round and leave the index at -1.
    for (uint32_t i : {1u, 4u}) g.cars[i].settings.drivableByPlayer = 0;
    s.carIndex = -1;
    selectNextCar(s, g, 0);
    EXPECT_EQ(s.carIndex, -1);
    g.cars.clear();
    s.carIndex = 3;
    selectNextCar(s, g, 0);
    EXPECT_EQ(s.carIndex, 3) << "no cars: nothing happens";
}

TEST_F(RulesTest, SetupGivesCarPartsThresholdsAndMotorsAngleZero)
{
    play();
    GamePlay& g = g_gamePlay;
    Car& car = g.cars[0];
    car.settings.crashSpeed = 90.0f;
    g.jointMotors[0].minAngleA = -0.2f;
    g.jointMotors[0].maxAngleA = 0.6f;
    // Length 5 on purpose: the set-up must bring the axis to unit length.
    g.jointMotors[0].axisA = vec3(0.0f, 3.0f, 4.0f);
    g.setupCars();
    for (const APHYSOBJ& o : mainScene->objs) {
        if (o.cari != 0) continue;
        // The limit grows with crash speed and mass: at 90 the factor is about 0.0556, so a part
        // of mass 10 gets about 0.556.
        EXPECT_FLOAT_EQ(o.massLimit, 90.0f * o.mass * 0.000617284f);
    }
    // The position of angle zero within the motor's range, as a fraction: 0.2 / (0.6 + 0.2) =
    // 0.25.
    EXPECT_FLOAT_EQ(g.jointMotors[0].valueA, 0.25f);
    EXPECT_NEAR(g.jointMotors[0].axisA.len(), 1.0f, 1e-6f);
    EXPECT_EQ(g.poseObjectCount, mainScene->objs.size());
    // A crash speed of 0 does not give the formula's limit of 0, which the least load would
    // exceed, but a huge one.
    car.settings.crashSpeed = 0.0f;
    g.setupCars();
    for (const APHYSOBJ& o : mainScene->objs) {
        if (o.cari == 0) {
            EXPECT_EQ(o.massLimit, 1e35f);
        }
    }
}

TEST_F(RulesTest, SetupDropsDeletedCarsAndRenumbersTheirObjects)
{
    play();
    GamePlay& g = g_gamePlay;
    g.cars.resize(3);
    g.cars[1].headWord = 0xFFFFFFFFu;
    APHYSOBJ* o = addBox(*mainScene, vec3(20, 1, 0), vec3(0.5f, 0.5f, 0.5f));
    // Belongs to the car after the deleted one. When car 1 is dropped, car 2 moves down to index 1
    // and its objects must follow.
    o->cari = 2;
    g.setupCars();
    EXPECT_EQ(g.cars.size(), 2u);
    EXPECT_EQ(o->cari, 1);
}

TEST_F(RulesTest, ParkingNeedsAZone)
{
    // A marked object without any zone gives no parking objective.
    auto build = [] {
        buildSmallPlayLevel();
        // The value that marks an object as one to be parked.
        mainScene->objs[6].reservedWord = 65534;
    };
    static void (*builder)() = nullptr;
    // The lambda captures nothing, so the unary plus turns it into the plain function pointer that
    // play() is given.
    builder = +build;
    play(builder);
    EXPECT_EQ(g_gamePlay.parkingGroupCount, 0u);
    EXPECT_TRUE(g_gamePlay.parkingEntries.empty());
}

TEST_F(RulesTest, ParkedGroupCountsAtRestInItsZone)
{
    auto build = [] {
        APHYSSCENE& w = *mainScene;
        addGround(w, 50.0f);
        addLongTrack(g_gamePlay);
        // Without gravity the boxes stay at rest at height 3, so only the test itself moves them.
        w.settings.gravity = 0.0f;
        // Material 5 makes this box the parking zone; it is not itself one of the objects to park.
        APHYSOBJ* zone = addBox(w, vec3(0.0f, 3.0f, 0.0f), vec3(3.0f, 3.0f, 3.0f), 5);
        zone->trans.pos = vec3(0.0f, 3.0f, 0.0f);
        APHYSOBJ* inside = addBox(w, vec3(0.0f, 3.0f, 0.0f), vec3(0.5f, 0.5f, 0.5f));
        inside->reservedWord = 65534;
        APHYSOBJ* outside = addBox(w, vec3(20.0f, 3.0f, 0.0f), vec3(0.5f, 0.5f, 0.5f));
        outside->reservedWord = 65534;
    };
    static void (*builder)() = nullptr;
    builder = +build;
    play(builder);
    ASSERT_EQ(g_gamePlay.parkingZones.size(), 1u);
    // Each marked object forms a group of its own, so entry 1 is the outside box, in group 1.
    EXPECT_EQ(g_gamePlay.parkingGroupCount, 2u);
    ASSERT_EQ(g_gamePlay.parkingEntries.size(), 2u);
    EXPECT_EQ(g_gamePlay.parkingEntries[1].group, 1u);
    simul();
    EXPECT_TRUE(drawnTextContains("1/2"));
    EXPECT_EQ(g_gamePlay.state, kStatePlaying);
    // Moving the second object into the zone completes the mission; a moving
    // one does not count.
    APHYSOBJ& o = mainScene->objs[g_gamePlay.parkingEntries[1].object];
    o.trans.pos = vec3(1.0f, 3.0f, 1.0f);
    o.velocity = vec3(0.0f, 0.0f, 0.2f);
    simul();
    EXPECT_TRUE(drawnTextContains("1/2"));
    o.velocity = vec3();
    // Put back as well as stopped, since the step above may have moved it along its velocity.
    o.trans.pos = vec3(1.0f, 3.0f, 1.0f);
    ticks(2);
    EXPECT_EQ(g_gamePlay.state, kStateComplete);
}
