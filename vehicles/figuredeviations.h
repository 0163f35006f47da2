// Where the walking figure's controller departs from its plain design, one
// switch per departure. The defaults are the controller as it plays (the
// kept set): a departure is on where the figure gym's whole table, or a test
// of what the gym does not try, is worse without it. All off is the plain
// design alone, which the figure gym runs with --text.
// The switches are read by every figure in every tick: set them before a
// world steps, never while it does.
#pragma once

#include <cstdint>
#include <string>

struct FigureDeviations {
    // Common work: supportCentre, the step offset, the balance target.
    bool stepSearchClamped = true;       // the landing held within the support's room, not scaled to it
    bool stepSearchNoSpin = true;        // the landing from comVelocity alone, not the spin and mass
    bool stepSearchSkipsStumble = true;  // the stumble takes no search (it balances its capture point)
    bool stepSearchRunLandings = true;   // a runner searches at each landing, not at the run's start
    bool runSetOffPace = true;           // a new runner's search assumes a least forward pace
    bool continuousSplit = true;         // the support split left where the target lies, not 0 or 1
    // Common work: the pose and the drives.
    bool feetReachBalance = true;        // the feet reach after the balance target and the stride's landing
    bool crossedFeetRuleOff = true;      // crossed foot targets are left crossed
    bool postureTwistFifth = true;       // the step's trunk twist at a fifth
    bool levelFreeFeet = true;           // after a landing, a free foot's target level about the heading
    bool feetStraightOffStride = true;   // only turning and striding states yaw the feet
    bool legMotors = true;               // the legs drive by their motors, the leg-hold flag unread
    // Common work: the foot rows and pushes.
    bool pointRowOff = true;             // the foot rows hold no point row
    bool supportNormalUp = true;         // the support normal fixed to +y
    bool swingLegUndamped = true;        // the legs of unplanted feet are not damped
    bool alternateFootRows = true;       // on its feet, the two rows take turns at being solved last
    bool pelvisPitchHold = true;         // striding, the feet hold the pelvis upright
    bool striderYawHold = true;          // striding, the feet hold the pelvis's yaw to the turn input
    // The states.
    bool standingTurnSteps = true;       // the standing turn steps round in cycles
    // Kept though the gym never turns on the spot: turning so by the plain design, every figure falls within 90 ticks.
    bool spotTurnSteps = true;           // turning on the spot steps round in cycles
    bool standRecovery = true;           // stopped or risen, the stand balances its capture point
    bool walkLowLift = true;             // a walker's foot rises half as high
    bool walkShortSteps = true;          // a walker's step times out after 30 ticks, not 50
    bool walkPace = true;                // a walker's stride reaches by its pace's shortfall
    bool strideHeadingHold = true;       // a walker holds the heading it set off on
    bool strideFootTurn = true;          // the moving foot's target turns with the turn
    bool runStrider = true;              // the run strides as the walk does, without flight
    bool stumbleCatch = true;            // the stumble reaches for its capture point with bounded drives
    bool getUpAids = true;               // getting up rolls off its side, rises slowly, kneels gradually
    bool rollOverAids = true;            // rolling over twists the chest after, rolls on off its side
    // Kept though the gym's table is the same without it: jumps after 250 ticks standing or 100 walking fall.
    bool jumpReach = true;               // a jump's feet reach for the capture point, a loaded one mirrored not
    // Off in the kept set: with the standing leg driven, taking the whole
    // backward motion turns a pushed walker round sooner.
    bool walkBackLanding = false;        // a walker asked forward takes only part of its backward motion into its step offset
    bool risenWalksAtRest = true;        // risen from the crouch, it sets off walking only once it has come to rest
    bool walkStanceDrive = true;         // a walker asked forward, short of its pace, drives its standing leg forward
    bool walkStepUpLift = true;          // a walker whose feet stand at different heights lifts them as high as a runner's
    // Kept though the gym's table is the same without it: jumps from a walk of 100 or 300 ticks end stumbling.
    bool jumpLandingArc = true;          // the jump's search lands where its own arc comes down
    // Off in the kept set: the whole figure gym's table is the same without them.
    bool footRowNoHeelPoint = false;     // the row's point never moves to the heel
    bool standBalanceInSpotTurn = false; // the stand's target corrections also turning on the spot
    bool footRowNoPositionError = false; // a swinging foot's row takes no position error
    // The own driver.
    bool driverIdlesWhenBlocked = true;  // blocked by something fixed, the own driver stands ten minutes
    bool driverStandsAfterFall = true;   // fallen, the own driver stands a while once the figure is up
    // The stand again.
    bool standSteps = true;              // stopped or risen, a stand whose capture point leaves its feet steps to catch it
    // The walk's stop.
    bool walkStopSlows = true;           // a walker let go slows with its input, not held at its pace
    bool walkStopSettles = true;         // a walker let go stands as a stopped runner: feet down, its capture point balanced
    // Down a slope. Off in the kept set: on, the walk down 4 degrees stays on
    // its feet, but the gym's two-figures row loses two cases, the kerb one (with walkLooksAhead, two).
    bool walkStanceDriveUnderWay = false; // no standing-leg drive while setting off, its input still rising
    bool walkStepUpLiftAhead = false;    // the high lift only where the ground under the foot ahead stands higher
    // The stand's step back.
    bool standStepsBack = true;          // stopped or risen, a stand whose capture point falls behind its feet steps back under it
    // Looking ahead.
    bool walkLooksAhead = true;          // a walker also lifts high, briefly, where a probe finds the ground ahead of its moving foot higher
    // Down a slope again. On in the kept set: the figure gym's rows are the
    // same with or without them (level ground gives the same bits), and down
    // 4 degrees 1 of 16 walkers stays on its feet without them, 16 with them.
    bool walkStepUpOffSlope = true;      // on a slope, the soles' step-up trigger measures the step against the slope, not the level
    bool walkSupportAheadDownhill = true; // down a slope, a walker's support centre lies further ahead with the slope
    // A walker's feet, and its pelvis over a kerb. On in the kept set, the
    // two together: with the first alone the gym's two-figures row loses two
    // of its ten offsets and the kerb row a facing, with the second alone the
    // two-figures row loses three; together every row is met, and more
    // walkers get over kerbs of 3 to 10 cm, met head on or at a slant.
    bool walkFootDownOffOwnBody = true;  // a walker's foot that touched only the figure's own parts is not down
    bool walkStepUpPitchHold = true;     // lifting high, a walker's feet hold its pelvis upright on a runner's lever
    // Slopes a third time. On in the kept set: level ground gives the same
    // bits with or without it, so the figure gym's rows are the same, and
    // walkers go on up slopes of 4 to 10 degrees and down 5 to 8 on their feet.
    bool walkFeetFollowSlope = true;     // a walker's feet pitch with the ground under its standing foot
};

extern FigureDeviations g_figureDeviations;

// The switches by name, for the gym and the tests.
struct FigureDeviationName {
    const char* name;
    bool FigureDeviations::*flag;
};
extern const FigureDeviationName g_figureDeviationNames[];
extern const int32_t g_figureDeviationCount;

// Every switch off: the plain design alone.
FigureDeviations figureDeviationsNone();
// Sets the switches named in a comma-separated list to `on`; false, with the
// unknown name in `unknown`, when a name is not a switch.
bool setFigureDeviations(FigureDeviations& d, const std::string& names, std::string* unknown = nullptr,
                         bool on = true);
