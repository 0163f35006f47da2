// The figure gym: one fixed table of what the walking figures do, printed.
// The measure for every change to the figure controller; it runs on one core
// with no window.
//   figure_gym [--only NAME[,NAME...]] [--no-show] [--trace-driver ANGLE] [--driver-starts N]
//              [--push-sample N] [--arrival-sample N METRES]
//              [--kerb-sample CM N] [--slope-sample DEGREES N] [--trace-walk FACING CM DEGREES]
//              [--text | --with DEVIATION[,DEVIATION...]] [--also DEVIATION[,...]] [--less DEVIATION[,...]]
//              [--deviations]
// NAME: stand walk run turn jump push driver meeting bumped kerb arrival show beside.
// Without options it runs everything: 16 facings (every 22.5 degrees) standing,
// walking (channel 3) and running (channel 2) 1,800 ticks each, turning on
// channels 0 and 1, jumping; 16 pushes; 16 starts of the own driver 15 m out
// facing away; two walkers meeting head on at 10 sideways offsets; walkers
// pushed back (bumped) and walking onto a 5 cm kerb; the own driver's starts
// run on for 7,200 ticks (arrival); and the show through the program's per-tick
// driver, headless. "beside" (only when named) prints cases beside the table
// without targets: other pushes, slopes, a 10 cm kerb. Every case also watches
// every figure on every tick: the largest gap between a joint's two anchors,
// and the ticks on which a figure's support was one of its own parts.
// "On its feet" (vehicles/figurefeet.h): a stand, walk, run or turn state and
// the pelvis at least 0.7 m above the ground under it. A fall is a tick on
// which a figure that was on its feet no longer is.
// --trace-driver ANGLE runs only the own driver's start at ANGLE for the arrival
// row's ticks and prints its course every 30 ticks.
// --driver-starts N runs only the own driver, from N starts evenly round the
// origin, and prints how many came in: one start's outcome turns on small
// differences, and the table's 16 are too few to tell two controllers apart.
// --push-sample N runs only pushes, from N directions evenly round, each
// after standing 10, 25 and 40 ticks, for the same reason.
// --arrival-sample N METRES runs only the arrival row, from N starts evenly
// round the origin METRES out.
// --kerb-sample CM N and --slope-sample DEGREES N run only the kerb row's
// walk, at N facings evenly round, onto a kerb CM high or up a slope of
// DEGREES (negative: down), and print the row and its counts.
// --trace-walk FACING CM DEGREES runs that walk at one facing and prints its
// course every 10 ticks.
// The controller runs with all its deviations from its plain design (the
// kept set, vehicles/figuredeviations.h) unless --text turns them all off or
// --with turns on only those named; --also and --less then turn those named
// on or off; --deviations lists their names.
#include "tools/figuregym/figuregym.h"
#include "tools/showlevel/showlevel.h"
#include "tools/showlevel/walkerseconds.h"

#include "app/playglobals.h"
#include "app/simulation.h"
#include "physics/aphys.h"
#include "platform/window.h"
#include "render/comborender.h"
#include "vehicles/figuredeviations.h"
#include "vehicles/figurefeet.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The table rows take one figure or start for each of these 16 facings. The headings and target
// texts spell many of these numbers out as words (16 facings, 1,800 ticks, tick 3,600), so a
// change to a constant here also needs a change to those strings.
constexpr int32_t kFacings = 16;
constexpr int32_t kHoldTicks = 1800;
constexpr int32_t kTurnTicks = 1800;
// 4,200 ticks: a pushed figure has until kPushWithin to get up, and the last 600 ticks show
// whether it stays up.
constexpr int32_t kPushEnd = 3600 + 600;
constexpr int32_t kPushWithin = 3600;
constexpr int32_t kDriverTicks = 3600;
constexpr float kDriverRadius = 15.0f;
// Coming within this many metres of the origin counts as arriving, both for the driver row and for
// the arrival row. The target texts name it as 2 m.
constexpr float kDriverNear = 2.0f;
constexpr int32_t kMeetingTicks = 3600;
constexpr int32_t kMeetingOffsets = 10;  // 0 to 0.45 m
// Twice kDriverTicks, from the same starts, so the arrival row sees what a driver does after it
// has come in.
constexpr int32_t kArrivalTicks = 7200;
constexpr int32_t kBumpWalkTicks = 300;
constexpr int32_t kBumpAfterTicks = 1500;
constexpr float kBumpSpeed = 0.5f;
constexpr float kKerbHeight = 0.05f;

// The step is fixed at 22.5 degrees, so 16 facings cover the circle exactly: 0, 22.5 and so on up
// to 337.5. With another kFacings the rows would stop short of the circle or go round it again.
float facingOf(int32_t i) { return 22.5f * (float)i; }

// The controller's targets, one line per table that ran, printed last.
std::vector<std::string> g_targets;
// In m/s. holdTable sets it at the end of the walk table and reads it in the run table; a negative
// value means that the walk has not run, and the run is then judged without a speed comparison.
float g_walkMeanSpeed = -1.0f;
// Every case of every row that ran: cases, those whole in body, those never
// standing on their own parts.
int32_t g_bodyCases = 0, g_wholeCases = 0, g_ownSupportFreeCases = 0;
// In metres, with g_largestGapAt naming its case. An empty name means that no case has been
// counted yet.
float g_largestGap = 0.0f;
std::string g_largestGapAt;

// A case's body watch: counted for the targets; its two columns.
std::string bodyColumns(const BodyWatch& w, const std::string& at)
{
    // Building the columns is also what counts the case, so this must be called exactly once for
    // each case. The tables do it inside the printf of the row; a second call for the same row
    // would count the case twice in the two closing targets.
    g_bodyCases += 1;
    g_wholeCases += w.whole();
    g_ownSupportFreeCases += w.selfSupportTicks == 0;
    // The test for an empty name lets the first case in even when its gap is 0, so the closing
    // line has a case to name. After that only a strictly larger gap replaces it, and of equal
    // ones the first stays.
    if (w.largestJointGap > g_largestGap || g_largestGapAt.empty()) {
        g_largestGap = w.largestJointGap;
        g_largestGapAt = at;
    }
    char s[64];
    // The widths 17 and 12 are the lengths of the two headings in kBodyHeads, which keeps the
    // columns under them.
    snprintf(s, sizeof s, "  %17.3f  %12d", w.largestJointGap, w.selfSupportTicks);
    return s;
}
// Goes at the end of a table's heading line, as bodyColumns goes at the end of its rows. A table
// that uses one needs the other.
constexpr const char* kBodyHeads = "  largest joint gap  self-support";

// A target is met only when every case meets it: 16 of 16 is "met", 15 of 16 is "NOT MET". The
// line is only stored here; main prints all of them together after the last table, so the verdicts
// are not scattered among the rows.
void target(const char* what, int32_t met, int32_t of)
{
    char line[256];
    snprintf(line, sizeof line, "  %-78s %2d of %2d %s", what, met, of, met == of ? "met" : "NOT MET");
    g_targets.push_back(line);
}

