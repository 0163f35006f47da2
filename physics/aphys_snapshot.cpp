// World snapshots: saving the world's dynamic state and setting the world
// back to it.
#include "physics/aphys.h"

#include "core/jobpool.h"
#include "core/profiler.h"

#include <atomic>

#include <bit>
#include <cstring>
#include <vector>

namespace {

void copyBuffer(Buffer& to, const Buffer& from)
{
    to.bytes.assign(from.bytes);
    to.readPos = from.readPos;
}

void releaseBuffer(Buffer& b)
{
    b.bytes.release();
    b.readPos = 0;
}

// Room for at least `bytes`; storage already larger is kept as it is.
template <class T>
void reserveAtLeast(arcvector<T>& v, size_t bytes)
{
    if ((size_t)v.capacity() * sizeof(T) < bytes) v.reserve(bytes);
}

template <class T>
uint64_t heapBytes(const arcvector<T>& v)
{
    return (uint64_t)v.capacity() * sizeof(T);
}

// Writes fixed-size records straight into a buffer sized for them (little
// endian, as the buffer's own writers put them).
struct ByteWriter {
    uint8_t* at;
    void u32(uint32_t v)
    {
        at[0] = (uint8_t)v;
        at[1] = (uint8_t)(v >> 8);
        at[2] = (uint8_t)(v >> 16);
        at[3] = (uint8_t)(v >> 24);
        at += 4;
    }
    void f32(float f) { u32(std::bit_cast<uint32_t>(f)); }
    void vec(const vec3& v)
    {
        f32(v.x);
        f32(v.y);
        f32(v.z);
    }
};

// The buffer sized to exactly `n` bytes that the caller writes all of, read
// position 0. A reused snapshot's buffer usually has that size already, and
// then nothing is cleared first: every byte is written over anyway.
ByteWriter overwriteAll(Buffer& b, uint32_t n)
{
    reserveAtLeast(b.bytes, n);
    b.resize(n);
    b.readPos = 0;
    return ByteWriter{b.bytes.begin()};
}

void expectWritten(const Buffer& b, const ByteWriter& w, int line)
{
    if (w.at != b.bytes.end()) assertFail("snapshot record size", "aphys", line, (int)(w.at - b.bytes.begin()), (int)b.size());
}

// A world's stored copy of an object's state never points into another
// world: partners are kept as indices.
int32_t partnerIndex(const APHYSSCENE& world, const APHYSOBJ* partner)
{
    if (!partner) return -1;
    std::ptrdiff_t i = partner - world.objs.data();
    if (i < 0 || (uint32_t)i >= world.objs.size()) return -1;
    return (int32_t)i;
}

void writeJoint(ByteWriter& b, const APHYSJOINT& j)
{
    b.u32((uint32_t)(int32_t)(int16_t)j.flags);
    b.vec(j.linearAccumulator);
    b.f32(j.limitAccumulator);
    b.vec(j.motorAccumulator);
    b.f32(j.maxMotorImpulse);
    b.vec(j.targetSpin);
    b.vec(j.relativeSpin);
    b.vec(j.worldAnchor);
    b.f32(j.breakingBudget);
    b.vec(j.hingeAccumulator);
    b.vec(j.driveRotation);
    b.vec(j.restRotation[1]);
}

void readJoint(Buffer& b, APHYSJOINT& j)
{
    j.flags = (uint16_t)b.readU32();
    j.linearAccumulator = b.readVec3();
    j.limitAccumulator = b.readF32();
    j.motorAccumulator = b.readVec3();
    j.maxMotorImpulse = b.readF32();
    j.targetSpin = b.readVec3();
    j.relativeSpin = b.readVec3();
    j.worldAnchor = b.readVec3();
    j.breakingBudget = b.readF32();
    j.hingeAccumulator = b.readVec3();
    j.driveRotation = b.readVec3();
    j.restRotation[1] = b.readVec3();
    // A slot that joins nothing (it was never filled) takes no part in a step.
    if (!j.objs[0] || !j.objs[1]) j.flags |= APHYSJOINT::Removed;
}

void writeSuspension(ByteWriter& b, const AWHEELSUSPENSION& s)
{
    b.vec(s.linearAccumulator);
    b.vec(s.angularAccumulator);
    b.f32(s.limitAccumulator);
    b.u32((uint32_t)(int32_t)(int8_t)(uint8_t)s.removed);
    b.f32(s.linkageAccumulator);
    b.f32(s.loadMeasure);
    b.f32(s.axleAccumulator);
    b.f32(s.limitAccumulator);
    b.f32(s.storedSteeringAngle);
    b.vec(s.worldAxle);
    b.f32(s.slideSum);
}

void readSuspension(Buffer& b, AWHEELSUSPENSION& s)
{
    s.linearAccumulator = b.readVec3();
    s.angularAccumulator = b.readVec3();
    s.limitAccumulator = b.readF32();
    s.removed = (s.removed & ~0xFFu) | (b.readU32() & 0xFFu);
    s.linkageAccumulator = b.readF32();
    s.loadMeasure = b.readF32();
    s.axleAccumulator = b.readF32();
    s.limitAccumulator = b.readF32();
    s.storedSteeringAngle = b.readF32();
    s.worldAxle = b.readVec3();
    s.slideSum = b.readF32();
}

// What the suspension carries into the next step besides the stated
// buffer: the spring state and the tyre loads gathered by this step's
// contacts, which the next set-up turns into grip and skid values.
void writeSuspensionExtra(ByteWriter& b, const AWHEELSUSPENSION& s)
{
    for (float f : s.springState) b.f32(f);
    b.f32(s.load);
    b.f32(s.gripLoad);
    b.f32(s.skidLoad);
    b.f32(s.meanGrip);
    b.f32(s.secondMean);
    b.f32(s.skidAmount);
    b.f32(s.skidSpeed);
}

void readSuspensionExtra(Buffer& b, AWHEELSUSPENSION& s)
{
    for (float& f : s.springState) f = b.readF32();
    s.load = b.readF32();
    s.gripLoad = b.readF32();
    s.skidLoad = b.readF32();
    s.meanGrip = b.readF32();
    s.secondMean = b.readF32();
    s.skidAmount = b.readF32();
    s.skidSpeed = b.readF32();
}

// A warm-start slot is kept when any bit of it is set (a negative zero too).
bool holdsBits(const vec3& v)
{
    return (std::bit_cast<uint32_t>(v.x) | std::bit_cast<uint32_t>(v.y) | std::bit_cast<uint32_t>(v.z)) != 0;
}

// The contact cache packed as the snapshot keeps it: per entry its partner
// id, chain link and slot mask, then the slots the mask names.
void packPairCache(const MeshPairCache& cache, Buffer& to, std::vector<uint32_t>& masks)
{
    const uint32_t n = cache.entries.size();
    const MeshPairEntry* entries = cache.entries.begin();
    // Each entry's slot mask is found once; the write below copies the slots
    // it names without testing them again.
    masks.resize(n);
    uint32_t bytes = 12u * n;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t mask = 0;
        for (uint32_t k = 0; k < kMeshPairSlots; ++k) mask |= holdsBits(entries[i].warmStart[k]) ? 1u << k : 0u;
        masks[i] = mask;
        bytes += 12u * (uint32_t)std::popcount(mask);
    }
    // Sized to fit: hundreds of snapshots are kept, and spare room in each
    // adds up. Every byte is written below.
    uint8_t* out = overwriteAll(to, bytes).at;
    for (uint32_t i = 0; i < n; ++i) {
        const MeshPairEntry& e = entries[i];
        const uint32_t mask = masks[i];
        std::memcpy(out, &e.otherId, 4);
        std::memcpy(out + 4, &e.next, 4);
        std::memcpy(out + 8, &mask, 4);
        out += 12;
        for (uint32_t rest = mask; rest != 0; rest &= rest - 1) {
            std::memcpy(out, &e.warmStart[std::countr_zero(rest)], 12);
            out += 12;
        }
    }
}

