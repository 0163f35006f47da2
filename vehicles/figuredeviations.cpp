/*
 * Holds the one shared set of switches that the figure's controller reads while it works, and a
 * table that pairs each switch's spelling with a pointer to its member. Both functions go through
 * that table rather than naming members themselves: one clears a fresh set, the other looks up
 * names from a list and writes the chosen value. Neither touches the shared set unless a caller
 * passes it in or assigns the result to it.
 */
#include "vehicles/figuredeviations.h"

FigureDeviations g_figureDeviations;

// A switch left out of this table could not be set by name, and figureDeviationsNone would leave
// it at its default, which is on for most of them. The order of the rows does not matter, but each
// spelling must be unique, since the search stops at the first match.
const FigureDeviationName g_figureDeviationNames[] = {
    {"stepSearchClamped", &FigureDeviations::stepSearchClamped},
    {"stepSearchNoSpin", &FigureDeviations::stepSearchNoSpin},
    {"stepSearchSkipsStumble", &FigureDeviations::stepSearchSkipsStumble},
    {"stepSearchRunLandings", &FigureDeviations::stepSearchRunLandings},
    {"runSetOffPace", &FigureDeviations::runSetOffPace},
    {"jumpLandingArc", &FigureDeviations::jumpLandingArc},
    {"standBalanceInSpotTurn", &FigureDeviations::standBalanceInSpotTurn},
    {"continuousSplit", &FigureDeviations::continuousSplit},
    {"feetReachBalance", &FigureDeviations::feetReachBalance},
    {"crossedFeetRuleOff", &FigureDeviations::crossedFeetRuleOff},
    {"postureTwistFifth", &FigureDeviations::postureTwistFifth},
    {"levelFreeFeet", &FigureDeviations::levelFreeFeet},
    {"feetStraightOffStride", &FigureDeviations::feetStraightOffStride},
    {"legMotors", &FigureDeviations::legMotors},
    {"pointRowOff", &FigureDeviations::pointRowOff},
    {"footRowNoPositionError", &FigureDeviations::footRowNoPositionError},
    {"footRowNoHeelPoint", &FigureDeviations::footRowNoHeelPoint},
    {"supportNormalUp", &FigureDeviations::supportNormalUp},
    {"swingLegUndamped", &FigureDeviations::swingLegUndamped},
    {"alternateFootRows", &FigureDeviations::alternateFootRows},
    {"pelvisPitchHold", &FigureDeviations::pelvisPitchHold},
    {"striderYawHold", &FigureDeviations::striderYawHold},
    {"standingTurnSteps", &FigureDeviations::standingTurnSteps},
    {"spotTurnSteps", &FigureDeviations::spotTurnSteps},
    {"standRecovery", &FigureDeviations::standRecovery},
    {"walkLowLift", &FigureDeviations::walkLowLift},
    {"walkShortSteps", &FigureDeviations::walkShortSteps},
    {"walkPace", &FigureDeviations::walkPace},
    {"strideHeadingHold", &FigureDeviations::strideHeadingHold},
    {"strideFootTurn", &FigureDeviations::strideFootTurn},
    {"runStrider", &FigureDeviations::runStrider},
    {"stumbleCatch", &FigureDeviations::stumbleCatch},
    {"getUpAids", &FigureDeviations::getUpAids},
    {"rollOverAids", &FigureDeviations::rollOverAids},
    {"jumpReach", &FigureDeviations::jumpReach},
    {"walkBackLanding", &FigureDeviations::walkBackLanding},
    {"risenWalksAtRest", &FigureDeviations::risenWalksAtRest},
    {"walkStanceDrive", &FigureDeviations::walkStanceDrive},
    {"walkStepUpLift", &FigureDeviations::walkStepUpLift},
    {"driverIdlesWhenBlocked", &FigureDeviations::driverIdlesWhenBlocked},
    {"driverStandsAfterFall", &FigureDeviations::driverStandsAfterFall},
    {"standSteps", &FigureDeviations::standSteps},
    {"walkStopSlows", &FigureDeviations::walkStopSlows},
    {"walkStopSettles", &FigureDeviations::walkStopSettles},
    {"walkStanceDriveUnderWay", &FigureDeviations::walkStanceDriveUnderWay},
    {"walkStepUpLiftAhead", &FigureDeviations::walkStepUpLiftAhead},
    {"standStepsBack", &FigureDeviations::standStepsBack},
    {"walkLooksAhead", &FigureDeviations::walkLooksAhead},
    {"walkStepUpOffSlope", &FigureDeviations::walkStepUpOffSlope},
    {"walkSupportAheadDownhill", &FigureDeviations::walkSupportAheadDownhill},
    {"walkFootDownOffOwnBody", &FigureDeviations::walkFootDownOffOwnBody},
    {"walkStepUpPitchHold", &FigureDeviations::walkStepUpPitchHold},
    {"walkFeetFollowSlope", &FigureDeviations::walkFeetFollowSlope},
};
// Worked out here because the header declares the array without a size, so other files cannot take
// its sizeof.
const int32_t g_figureDeviationCount = (int32_t)(sizeof g_figureDeviationNames / sizeof g_figureDeviationNames[0]);

FigureDeviations figureDeviationsNone()
{
    FigureDeviations d;
    for (int32_t i = 0; i < g_figureDeviationCount; ++i) d.*g_figureDeviationNames[i].flag = false;
    return d;
}

// Names are applied from left to right, so when one is unknown those before it stay changed and
// those after it are not looked at. The match is exact, with no trimming: "walkPace, runStrider"
// sets walkPace, then fails on " runStrider". On success `unknown` is left as it was.
bool setFigureDeviations(FigureDeviations& d, const std::string& names, std::string* unknown, bool on)
{
    size_t from = 0;
    // With <= an empty list or a trailing comma gives one last empty name, which is skipped, so
    // "walkPace," succeeds.
    while (from <= names.size()) {
        size_t end = names.find(',', from);
        // Besides taking in the last name, this keeps `end + 1` from wrapping round to 0, which
        // would start the list again without end.
        if (end == std::string::npos) end = names.size();
        const std::string name = names.substr(from, end - from);
        if (!name.empty()) {
            int32_t i = 0;
            while (i < g_figureDeviationCount && name != g_figureDeviationNames[i].name) ++i;
            if (i == g_figureDeviationCount) {
                if (unknown) *unknown = name;
                return false;
            }
            d.*g_figureDeviationNames[i].flag = on;
        }
        from = end + 1;
    }
    return true;
}