// The worst value of a column and where it was.
struct Worst {
    float value = 0.0f;
    std::string where;
    // Tells "nothing offered yet" from a real value of 0; printWorst prints nothing while it is
    // false.
    bool set = false;
    // Keeps the larger (or, with `lower`, the smaller) value.
    void offer(float v, const std::string& at, bool lower = false)
    {
        // The first offer is taken whatever its value, since the initial 0 would otherwise beat
        // every real value when the smallest is wanted. On a tie the earlier case keeps its place.
        // All offers to one Worst must pass the same `lower`.
        if (!set || (lower ? v < value : v > value)) {
            value = v;
            where = at;
            set = true;
        }
    }
};

std::string facingName(float degrees)
{
    char s[32];
    snprintf(s, sizeof s, "facing %.1f", degrees);
    return s;
}

void printWorst(const char* what, const Worst& w, const char* unit)
{
    if (w.set) printf("  worst %s: %.2f%s at %s\n", what, w.value, unit, w.where.c_str());
}

// One table serves standing, walking and running. Each facing gets its own runHold, and the three
// pass counts are kept side by side for every kind; only the one that belongs to `kind` becomes a
// target at the end.
void holdTable(GymHold kind, const char* name)
{
    printf("\n%s, %d ticks after standing 60 (16 facings)\n", name, kHoldTicks);
    printf("  facing  falls  off-feet  limps  distance m  heading err deg  speed m/s  flight ticks  longest  gait ticks%s\n",
           kBodyHeads);
    Worst falls, distance, heading, speed, flight;
    int32_t clean = 0, walked = 0, ran = 0;
    float speedSum = 0.0f;
    std::vector<float> speeds;
    for (int32_t i = 0; i < kFacings; ++i) {
        const float f = facingOf(i);
        const HoldResult r = runHold(kind, f, kHoldTicks);
        printf("  %6.1f  %5d  %8d  %5d  %10.2f  %15.1f  %9.3f  %12d  %7d  %10d%s\n", f, r.track.falls,
               r.track.offFeetTicks, r.track.limps, r.distance, r.headingError, r.speed, r.track.flightTicks,
               r.track.longestFlight, r.gaitTicks, bodyColumns(r.body, std::string(name) + " " + facingName(f)).c_str());
        // Stricter than having no fall: a single tick off its feet also spoils the case.
        clean += r.track.falls == 0 && r.track.offFeetTicks == 0;
        // The distance and the heading are tested together, so a figure that walks far but curves
        // away fails: 5 m with a heading error of -25 degrees does not count, 4 m with -20 does.
        walked += r.track.falls == 0 && r.track.offFeetTicks == 0 && r.distance >= 4.0f && std::fabs(r.headingError) <= 20.0f;
        speedSum += r.speed;
        speeds.push_back(r.speed);
        // A run must have had ticks in flight, or it is only a fast walk. Where the walk was
        // measured, the speed must also be 1.4 times its mean: a walk of 1.2 m/s asks for 1.68
        // m/s. Each facing is held against the mean over all walk facings, not against the walk at
        // the same facing.
        ran += r.track.falls == 0 && r.track.offFeetTicks == 0 && r.track.flightTicks > 0 &&
               (g_walkMeanSpeed < 0.0f || r.speed >= 1.4f * g_walkMeanSpeed);
        const std::string at = facingName(f);
        falls.offer((float)r.track.falls, at);
        heading.offer(std::fabs(r.headingError), at);
        // What counts as worst turns round with the kind: a standing figure should not drift, so
        // its largest distance is kept, while a walker or runner should get far, so its smallest
        // distance, speed and flight count are.
        if (kind == GymHold::Stand) {
            distance.offer(r.distance, at);
        } else {
            distance.offer(r.distance, at, true);
            speed.offer(r.speed, at, true);
            flight.offer((float)r.track.flightTicks, at, true);
        }
    }
    printf("  %s: %d of %d without a fall; mean speed %.3f m/s\n", name, clean, kFacings, speedSum / kFacings);
    if (kind == GymHold::Stand) target("stand: on its feet all 1,800 ticks", clean, kFacings);
    if (kind == GymHold::Walk) {
        // Left for the run table, so the walk has to come before it in main.
        g_walkMeanSpeed = speedSum / kFacings;
        target("walk: 4 m or more without a fall, within 20 degrees of the start heading", walked, kFacings);
    }
    if (kind == GymHold::Run) {
        if (g_walkMeanSpeed > 0.0f)
            printf("  run speed / walk speed (means): %.2f\n", speedSum / kFacings / g_walkMeanSpeed);
        // The target's text follows what was tested, so a run measured alone does not claim to
        // have been compared with the walk.
        target(g_walkMeanSpeed > 0.0f ? "run: no fall, flight ticks, 1.4 x the walk's mean speed or more"
                                      : "run: no fall, flight ticks (the walk did not run: speed not compared)",
               ran, kFacings);
    }
    printWorst("falls", falls, "");
    printWorst(kind == GymHold::Stand ? "drift" : "distance", distance, " m");
    if (kind != GymHold::Stand) {
        printWorst("|heading error|", heading, " deg");
        printWorst("speed", speed, " m/s");
    }
    if (kind == GymHold::Run) printWorst("flight ticks", flight, "");
}

// Each facing is turned once on channel 0 and once on channel 1, which makes 32 cases.
void turnTable()
{
    printf("\nstanding turn, channel held at full value %d ticks after standing 60 (16 facings x channels 0, 1)\n",
           kTurnTicks);
    printf("  channel  facing  falls  off-feet  turned deg  180 deg at tick  travel m%s\n", kBodyHeads);
    Worst falls, reached, turned;
    int32_t good = 0;
    for (int channel : {0, 1}) {
        for (int32_t i = 0; i < kFacings; ++i) {
            const float f = facingOf(i);
            const TurnResult r = runTurn(channel, f, kTurnTicks);
            const std::string at = "channel " + std::to_string(channel) + " " + facingName(f);
            printf("  %7d  %6.1f  %5d  %8d  %10.1f  %15d  %8.2f%s\n", channel, f, r.track.falls, r.track.offFeetTicks,
                   r.turnedDegrees, r.reachedTick, r.distance, bodyColumns(r.body, "turn " + at).c_str());
            // reachedTick is negative when the figure never got to 180 degrees. Ticks off its feet
            // are printed but do not spoil the case here; falls do.
            good += r.track.falls == 0 && r.reachedTick >= 0;
            falls.offer((float)r.track.falls, at);
            // A turn that never got there is entered as 1e9, which ranks it behind every real tick
            // count. The printing below has to look for that value, so that it comes out as
            // "never" and not as a number of ticks.
            reached.offer(r.reachedTick < 0 ? 1e9f : (float)r.reachedTick, at);
            // Channel 1 is expected to turn through positive degrees and channel 0 through
            // negative ones. With the sign taken out, the smallest value is the worst for both:
            // -170 on channel 0 enters as 170, and a turn the wrong way enters below 0.
            turned.offer(r.turnedDegrees * (channel == 1 ? 1.0f : -1.0f), at, true);
        }
    }
    printf("  turn: %d of %d reach 180 degrees without a fall\n", good, 2 * kFacings);
    target("standing turn: 180 degrees on channels 0 and 1 without a fall", good, 2 * kFacings);
    printWorst("falls", falls, "");
    printWorst("turn reached (channel's way)", turned, " deg");
    // The two branches tell a finished worst case from one that never finished; with the 1e9 left
    // in, the first line would print it as a tick count.
    if (reached.set && reached.value < 1e9f) printWorst("ticks to 180", reached, "");
    else if (reached.set) printf("  worst ticks to 180: never, at %s\n", reached.where.c_str());
}

