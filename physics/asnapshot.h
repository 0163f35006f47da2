// World snapshots: the dynamic state of the world at one tick, so that the
// world can be set back to it (rewinding, and replays that restart from a
// saved state). A snapshot only fits the world it was taken from: which
// objects, shapes, pins and suspensions exist is not part of it, only their
// moving state.
//
// The stated part (generator, object records, tick, the pin and suspension
// buffers, the box count, the checksum and the pair cache, the last packed
// without its empty slots) keeps its fixed layouts. Everything else a step reads from the step before it is kept
// beside it, in the members after the pair cache, so that stepping on from a
// restored state gives the same bits as the first time.
//
// One exception to "moving state only": objects the world added while it ran
// (after its last prepare) are kept whole, so that restoring an older
// snapshot, which cuts them, and then a newer one brings them back with
// their shapes. Included by aphys.h once the bodies are complete.
#pragma once

#include "core/arcvector.h"
#include "core/buffer.h"
#include "core/random.h"
#include "core/sapregion.h"
#include "core/terrainpatch.h"
#include "core/vecmath.h"
#include "physics/meshpaircache.h"
#include "physics/sapdist.h"

#include <cstdint>

// One object's dynamic state; the default record has identity poses and
// zeros elsewhere.
struct APHYSOBJSTATE {
    float impactDecay = 0.0f;
    Transform trans;
    Transform predicted;
    vec3 velocity;
    vec3 angularVelocity;
    int32_t restCounter = 0;
    int32_t state = 0;  // sign-extended from the object's byte
    mat3 worldInvInertia{vec3(), vec3(), vec3()};
    vec3 savedVector;
    vec3 contactForce;
    uint8_t touched = 0;  // 0 or 1
    uint32_t savedWord = 0;
    float motionMeasure = 0.0f;
    int32_t strongestPartner = -1;  // index in objs, -1 for none
    float strongestImpulse = 0.0f;
};

// The rest of an object's state that the next step reads: the breaking
// measures of static and moved objects (which the integrator never clears),
// the rotation the static-geometry test reads for moved objects, the contact
// sums the figure controllers read, the flags that breaking clears, and the
// island number an unconnected object keeps from its last island.
struct APHYSOBJEXTRA {
    float impactTerm = 5.0f;
    uint32_t stepAccumulators[4] = {0, 0, 0, 0};
    vec3 appliedRotation;
    vec3 lastGoodVelocity;
    vec3 lastGoodAngularVelocity;
    vec3 contactTorque;
    vec3 contactPointSum;
    float contactWeight = 0.0f;
    uint8_t touchedBefore = 0;
    // The two flag bytes an object loses when it breaks or is removed.
    uint8_t ignoreMovedPartners = 0;
    uint8_t pickFirst = 0;
    uint8_t touchedOutside = 0;
    int32_t islandindex = -1;
    // The object's shapes in shapeStates: meshes first, then ellipsoids.
    uint32_t firstShape = 0;
    uint16_t meshCount = 0;
    uint16_t ellipsoidCount = 0;
};

// One shape's static-geometry query: where the shape was at its last test,
// the region query's stamp and cursors and the terrain patch's rectangle.
// Its polygon hits and terrain cells (with the clearance of their last test)
// lie in the snapshot's shared lists, from firstHit and firstCell on: one
// flat list each keeps a snapshot small and quick to write.
struct ASHAPEQUERYSTATE {
    vec3 lastQueryPos;
    uint32_t stamp = 0xFFFFFFFFu;
    int32_t cursor[6] = {-1, -1, -1, -1, -1, -1};
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = -1;
    int32_t y1 = -1;
    uint32_t firstHit = 0;
    uint32_t hitCount = 0;
    uint32_t firstCell = 0;
    uint32_t cellCount = 0;
};

// One broad-phase box as a snapshot keeps it: its owner words, its flags and
// where its overlap entries lie in the snapshot's flat overlap list. Where
// its endpoints lie is not kept: the endpoint lists give that back.
struct ASAPBOXSTATE {
    uint32_t owner = 0xFFFFFFFFu;
    uint32_t part = 0xFFFFFFFFu;
    uint32_t firstOverlap = 0;
    uint32_t overlapCount = 0;
    uint8_t keepsOverlaps = 1;
    uint8_t dirty = 0;
    uint8_t sorted = 0;
};

// Bytes per pin and per suspension in the stated buffers.
constexpr uint32_t kSnapshotJointBytes = 112;
constexpr uint32_t kSnapshotSuspensionBytes = 68;
// Bytes per suspension in the buffer of the suspensions' further state.
constexpr uint32_t kSnapshotSuspensionExtraBytes = 44;

struct APHYSSNAPSHOT {
    Ranmar generator;
    arcvector<APHYSOBJSTATE> objectStates;
    int32_t tick = 0;
    Buffer joints;
    Buffer brains;
    uint32_t jointCount = 0;
    int32_t pauseCountdown = 0;
    uint32_t boxCount = 0;
    Buffer suspensions;
    uint32_t checksum = 0;
    // The contact cache, packed: most of an entry's warm-start slots are
    // zero, so each entry keeps its partner id, its chain link and a mask of
    // the slots that hold any bit, then those slots alone. pairCount entries;
    // the bucket heads as they are.
    Buffer pairEntries;
    uint32_t pairCount = 0;
    arcvector<uint32_t> pairBuckets;

    // Kept beside the stated part (see the top of the file).
    arcvector<APHYSOBJEXTRA> objectExtras;
    arcvector<ASHAPEQUERYSTATE> shapeStates;
    arcvector<SapRegionHit> shapeHits;
    arcvector<TerrainCell> shapeCells;
    Buffer suspensionExtras;
    // The whole broad phase: its overlap countdowns decide which pairs are
    // tested, so a restore continues with the countdowns of the save. Kept
    // flat (one record per box, every box's overlaps in one list, the three
    // endpoint lists as they are), so a save allocates nothing per box.
    arcvector<ASAPBOXSTATE> sapBoxes;
    arcvector<SapOverlap> sapOverlaps;
    arcvector<SapEndpoint> sapEndpoints[3];
    uint8_t sapReady = 0;
    uint32_t sapStamp = 0;
    uint8_t hasBroadPhase = 0;
    // Whole copies of the objects from index firstAddedObject on (those the
    // world added after its last prepare).
    uint32_t firstAddedObject = 0;
    arcvector<APHYSOBJ> addedObjects;
    // The game object's state at the same tick, written and read by the game.
    Buffer gameState;
    // Where the broad phase's last pair build stopped at its bound.
    uint32_t sapResumeBox = 0;
    uint32_t sapResumeEntry = 0;

    APHYSSNAPSHOT();
    ~APHYSSNAPSHOT() = default;
    APHYSSNAPSHOT(const APHYSSNAPSHOT& other) : APHYSSNAPSHOT() { assign(other); }
    APHYSSNAPSHOT& operator=(const APHYSSNAPSHOT& other)
    {
        assign(other);
        return *this;
    }
    void assign(const APHYSSNAPSHOT& other);

    // Frees every list, buffer and the pair cache; read positions to 0.
    void clear();
    // True until clear empties it: a rewind restores only snapshots with data.
    bool holdsData() const { return !objectStates.empty() || gameState.size() != 0; }
    // Bytes of heap storage the snapshot holds (capacity, not just use).
    uint64_t memoryBytes() const;
    // The part of it the copies of added objects hold.
    uint64_t addedObjectBytes() const;
};
