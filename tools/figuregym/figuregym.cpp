// The figure gym's cases on flat ground (see figuregym.h).
#include "tools/figuregym/figuregym.h"

#include "vehicles/figure.h"
#include "vehicles/figurefeet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr float kDegrees = 3.14159265f / 180.0f;
// Values of Brain::state that the counters below compare against. They have to match the numbers
// the controller assigns, or the counts stay at zero without any error.
constexpr int32_t kLimp = 1, kStand = 2, kWalk = 3, kRun = 4, kStumble = 5, kGetUp = 6, kRollOver = 8, kJump = 9;

}  // namespace

// Builds level ground: a box with half extents 60, 0.5 and 60 centred at y = -0.5, so its top face
// lies at y = 0, the height at which add() places figures.
GymWorld::GymWorld() : world(std::make_unique<APHYSSCENE>())
{
    APHYSOBJ* ground = world->addObject();
    ground->trans.pos = vec3(0.0f, -0.5f, 0.0f);
    AMESH m;
    m.makeBox(vec3(60.0f, 0.5f, 60.0f), Transform());
    ground->ameshes.push_back(m);
    ground->makeStatic(*world);
    // The world keeps the address of game, so game has to stay in place for as long as the world
    // is stepped.
    world->gamePlay = &game;
}

GymWorld::GymWorld(const GymGround& ground, const vec3& way) : world(std::make_unique<APHYSSCENE>())
{
    // The ground's frame: its top face through the origin, rising along `way`
    // by the slope.
    const float a = ground.slopeDegrees * kDegrees;
    const vec3 up(0.0f, 1.0f, 0.0f);
    Transform frame;
    // Tilts up and way together by the slope, so both stay perpendicular unit vectors provided way
    // is horizontal and of length one. With way = (0, 0, 1) and 30 degrees, y is about (0, 0.87,
    // -0.5) and z about (0, 0.5, 0.87): the ground climbs along way.
    frame.y = up * std::cos(a) - way * std::sin(a);
    frame.z = way * std::cos(a) + up * std::sin(a);
    frame.x = cross(frame.y, frame.z);
    // Lowers the box by its half thickness along its own tilted normal, which keeps the top face
    // through the origin at any slope.
    frame.pos = frame.y * -0.5f;
    auto addBox = [&](const Transform& at, const vec3& half) {
        APHYSOBJ* o = world->addObject();
        o->trans = at;
        AMESH m;
        m.makeBox(half, Transform());
        o->ameshes.push_back(m);
        o->makeStatic(*world);
    };
    addBox(frame, vec3(60.0f, 0.5f, 60.0f));
    if (ground.kerbHeight > 0.0f) {
        Transform kerb = frame;
        const float length = 20.0f;
        // The centre sits one half length beyond the near edge and half the height above the
        // slope. With kerbAhead 2 and kerbHeight 0.1 it is 22 ahead and 0.05 up, so the kerb spans
        // 2 to 42 along the slope and its top is 0.1 above it.
        kerb.pos = frame.z * (ground.kerbAhead + length) + frame.y * (0.5f * ground.kerbHeight);
        addBox(kerb, vec3(length, 0.5f * ground.kerbHeight, length));
    }
    world->gamePlay = &game;
}

Brain* GymWorld::add(float x, float z, float degrees, bool ownDriver)
{
    Brain* b = generateHumanoid(*world, vec3(x, 0.0f, z), degrees * kDegrees, 0xE89833u, 0xFFFFFFu, 0xFF3000u);
    // 0 is set for a figure that steers itself, as in runDriver; 128 for the cases that steer
    // through hold(). A null figure is handed back for the caller to test.
    if (b) b->controlSource = ownDriver ? 0 : 128;
    return b;
}

void GymWorld::release()
{
    // Clears the whole live array of slot 0, so every channel held there is dropped together, not
    // just the latest.
    for (int8_t& c : game.playerSlots[0].live) c = 0;
}