void jumpTable()
{
    printf("\njump: channel 9 until it jumps, then let go and followed 600 ticks (16 facings); air ticks: both feet "
           "off the ground, hops: the same while on its feet\n");
    printf("  facing  jumped  falls  limps  stumbles  off-feet  air ticks  hops on its feet  on feet at end%s\n",
           kBodyHeads);
    int32_t good = 0;
    Worst offFeet;
    for (int32_t i = 0; i < kFacings; ++i) {
        const float f = facingOf(i);
        const JumpResult r = runJump(f);
        printf("  %6.1f  %6s  %5d  %5d  %8d  %8d  %9d  %16d  %14s%s\n", f, r.jumped ? "yes" : "no", r.track.falls,
               r.track.limps, r.track.stumbles, r.track.offFeetTicks, r.track.airTicks, r.track.flightTicks,
               r.onFeetAtEnd ? "yes" : "no", bodyColumns(r.body, "jump " + facingName(f)).c_str());
        // Falls and off-feet ticks are only reported, since a jump may well cost some of them.
        // What decides is that it took off, never went limp and stands at the end.
        good += r.jumped && r.track.limps == 0 && r.onFeetAtEnd;
        offFeet.offer((float)r.track.offFeetTicks, facingName(f));
    }
    printf("  jump: %d of %d jump, never go limp and end on their feet\n", good, kFacings);
    target("jump: jumps, never goes limp, on its feet 600 ticks later", good, kFacings);
    printWorst("off-feet ticks", offFeet, "");
}

// Eight directions with two waits each, 16 cases. The wait changes how settled the figure is when
// the push comes, so the two rows of one direction can end differently.
void pushTable()
{
    printf("\npushes: chest held at 3 m/s along a direction after standing 10 or 40 ticks until limp, followed to "
           "tick %d\n",
           kPushEnd);
    printf("  direction is the heading of a figure facing that angle (90: towards -x); the pushed figure faces 0 (+z)\n");
    printf("  direction  wait  limp at  on feet at  time to stand  up for good from  limps  get-ups  roll-overs  "
           "on feet at end%s\n",
           kBodyHeads);
    int32_t stood = 0, held = 0;
    Worst time, loops;
    for (int32_t i = 0; i < 8; ++i) {
        for (int32_t wait : {10, 40}) {
            const float d = 45.0f * (float)i;
            const PushResult r = runPush(d, wait, kPushEnd);
            // Counted from the tick it went limp, not from the start of the run: limp at 70 and
            // standing at 900 gives 830. -1 means that it never stood again.
            const int32_t toStand = r.standTick >= 0 ? r.standTick - r.limpTick : -1;
            char at[64];
            snprintf(at, sizeof at, "direction %.1f wait %d", d, wait);
            printf("  %9.1f  %4d  %7d  %10d  %13d  %16d  %5d  %7d  %10d  %14s%s\n", d, wait, r.limpTick, r.standTick,
                   toStand, r.lastStandTick, r.limps, r.getUps, r.rollOvers, r.onFeetAtEnd ? "yes" : "no",
                   bodyColumns(r.body, std::string("push ") + at).c_str());
            // Counts figures that got up at all in time, even if they went down again later. It is
            // printed for comparison and is not the target.
            stood += r.standTick >= 0 && r.standTick < kPushWithin;
            // lastStandTick is the tick from which the figure stayed up until the end. One that
            // stands at 900, goes limp at 3,700 and is up for good from 3,900 counts in `stood`
            // but not here.
            const bool up = r.lastStandTick >= 0 && r.lastStandTick <= kPushWithin;
            held += up;
            // As in turnTable, 1e9 stands for never and is looked for before printing.
            time.offer(toStand < 0 ? 1e9f : (float)toStand, at);
            loops.offer((float)r.limps, at);
        }
    }
    printf("  pushes: %d of 16 on their feet again within %d ticks; %d of 16 on their feet from then to tick %d\n",
           stood, kPushWithin, held, kPushEnd);
    if (time.set && time.value < 1e9f) printWorst("time to stand", time, " ticks");
    else if (time.set) printf("  worst time to stand: never, at %s\n", time.where.c_str());
    printWorst("limps (loops)", loops, "");
    target("pushes: on its feet again by tick 3,600 and from then to tick 4,200", held, 16);
}

// Each start lies kDriverRadius out at its own angle and faces away, so the driver has to turn the
// figure round before it can come in.
void driverTable()
{
    printf("\nown driver: %.0f m out facing away from the origin, %d ticks (16 starts)\n", kDriverRadius,
           kDriverTicks);
    printf("  angle  falls  off-feet  limps  within %.0f m at tick  closest m  end m  runs from  run ticks  runs  "
           "stand ticks  walk ticks%s\n",
           kDriverNear, kBodyHeads);
    int32_t good = 0;
    Worst closest, falls;
    for (int32_t i = 0; i < kFacings; ++i) {
        const float a = facingOf(i);
        const DriverResult r = runDriver(a, kDriverRadius, kDriverTicks, kDriverNear);
        char at[32];
        snprintf(at, sizeof at, "angle %.1f", a);
        printf("  %5.1f  %5d  %8d  %5d  %19d  %9.2f  %5.2f  %9d  %9d  %4d  %11d  %10d%s\n", a, r.track.falls,
               r.track.offFeetTicks, r.track.limps, r.reachedTick, r.closest, r.endDistance, r.runFrom, r.runTicks,
               r.runs, r.standTicks, r.walkTicks, bodyColumns(r.body, std::string("driver ") + at).c_str());
        // A fall anywhere in the run spoils the start, also one after it has arrived. arrivalTable
        // judges the other way round and looks only at falls after arriving.
        good += r.reachedTick >= 0 && r.track.falls == 0;
        closest.offer(r.closest, at);
        falls.offer((float)r.track.falls, at);
    }
    printf("  own driver: %d of %d within %.0f m without a fall\n", good, kFacings, kDriverNear);
    target("own driver: within 2 m of the origin by tick 3,600 without a fall", good, kFacings);
    printWorst("closest approach", closest, " m");
    printWorst("falls", falls, "");
}