void unpackPairCache(MeshPairCache& cache, const Buffer& from, uint32_t count)
{
    // Every field of every entry is written below.
    cache.entries.resize(count);
    const uint8_t* in = from.bytes.begin();
    const uint8_t* end = from.bytes.end();
    MeshPairEntry* entries = cache.entries.begin();
    for (uint32_t i = 0; i < count; ++i) {
        if (end - in < 12) assertFail("packed pair cache too short", "aphys", 6990, (int)i, (int)count);
        MeshPairEntry& e = entries[i];
        uint32_t mask = 0;
        std::memcpy(&e.otherId, in, 4);
        std::memcpy(&e.next, in + 4, 4);
        std::memcpy(&mask, in + 8, 4);
        in += 12;
        for (uint32_t k = 0; k < kMeshPairSlots; ++k) {
            if (!(mask & (1u << k))) {
                e.warmStart[k] = vec3();
                continue;
            }
            if (end - in < 12) assertFail("packed pair cache too short", "aphys", 6991, (int)i, (int)count);
            std::memcpy(&e.warmStart[k], in, 12);
            in += 12;
        }
    }
}

// One shape's query state: its record, its hits and cells appended at the
// given cursors (the lists are sized beforehand).
void saveShape(ASHAPEQUERYSTATE& to, SapRegionHit* hits, uint32_t& hitAt, TerrainCell* cells, uint32_t& cellAt,
               const vec3& lastQueryPos, const SapRegion& region, const TerrainPatch& patch)
{
    to.lastQueryPos = lastQueryPos;
    to.stamp = region.stamp;
    for (int i = 0; i < 6; ++i) to.cursor[i] = region.cursor[i];
    to.x0 = patch.x0;
    to.y0 = patch.y0;
    to.x1 = patch.x1;
    to.y1 = patch.y1;
    to.firstHit = hitAt;
    to.hitCount = region.hits.size();
    to.firstCell = cellAt;
    to.cellCount = patch.cells.size();
    if (to.hitCount) std::memcpy((void*)(hits + hitAt), (const void*)region.hits.begin(), to.hitCount * sizeof(SapRegionHit));
    if (to.cellCount) std::memcpy((void*)(cells + cellAt), (const void*)patch.cells.begin(), to.cellCount * sizeof(TerrainCell));
    hitAt += to.hitCount;
    cellAt += to.cellCount;
}