void GymWorld::step()
{
    // Preparation waits for the first step, so that figures added after construction are already
    // in the world when it runs.
    if (!started) {
        world->prepare(0);
        started = true;
    }
    world->step();
    watch.tick(*world);
}

void BodyWatch::tick(APHYSSCENE& world)
{
    for (const Brain& b : world.brains) {
        // The leading :: reaches the free function; the bare name would find the member being
        // updated. Both measures run over all figures in the world, so with two of them
        // selfSupportTicks can rise by 2 in one tick.
        largestJointGap = std::max(largestJointGap, ::largestJointGap(b));
        selfSupportTicks += standsOnItself(b) ? 1 : 0;
    }
}

void BodyWatch::add(const BodyWatch& other)
{
    largestJointGap = std::max(largestJointGap, other.largestJointGap);
    selfSupportTicks += other.selfSupportTicks;
}

vec3 headingOfFacing(float degrees)
{
    // Whole quarter turns exactly: sin(pi) in floats is not 0, and a figure
    // a micrometre off its place walks differently.
    auto exact = [](float v) { return std::fabs(v) < 1e-6f ? 0.0f : v; };
    // Facing 0 gives +z, 90 gives -x and 180 gives -z.
    return vec3(exact(-std::sin(degrees * kDegrees)), 0.0f, exact(std::cos(degrees * kDegrees)));
}

float signedTurn(const vec3& from, const vec3& to)
{
    // The angle comes from the cross and dot products, so the vectors need not be unit length. The
    // result lies within half a turn either way and is positive from +z towards +x; a growing
    // facing angle therefore counts as negative here.
    return std::atan2(from.z * to.x - from.x * to.z, from.x * to.x + from.z * to.z);
}

float headingErrorDegrees(const vec3& heading, const vec3& from, const vec3& to)
{
    const vec3 d(to.x - from.x, 0.0f, to.z - from.z);
    // Below 0.0001 of travel the direction is mere noise, so the error is given as 0. A figure
    // that never moved thus shows no error, and the distance has to be read beside it.
    if (d.x * d.x + d.z * d.z < 1e-8f) return 0.0f;
    return signedTurn(heading, d) / kDegrees;
}

float horizontalDistance(const vec3& a, const vec3& b)
{
    const float dx = a.x - b.x, dz = a.z - b.z;
    return std::sqrt(dx * dx + dz * dz);
}

vec3 centreOfMassOf(Brain& b)
{
    vec3 c;
    b.centreOfMass(c);
    return c;
}

void FigureTrack::begin(const Brain& b, APHYSSCENE& world)
{
    *this = FigureTrack();
    // These are the baselines for the first tick(). A figure already off its feet here adds no
    // fall until it has stood up and gone down again.
    onFeet = onItsFeet(b, world);
    state = b.state;
    heading = figureHeading(b);
}

void FigureTrack::tick(const Brain& b, APHYSSCENE& world)
{
    const bool now = onItsFeet(b, world);
    // A fall is the change from on to off, while offFeetTicks counts duration. Starting on its
    // feet, the sequence on, off, off, on, off gives 2 falls, 3 ticks off and firstOffFeet 1.
    if (onFeet && !now) ++falls;
    if (!now) {
        ++offFeetTicks;
        if (firstOffFeet < 0) firstOffFeet = ticks;
    }
    // Counts entries into a state, not the ticks spent in it.
    if (b.state != state) {
        limps += b.state == kLimp ? 1 : 0;
        rollOvers += b.state == kRollOver ? 1 : 0;
        stumbles += b.state == kStumble ? 1 : 0;
    }
    const bool off = bothFeetOffGround(b, world);
    airTicks += off ? 1 : 0;
    // Flight needs the figure to count as on its feet while both feet are clear of the ground; a
    // tumbling body adds to airTicks alone and ends the current run.
    if (now && off) {
        ++flightTicks;
        ++flightRun;
        if (flightRun > longestFlight) longestFlight = flightRun;
    } else {
        flightRun = 0;
    }
    const vec3 h = figureHeading(b);
    // Adding up the small turns lets the total pass half a turn: 190 degrees stays 190, where
    // comparing first and last heading would give -170. It relies on the heading turning less than
    // 180 degrees in one tick.
    turned += signedTurn(heading, h);
    heading = h;
    onFeet = now;
    state = b.state;
    ++ticks;
}