// The offset grows by 5 cm a row, from a meeting exactly head on (0) to one that is 0.45 m to the
// side.
void meetingTable()
{
    printf("\ntwo figures: two walkers meeting head on (channel 3, from 6 m apart), the second's path offset "
           "sideways, %d ticks\n",
           kMeetingTicks);
    printf("  offset m  closest m  at tick  falls  off-feet  on feet from  on feet at end  |  falls  off-feet  on feet from  on feet at "
           "end%s\n",
           kBodyHeads);
    int32_t good = 0;
    for (int32_t i = 0; i < kMeetingOffsets; ++i) {
        const float offset = 0.05f * (float)i;
        const MeetingResult r = runMeeting(offset, kMeetingTicks);
        char at[48];
        snprintf(at, sizeof at, "two figures offset %.2f", offset);
        printf("  %8.2f  %9.2f  %7d", offset, r.closest, r.closestTick);
        // Both walkers go on one line, so the row is printed in pieces: offset and approach, each
        // walker's four columns with a bar after the first, then the body columns, which end the
        // line.
        for (int k = 0; k < 2; ++k)
            printf("  %5d  %8d  %12d  %14s%s", r.track[k].falls, r.track[k].offFeetTicks, r.lastStandTick[k],
                   r.onFeetAtEnd[k] ? "yes" : "no", k == 0 ? "  |" : "");
        printf("%s\n", bodyColumns(r.body, at).c_str());
        // Falling is allowed in this row. The pair passes when no joint came apart and both stand
        // at the end, however they got there. One BodyWatch covers the two figures, so the pair
        // counts as one case.
        good += r.body.whole() && r.onFeetAtEnd[0] && r.onFeetAtEnd[1];
    }
    target("two figures: limbs whole, both on their feet at tick 3,600", good, kMeetingOffsets);
}

// Walkers pushed while walking, or walking onto a kerb or a slope: a table
// row per facing. With `pushSpeed` 0 there is no push, and the travel counts
// from the walk's start.
struct BumpCounts {
    // Three separate readings of the same rows; the caller picks the one that suits its case.
    // `forward` is for a walk that should get on, `notBack` for one that may also stop.
    int32_t onFeet = 0, forward = 0, notBack = 0;
};

// The shared body of the bumped, kerb and beside tables. It prints the heading, the rows and the
// worst values but no target, and gives the counts back so that the caller can word its own
// verdict. pushTurn is in degrees from the figure's heading: 180 is straight back.
BumpCounts bumpRows(const GymGround& ground, float pushSpeed, float pushTurn, int32_t walkTicks, int32_t afterTicks)
{
    printf("  facing  falls  off-feet  stumbles  travel m  heading err deg  most back m  end forward m  on feet at end\n");
    BumpCounts n;
    Worst back, travel;
    for (int32_t i = 0; i < kFacings; ++i) {
        const float f = facingOf(i);
        const BumpResult r = runBump(f, ground, walkTicks, pushSpeed, pushTurn, afterTicks);
        printf("  %6.1f  %5d  %8d  %8d  %8.2f  %15.1f  %11.2f  %13.2f  %14s\n", f, r.track.falls, r.track.offFeetTicks,
               r.track.stumbles, r.distance, r.headingError, r.mostBack, r.endForward, r.onFeetAtEnd ? "yes" : "no");
        // All three counts start from this: no fall and no tick off its feet. A figure that
        // recovers from a fall and then walks 3 m is still not counted.
        const bool upright = r.track.falls == 0 && r.track.offFeetTicks == 0;
        n.onFeet += upright;
        n.forward += upright && r.distance >= 3.0f && std::fabs(r.headingError) <= 20.0f;
        // Half a metre back is still allowed, and the distance forward does not matter, so a
        // figure that stops at a kerb counts here though not in `forward`.
        n.notBack += upright && r.mostBack <= 0.5f;
        back.offer(r.mostBack, facingName(f));
        travel.offer(r.distance, facingName(f), true);
    }
    printWorst("most back", back, " m");
    printWorst("travel", travel, " m");
    return n;
}

void bumpedTable()
{
    printf("\nbumped: walking (channel 3) %d ticks, the chest held at %.1f m/s straight back for 20 ticks, channel 3 "
           "still held, followed %d ticks (16 facings)\n",
           kBumpWalkTicks, kBumpSpeed, kBumpAfterTicks);
    // 180 degrees pushes the walker against its way. The ground is a default GymGround, so the
    // push is the only disturbance set here.
    const BumpCounts n = bumpRows(GymGround(), kBumpSpeed, 180.0f, kBumpWalkTicks, kBumpAfterTicks);
    printf("  bumped: %d of %d on their feet throughout, %d of %d 3 m forward within 20 degrees\n", n.onFeet, kFacings,
           n.forward, kFacings);
    target("bumped: on its feet, then 3 m or more forward within 20 degrees in 1,500 ticks", n.forward, kFacings);
}

void kerbTable()
{
    // Only the height is set; how far ahead the kerb lies comes from GymGround's own default,
    // which the heading prints.
    GymGround kerb;
    kerb.kerbHeight = kKerbHeight;
    printf("\nkerb: a %.0f cm step %.1f m ahead, channel 3 held %d ticks after standing 60 (16 facings)\n",
           100.0f * kKerbHeight, kerb.kerbAhead, kHoldTicks);
    // No push and no walk before it: the whole 1,800 ticks are passed as the ticks followed, and
    // the travel counts from the first step.
    const BumpCounts n = bumpRows(kerb, 0.0f, 0.0f, 0, kHoldTicks);
    printf("  kerb: %d of %d on their feet throughout and never more than 0.5 m back\n", n.notBack, kFacings);
    target("kerb: over it or stopped, on its feet, never more than 0.5 m back", n.notBack, kFacings);
}

// The kerb row's walk at `facings` facings evenly round, onto `ground`.
void walkSample(const GymGround& ground, int32_t facings)
{
    printf("walk sample: channel 3 held %d ticks after standing 60, a %.1f cm kerb %.1f m ahead, slope %.1f degrees, "
           "%d facings\n",
           kHoldTicks, 100.0f * ground.kerbHeight, ground.kerbAhead, ground.slopeDegrees, facings);
    printf("  facing  falls  off-feet  stumbles  travel m  heading err deg  most back m  end forward m  on feet at end\n");
    BumpCounts n;
    std::string failed;
    for (int32_t i = 0; i < facings; ++i) {
        // Spread evenly whatever the count: 72 facings lie 5 degrees apart, and 16 give the same
        // angles as facingOf.
        const float f = 360.0f * (float)i / (float)facings;
        const BumpResult r = runBump(f, ground, 0, 0.0f, 0.0f, kHoldTicks);
        printf("  %6.2f  %5d  %8d  %8d  %8.2f  %15.1f  %11.2f  %13.2f  %14s\n", f, r.track.falls, r.track.offFeetTicks,
               r.track.stumbles, r.distance, r.headingError, r.mostBack, r.endForward, r.onFeetAtEnd ? "yes" : "no");
        const bool upright = r.track.falls == 0 && r.track.offFeetTicks == 0;
        n.onFeet += upright;
        n.forward += upright && r.distance >= 3.0f && std::fabs(r.headingError) <= 20.0f;
        // The failures listed at the end are those of the kerb row's measure, not of the 3 m
        // forward one, so a figure that merely stops is not listed.
        const bool good = upright && r.mostBack <= 0.5f;
        n.notBack += good;
        if (!good) {
            char at[16];
            snprintf(at, sizeof at, " %.2f", f);
            failed += at;
        }
    }
    printf("  %d of %d on their feet, %d of %d 3 m forward within 20 degrees, %d of %d on their feet and never 0.5 m "
           "back\n",
           n.onFeet, facings, n.forward, facings, n.notBack, facings);
    printf("  not met at:%s\n", failed.empty() ? " none" : failed.c_str());
}