// A list made a copy of `n` elements at `from`, as the list's assign from a
// list of them would leave it (same storage growth, the rest zeroed).
template <class T>
void assignRange(arcvector<T>& to, const T* from, uint32_t n)
{
    to.resize(n);
    if (n) std::memcpy((void*)to.begin(), (const void*)from, (size_t)n * sizeof(T));
}

bool shapeFits(const APHYSSNAPSHOT& s, const ASHAPEQUERYSTATE& r)
{
    return (uint64_t)r.firstHit + r.hitCount <= s.shapeHits.size() &&
           (uint64_t)r.firstCell + r.cellCount <= s.shapeCells.size();
}

void loadShape(const APHYSSNAPSHOT& s, const ASHAPEQUERYSTATE& from, vec3& lastQueryPos, SapRegion& region,
               TerrainPatch& patch)
{
    lastQueryPos = from.lastQueryPos;
    region.stamp = from.stamp;
    assignRange(region.hits, s.shapeHits.begin() + from.firstHit, from.hitCount);
    for (int i = 0; i < 6; ++i) region.cursor[i] = from.cursor[i];
    patch.x0 = from.x0;
    patch.y0 = from.y0;
    patch.x1 = from.x1;
    patch.y1 = from.y1;
    assignRange(patch.cells, s.shapeCells.begin() + from.firstCell, from.cellCount);
}

// One object from its record, all but its broad-phase boxes.
void restoreObjectState(APHYSSCENE& world, APHYSOBJ& o, const APHYSOBJSTATE& r)
{
    o.impactDecay = r.impactDecay;
    o.trans = r.trans;
    o.predicted = r.predicted;
    o.velocity = r.velocity;
    o.angularVelocity = r.angularVelocity;
    o.restCounter = r.restCounter;
    o.state = (uint8_t)r.state;
    o.worldInvInertia = r.worldInvInertia;
    o.savedVector = r.savedVector;
    o.contactForce = r.contactForce;
    o.touched = r.touched ? 1 : 0;
    o.savedWord = r.savedWord;
    o.motionMeasure = r.motionMeasure;
    o.strongestPartner = r.strongestPartner == -1 ? nullptr : &world.objs[(uint32_t)r.strongestPartner];
    o.strongestImpulse = r.strongestImpulse;

    // Every shape tests the static geometry afresh unless its own query
    // state is put back after this.
    const vec3 far(-10000.0f, -10000.0f, -10000.0f);
    for (AMESH& m : o.ameshes) m.lastQueryPos = far;
    for (AELLIPSOID& e : o.ellipsoids) e.lastQueryPos = far;
    if (o.state >= APHYSOBJ::Sleeping) {
        for (AMESH& m : o.ameshes) {
            m.setPose(o.predicted);
            m.staticRegion.stamp = 0xFFFFFFFFu;
        }
        for (AELLIPSOID& e : o.ellipsoids) {
            e.updateWorldFrame(o.predicted);
            e.staticRegion.stamp = 0xFFFFFFFFu;
        }
    }
    for (AMESH& m : o.ameshes) m.updateWorldBox();
}

}  // namespace

// ---------------------------------------------------------------- the record

APHYSSNAPSHOT::APHYSSNAPSHOT() {}

void APHYSSNAPSHOT::assign(const APHYSSNAPSHOT& o)
{
    if (&o == this) return;
    std::memcpy((void*)&generator, (const void*)&o.generator, sizeof(Ranmar));
    objectStates.assign(o.objectStates);
    tick = o.tick;
    copyBuffer(joints, o.joints);
    copyBuffer(brains, o.brains);
    jointCount = o.jointCount;
    pauseCountdown = o.pauseCountdown;
    boxCount = o.boxCount;
    copyBuffer(suspensions, o.suspensions);
    checksum = o.checksum;
    copyBuffer(pairEntries, o.pairEntries);
    pairCount = o.pairCount;
    pairBuckets.assign(o.pairBuckets);
    objectExtras.assign(o.objectExtras);
    shapeStates.assign(o.shapeStates);
    shapeHits.assign(o.shapeHits);
    shapeCells.assign(o.shapeCells);
    copyBuffer(suspensionExtras, o.suspensionExtras);
    sapBoxes.assign(o.sapBoxes);
    sapOverlaps.assign(o.sapOverlaps);
    for (int axis = 0; axis < 3; ++axis) sapEndpoints[axis].assign(o.sapEndpoints[axis]);
    sapReady = o.sapReady;
    sapStamp = o.sapStamp;
    sapResumeBox = o.sapResumeBox;
    sapResumeEntry = o.sapResumeEntry;
    hasBroadPhase = o.hasBroadPhase;
    firstAddedObject = o.firstAddedObject;
    addedObjects.assign(o.addedObjects);
    copyBuffer(gameState, o.gameState);
}

