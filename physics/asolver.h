// The island solver's records and entry points.
//
// Every step the balancing phase links each body to the bodies it touches or
// is joined to, splits the world into islands of bodies that
// must be solved together (AISLAND), orders the islands by size and solves
// them on one or more threads, each thread with its own scratch
// (ASOLVERCONTEXT). Within an island the pins, the wheel suspensions and the
// contacts are iterated as velocity rows, Gauss-Seidel style, in a fixed order
// so that the results are the same bits however the islands were shared out.
#pragma once

#include "core/arcvector.h"
#include "core/vecmath.h"

#include <cstdint>
#include <memory>

struct APHYSOBJ;
struct APHYSJOINT;
struct APHYSSCENE;
struct ACOLLISION;
struct AWHEELSUSPENSION;
struct Brain;

// One island's part of a list the world keeps for all islands of a step.
// The parts follow each other (an island's part is written whole before the
// next island's begins, or sits at its contacts' places), so each list is
// sized once for the most a step can hold and nothing grows while the world
// runs.
template <typename T>
struct IslandRun {
    T* first = nullptr;
    uint32_t count = 0;

    T* begin() const { return first; }
    T* end() const { return first + count; }
    uint32_t size() const { return count; }
    bool empty() const { return count == 0; }
    T& operator[](uint32_t i) const { return first[i]; }
};

// Contacts (indices into the world's collis) and suspensions (indices into
// wheelSuspensions) of one island, each list ascending once the island is
// complete. The solver stores the complement of a contact index that takes no
// part in the rows of this step.
struct AISLAND {
    IslandRun<int16_t> contacts;
    IslandRun<int16_t> suspensions;
    uint32_t firstObject = 0;  // the body the island was gathered from
};

// An angular limit row of a pin whose relative rotation has passed its cone.
struct ALIMITROW {
    vec3 axis;            // unit
    APHYSJOINT* pin = nullptr;
    float divisor = 0.0f;  // axis . (W0 + W1) axis
    float excess = 0.0f;   // angle beyond the cone limit
    float* accumulator = nullptr;
};

// A pin as the solver iterations take it, gathered once its island's pins are
// set up: what stays fixed through the iterations (the arms, the masses, the
// bodies' responses), laid out for four-float lanes (the fourth lanes zero),
// so that each pass reads only this, the pin's accumulators and the bodies'
// velocities. Breaking changes bodies while the iterations run: the island's
// rows are then gathered again.
struct APINROW {
    enum : uint8_t { Point = 0, FiveRowHinge = 1, Other = 2 };  // Other: solved from the pin's fields
    enum : uint8_t { NoResponse = 0, ScalarResponse = 1, TensorResponse = 2 };

    float arm[2][2][4];            // [body][anchor, point on a hinge's axis] less the body's position
    float invInertia[2][3][4];     // the bodies' world inverse inertia by columns
    float pointMass[3][4];         // by columns
    float angularMass[3][4];       // by columns
    float targetSpin[4];
    float invMass[2];
    float scalarInvInertia[2];
    float maxMotorImpulse;
    APHYSJOINT* pin;
    APHYSOBJ* objs[2];
    uint8_t kind;
    uint8_t impulseResponse[2];    // as applyImpulseAtArm: none on a static body
    uint8_t angularResponse[2];    // as applyAngularImpulse
    uint8_t storesVelocity[2];     // the pass may change the body's velocity
    uint8_t storesSpin[2];         // ... and its angular velocity
    uint8_t scalarPair;            // both bodies move, each with a scalar inverse inertia
    uint8_t carried[2];            // the body is the last row's second: its velocities are taken from that row
    uint8_t passesOn;              // the next row takes the second body's velocities and stores them
};

// A contact row as the solver passes take it, gathered at a step's first
// pass from the island's contacts that take part: the offsets of the contact
// point from the two bodies, in the two turned lane orders the cross products
// take them in (the point and the bodies' positions stay put while the passes
// run; breaking changes only the records and the velocities).
struct ACONTACTROW {
    float armA[2][4];  // yzx, zxy lanes of the point less objA's position
    float armB[2][4];  // ... less objB's
    ACOLLISION* record;
    uint32_t newPair;  // the row's pair is not the row before's
};