// Cases beside the gym's table, printed without targets: pushes of other
// sizes and from the side, slopes up and down, a higher kerb.
void besideTables()
{
    // Speed in m/s, and the direction in degrees from the walker's heading.
    struct Push {
        float speed, turn;
    };
    // Straight back, one weaker and one stronger than the bumped row's 0.5 m/s, then that same 0.5
    // m/s from either side.
    for (const Push& p : {Push{0.3f, 180.0f}, Push{0.8f, 180.0f}, Push{0.5f, 90.0f}, Push{0.5f, 270.0f}}) {
        printf("\nbeside: walking %d ticks, the chest held at %.1f m/s along the heading turned %.0f degrees for 20 "
               "ticks, followed %d\n",
               kBumpWalkTicks, p.speed, p.turn, kBumpAfterTicks);
        const BumpCounts n = bumpRows(GymGround(), p.speed, p.turn, kBumpWalkTicks, kBumpAfterTicks);
        printf("  %d of %d on their feet, %d of %d 3 m forward within 20 degrees\n", n.onFeet, kFacings, n.forward,
               kFacings);
    }
    // Positive is uphill. 2.5 degrees rises about 4.4 cm for every metre walked. Each slope is
    // walked twice, once undisturbed and once with the bumped row's push.
    for (float slope : {2.5f, -2.5f}) {
        GymGround g;
        g.slopeDegrees = slope;
        printf("\nbeside: channel 3 held %d ticks on a %.1f degree slope (%s)\n", kHoldTicks, std::fabs(slope),
               slope > 0.0f ? "up" : "down");
        const BumpCounts n = bumpRows(g, 0.0f, 0.0f, 0, kHoldTicks);
        printf("  %d of %d on their feet, %d of %d 3 m forward within 20 degrees, %d of %d never 0.5 m back\n", n.onFeet,
               kFacings, n.forward, kFacings, n.notBack, kFacings);
        printf("\nbeside: the same slope, pushed back at %.1f m/s after %d ticks\n", kBumpSpeed, kBumpWalkTicks);
        const BumpCounts m = bumpRows(g, kBumpSpeed, 180.0f, kBumpWalkTicks, kBumpAfterTicks);
        printf("  %d of %d on their feet, %d of %d 3 m forward within 20 degrees\n", m.onFeet, kFacings, m.forward,
               kFacings);
    }
    GymGround high;
    high.kerbHeight = 0.1f;
    printf("\nbeside: a 10 cm kerb %.1f m ahead, channel 3 held %d ticks\n", high.kerbAhead, kHoldTicks);
    const BumpCounts n = bumpRows(high, 0.0f, 0.0f, 0, kHoldTicks);
    printf("  %d of %d on their feet and never 0.5 m back\n", n.notBack, kFacings);
}

void arrivalTable()
{
    printf("\narrival: the own driver's start, run %d ticks (16 starts)\n", kArrivalTicks);
    printf("  angle  falls  falls after %.0f m  within %.0f m at tick  closest m  farthest after m  end m  stand ticks  "
           "on feet at end\n",
           kDriverNear, kDriverNear);
    int32_t good = 0;
    Worst end;
    for (int32_t i = 0; i < kFacings; ++i) {
        const float a = facingOf(i);
        const DriverResult r = runDriver(a, kDriverRadius, kArrivalTicks, kDriverNear);
        printf("  %5.1f  %5d  %16d  %19d  %9.2f  %16.2f  %5.2f  %11d  %14s\n", a, r.track.falls, r.fallsAfterReach,
               r.reachedTick, r.closest, r.farthestAfterReach, r.endDistance, r.standTicks,
               r.onFeetAtEnd ? "yes" : "no");
        // Falls on the way in are forgiven here, since driverTable already judges them. This row
        // asks whether a figure that has arrived stays on its feet.
        good += r.reachedTick >= 0 && r.fallsAfterReach == 0 && r.onFeetAtEnd;
        char at[32];
        snprintf(at, sizeof at, "angle %.1f", a);
        end.offer(r.endDistance, at);
    }
    printf("  arrival: %d of %d came within %.0f m, never fell after and are on their feet at tick %d\n", good,
           kFacings, kDriverNear, kArrivalTicks);
    printWorst("end distance", end, " m");
    target("arrival: own driver 7,200 ticks, no fall once within 2 m, on its feet at the end", good, kFacings);
}

// The own driver from `starts` angles evenly round the origin: the share
// that comes in, the falls, and the starts that did not.
void driverSample(int32_t starts)
{
    printf("own driver: %.0f m out facing away from the origin, %d ticks, %d starts\n", kDriverRadius, kDriverTicks,
           starts);
    int32_t good = 0, fell = 0, ran = 0;
    double closestSum = 0.0, runFromSum = 0.0;
    std::string misses, falls;
    for (int32_t i = 0; i < starts; ++i) {
        const float a = 360.0f * (float)i / (float)starts;
        const DriverResult r = runDriver(a, kDriverRadius, kDriverTicks, kDriverNear);
        char at[48];
        // The fall is tested first, so a start that both fell and missed is listed once, under the
        // falls. The misses carry their closest distance, which tells a near miss from a driver
        // that went astray.
        if (r.track.falls > 0) {
            fell += 1;
            snprintf(at, sizeof at, " %.2f", a);
            falls += at;
        } else if (r.reachedTick < 0) {
            snprintf(at, sizeof at, " %.2f (%.2f m)", a, r.closest);
            misses += at;
        } else {
            good += 1;
        }
        closestSum += r.closest;
        // runFrom is negative for a driver that never ran. Such starts are left out of the mean,
        // which would otherwise be pulled down by values that are no ticks; with no runner at all
        // the line prints -1.
        if (r.runFrom >= 0) {
            ran += 1;
            runFromSum += r.runFrom;
        }
    }
    printf("  within %.0f m by tick %d without a fall: %d of %d; fell: %d; mean closest %.2f m; mean first run tick "
           "%.0f (%d ran)\n",
           kDriverNear, kDriverTicks, good, starts, fell, closestSum / starts, ran > 0 ? runFromSum / ran : -1.0, ran);
    printf("  fell at:%s\n  missed at:%s\n", falls.empty() ? " none" : falls.c_str(), misses.empty() ? " none" : misses.c_str());
}