void APHYSSNAPSHOT::clear()
{
    objectStates.release();
    releaseBuffer(joints);
    releaseBuffer(brains);
    releaseBuffer(suspensions);
    releaseBuffer(pairEntries);
    pairCount = 0;
    pairBuckets.release();
    objectExtras.release();
    shapeStates.release();
    shapeHits.release();
    shapeCells.release();
    releaseBuffer(suspensionExtras);
    sapBoxes.release();
    sapOverlaps.release();
    for (arcvector<SapEndpoint>& list : sapEndpoints) list.release();
    sapReady = 0;
    sapStamp = 0;
    sapResumeBox = 0;
    sapResumeEntry = 0;
    hasBroadPhase = 0;
    firstAddedObject = 0;
    addedObjects.release();
    releaseBuffer(gameState);
}

uint64_t APHYSSNAPSHOT::memoryBytes() const
{
    uint64_t n = heapBytes(objectStates) + heapBytes(joints.bytes) + heapBytes(brains.bytes) +
                 heapBytes(suspensions.bytes) + heapBytes(pairEntries.bytes) + heapBytes(pairBuckets) +
                 heapBytes(objectExtras) + heapBytes(shapeStates) + heapBytes(suspensionExtras.bytes);
    n += heapBytes(shapeHits) + heapBytes(shapeCells);
    n += heapBytes(sapBoxes) + heapBytes(sapOverlaps);
    for (const arcvector<SapEndpoint>& list : sapEndpoints) n += heapBytes(list);
    return n + heapBytes(gameState.bytes) + addedObjectBytes();
}

uint64_t APHYSSNAPSHOT::addedObjectBytes() const
{
    uint64_t n = heapBytes(addedObjects);
    for (const APHYSOBJ& o : addedObjects) {
        n += heapBytes(o.ameshes) + heapBytes(o.ellipsoids) + heapBytes(o.indexList) + heapBytes(o.secondMeshes);
        for (const AMESH& m : o.ameshes)
            n += heapBytes(m.verts) + heapBytes(m.wverts) + heapBytes(m.auxBytes) + heapBytes(m.polys) +
                 heapBytes(m.auxIndices) + heapBytes(m.edges) + heapBytes(m.planes) + heapBytes(m.wplanes) +
                 heapBytes(m.edgeFaces) + heapBytes(m.triangles) + heapBytes(m.auxWords) + heapBytes(m.auxPoints) +
                 heapBytes(m.polyOffsets) + heapBytes(m.staticRegion.hits) + heapBytes(m.terrainPatch.cells);
        for (const AELLIPSOID& e : o.ellipsoids)
            n += heapBytes(e.staticRegion.hits) + heapBytes(e.terrainPatch.cells);
    }
    return n;
}

namespace {

void saveBroadPhase(APHYSSNAPSHOT& s, const SapDist& sap)
{
    const uint32_t count = sap.boxes.size();
    const SapBox* const boxes = sap.boxes.begin();
    uint32_t overlapsWanted = 0;
    for (uint32_t i = 0; i < count; ++i) overlapsWanted += boxes[i].overlaps.size();
    reserveAtLeast(s.sapBoxes, (size_t)count * sizeof(ASAPBOXSTATE));
    s.sapBoxes.resize(count);
    reserveAtLeast(s.sapOverlaps, (size_t)overlapsWanted * sizeof(SapOverlap));
    s.sapOverlaps.resize(overlapsWanted);
    ASAPBOXSTATE* records = s.sapBoxes.begin();
    SapOverlap* overlaps = s.sapOverlaps.begin();
    uint32_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const SapBox& box = boxes[i];
        ASAPBOXSTATE& r = records[i];
        r.owner = box.owner;
        r.part = box.part;
        r.firstOverlap = at;
        r.overlapCount = box.overlaps.size();
        r.keepsOverlaps = box.keepsOverlaps;
        r.dirty = box.dirty;
        r.sorted = box.sorted;
        if (r.overlapCount)
            std::memcpy((void*)(overlaps + at), (const void*)box.overlaps.begin(), r.overlapCount * sizeof(SapOverlap));
        at += r.overlapCount;
    }
    for (int axis = 0; axis < 3; ++axis) {
        reserveAtLeast(s.sapEndpoints[axis], (size_t)sap.lists[axis].size() * sizeof(SapEndpoint));
        s.sapEndpoints[axis].assign(sap.lists[axis]);
    }
    s.sapReady = sap.ready;
    s.sapStamp = sap.stamp;
    s.sapResumeBox = sap.resumeBox;
    s.sapResumeEntry = sap.resumeEntry;
}