// Four contact rows of one island that share no moving body, one row a lane,
// so that a pass takes them at once and gets the bits of taking them one
// after the other. Each lane holds what its row reads; a row's bodies are
// slots of the island's velocity table (ACONTACTLANESET): loaded from one,
// stored to another (a static body's and an empty lane's updates go to the
// sink slot, which nothing reads).
struct ACONTACTLANES {
    float armA[3][4];  // x, y, z of the point less objA's position
    float armB[3][4];
    float normal[3][4];
    float impulse[3][4];
    float drift[3][4];
    float frame[9][4];  // the contact mass: [3 * row + column][lane]
    float mu[4];
    float extra[4];
    float pushMass[4];  // -solverRow[0]
    float pushBias[4];  // -solverRow[1]
    float depth[4];
    float pushLimit[4];
    float depthRatio[4];
    float invMassA[4];
    float invMassB[4];
    float inertiaA[4];  // scalar inverse inertia
    float inertiaB[4];
    ACOLLISION* record[4];  // null in an empty lane
    uint16_t loadA[4], loadB[4], storeA[4], storeB[4];
    int32_t tensors;  // the lanes' world inverse inertias in the set's tensors, -1 when no lane has one
    uint8_t lanes;
    uint8_t pushing;   // lane mask of pushing rows
    uint8_t columnsA;  // lane mask of bodies with a full inverse inertia
    uint8_t columnsB;
    uint8_t extras;       // some lane has an extra impulse
    uint8_t tensorsOnly;  // every moving body of the lanes has a full inverse inertia
};

// The world inverse inertias of a group's lanes: [3 * row + column][lane].
struct ACONTACTTENSORS {
    float a[9][4];
    float b[9][4];
};

// An island's contact rows grouped into lanes, built at the first pass of a
// step (and again after a body broke), used when the rows leave few lanes
// empty. Its lists are runs of the world's lane lists at the island's row
// places: an island of n rows makes at most n groups and n tensor groups,
// and meets at most 2n bodies, so the runs of two islands never meet and
// nothing grows while the world runs.
struct ACONTACTLANESET {
    ACONTACTLANES* groups = nullptr;    // groupCount of them
    ACONTACTTENSORS* tensors = nullptr;
    IslandRun<APHYSOBJ*> bodies;        // the table's slots from 2 on; slot 0 reads zeros, slot 1 is the sink
    float* velocities = nullptr;        // per slot: velocity and angular velocity, four floats each
    uint32_t groupCount = 0;
    bool stale = true;
    bool used = false;
};

// Rows an island needs before its rows are grouped into lanes.
constexpr uint32_t kLaneRowsFrom = 64;
// The world's lane lists, per row place: groups and tensor groups one each,
// bodies two, velocity floats (8 per slot, two slots besides the bodies) and
// grouping scratch words (a hash of under 8n and 7n + 2) seventeen and
// sixteen, which hold for islands of kLaneRowsFrom rows and more.
constexpr uint32_t kLaneBodiesPerRow = 2;
constexpr uint32_t kLaneVelocitiesPerRow = 17;
constexpr uint32_t kLaneScratchPerRow = 16;
// Rows the lane lists hold: an island whose rows lie past them is solved row
// by row. The lists take 1,076 bytes a row, written when they are made, so
// room for every contact a world may hold (34 MB) would go to the few worlds
// that fill it; 4,096 rows are all a world had before the contact array grew.
constexpr uint32_t kLaneRows = 4096;
// Makes the world's lane lists, once, for kLaneRows rows.
void makeContactLaneLists(APHYSSCENE& world);

// An impact on a static object, listed by the island whose contact made it.
// A static object belongs to no island and may touch many, which may be
// solved on different threads at once, so its impact measure is not changed
// while they are solved: applyStaticImpacts adds the listed impacts after
// the solve, in the islands' key order, the order of a solve on one thread.
struct ASTATICIMPACT {
    APHYSOBJ* object = nullptr;
    float length = 0.0f;  // |J| of the contact
    vec3 point;
};

// Scratch of one solver thread. The lists keep their storage between steps;
// the thread that takes a context empties it.
struct ASOLVERCONTEXT {
    uint64_t counter = 0;                 // rows solved since it was last emptied into solverTotal
    arcvector<ALIMITROW> limitRows;
    arcvector<ACOLLISION*> contactPushes;  // pushing contacts of the batch
    arcvector<APHYSOBJ> newObjects;        // objects made while solving (torn-off wheels, pieces)
    arcvector<ACOLLISION*> contactScratch[2];
    // The second island's lists while two islands are solved side by side
    // (made at the first such solve).
    std::unique_ptr<ASOLVERCONTEXT> partner;