// The arrival row beyond the table: `starts` evenly round the origin,
// `radius` m out, each measured as the row's start is.
void arrivalSample(int32_t starts, float radius)
{
    printf("arrival: the own driver from %.1f m out, %d ticks, %d starts\n", radius, kArrivalTicks, starts);
    int32_t good = 0, reached = 0;
    float farthest = 0.0f;
    std::string fell, missed, down;
    for (int32_t i = 0; i < starts; ++i) {
        const float a = 360.0f * (float)i / (float)starts;
        const DriverResult r = runDriver(a, radius, kArrivalTicks, kDriverNear);
        char at[48];
        snprintf(at, sizeof at, " %.2f", a);
        // A start that never came in has no time after arriving, so it is listed and left out of
        // the counts and of the farthest distance below.
        if (r.reachedTick < 0) {
            missed += at;
            continue;
        }
        reached += 1;
        if (r.farthestAfterReach > farthest) farthest = r.farthestAfterReach;
        // Each start that arrived lands in just one place: fell after arriving, did not fall but
        // is not on its feet at the end, or good. The two lists and the good count therefore add
        // up to `reached`.
        if (r.fallsAfterReach > 0) fell += at;
        else if (!r.onFeetAtEnd) down += at;
        else good += 1;
    }
    printf("  came within %.0f m: %d of %d; of those, no fall after and on its feet at the end: %d; farthest after "
           "%.2f m\n",
           kDriverNear, reached, starts, good, farthest);
    printf("  fell after arriving at:%s\n  down at the end at:%s\n  never came within %.0f m at:%s\n",
           fell.empty() ? " none" : fell.c_str(), down.empty() ? " none" : down.c_str(), kDriverNear,
           missed.empty() ? " none" : missed.c_str());
}

// Pushes beyond the table: `directions` evenly round, each after standing
// 10, 25 and 40 ticks, measured as the table's row is.
void pushSample(int32_t directions)
{
    printf("pushes: %d directions x waits 10, 25, 40; on its feet again by tick %d and from then to tick %d\n",
           directions, kPushWithin, kPushEnd);
    int32_t held = 0, cases = 0, whole = 0;
    std::string missed;
    for (int32_t i = 0; i < directions; ++i) {
        const float d = 360.0f * (float)i / (float)directions;
        // Three cases for each direction, so 16 directions make 48. A miss is listed as
        // direction/wait, for example 22.50/25.
        for (int32_t wait : {10, 25, 40}) {
            const PushResult r = runPush(d, wait, kPushEnd);
            cases += 1;
            whole += r.body.whole();
            if (r.lastStandTick >= 0 && r.lastStandTick <= kPushWithin) {
                held += 1;
            } else {
                char at[48];
                snprintf(at, sizeof at, " %.2f/%d", d, wait);
                missed += at;
            }
        }
    }
    printf("  held: %d of %d; whole: %d of %d\n  missed (direction/wait):%s\n", held, cases, whole, cases,
           missed.empty() ? " none" : missed.c_str());
}

// No drawing: the renderer's base operations do nothing.
struct NoDrawRenderer : ComboRender {};

// What the show keeps for one walker, at the same index as its brain in the world. The seconds and
// radii come from samples a second apart.
struct ShowFigure {
    WalkerSeconds walker;
    int32_t stateSeconds[14] = {};
    float startRadius = 0.0f, endRadius = 0.0f;
    BodyWatch body;  // over every tick, not only the sampled ones
};

// Distance from the origin over the ground, height left out. Measured at object 2 where the brain
// has one, otherwise at object 0.
float radiusOf(const Brain& b)
{
    const vec3 p = b.objects[2] ? b.objects[2]->trans.pos : b.objects[0]->trans.pos;
    return std::sqrt(p.x * p.x + p.z * p.z);
}

// The show's targets for each walker.
constexpr float kShowOnFeetShare = 95.0f;
// Both shares are percentages, 0 to 100, like the values onFeetShare() and strideShare() are
// compared with. The target texts repeat them in words.
constexpr float kShowStrideShare = 50.0f;

// Drives the program's own start and tick functions instead of a gym run, so it works on their
// globals: the renderer, the mode and the main scene. The figures are only watched here, never
// steered.
void showTable()
{
    printf("\nthe show: the level the program carries through the per-tick driver, headless, sampled every second\n");
    NoDrawRenderer renderer;
    renderer.renderWidth = 1280;
    renderer.renderHeight = 720;
    ComboRender* saved = g_renderer;
    g_renderer = &renderer;
    resetRunState();
    initGame();
    g_mode = 2;
    g_renderedFrame = 0;
    simul();  // the first tick loads the level and starts play
    // simul() leaves g_mode at 0 once play has started. With any other value there is nothing to
    // measure, so the table ends here without rows or targets.
    if (g_mode != 0) {
        printf("  the show did not start\n");
        g_renderer = saved;
        return;
    }
    mainScene->settings.threading = 0;
    std::vector<ShowFigure> figures;
    int32_t passes = 0;
    // The world's tick normally ends the loop. The cap of two calls for every tick is there for
    // the case that it stops advancing, which would otherwise keep the loop going for ever.
    while (!g_quit && passes < 2 * kShowEndTick && mainScene->tick < kShowEndTick) {
        ++passes;
        const int32_t before = mainScene->tick;
        g_renderedFrame = 0;
        simul();
        const int32_t tick = mainScene->tick;
        // A call that did not advance the world is skipped; counting it would enter the same
        // tick's self-support twice and could sample the same second twice.
        if (tick <= before) continue;
        APHYSSCENE& w = *mainScene;
        // The number of brains may change while the level plays, so the list follows it before it
        // is indexed. An added entry starts from zero.
        if (figures.size() != w.brains.size()) figures.resize(w.brains.size());
        for (uint32_t i = 0; i < w.brains.size(); ++i) {
            BodyWatch& body = figures[i].body;
            // The gap and the self-support are looked at on every tick, before the once-a-second
            // filter below, because a joint can spring open and close again between two samples.
            body.largestJointGap = std::max(body.largestJointGap, largestJointGap(w.brains[i]));
            body.selfSupportTicks += standsOnItself(w.brains[i]) ? 1 : 0;
        }
        if (tick % kShowTicksPerSecond != 0) continue;
        for (uint32_t i = 0; i < w.brains.size(); ++i) {
            const Brain& b = w.brains[i];
            ShowFigure& f = figures[i];
            // Taken at the walker's first sample, so the start radius is where it was on that full
            // second and not at the instant the level began.
            if (f.walker.seconds == 0) f.startRadius = radiusOf(b);
            f.endRadius = radiusOf(b);
            f.walker.sample(b, w, tick);
            // States outside the 14 counted ones are dropped here, so they neither write past the
            // array nor appear in the list of states; walker.sample has still been given the
            // second.
            if (b.state >= 0 && b.state < 14) f.stateSeconds[b.state] += 1;
        }
    }
    printf("  ended at world tick %d (second %d)\n", mainScene->tick, mainScene->tick / kShowTicksPerSecond);
    printf("  striding: in the walk or run state and moving %.1f m/s or more, of the seconds up to the launch "
           "(%.0f s)\n",
           kStrideMetresPerSecond, kLaunchAt);
    printf("  figure  on its feet s  of s  share %%  striding s  of s  share %%  longest stop ticks  start m  end m%s\n", kBodyHeads);
    int32_t total = 0, onFeet = 0, feetMet = 0, strideMet = 0, stopMet = 0, strideSeconds = 0, toLaunch = 0;
    int32_t states[14] = {};
    Worst feetShare, strideShare, longestStop;
    for (size_t i = 0; i < figures.size(); ++i) {
        const ShowFigure& f = figures[i];
        const WalkerSeconds& s = f.walker;
        printf("  %6zu  %12d  %4d  %7.1f  %10d  %4d  %7.1f  %18d  %7.1f  %5.1f%s\n", i, s.onFeetSeconds, s.seconds,
               s.onFeetShare(), s.strideSeconds, s.secondsToLaunch, s.strideShare(), s.longestStillTicks(),
               f.startRadius, f.endRadius, bodyColumns(f.body, "show figure " + std::to_string(i)).c_str());
        // Sums over all figures, so the totals below weigh each figure by its seconds. With 60 of
        // 60 and 10 of 40 seconds on their feet the line says 70 %, where the mean of the two
        // shares would be 62.5 %.
        total += s.seconds;
        onFeet += s.onFeetSeconds;
        strideSeconds += s.strideSeconds;
        toLaunch += s.secondsToLaunch;
        // Each target counts figures, not seconds: 57 of 60 seconds is exactly 95 % and still
        // meets it, and one figure below it is enough for "NOT MET".
        feetMet += s.onFeetShare() >= kShowOnFeetShare;
        strideMet += s.strideShare() >= kShowStrideShare;
        stopMet += s.longestStillTicks() <= kLongestStopTicks;
        for (int k = 0; k < 14; ++k) states[k] += f.stateSeconds[k];
        feetShare.offer(s.onFeetShare(), "figure " + std::to_string(i), true);
        strideShare.offer(s.strideShare(), "figure " + std::to_string(i), true);
        longestStop.offer((float)s.longestStillTicks(), "figure " + std::to_string(i));
    }
    printf("  show: %d figures on their feet %.1f %% of their seconds, striding %.1f %% up to the launch\n",
           (int)figures.size(), total > 0 ? 100.0 * onFeet / total : 0.0,
           toLaunch > 0 ? 100.0 * strideSeconds / toLaunch : 0.0);
    printWorst("share on its feet", feetShare, " %");
    printWorst("share striding", strideShare, " %");
    printWorst("longest stop", longestStop, " ticks");
    // Indexed by the brain's state number, so the order matters. A state with no name here is
    // printed as its number.
    static const char* const kStateNames[14] = {"start", "limp",   "stand",    "walk", "run",  "stumble", "get up",
                                                "7",     "roll over", "jump", "10",   "11",   "12",      "turn on the spot"};
    printf("  all figures' seconds by state:");
    for (int k = 0; k < 14; ++k)
        if (states[k] > 0) printf(" %s %.1f %%;", kStateNames[k], total > 0 ? 100.0 * states[k] / total : 0.0);
    printf("\n");
    target("show: a figure on its feet 95 % of the seconds or more", feetMet, (int32_t)figures.size());
    target("show: a figure striding half its seconds up to the launch or more", strideMet, (int32_t)figures.size());
    target("show: a figure never standing still longer than 1,440 ticks", stopMet, (int32_t)figures.size());
    // The run's state is cleared while the no-draw renderer is still in place, and only then does
    // the saved one come back.
    resetRunState();
    g_renderer = saved;
}