void restoreBroadPhase(SapDist& sap, const APHYSSNAPSHOT& s)
{
    const uint32_t count = s.sapBoxes.size();
    sap.boxes.resize(count);
    SapBox* const boxes = sap.boxes.begin();
    for (uint32_t i = 0; i < count; ++i) {
        const ASAPBOXSTATE& r = s.sapBoxes[i];
        if ((uint64_t)r.firstOverlap + r.overlapCount > s.sapOverlaps.size())
            assertFail("snapshot overlap range", "aphys", 6995, (int)i, (int)r.firstOverlap);
        SapBox& box = boxes[i];
        box.owner = r.owner;
        box.part = r.part;
        box.keepsOverlaps = r.keepsOverlaps;
        box.dirty = r.dirty;
        box.sorted = r.sorted;
        assignRange(box.overlaps, s.sapOverlaps.begin() + r.firstOverlap, r.overlapCount);
        box.sortedCount = box.sorted ? r.overlapCount : 0;
        box.partedCount = 0;
        box.remask();
    }
    // Every endpoint's place in its list is where the box records it.
    for (int axis = 0; axis < 3; ++axis) {
        arcvector<SapEndpoint>& list = sap.lists[axis];
        list.assign(s.sapEndpoints[axis]);
        for (uint32_t k = 0; k < list.size(); ++k) {
            const SapEndpoint& e = list.begin()[k];
            const uint32_t id = e.getBoxID();
            if (id >= count) assertFail("snapshot endpoint box", "aphys", 6996, (int)id, (int)count);
            boxes[id].endpointIndex[axis * 2 + (e.isMax() ? 1 : 0)] = k;
        }
    }
    sap.newboxcnt = s.boxCount;
    // Pairs point into the overlap lists they were built from: a restored
    // broad phase starts without them, as every step does.
    sap.pairs.clear();
    sap.unlinks.clear();
    sap.ready = s.sapReady;
    sap.stamp = s.sapStamp;
    sap.resumeBox = s.sapResumeBox;
    sap.resumeEntry = s.sapResumeEntry;
}

}  // namespace

// ---------------------------------------------------------------- saving