HoldResult runHold(GymHold kind, float facing, int32_t ticks)
{
    GymWorld gw;
    Brain* b = gw.add(0.0f, 0.0f, facing);
    HoldResult r;
    if (!b) return r;
    // The figure settles for 60 steps before its start position and heading are taken, so that
    // settling does not count as travel. The body watch does include these steps.
    for (int k = 0; k < 60; ++k) gw.step();
    const vec3 c0 = centreOfMassOf(*b), h0 = figureHeading(*b);
    if (kind == GymHold::Walk) gw.hold(3, 127);
    if (kind == GymHold::Run) gw.hold(2, 127);
    r.track.begin(*b, *gw.world);
    for (int32_t k = 0; k < ticks; ++k) {
        gw.step();
        r.track.tick(*b, *gw.world);
        r.gaitTicks += (b->state == kWalk && kind == GymHold::Walk) || (b->state == kRun && kind == GymHold::Run);
    }
    const vec3 c = centreOfMassOf(*b);
    r.distance = horizontalDistance(c, c0);
    r.headingError = headingErrorDegrees(h0, c0, c);
    // Speed is the straight line from start to end over the time, not the length of the path, so a
    // curved walk reads slower. ticks must be above zero.
    r.speed = r.distance / ((float)ticks / kGymTicksPerSecond);
    r.body = gw.watch;
    return r;
}

TurnResult runTurn(int channel, float facing, int32_t ticks)
{
    GymWorld gw;
    Brain* b = gw.add(0.0f, 0.0f, facing);
    TurnResult r;
    if (!b) return r;
    for (int k = 0; k < 60; ++k) gw.step();
    const vec3 c0 = centreOfMassOf(*b);
    // Channel 1 is expected to turn positively and any other channel negatively. Multiplying by
    // the sign makes one threshold serve both, and a turn the wrong way never reaches it.
    const float sign = channel == 1 ? 1.0f : -1.0f;
    gw.hold(channel, 127);
    r.track.begin(*b, *gw.world);
    for (int32_t k = 0; k < ticks; ++k) {
        gw.step();
        r.track.tick(*b, *gw.world);
        if (r.reachedTick < 0 && r.track.turned * sign >= 180.0f * kDegrees) r.reachedTick = k;
    }
    r.turnedDegrees = r.track.turned / kDegrees;
    r.distance = horizontalDistance(centreOfMassOf(*b), c0);
    r.body = gw.watch;
    return r;
}

JumpResult runJump(float facing)
{
    GymWorld gw;
    Brain* b = gw.add(0.0f, 0.0f, facing);
    JumpResult r;
    if (!b) return r;
    for (int k = 0; k < 60; ++k) gw.step();
    gw.hold(9, 127);
    // Holds the channel until the jump state shows, for at most 200 steps. Tracking starts after
    // that, with the input released, so the step that entered the jump is not in the track.
    for (int k = 0; k < 200 && !r.jumped; ++k) {
        gw.step();
        r.jumped = b->state == kJump;
    }
    gw.release();
    r.track.begin(*b, *gw.world);
    for (int k = 0; k < 600; ++k) {
        gw.step();
        r.track.tick(*b, *gw.world);
    }
    r.onFeetAtEnd = onItsFeet(*b, *gw.world);
    r.body = gw.watch;
    return r;
}