    ASOLVERCONTEXT() = default;
    ASOLVERCONTEXT(const ASOLVERCONTEXT&) = delete;
    ASOLVERCONTEXT& operator=(const ASOLVERCONTEXT&) = delete;
};

// ---------------------------------------------------------------- islands

// A union of sets by object index, parent[i] == i at a set's root: every
// set is a tree rooted at its lowest index. The island build joins the
// step's links in one, the threaded pushes theirs in another.
inline uint32_t setRootOf(int16_t* parent, uint32_t i)
{
    while ((uint32_t)parent[i] != i) {
        parent[i] = parent[(uint32_t)parent[i]];
        i = (uint32_t)parent[i];
    }
    return i;
}
inline void joinSets(int16_t* parent, uint32_t a, uint32_t b)
{
    const uint32_t ra = setRootOf(parent, a), rb = setRootOf(parent, b);
    if (ra < rb)
        parent[rb] = (int16_t)ra;
    else if (rb < ra)
        parent[ra] = (int16_t)rb;
}

// The balancing phase up to the solve: the links, the islands in their
// solve order (islandKeys), their pins and figures; the contexts unused.
void listIslands(APHYSSCENE& world);
// The island keys in ascending order as signed numbers (size complemented
// above, island number below).
void sortIslandKeys(arcvector<uint32_t>& keys);

// The contact feedback in parts. keepContactFeedback keeps each contact's
// impulse as the warm start of its pair and adds the wheels' slide, in the
// world's contact order. sumObjectContacts gives the object at `index` its contact
// sums from the contact list the island build made for it; addContactSums
// adds every contact's share in contact order instead.
//
// On the runners the keeping is split: beginContactFeedback empties the pair
// cache at its bound (true when it did), addWheelSlides adds the slides of
// the contacts listed with a wheel, keepObjectContacts keeps the contacts
// the object at `index` keeps whose pairs have entries, and keepContactsLeft
// then makes the missing entries in contact order (all: every contact's).
void keepContactFeedback(APHYSSCENE& world);
bool beginContactFeedback(APHYSSCENE& world);
void addWheelSlides(APHYSSCENE& world);
void keepObjectContacts(APHYSSCENE& world, uint32_t index);
void keepContactsLeft(APHYSSCENE& world, bool all);
void clearContactSums(APHYSOBJ& object);
void sumObjectContacts(APHYSSCENE& world, uint32_t index);
void addContactSums(APHYSSCENE& world);
// One solver thread: takes batches of islands until none is left.
void solverJob(APHYSSCENE& world);
// How many islands a solver thread takes at a time (by the islands switch).
int32_t islandsTakenTogether(const APHYSSCENE& world);
// Solves the islands at positions first .. end - 1 of the sorted keys as one batch.
void solveIslands(APHYSSCENE& world, int32_t first, int32_t end, ASOLVERCONTEXT& context);
// The islands at positions first and first + 1 of the sorted keys, each as a
// batch of its own (solveIslands of each, one after the other, gives the same
// bits), their passes side by side.
void solveIslandPair(APHYSSCENE& world, int32_t first, ASOLVERCONTEXT& context);
// One pass over a figure's velocity rows (the second foot's first when
// reversed); true only when it has none.
bool solveBrainRows(Brain& brain, bool reversed = false);
// Seam for breaking: adds the contacts' impulses to the objects' impact
// measures and breaks overloaded objects (filled by the breaking work).
int32_t breakIsland(APHYSSCENE& world, uint32_t island, ASOLVERCONTEXT& context);
// Adds one contact impulse of the given length at a point to the object's
// impact measure and step accumulators, and breaks the object when it passes
// its threshold; true when it broke.
bool addImpact(APHYSSCENE& world, APHYSOBJ& object, float length, const vec3& point, ASOLVERCONTEXT& context);
// After all islands are solved, on the calling thread: the impacts the
// islands listed for static objects (ASTATICIMPACT).
void applyStaticImpacts(APHYSSCENE& world);

// ---------------------------------------------------------------- pins