namespace {

// A snapshot is written in parts that touch disjoint members of it and only
// read the world: ranges of objects, the figures and joints, the objects
// added while the world ran, the pair cache, the broad phase and the
// suspensions. With the threading switch on the parts go to the workers; the
// bytes are the same whoever writes them.
constexpr uint32_t kSaveObjectRanges = 8;
constexpr uint32_t kSaveOtherParts = 5;

struct SaveJob {
    APHYSSCENE* world = nullptr;
    APHYSSNAPSHOT* snap = nullptr;
    // Range r holds objects [objectFrom[r], objectFrom[r + 1]); its shapes,
    // hits and cells start at the cursors given.
    uint32_t objectFrom[kSaveObjectRanges + 1] = {};
    uint32_t shapeFrom[kSaveObjectRanges] = {};
    uint32_t hitFrom[kSaveObjectRanges] = {};
    uint32_t cellFrom[kSaveObjectRanges] = {};
    std::atomic<uint32_t> next{0};
};

void saveObjectRange(const APHYSSCENE& world, APHYSSNAPSHOT& s, const SaveJob& job, uint32_t range)
{
    APHYSOBJSTATE* records = s.objectStates.begin();
    APHYSOBJEXTRA* extras = s.objectExtras.begin();
    ASHAPEQUERYSTATE* shapeRecords = s.shapeStates.begin();
    SapRegionHit* hits = s.shapeHits.begin();
    TerrainCell* cells = s.shapeCells.begin();
    uint32_t shapes = job.shapeFrom[range], hitAt = job.hitFrom[range], cellAt = job.cellFrom[range];
    for (uint32_t i = job.objectFrom[range]; i < job.objectFrom[range + 1]; ++i) {
        const APHYSOBJ& o = world.objs[i];
        APHYSOBJSTATE* r = records + i;
        r->impactDecay = o.impactDecay;
        r->trans = o.trans;
        r->predicted = o.predicted;
        r->velocity = o.velocity;
        r->angularVelocity = o.angularVelocity;
        r->restCounter = o.restCounter;
        r->state = (int32_t)(int8_t)o.state;
        r->worldInvInertia = o.worldInvInertia;
        r->savedVector = o.savedVector;
        r->contactForce = o.contactForce;
        r->touched = o.touched ? 1 : 0;
        r->savedWord = o.savedWord;
        r->motionMeasure = o.motionMeasure;
        r->strongestPartner = partnerIndex(world, o.strongestPartner);
        r->strongestImpulse = o.strongestImpulse;

        APHYSOBJEXTRA* x = extras + i;
        x->impactTerm = o.impactTerm;
        for (int k = 0; k < 4; ++k) x->stepAccumulators[k] = o.stepAccumulators[k];
        x->appliedRotation = o.appliedRotation;
        x->lastGoodVelocity = o.lastGoodVelocity;
        x->lastGoodAngularVelocity = o.lastGoodAngularVelocity;
        x->contactTorque = o.contactTorque;
        x->contactPointSum = o.contactPointSum;
        x->contactWeight = o.contactWeight;
        x->touchedBefore = o.touchedBefore;
        x->ignoreMovedPartners = o.ignoreMovedPartners;
        x->pickFirst = o.pickFirst;
        x->touchedOutside = o.touchedOutside;
        x->islandindex = o.islandindex;
        x->firstShape = shapes;
        x->meshCount = (uint16_t)o.ameshes.size();
        x->ellipsoidCount = (uint16_t)o.ellipsoids.size();
        for (const AMESH& m : o.ameshes)
            saveShape(shapeRecords[shapes++], hits, hitAt, cells, cellAt, m.lastQueryPos, m.staticRegion,
                      m.terrainPatch);
        for (const AELLIPSOID& e : o.ellipsoids)
            saveShape(shapeRecords[shapes++], hits, hitAt, cells, cellAt, e.lastQueryPos, e.staticRegion,
                      e.terrainPatch);
    }
}

void saveOtherPart(const APHYSSCENE& world, APHYSSNAPSHOT& s, uint32_t part)
{
    switch (part) {
    case 0: {
        ByteWriter w = overwriteAll(s.brains, (uint32_t)sizeof(Brain) * world.brains.size());
        for (const Brain& b : world.brains) {
            b.writeStateTo(w.at);
            w.at += sizeof(Brain);
        }
        expectWritten(s.brains, w, 6850);
        ByteWriter j = overwriteAll(s.joints, 4u + kSnapshotJointBytes * world.joints.size());
        j.u32(world.joints.size());
        for (const APHYSJOINT& joint : world.joints) writeJoint(j, joint);
        expectWritten(s.joints, j, 6851);
        break;
    }
    case 1: {
        // Objects added while the world ran: whole, without their render
        // meshes (a restore rebuilds those). The copies and their shape lists
        // get exactly the room they need: growth would keep spare records of
        // kilobytes each (two shape records for a piece of one mesh).
        // The copies a reused snapshot holds are written over, so that their
        // storage serves again.
        const uint32_t count = world.objs.size();
        s.firstAddedObject = world.preparedObjects < count ? world.preparedObjects : count;
        reserveAtLeast(s.addedObjects, (size_t)(count - s.firstAddedObject) * sizeof(APHYSOBJ));
        s.addedObjects.resize(count - s.firstAddedObject);
        for (uint32_t i = s.firstAddedObject; i < count; ++i) {
            APHYSOBJ& copy = s.addedObjects[i - s.firstAddedObject];
            const APHYSOBJ& piece = world.objs[i];
            reserveAtLeast(copy.ameshes, (size_t)piece.ameshes.size() * sizeof(AMESH));
            reserveAtLeast(copy.ellipsoids, (size_t)piece.ellipsoids.size() * sizeof(AELLIPSOID));
            copy.assignWithoutRender(piece);
        }
        break;
    }
    case 2: {
        std::vector<uint32_t> slotMasks;
        packPairCache(world.pairCache, s.pairEntries, slotMasks);
        s.pairCount = world.pairCache.entries.size();
        reserveAtLeast(s.pairBuckets, (size_t)world.pairCache.buckets.size() * sizeof(uint32_t));
        s.pairBuckets.assign(world.pairCache.buckets);
        break;
    }
    case 3:
        saveBroadPhase(s, world.sap);
        s.hasBroadPhase = 1;
        break;
    default: {
        const auto& suspensions = world.wheelSuspensions;
        ByteWriter w = overwriteAll(s.suspensions, 4u + kSnapshotSuspensionBytes * suspensions.size());
        w.u32(suspensions.size());
        for (const AWHEELSUSPENSION& ws : suspensions) writeSuspension(w, ws);
        expectWritten(s.suspensions, w, 6852);
        // Room for one more word than written, as the storage always had.
        reserveAtLeast(s.suspensionExtras.bytes, kSnapshotSuspensionExtraBytes * suspensions.size() + 4u);
        ByteWriter x = overwriteAll(s.suspensionExtras, kSnapshotSuspensionExtraBytes * suspensions.size());
        for (const AWHEELSUSPENSION& ws : suspensions) writeSuspensionExtra(x, ws);
        expectWritten(s.suspensionExtras, x, 6853);
        break;
    }
    }
}

void runSavePart(SaveJob& job, uint32_t part)
{
    if (part < kSaveObjectRanges)
        saveObjectRange(*job.world, *job.snap, job, part);
    else
        saveOtherPart(*job.world, *job.snap, part - kSaveObjectRanges);
}

void saveJob(void* argument)
{
    setFpuPrecision();
    SaveJob& job = *static_cast<SaveJob*>(argument);
    for (;;) {
        uint32_t part = job.next.fetch_add(1, std::memory_order_relaxed);
        if (part >= kSaveObjectRanges + kSaveOtherParts) return;
        runSavePart(job, part);
    }
}

}  // namespace