PushResult runPush(float direction, int32_t wait, int32_t endTick)
{
    GymWorld gw;
    Brain* b = gw.add(0.0f, 0.0f, 0.0f);
    PushResult r;
    if (!b) return r;
    const vec3 along = headingOfFacing(direction);
    const float dx = along.x, dz = along.z;
    // Velocities are in distance per tick, so 3 per second is divided by the tick rate.
    const float perTick = 3.0f / kGymTicksPerSecond;
    int32_t tick = 0;
    for (; tick < wait; ++tick) gw.step();
    // The velocity is set anew before each step until the figure goes limp. tick runs on from the
    // wait: with wait 100 and limpness at k = 5, limpTick is 105 and the next loop starts at 106.
    for (int k = 0; k < 1200 && r.limpTick < 0; ++k, ++tick) {
        b->objects[1]->velocity.x = dx * perTick;
        b->objects[1]->velocity.z = dz * perTick;
        gw.step();
        if (b->state == kLimp) r.limpTick = tick;
    }
    if (r.limpTick < 0) {
        r.body = gw.watch;
        return r;
    }
    // The loop below counts changes of state and starts out limp, so the first limpness is entered
    // here by hand.
    r.limps = 1;
    int32_t state = b->state;
    bool was = false;
    for (; tick < endTick; ++tick) {
        gw.step();
        const bool now = onItsFeet(*b, *gw.world);
        // standTick keeps the first time up, lastStandTick the start of the current unbroken
        // stand. Up at 300, down at 320 and up from 350 to the end gives 300 and 350; ending down
        // gives -1 for the latter.
        if (now && r.standTick < 0) r.standTick = tick;
        if (now && !was) r.lastStandTick = tick;
        if (!now) r.lastStandTick = -1;
        if (b->state != state) {
            r.limps += b->state == kLimp ? 1 : 0;
            r.getUps += b->state == kGetUp ? 1 : 0;
            r.rollOvers += b->state == kRollOver ? 1 : 0;
        }
        state = b->state;
        was = now;
    }
    r.onFeetAtEnd = was;
    r.body = gw.watch;
    return r;
}

// The lower of a foot's heel and toe points (as the controller places them).
static float soleOf(const Brain& b, int side)
{
    const Transform& ft = b.objects[side == 0 ? 6 : 12]->trans;
    const float heel = (ft.pos - ft.z * 0.15f - ft.y * 0.1f).y, toe = (ft.pos + ft.z * 0.22f - ft.y * 0.1f).y;
    return heel < toe ? heel : toe;
}

// A foot's toe point (as the controller places it).
static vec3 toeOf(const Brain& b, int side)
{
    const Transform& ft = b.objects[side == 0 ? 6 : 12]->trans;
    return ft.pos + ft.z * 0.22f - ft.y * 0.1f;
}

// The height at which a part pressed against something last step (9: none).
static float pressY(const Brain& b, int part)
{
    const APHYSOBJ& o = *b.objects[part];
    // The point sum is weighted, so dividing by the total weight gives the mean contact height;
    // the test also avoids dividing by zero.
    return o.contactWeight > 0.0f ? o.contactPointSum.y / o.contactWeight : 9.0f;
}