void setupPin(APHYSSCENE& world, ASOLVERCONTEXT& context, APHYSJOINT& pin);
// setupPin for each of the island's pins, then gatherPinRows.
void setupPins(APHYSSCENE& world, ASOLVERCONTEXT& context, uint32_t island);
// The island's pin rows for solvePins (islandPinRows), from its set-up pins.
void gatherPinRows(APHYSSCENE& world, uint32_t island);
// True when no slider, no three-row hinge and no unsettled five-row hinge was met.
bool solvePins(APHYSSCENE& world, float scale, uint32_t island);
// solvePins at scale 1 of two islands that share no moving body, their rows
// taken in turns; converged[k] as solvePins of island[k] returns it.
void solvePinsSideBySide(APHYSSCENE& world, const uint32_t island[2], bool converged[2]);
void solveLimitRows(ASOLVERCONTEXT& context);
void correctPins(APHYSSCENE& world, ASOLVERCONTEXT& context, uint32_t island);
void correctLimitRows(APHYSSCENE& world, ASOLVERCONTEXT& context);
// In-place inverse of a row-major 5x5 matrix. A singular matrix becomes all
// zeros (its rows then do nothing) instead of spreading infinities.
void invert5x5(float m[25]);
// The relative rotation of the pin's two frames (the second object's axes
// turned by the first rest rotation against the first object's axes), as a
// rotation vector in the world's spin convention: it grows with the second
// object's spin minus the first's. The cone limit and a slider's twist
// correction measure it.
vec3 pinRelativeRotation(const APHYSJOINT& pin);
// The same with the first object's axes turned by the second rest rotation,
// the joint drive's target: what the orientation drives work off.
vec3 pinDriveRotation(const APHYSJOINT& pin);

// ---------------------------------------------------------------- contacts

// Prepares one contact record; true means it takes no part in this step's rows.
bool testContactPair(APHYSSCENE& world, ACOLLISION& c, ASOLVERCONTEXT& context);
// The island's contact rows (ACONTACTROW) for this step's passes, from the
// contacts that take part; after testContactPair has marked the others.
void gatherContactRows(APHYSSCENE& world, uint32_t island);
void applyPushPair(const vec3& point, APHYSOBJ* objA, APHYSOBJ* objB, const vec3& impulse);
// One iteration over the island's contacts; true when every compressed
// contact moves slower than a tenth of one step's gravity.
bool solveContactRows(APHYSSCENE& world, float factor, uint32_t island, int32_t iteration, ASOLVERCONTEXT& context);
// Tests: every island's contact rows one after the other, never in lanes
// (the lanes must give the same bits).
extern bool g_contactRowsOneByOne;
// An island solved in lanes keeps its impulses (and pushes) in the lanes
// through its passes: this writes them to the records, before anything
// reads them there (breaking, and after the last pass).
void flushContactRows(APHYSSCENE& world, uint32_t island);
// The island's contact rows must be grouped again before the next pass (a
// body broke: records, masses and inertias changed).
void regroupContactRows(APHYSSCENE& world, uint32_t island);
// solveContactRows of two islands that share no moving body, their rows
// taken in turns; converged[k] as solveContactRows of island[k] returns it.
void solveContactRowsSideBySide(APHYSSCENE& world, float factor, const uint32_t island[2], bool converged[2]);

// ---------------------------------------------------------------- wheel suspensions

void setupWheels(APHYSSCENE& world, uint32_t island);
// The wheels' inertias the iterations hold, taken again (a body broke).
void refreshWheelInertias(APHYSSCENE& world, uint32_t island);
// One iteration; true only when the island lists no suspension.
bool solveWheels(APHYSSCENE& world, uint32_t island);
// Tests: every wheel pass works on the bodies themselves, never on a body's
// velocities held aside (the held passes must give the same bits).
extern bool g_wheelPassesOnBodies;
// After the iterations: the position and alignment corrections, the load
// measure, and the tear-off of an overloaded wheel.
void solveWheelSuspensions(APHYSSCENE& world, ASOLVERCONTEXT& context, uint32_t island);

// ---------------------------------------------------------------- settings of the solver
// The 13-word settings block names its solver words only by number; these
// give them their meaning.
struct APHYSSETTINGS;
float pinCorrection(const APHYSSETTINGS& s);       // solver factor 2 (0.05)
float limitCorrection(const APHYSSETTINGS& s);     // solver factor 3 (0.01)
float convergenceFactor(const APHYSSETTINGS& s);   // solver factor 4 (0.1)
float contactFactor(const APHYSSETTINGS& s);       // solver factor 5 (1.2)
bool threeRowHinges(const APHYSSETTINGS& s);       // the first spare byte after the threading switch (0)