void APHYSSCENE::saveState(APHYSSNAPSHOT& s)
{
    TraceScope trace("aphys.cpp", 6823, "");

    // Every part is written afresh; the storage a reused snapshot holds is
    // kept and written over.
    s.checksum = 0;

    std::memcpy((void*)&s.generator, (const void*)&random, sizeof(Ranmar));

    uint32_t count = objs.size();
    // The records are written over field by field: every field is set by the
    // object ranges.
    reserveAtLeast(s.objectStates, (size_t)count * sizeof(APHYSOBJSTATE));
    s.objectStates.resize(count);
    reserveAtLeast(s.objectExtras, (size_t)count * sizeof(APHYSOBJEXTRA));
    s.objectExtras.resize(count);
    // Room for every shape's record, hits and cells at once, and where each
    // range of objects starts in them.
    SaveJob job;
    job.world = this;
    job.snap = &s;
    uint32_t shapesWanted = 0, hitsWanted = 0, cellsWanted = 0;
    for (uint32_t r = 0; r < kSaveObjectRanges; ++r) {
        const uint32_t from = (uint32_t)((uint64_t)count * r / kSaveObjectRanges);
        const uint32_t to = (uint32_t)((uint64_t)count * (r + 1) / kSaveObjectRanges);
        job.objectFrom[r] = from;
        job.shapeFrom[r] = shapesWanted;
        job.hitFrom[r] = hitsWanted;
        job.cellFrom[r] = cellsWanted;
        for (uint32_t i = from; i < to; ++i) {
            const APHYSOBJ& o = objs[i];
            shapesWanted += o.ameshes.size() + o.ellipsoids.size();
            for (const AMESH& m : o.ameshes) {
                hitsWanted += m.staticRegion.hits.size();
                cellsWanted += m.terrainPatch.cells.size();
            }
            for (const AELLIPSOID& e : o.ellipsoids) {
                hitsWanted += e.staticRegion.hits.size();
                cellsWanted += e.terrainPatch.cells.size();
            }
        }
    }
    job.objectFrom[kSaveObjectRanges] = count;
    reserveAtLeast(s.shapeStates, (size_t)shapesWanted * sizeof(ASHAPEQUERYSTATE));
    s.shapeStates.resize(shapesWanted);
    reserveAtLeast(s.shapeHits, (size_t)hitsWanted * sizeof(SapRegionHit));
    s.shapeHits.resize(hitsWanted);
    reserveAtLeast(s.shapeCells, (size_t)cellsWanted * sizeof(TerrainCell));
    s.shapeCells.resize(cellsWanted);

    s.tick = tick;
    s.jointCount = joints.size();
    s.boxCount = sap.newboxcnt;
    s.checksum = checksum;
    s.pauseCountdown = pauseCountdown;

    if (settings.threading)
        runOnWorkers(saveJob, &job, (int32_t)(kSaveObjectRanges + kSaveOtherParts), false);
    else
        for (uint32_t part = 0; part < kSaveObjectRanges + kSaveOtherParts; ++part) runSavePart(job, part);
}

// ---------------------------------------------------------------- restoring

void APHYSSCENE::restoreObject(APHYSOBJ& o, const APHYSOBJSTATE& r)
{
    restoreObjectState(*this, o, r);
    if (o.state != APHYSOBJ::Empty) o.updateBroadphaseBoxes(*this);
}