BumpResult runBump(float facing, const GymGround& ground, int32_t walkTicks, float pushSpeed, float pushTurnDegrees,
                   int32_t afterTicks, std::FILE* trace, int32_t traceEvery)
{
    const vec3 way = headingOfFacing(facing);
    GymWorld gw(ground, way);
    Brain* b = gw.add(0.0f, 0.0f, facing);
    BumpResult r;
    if (!b) return r;
    for (int k = 0; k < 60; ++k) gw.step();
    const vec3 c0 = centreOfMassOf(*b), h0 = figureHeading(*b);
    // Distance travelled along the starting heading, measured from the settled position; sideways
    // drift does not show.
    auto along = [&](const vec3& c) { return (c.x - c0.x) * h0.x + (c.z - c0.z) * h0.z; };
    gw.hold(3, 127);
    bool leftFeet = false;
    int32_t tick = 0;
    vec3 last = c0;
    if (trace)
        std::fprintf(trace, " tick  state  side  com fwd  speed  com y  toe0 fwd  toe1 fwd  sole0 y  sole1 y  weight0  weight1  "
                            "step-up  input  press0 y  press1 y  push0 fwd  push1 fwd\n");
    auto measureBack = [&] {
        const vec3 c = centreOfMassOf(*b);
        if (trace && tick % traceEvery == 0) {
            // along() subtracts the start position, which is wrong for a force. Taking away
            // along() of the zero vector cancels that offset and leaves the force's component
            // along the heading.
            std::fprintf(trace, "%5d  %2d/%d  %4d  %7.3f  %5.2f  %5.3f  %8.3f  %8.3f  %7.3f  %7.3f  %7.2f  %7.2f  %7d  %5.2f  %8.3f  %8.3f  %9.4f  %9.4f\n",
                         tick, b->state, b->subState, b->stanceSide, along(c),
                         (along(c) - along(last)) * kGymTicksPerSecond / (float)traceEvery, c.y, along(toeOf(*b, 0)),
                         along(toeOf(*b, 1)), soleOf(*b, 0), soleOf(*b, 1), b->contactWeights[6],
                         b->contactWeights[12], b->stepUpTicks, b->moveInput, pressY(*b, 6), pressY(*b, 12),
                         along(b->objects[6]->contactForce) - along(vec3()), along(b->objects[12]->contactForce) - along(vec3()));
            last = c;
        }
        tick += 1;
        const float back = -along(c);
        // Once set, leftFeet stays set, so mostBackOnFeet freezes at the first loss of footing
        // even if the figure gets up, while mostBack goes on growing.
        leftFeet = leftFeet || !onItsFeet(*b, *gw.world);
        if (back > r.mostBack) r.mostBack = back;
        if (!leftFeet && back > r.mostBackOnFeet) r.mostBackOnFeet = back;
    };
    auto follow = [&] {
        gw.step();
        r.track.tick(*b, *gw.world);
        measureBack();
    };
    for (int32_t k = 0; k < walkTicks; ++k) {
        gw.step();
        measureBack();
    }
    // The walk is measured for backward travel but not tracked; falls and turns count from the
    // push onwards.
    r.track.begin(*b, *gw.world);
    if (pushSpeed > 0.0f) {
        const vec3 push = headingOfFacing(facing + pushTurnDegrees) * (pushSpeed / kGymTicksPerSecond);
        for (int k = 0; k < 20; ++k) {
            b->objects[1]->velocity.x = push.x;
            b->objects[1]->velocity.z = push.z;
            follow();
        }
    }
    // Distance and heading error cover just the part after the push, though the error is still
    // taken against the heading before the walk. endForward is measured from the settled start.
    const vec3 c1 = centreOfMassOf(*b);
    for (int32_t k = 0; k < afterTicks; ++k) follow();
    const vec3 c = centreOfMassOf(*b);
    r.distance = horizontalDistance(c, c1);
    r.headingError = headingErrorDegrees(h0, c1, c);
    r.endForward = along(c);
    r.onFeetAtEnd = onItsFeet(*b, *gw.world);
    return r;
}

