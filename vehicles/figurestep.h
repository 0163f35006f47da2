// What the walking figure's controller files share: the tick's measures
// and gains, the figure's states, the constants more than one state reads
// and the small helpers every state uses.
#pragma once

#include "vehicles/figure.h"
#include "vehicles/figuredeviations.h"

#include "core/maths.h"
#include "vehicles/gameplay.h"
#include "vehicles/soundeffects.h"

#include <cmath>

namespace figurestep {

// Below this the turn input asks for no turn.
constexpr float kTurnInputDead = 0.05f;
// A runner getting going: over its first kRunStartTicks its stride reaches
// further while it is slower than kRunStartPace, since a step offset taken from
// a standstill makes steps of a few centimetres.
constexpr int32_t kRunStartTicks = 300;
// The striders' yaw: the pelvis spins at kRunTurnRate a tick per unit of turn
// input, kRunYawGain of the difference taken away each tick; without it the
// steps do not turn the body.
constexpr float kRunTurnRate = 0.003f;
constexpr float kRunYawGain = 1.0f;
// How far above the other foot's sole a touching foot still stands.
constexpr float kFootGroundMargin = 0.05f;
// Stumbling: the sub-state of a stumble that follows a jump's landing.
constexpr int32_t kStumbleLanding = 1;

inline float clampf(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }
inline float absf(float x) { return x < 0.0f ? -x : x; }
inline vec3 horizontal(const vec3& v) { return vec3(v.x, 0.0f, v.z); }
inline float horizontalLength(const vec3& v) { return fastSqrt(v.x * v.x + v.z * v.z); }

enum State : int32_t {
    Start = 0, Limp = 1, Stand = 2, Walk = 3, Run = 4, Stumble = 5, GetUp = 6, RollOver = 8, Jump = 9,
    TurnOnSpot = 13
};

struct Gains {
    float drive = 0.0f;
    float strength = 1.0f;
    float armStrength = 1.0f;
    float balance = 4.0f;
    float swing = 1.0f;
    float supportShift = 0.1f;
    float footPush = 0.0f;
    float fixedSplit = 0.5f;
    float driveLimit = 0.0f;  // largest drive of a joint per tick, 0 none
    bool poseOn = false;
    bool balancePose = true;
    bool legHold = true;
    bool headCheck = true;
    bool goLimp = false;
    bool planted[2] = {false, false};
    bool swayRan = false;
};

struct Tick {
    float ch[32];
    float rawSum = 0.0f;
    vec3 com;         // centre of mass
    mat3 inertia;     // the figure's inertia about com (no body moves in the tick)
    vec3 comVelocity; // relative to the support under the feet
    vec3 spin;
    vec3 angularMomentum; // about com, in the world's convention
    vec3 sideAxis, heading;
    vec3 feetVector;
    vec3 p;           // com + step offset
    float forward = 0.0f, side = 0.0f;
    float spinInput = 0.0f;
    float gravity = 0.0f;
    int32_t figureIndex = 0;
    Gains g;
    BrainPose reference; // the striding feet's reference pose of the tick
    float sideShift = 0.0f; // both foot targets' sideways shift of the tick
    // The fixed ground straight under each ankle, probed at most once a tick
    // (the walk's kerb and slope checks all ask for it).
    struct AnkleGround {
        bool probed = false, found = false;
        float height = 0.0f;
        vec3 normal;
    } ankleGround[2];
};

void setSubState(Brain& b, int32_t sub);
void setState(Brain& b, int32_t s, int32_t sub = -1);
void playCue(Brain& b, SoundId id);

inline bool footDown(const Brain& b, int side) { return b.objects[side == 0 ? 6 : 12]->touchedBefore != 0; }
inline float footWeight(const Brain& b, int side) { return b.contactWeights[side == 0 ? 6 : 12]; }

inline vec3 ankle(const Brain& b, int side) { return b.objects[side == 0 ? 6 : 12]->jointAnchor(); }
// Whether `o` is one of the figure's own parts.
bool isOwnPart(const Brain& b, const APHYSOBJ* o);

float soleHeight(const Brain& b, int side);
bool footOnGround(const Brain& b, int side);
// The foot pressed hardest last tick against something not of the figure.
bool footOnWorld(const Brain& b, int side);

// The states, one file each or two together.
void limpWork(Brain& b, Tick& t);
void standWork(Brain& b, APHYSSCENE& w, Tick& t);
void walkWork(Brain& b, Tick& t);
void runWork(Brain& b, Tick& t);
void stumbleWork(Brain& b, Tick& t);
void getUpWork(Brain& b, Tick& t);
void rollOverWork(Brain& b, Tick& t);
void jumpWork(Brain& b, Tick& t);
void turnWork(Brain& b, Tick& t);

// Turning steps (figureturn.cpp).
void setFootYaw(BrainPose& p, int side, float yaw);
bool feetSquare(const BrainPose& p);
bool turnSteps(Brain& b, float turn);
float hipHalfWidth(const Brain& b);
void turnShifted(vec3& f, float out, float a);

// Step offsets (figurestand.cpp).
float pendulumTime(const Brain& b, const Tick& t);
void setStepOffset(Brain& b, Tick& t, const vec3& offset);
void stepOffsetToCapturePoint(Brain& b, Tick& t);
// The stand's recovery steps (figurestand.cpp).
float captureForward(const Brain& b, const Tick& t);
bool recoveryStepsDone(const Brain& b, const Tick& t);

// The striders' turn input (figurestride.cpp).
float strideTurnInput(const Brain& b);

// The step-offset search: the pattern search from `start` for the offset
// nearest `landing`, its first step a hundredth of `distance`, in at most
// kStepSearchTrials trials; `trials`, when given, gets how many it scored.
constexpr int32_t kStepSearchTrials = 60;
vec3 searchStepOffset(const vec3& start, const vec3& landing, float distance, int32_t* trials = nullptr);

// The common work of a tick, in its order (figurebalance.cpp,
// figuresupport.cpp).
void supportAndBalance(Brain& b, APHYSSCENE& w, Tick& t);
void poseAndDrives(Brain& b, Tick& t);
void footRowsAndPushes(Brain& b, Tick& t);
void holdPelvisPitch(Brain& b, const Tick& t);
void holdStriderYaw(Brain& b, const Tick& t);
void supportBookkeeping(Brain& b, APHYSSCENE& w, const Tick& t);

}  // namespace figurestep