void APHYSSCENE::loadState(APHYSSNAPSHOT& s)
{
    TraceScope trace("aphys.cpp", 6910, "");

    std::memcpy((void*)&random, (const void*)&s.generator, sizeof(Ranmar));

    uint32_t count = s.objectStates.size();
    // The renderer's scene lists the objects by state: cut objects must leave
    // it and objects that broke after the save come back into it.
    bool sceneChanged = count != objs.size();
    for (uint32_t i = 0; i < count && i < objs.size() && !sceneChanged; ++i)
        sceneChanged = objs[i].state != (uint8_t)s.objectStates[i].state;
    if (count != objs.size()) sap.ready = 1;
    // Objects made after the save go; a world that had no object at the
    // save has none again (nothing to restore, which is not a fault).
    uint32_t held = objs.size();
    objs.resize(count);
    // Objects added while the world ran come back whole from their copies,
    // whether their slot was cut by an older restore or holds another object
    // since. A slot the world has no shapes for and the snapshot no copy of
    // stays empty: a body without shapes must not take part.
    bool withCopies = s.hasBroadPhase && s.firstAddedObject <= count &&
                      count - s.firstAddedObject == s.addedObjects.size();
    uint32_t firstCopy = withCopies ? s.firstAddedObject : count;
    if (firstCopy < count) sceneChanged = true;
    if (sceneChanged) renderSceneDirty = 1;
    bool withExtras = s.objectExtras.size() == count;
    for (uint32_t i = 0; i < count; ++i) {
        APHYSOBJ& o = objs[i];
        if (i >= firstCopy) o.assign(s.addedObjects[i - firstCopy]);
        // A whole saved broad phase replaces every box below, so the shapes'
        // boxes are only set when there is none.
        restoreObjectState(*this, o, s.objectStates[i]);
        if (i >= held && i < firstCopy) o.state = APHYSOBJ::Empty;
        if (!s.hasBroadPhase && o.state != APHYSOBJ::Empty) o.updateBroadphaseBoxes(*this);
        if (i >= firstCopy) o.updateRenderObject(0xFFFFFFFFu);
        if (!withExtras) continue;
        const APHYSOBJEXTRA& x = s.objectExtras[i];
        o.impactTerm = x.impactTerm;
        for (int k = 0; k < 4; ++k) o.stepAccumulators[k] = x.stepAccumulators[k];
        o.appliedRotation = x.appliedRotation;
        o.lastGoodVelocity = x.lastGoodVelocity;
        o.lastGoodAngularVelocity = x.lastGoodAngularVelocity;
        o.contactTorque = x.contactTorque;
        o.contactPointSum = x.contactPointSum;
        o.contactWeight = x.contactWeight;
        o.touchedBefore = x.touchedBefore;
        o.ignoreMovedPartners = x.ignoreMovedPartners;
        o.pickFirst = x.pickFirst;
        o.touchedOutside = x.touchedOutside;
        o.islandindex = x.islandindex;
        // Shape query states only fit the same shapes.
        if (x.meshCount != o.ameshes.size() || x.ellipsoidCount != o.ellipsoids.size()) continue;
        if ((uint64_t)x.firstShape + x.meshCount + x.ellipsoidCount > s.shapeStates.size()) continue;
        bool fits = true;
        for (uint32_t k = x.firstShape; k < x.firstShape + x.meshCount + x.ellipsoidCount; ++k)
            fits = fits && shapeFits(s, s.shapeStates[k]);
        if (!fits) continue;
        uint32_t k = x.firstShape;
        for (AMESH& m : o.ameshes)
            loadShape(s, s.shapeStates[k++], m.lastQueryPos, m.staticRegion, m.terrainPatch);
        for (AELLIPSOID& e : o.ellipsoids)
            loadShape(s, s.shapeStates[k++], e.lastQueryPos, e.staticRegion, e.terrainPatch);
    }

    s.brains.readPos = 0;
    for (Brain& b : brains) b.readState(s.brains);

    s.joints.readPos = 0;
    uint32_t jointCount = s.joints.readU32();
    if (jointCount > MaxJoints) assertFail("jointcount <= MaxJoints", "aphys", 6940, (int)jointCount, (int)MaxJoints);
    joints.resize(jointCount);
    for (APHYSJOINT& j : joints) readJoint(s.joints, j);

    tick = s.tick;
    if (s.hasBroadPhase) {
        restoreBroadPhase(sap, s);
    } else {
        sap.truncate(s.boxCount);
    }

    s.suspensions.readPos = 0;
    uint32_t suspensionCount = s.suspensions.readU32();
    if (suspensionCount != wheelSuspensions.size())
        assertFail("suspcount == wheelSuspensions.size()", "aphys", 6958, (int)suspensionCount,
                   (int)wheelSuspensions.size());
    for (AWHEELSUSPENSION& w : wheelSuspensions) readSuspension(s.suspensions, w);
    s.suspensionExtras.readPos = 0;
    if (s.suspensionExtras.size() == kSnapshotSuspensionExtraBytes * suspensionCount)
        for (AWHEELSUSPENSION& w : wheelSuspensions) readSuspensionExtra(s.suspensionExtras, w);

    checksum = s.checksum;
    unpackPairCache(pairCache, s.pairEntries, s.pairCount);
    pairCache.buckets.assign(s.pairBuckets);
    pauseCountdown = s.pauseCountdown;
    // A saved broad phase carries its own countdowns; without one, every
    // kept pair is due at once.
    if (!s.hasBroadPhase) sap.resetCountdowns();
}

// A figure's record goes raw into the snapshot. Its body lists are
// structure, not state: they are taken out around the copy so that a
// restored record keeps the live lists, and the contact rows (rebuilt every
// step) come back empty.
namespace {

struct BrainLists {
    APHYSOBJ* objects[kBrainObjects];
    APHYSJOINT* joints[kBrainJoints];
};

void detachLists(Brain& b, BrainLists& saved)
{
    for (int i = 0; i < kBrainObjects; ++i) {
        saved.objects[i] = b.objects[i];
        b.objects[i] = nullptr;
    }
    for (int i = 0; i < kBrainJoints; ++i) {
        saved.joints[i] = b.joints[i];
        b.joints[i] = nullptr;
    }
    for (BrainVelocityRow& row : b.contactRows) row.p = row.q = row.r = nullptr;
    for (BrainVelocityRow& row : b.contactRows) row.accumulator = nullptr;
}

void attachLists(Brain& b, const BrainLists& saved)
{
    for (int i = 0; i < kBrainObjects; ++i) b.objects[i] = saved.objects[i];
    for (int i = 0; i < kBrainJoints; ++i) b.joints[i] = saved.joints[i];
}

}  // namespace

void Brain::writeState(Buffer& out) const
{
    const uint32_t at = out.size();
    out.resize(at + (uint32_t)sizeof(Brain));
    writeStateTo(out.bytes.begin() + at);
}

void Brain::writeStateTo(uint8_t* out) const
{
    Brain& self = const_cast<Brain&>(*this);
    BrainLists saved;
    detachLists(self, saved);
    std::memcpy(out, (const void*)this, sizeof(Brain));
    attachLists(self, saved);
}

void Brain::readState(Buffer& in)
{
    BrainLists saved;
    detachLists(*this, saved);
    in.readBytes(this, sizeof(Brain));
    attachLists(*this, saved);
}