DriverResult runDriver(float angle, float radius, int32_t ticks, float nearDistance, std::FILE* trace)
{
    GymWorld gw;
    const vec3 away = headingOfFacing(angle);
    // The figure starts radius away from the origin with its back to it, and every distance below
    // is taken to the origin.
    Brain* b = gw.add(radius * away.x, radius * away.z, angle, true);
    DriverResult r;
    if (!b) return r;
    r.startDistance = horizontalDistance(centreOfMassOf(*b), vec3());
    r.closest = r.startDistance;
    r.track.begin(*b, *gw.world);
    vec3 traced = centreOfMassOf(*b);
    int32_t fallsBefore = 0;
    if (trace) std::fprintf(trace, " tick  state  speed  offset  dist  err deg  turn  idle  feet\n");
    for (int32_t k = 0; k < ticks; ++k) {
        gw.step();
        // Read before the track's tick, which overwrites it; otherwise no entry into the run state
        // could be seen.
        const int32_t before = r.track.state;
        r.track.tick(*b, *gw.world);
        if (b->state == kRun) {
            if (r.runFrom < 0) r.runFrom = k;
            r.runTicks += 1;
            r.runs += before != kRun;
        }
        r.walkTicks += b->state == kWalk;
        r.standTicks += b->state == kStand;
        const float d = horizontalDistance(centreOfMassOf(*b), vec3());
        if (d < r.closest) r.closest = d;
        // These tests come before reachedTick is set below, so a fall on the very tick of arrival
        // is not counted as one after it.
        if (r.reachedTick >= 0 && r.track.falls > fallsBefore) r.fallsAfterReach += 1;
        if (r.reachedTick >= 0 && d > r.farthestAfterReach) r.farthestAfterReach = d;
        fallsBefore = r.track.falls;
        if (r.reachedTick < 0 && d < nearDistance) r.reachedTick = k;
        if (trace && k % 30 == 0) {
            const vec3 c = centreOfMassOf(*b);
            const vec3 side = b->objects[3]->trans.x;
            // Turns the part's sideways axis a quarter turn in the ground plane to get a heading:
            // side (1, 0, 0) gives (0, 0, 1). Dropping the height shortens it, hence the
            // rescaling.
            vec3 h(-side.z, 0.0f, side.x);
            h = h * (1.0f / std::sqrt(h.x * h.x + h.z * h.z));
            const vec3 v = (c - traced) * (1.0f / 30.0f);
            traced = c;
            const float error = signedTurn(h, vec3(-c.x, 0.0f, -c.z)) / kDegrees;
            std::fprintf(trace, "%5d  %2d/%d  %7.4f  %6.3f  %5.2f  %6.1f  %5.2f  %5d  %s\n", k, b->state, b->subState,
                         v.x * h.x + v.z * h.z, dot(b->stepOffset, h), d, error, b->turnInput, b->driveIdleTimer,
                         r.track.onFeet ? "yes" : "no");
        }
    }
    r.endDistance = horizontalDistance(centreOfMassOf(*b), vec3());
    r.onFeetAtEnd = onItsFeet(*b, *gw.world);
    r.body = gw.watch;
    return r;
}

MeetingResult runMeeting(float offset, int32_t ticks)
{
    GymWorld gw;
    // The two start 6 apart along z, facing each other, with offset shifting their paths sideways.
    // One hold() drives both.
    Brain* b[2] = {gw.add(0.0f, -3.0f, 0.0f), gw.add(offset, 3.0f, 180.0f)};
    MeetingResult r;
    if (!b[0] || !b[1]) return r;
    for (int k = 0; k < 60; ++k) gw.step();
    gw.hold(3, 127);
    for (int i = 0; i < 2; ++i) {
        r.track[i].begin(*b[i], *gw.world);
        r.lastStandTick[i] = r.track[i].onFeet ? 0 : -1;
    }
    for (int32_t k = 0; k < ticks; ++k) {
        gw.step();
        for (int i = 0; i < 2; ++i) {
            const bool was = r.track[i].onFeet;
            r.track[i].tick(*b[i], *gw.world);
            // Restarts at each return to the feet and is wiped while down, so at the end it tells
            // since when the figure has stood, or -1.
            if (r.track[i].onFeet && !was) r.lastStandTick[i] = k;
            if (!r.track[i].onFeet) r.lastStandTick[i] = -1;
        }
        const float d = horizontalDistance(b[0]->objects[3]->trans.pos, b[1]->objects[3]->trans.pos);
        // The strict comparison keeps the earliest tick when the same closest distance occurs
        // again.
        if (d < r.closest) {
            r.closest = d;
            r.closestTick = k;
        }
    }
    for (int i = 0; i < 2; ++i) r.onFeetAtEnd[i] = r.track[i].onFeet;
    r.body = gw.watch;
    return r;
}