// The names --only accepts. A new table needs its name here, in the usage text and in a line at
// the end of main.
const char* const kNames[] = {"stand",  "walk",   "run",  "turn",    "jump", "push",  "driver",
                              "meeting", "bumped", "kerb", "arrival", "show", "beside"};

bool known(const std::string& n)
{
    for (const char* k : kNames)
        if (n == k) return true;
    return false;
}

}  // namespace

// Reads the options in three passes, then either does one single run and returns or goes through
// the tables. It returns 2 for options it cannot use and otherwise 0, also when targets are not
// met, so a script has to read the printed targets.
int main(int argc, char** argv)
{
    std::set<std::string> only;
    bool noShow = false;
    // The deviations first: every table, and the single runs below, take them.
    std::string deviations = "all (the kept set)";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--text") {
            g_figureDeviations = figureDeviationsNone();
            deviations = "none (--text)";
        } else if (a == "--with" && i + 1 < argc) {
            // Starts from none, so only the deviations named after --with are on. If --text and
            // --with are both given, the later one decides.
            g_figureDeviations = figureDeviationsNone();
            std::string unknown;
            if (!setFigureDeviations(g_figureDeviations, argv[++i], &unknown)) {
                fprintf(stderr, "figure_gym: unknown deviation '%s' (--deviations lists them)\n", unknown.c_str());
                return 2;
            }
            deviations = std::string("only ") + argv[i];
        } else if (a == "--deviations") {
            for (int32_t k = 0; k < g_figureDeviationCount; ++k) printf("%s\n", g_figureDeviationNames[k].name);
            return 0;
        }
    }
    // A pass of its own, after --text and --with have set the base, so --also and --less work on
    // that base wherever they stand on the command line. Among themselves they apply from left to
    // right, and the last one to name a deviation wins.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string a = argv[i];
        if (a != "--also" && a != "--less") continue;
        std::string unknown;
        if (!setFigureDeviations(g_figureDeviations, argv[i + 1], &unknown, a == "--also")) {
            fprintf(stderr, "figure_gym: unknown deviation '%s' (--deviations lists them)\n", unknown.c_str());
            return 2;
        }
        deviations += std::string(a == "--also" ? ", with " : ", less ") + argv[i + 1];
        ++i;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--text") continue;
        // Already dealt with above, so the option and its value are only stepped over. Without a
        // value after it the option matches nothing here and ends in the usage text.
        if ((a == "--with" || a == "--also" || a == "--less") && i + 1 < argc) {
            ++i;
            continue;
        }
        if (a == "--no-show") {
            noShow = true;
        } else if (a == "--trace-driver" && i + 1 < argc) {
            char* end = nullptr;
            const float angle = std::strtof(argv[++i], &end);
            // The end pointer refuses text with no number in it and text with something after the
            // number, such as 90x. Writing the range as a negated test also refuses "nan", for
            // which every comparison is false.
            if (end == argv[i] || *end != '\0' || !(angle >= -360.0f && angle <= 360.0f)) {
                fprintf(stderr, "figure_gym: --trace-driver takes an angle in degrees, -360 to 360\n");
                return 2;
            }
            // Runs as long as an arrival row, so its course can be set beside that row; handing
            // over stdout is what makes runDriver print it.
            const DriverResult r = runDriver(angle, kDriverRadius, kArrivalTicks, kDriverNear, stdout);
            printf("falls %d, within %.0f m at tick %d, closest %.2f m\n", r.track.falls, kDriverNear, r.reachedTick,
                   r.closest);
            return 0;
        } else if (a == "--driver-starts" && i + 1 < argc) {
            const int32_t n = (int32_t)std::atoi(argv[++i]);
            // atoi gives 0 for text that is no number, and the lower limit turns that away too.
            if (n < 1 || n > 3600) {
                fprintf(stderr, "figure_gym: --driver-starts takes 1 to 3600 starts\n");
                return 2;
            }
            driverSample(n);
            return 0;
        } else if (a == "--arrival-sample" && i + 2 < argc) {
            const int32_t n = (int32_t)std::atoi(argv[++i]);
            char* end = nullptr;
            const float radius = std::strtof(argv[++i], &end);
            if (n < 1 || n > 3600 || end == argv[i] || *end != '\0' || !(radius >= 1.0f && radius <= 100.0f)) {
                fprintf(stderr, "figure_gym: --arrival-sample takes 1 to 3600 starts and 1 to 100 m\n");
                return 2;
            }
            arrivalSample(n, radius);
            return 0;
        } else if ((a == "--kerb-sample" || a == "--slope-sample") && i + 2 < argc) {
            char* end = nullptr;
            const float v = std::strtof(argv[++i], &end);
            // Has to be worked out before the next argument is read, because it compares `end`
            // with argv[i] and i moves on in the line below.
            const bool vOk = end != argv[i] && *end == '\0';
            const int32_t n = (int32_t)std::atoi(argv[++i]);
            GymGround g;
            // Centimetres on the command line, metres in the ground: 5 becomes 0.05. The field
            // that was not asked for keeps GymGround's default, and the check below covers both.
            if (a == "--kerb-sample") g.kerbHeight = v / 100.0f;
            else g.slopeDegrees = v;
            if (!vOk || n < 1 || n > 360 || !(g.kerbHeight >= 0.0f && g.kerbHeight <= 0.5f) ||
                !(g.slopeDegrees >= -20.0f && g.slopeDegrees <= 20.0f)) {
                fprintf(stderr, "figure_gym: %s takes 0 to 50 cm or -20 to 20 degrees, and 1 to 360 facings\n", a.c_str());
                return 2;
            }
            printf("deviations from the plain controller: %s\n", deviations.c_str());
            walkSample(g, n);
            return 0;
        } else if (a == "--trace-walk" && i + 3 < argc) {
            const float facing = std::strtof(argv[++i], nullptr);
            GymGround g;
            g.kerbHeight = std::strtof(argv[++i], nullptr) / 100.0f;
            g.slopeDegrees = std::strtof(argv[++i], nullptr);
            if (!(facing >= -360.0f && facing <= 360.0f) || !(g.kerbHeight >= 0.0f && g.kerbHeight <= 0.5f) ||
                !(g.slopeDegrees >= -20.0f && g.slopeDegrees <= 20.0f)) {
                fprintf(stderr, "figure_gym: --trace-walk takes a facing (-360 to 360), 0 to 50 cm and -20 to 20 degrees\n");
                return 2;
            }
            // The same arguments as a row of walkSample, plus stdout for the course, so the facing
            // of a failed sample can be followed here under the same conditions.
            const BumpResult r = runBump(facing, g, 0, 0.0f, 0.0f, kHoldTicks, stdout);
            printf("falls %d, off feet %d ticks, stumbles %d, most back %.2f m, end forward %.2f m\n", r.track.falls,
                   r.track.offFeetTicks, r.track.stumbles, r.mostBack, r.endForward);
            return 0;
        } else if (a == "--push-sample" && i + 1 < argc) {
            const int32_t n = (int32_t)std::atoi(argv[++i]);
            if (n < 1 || n > 360) {
                fprintf(stderr, "figure_gym: --push-sample takes 1 to 360 directions\n");
                return 2;
            }
            pushSample(n);
            return 0;
        } else if (a == "--only" && i + 1 < argc) {
            std::string list = argv[++i];
            size_t at = 0;
            // Runs up to and including the end of the list, so an empty list or a comma at its end
            // gives an empty name, which known() refuses. After the last name `at` is one past the
            // end and the loop stops.
            while (at <= list.size()) {
                size_t comma = list.find(',', at);
                if (comma == std::string::npos) comma = list.size();
                const std::string n = list.substr(at, comma - at);
                if (!known(n)) {
                    fprintf(stderr, "figure_gym: unknown case '%s'\n", n.c_str());
                    return 2;
                }
                // Gathered in a set: a name given twice runs its table once, and several --only
                // options add up. The tables keep main's order, not the order of the names.
                only.insert(n);
                at = comma + 1;
            }
        } else {
            fprintf(stderr,
                    "usage: figure_gym [--only NAME[,NAME...]] [--no-show] [--trace-driver ANGLE] [--driver-starts N]\n"
                    "                  [--push-sample DIRECTIONS] [--arrival-sample STARTS METRES]\n"
                    "                  [--kerb-sample CM N] [--slope-sample DEGREES N] [--trace-walk FACING CM DEGREES]\n"
                    "                  [--text | --with DEVIATION[,DEVIATION...]] [--also DEVIATION[,...]]\n"
                    "                  [--less DEVIATION[,...]] [--deviations]\n"
                    "  NAME: stand walk run turn jump push driver meeting bumped kerb arrival show beside\n");
            return 2;
        }
    }
    // The cases beside the table run only when asked for by name.
    auto wanted = [&](const char* n) {
        if (std::strcmp(n, "beside") == 0) return only.count(n) > 0;
        // --no-show has the last word, even over --only show.
        return (only.empty() || only.count(n)) && !(noShow && std::strcmp(n, "show") == 0);
    };

    // The 0 leaves a value that is already in the environment alone, so another driver can still
    // be chosen from outside. Set before the first table, so they are in place when the show
    // starts the game.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const auto start = std::chrono::steady_clock::now();
    // The time counts from the start of the tables, not from the table before. The flush brings
    // each finished table out at once when the output goes to a file or a pipe.
    auto lap = [&](const char* what) {
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        printf("  [%s done at %.0f s]\n", what, s);
        fflush(stdout);
    };
    printf("figure gym: on its feet = a stand, walk, run or turn state and the pelvis %.1f m or more above the "
           "ground under it\n",
           kOnItsFeetPelvisHeight);
    printf("deviations from the plain controller: %s\n", deviations.c_str());
    // The comma puts both calls under the one `if`. The order matters for walk and run, since the
    // run is judged by the walk's mean speed; the show comes last.
    if (wanted("stand")) holdTable(GymHold::Stand, "stand"), lap("stand");
    if (wanted("walk")) holdTable(GymHold::Walk, "walk (channel 3)"), lap("walk");
    if (wanted("run")) holdTable(GymHold::Run, "run (channel 2)"), lap("run");
    if (wanted("turn")) turnTable(), lap("turn");
    if (wanted("jump")) jumpTable(), lap("jump");
    if (wanted("push")) pushTable(), lap("push");
    if (wanted("driver")) driverTable(), lap("driver");
    if (wanted("meeting")) meetingTable(), lap("meeting");
    if (wanted("bumped")) bumpedTable(), lap("bumped");
    if (wanted("kerb")) kerbTable(), lap("kerb");
    if (wanted("arrival")) arrivalTable(), lap("arrival");
    if (wanted("beside")) besideTables(), lap("beside");
    if (wanted("show")) showTable(), lap("show");
    // The rows of bumped, kerb, arrival and beside do not go through bodyColumns. When only those
    // were asked for the count is 0, and the two targets are left out instead of being printed as
    // 0 of 0.
    if (g_bodyCases > 0) {
        printf("\nbody whole: the largest joint gap of all %d cases %.3f m, at %s\n", g_bodyCases, g_largestGap,
               g_largestGapAt.c_str());
        target("body whole: no joint's anchors over 0.05 m apart in any tick, every case run", g_wholeCases,
               g_bodyCases);
        target("support: a figure's own parts never its support, every case run", g_ownSupportFreeCases, g_bodyCases);
    }
    printf("\ntargets\n");
    for (const std::string& line : g_targets) printf("%s\n", line.c_str());
    return 0;
}
