// Records and entry points of the collision phase: the contact record, the
// pushing force, the per-pair result, the per-thread collision context, the
// static-geometry cell cache and the trigger hits.
//
// The phase turns the broad phase's due pairs into contacts (mesh pairs by
// clipping one hull by the other's face planes, ellipsoid pairs by support
// searches), tests every moving object against the static meshes and the
// terrain, and merges the results of all contexts into the world's contact
// array in one fixed order, whichever thread did the work.
#pragma once

#include "core/amesh.h"
#include "core/arcvector.h"
#include "core/vecmath.h"
#include "physics/sapdist.h"

#include <cstdint>

struct APHYSOBJ;
struct APHYSSCENE;
struct AELLIPSOID;
struct MeshPairEntry;

// A contact record of the step.
struct ACOLLISION {
    vec3 point;
    vec3 normal;  // from objB toward objA
    vec3 impulse;
    float frame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    vec3 drift;
    float solverRow[3] = {0, 0, 0};
    APHYSOBJ* objA = nullptr;
    APHYSOBJ* objB = nullptr;
    float depth = 0.0f;
    float depthRatio = 0.0f;
    float pushLimit = 0.0f;
    float extraImpulse = 0.0f;
    float orderKey = 0.0f;
    uint8_t solverState = 0;
    uint8_t pointId = 0;  // slot in the pair's warm-start entry, 255 from 127 on
    uint8_t flags = 0;  // ellipsoid contacts: bit 0 objA's shape is a tyre, bit 1 objB's
    uint32_t boxB = 0;
    uint32_t boxA = 0;
    int32_t islandindex = -1;  // static features keep their feature key here until the island builder
    uint32_t materialA = 0;
    uint32_t materialB = 0;
    float angularAccumulator[3] = {0, 0, 0};
    int32_t pairIndex = -1;
    float bias = 0.0f;
};

// A pushing force between two objects (applied after the solver).
struct APUSHINGFORCE {
    vec3 point;
    APHYSOBJ* objA = nullptr;  // null: no push
    APHYSOBJ* objB = nullptr;
    vec3 force;                // on objA; objB receives its negation
    uint32_t nextWord = 0;
    float friction = 0.0f;     // bound of the sliding correction relative to the push
};

// The result of one tested pair (or one static contact set) in a context.
struct ACOLLISIONPAIR {
    uint32_t pairNumber = 0;    // position of an object pair in the step's work; static sets from 1023 << 16
    uint32_t contactBegin = 0;  // [begin, end) in the context's list; in the world's pair list, the world's
    uint32_t contactEnd = 0;
    uint32_t templateWord = 0;
    APUSHINGFORCE push;
    // Merge order: object pairs by pair number, then static sets by object,
    // shape and set. Every context holds its records in ascending order, so
    // the merged order is the same however the work was split.
    uint64_t mergeKey = 0;
};

// A small ordered set of 32-bit keys (the feature marks of one shape's pass
// over the static polygons).
struct FeatureMarks {
    arcvector<int32_t> keys;  // ascending

    bool has(int32_t key) const;
    void mark(int32_t key);
    void clear() { keys.clear(); }
};

constexpr uint32_t kTempMeshCount = 256;
constexpr uint32_t kWorkerContexts = 8;      // contexts 0..7 take work; 8 serves the woken-object pass
constexpr uint32_t kWokenContext = 8;
constexpr uint32_t kStaticPairBase = 1024u;  // static sets number ((k + 1024) << 16) + box id

// The slot record of a per-thread context: a slot number (-1: none), a flag
// (1 at construction) and a list of object pointers (empty). Its constructor
// is initSlotRecord, which also serves storage that holds no record yet.
struct SlotRecord {
    int64_t slot;
    uint8_t flag;
    arcvector<APHYSOBJ*> objects;

    SlotRecord();
    SlotRecord(const SlotRecord&) = delete;
    SlotRecord& operator=(const SlotRecord&) = delete;
};

// Writes the construction values into the record's storage (slot -1, flag 1,
// an empty list: its pointers null, nothing released) and returns the record.
SlotRecord& initSlotRecord(SlotRecord& record);

// A touch of a trigger mesh in this step.
struct TRIGGERHIT {
    APHYSOBJ* object = nullptr;
    uint32_t code = 0;  // bitwise complement of the trigger mesh's negative material
    uint32_t spare = 0;
};
static_assert(sizeof(TRIGGERHIT) == 16, "trigger hits are 16 bytes");

struct ACOLLISIONCONTEXT {
    arcvector<ACOLLISION> contacts;       // fill value: the template record
    arcvector<ACOLLISIONPAIR> pairResults;
    // The order the merge takes pairResults in, when a threaded runner made
    // them out of key order (empty: as they stand), and its sorting space.
    arcvector<uint32_t> resultOrder;
    arcvector<uint32_t> resultScratch;
    arcvector<APHYSOBJ*> wokenObjects;    // sleeping objects that received contacts
    uint32_t mergeCursor = 0;
    // Threaded, made once the context's results are final: their keys in
    // merge order, and before each (and after the last) the contacts, the
    // records with contacts and the pushes this context gives the world, so
    // that each context can place its results in the world by itself.
    arcvector<uint64_t> orderedKeys;
    arcvector<uint32_t> contactsBefore;
    arcvector<uint32_t> keptBefore;
    arcvector<uint32_t> pushesBefore;
    APUSHINGFORCE push;                   // the current pair's pushing force
    AMESH scratch[2];                     // clip targets of the mesh pair test
    AMESH tempMeshes[kTempMeshCount];     // convex pieces of one static contact set
    uint32_t checkCount = 0;
    APHYSSCENE* world = nullptr;

    // Static-geometry work lists.
    arcvector<uint32_t> touchedPolygons;  // owner words of the touched static polygons
    arcvector<vec3> terrainTriangles;     // three corners per touched terrain triangle
    arcvector<APUSHINGFORCE> staticPushes;  // one per ellipsoid contact against static geometry
    arcvector<uint32_t> deepestContacts;    // per static mesh (and the terrain) its deepest such contact
    FeatureMarks edgeMarks;               // features covered by a face or edge contact
    FeatureMarks vertexMarks;             // vertices already answered
    AMESH intersection;                   // the gathered pieces of a static set
    AMESH staticShape;                    // carries the id and material of the static side
    arcvector<TRIGGERHIT> triggerHits;    // trigger touches, gathered into the world's list
    arcvector<uint32_t> unlinks;          // box pairs to part, two ids each, parted after the phase
    uint32_t missingCells = 0;            // shapes of this context's objects whose cell was not made
    arcvector<uint32_t> cellsToMake;      // indices of those objects
    SlotRecord slotRecord;

    ACOLLISIONCONTEXT() = default;
    ACOLLISIONCONTEXT(const ACOLLISIONCONTEXT&) = delete;
    ACOLLISIONCONTEXT& operator=(const ACOLLISIONCONTEXT&) = delete;
};

// ---------------------------------------------------------------- static cells

constexpr uint32_t kStaticCellBuckets = 4096;
constexpr uint32_t kStaticCellsPerLevel = 2048;
constexpr uint32_t kNoStaticCell = 0xFFFFFFFFu;
// The top levels whose cells over the static meshes are made while the level
// loads: a top-level cell holds up to megabytes of boxes, and memory new to
// the process is slow to touch (each page faults in), so making one during
// play cost a tick 20 ms and more. At most kLoadTimeStaticCells a level, from
// a grid of at most kLoadTimeStaticCellGrid cells over the meshes' bounds.
constexpr int32_t kLoadTimeStaticCellLevels = 2;
constexpr uint32_t kLoadTimeStaticCells = 256;
constexpr uint64_t kLoadTimeStaticCellGrid = 65536;
// Polygon locator of a cell box: static mesh index << 19 + polygon offset.
constexpr uint32_t kPolygonOffsetBits = 19;

struct ASTATICCELL {
    uint32_t key = 0;
    uint32_t next = kNoStaticCell;
    int32_t cx = 0, cy = 0, cz = 0;  // cell coordinates: keys alone may collide
    SapDist cell;                    // one box per static polygon near the cell
};

// The box of one static polygon, by its locator.
struct ASTATICPOLYGONBOX {
    uint32_t locator = 0;
    vec3 lo, hi;
};

// One level of the static cell cache.
struct ASTATICCELLCACHE {
    uint32_t heads[kStaticCellBuckets];
    arcvector<ASTATICCELL> records;
    uint32_t stampCounter = 0;  // every cell made gets a stamp of its own
    // Top level only: the box of every static polygon, mesh after mesh in
    // polygon order, and where each mesh's boxes begin (one more entry than
    // meshes). Made at the first top-level cell after a reset, which every
    // change of the static meshes brings: a top-level cell then compares
    // boxes instead of reading every polygon's corners.
    arcvector<ASTATICPOLYGONBOX> polygons;
    arcvector<uint32_t> meshPolygons;
    // Made with them: each mesh's skin (staticSkinOf), and for a solid's
    // skin the normal of the polygon across each polygon side (the slots of
    // its polygon list), from meshEdgeNormals[mesh] on; kNoEdgeNormals for
    // the other meshes.
    arcvector<uint8_t> meshSkins;
    arcvector<vec3> edgeNormals;
    arcvector<uint32_t> meshEdgeNormals;
    // The storage of the cells cleared from this level, emptied, for the
    // cells made next: memory new to the process is slow to touch (each page
    // faults in), and a large cell needs megabytes of it. Never more than
    // the level has held at once.
    arcvector<SapDist> spareCells;
    // Below the top level: the query of the cell two levels up that a cell
    // of this level is filled from, kept so that its list is not made anew
    // for every cell.
    SapRegion parentQuery;

    ASTATICCELLCACHE();
    ASTATICCELLCACHE(const ASTATICCELLCACHE&) = delete;
    ASTATICCELLCACHE& operator=(const ASTATICCELLCACHE&) = delete;
    void reset();
};


// ---------------------------------------------------------------- entry points

// Receives the collision sounds; the sound-effect table plugs it. Null: silent.
extern void (*g_playSoundEffect)(int32_t effect, float volume, float pitch);

void clearCollisionContext(ACOLLISIONCONTEXT& context);
// Gives the lists a step fills their room before play, from the pairs the
// broad phase's rebuild found and the moving shapes: new memory is slow to
// take into use, and the first step of a world piled in one place would
// take it all (the contacts of 32,768 pairs, the lane lists). The room is
// a guess; a step that needs more grows the lists as before. Nothing any
// step computes depends on it.
void reserveStepLists(APHYSSCENE& world);
// A new contact record in the context, a copy of the template record.
ACOLLISION* pushContact(ACOLLISIONCONTEXT& context);

// The parts of APHYSSCENE::collide around the workers: emptying the step's
// lists and the contexts and, without threads, building the due pairs
// (threaded, the calling thread builds them beside the static tests); the
// woken-object pass; the merge of every context into the world's contacts,
// pair list and pushing forces.
// The broad phase's sort and its list of due pairs, which the collision
// phase starts from.
void sortBroadPhase(APHYSSCENE& world);
// Threaded: the broad phase sorted (unless the figure phase sorted it) and
// its due pairs dealt to the runners' homes.
void sortAndSharePairs(APHYSSCENE& world);
// Threaded: one runner's share of the static tests (its home first, then
// what the others left) into the next free worker context, that context's
// records then put in key order. The cells they need must be made.
void collideStaticShare(APHYSSCENE& world, int32_t runner);
// Threaded: a context's records in key order counted, the keys listed, for
// its results to be placed in the world by a runner; made by the runner that
// ordered them, once they are final.
void countMergeShares(ACOLLISIONCONTEXT& context);
void beginCollisionPhase(APHYSSCENE& world);
void wakeHitSleepers(APHYSSCENE& world);
// The contexts' results into the world in key order. Threaded, when every
// worker context was counted and all the results fit, the runners place
// them, each context by itself; otherwise they are merged one by one.
void mergeCollisionResults(APHYSSCENE& world);

// Narrow phase of one pair of broad-phase boxes. Returns the clearance the
// shape routine reported when no contact was made, else -1.
float collideObjectPair(APHYSSCENE& world, ACOLLISIONCONTEXT& context, uint32_t boxA, uint32_t boxB,
                        APHYSOBJ& objA, APHYSOBJ& objB, const SapPair& pair, uint32_t pairNumber);

// 1 when the two objects' shapes intersect, else 0 (the editor's overlap test).
int32_t objectsOverlap(APHYSOBJ& objA, APHYSOBJ& objB);

// Contacts of a clipped intersection (mesh pairs and static sets).
void generateMeshContacts(AMESH& intersection, ACOLLISIONCONTEXT& context, APHYSOBJ& objA, APHYSOBJ& objB,
                          const AMESH& first, const AMESH& second, const MeshPairEntry* entry);

// Ellipsoid contact generators. Each writes at most one contact (and the
// context's push) when given a context.
float collideEllipsoids(const AELLIPSOID& a, const AELLIPSOID& b, ACOLLISIONCONTEXT* context, APHYSOBJ* objA,
                        APHYSOBJ* objB);
float collideEllipsoidMesh(const AELLIPSOID& e, const AMESH& mesh, ACOLLISIONCONTEXT* context, APHYSOBJ* ellipsoidObj,
                           APHYSOBJ* meshObj, float scale);
// How far an ellipsoid may have moved in the last step: its velocity, and
// the most its rotation moved a surface point. A thin ellipsoid that moved
// wholly through a static surface in one step is still held by it; without
// a motion (reach below zero) nothing behind the surface is.
struct EllipsoidMotion {
    vec3 velocity;
    float reach = -1.0f;
    // The static mesh tested against when it is a solid's skin (see
    // staticSkinOf); null for an open surface and the terrain.
    const AMESH* closedMesh = nullptr;
};
// How deep behind a static surface of normal n a body may have sunk in its
// last step: its velocity into the surface, the reach of its rotation, and
// 2 cm. Meshes and ellipsoids both take it.
inline float sinkDepth(const vec3& velocity, float reach, const vec3& n)
{
    const float inward = -dot(velocity, n);
    return (inward > 0.0f ? inward : 0.0f) + reach + 0.02f;
}
// The most corners of a static polygon the contact generators read.
constexpr uint32_t kMaxPolygonCorners = 256;
// How deep behind a static polygon of normal n a body's contact with it may
// lie: as deep as the polygon is wide (across each edge, its farthest
// corner), or `sink` when that is more. A body deeper than that came in
// through another surface: a cube toppling across a kerb lies metres behind
// the kerb's 15 cm side, and that side would throw it up with all that depth.
// A polygon of a closed mesh (closedMesh) has the mesh's solid behind it, and
// nothing deeper than the mesh's box reaches: a plank lying over a kerb, 22
// cm up, is behind the kerb's 1 m wide bottom face but 7 cm above its top,
// and that face pushed it down through the road.
float depthBehindBound(const vec3* corners, uint32_t count, const vec3& n, float sink,
                       const AMESH* closedMesh = nullptr);
// How a static mesh's polygons enclose space. An open surface (a road, a
// one-sided sheet); a solid's skin (a box, a kerb): every polygon side met
// once in each direction, holding a volume facing out; or a sheet closed on
// both sides: its sides met so, holding none, each face with a twin facing
// away. A body over a sheet lies behind its lower face.
enum StaticSkin : uint8_t { OpenSkin = 0, SolidSkin = 1, SheetSkin = 2 };
// For a solid's skin, when `acrossSides` is given, one entry a slot of the
// polygon list is appended to it: at each slot that names a corner, the unit
// normal of the polygon across the side that ends at that corner (zero at the
// slots that hold corner counts, and across a degenerate polygon). Nothing
// is appended for other skins.
StaticSkin staticSkinOf(const AMESH& mesh, arcvector<vec3>* acrossSides = nullptr);
constexpr uint32_t kNoEdgeNormals = 0xFFFFFFFFu;
// staticId: the id recorded for the static mesh in the contact.
float collideEllipsoidPolygon(const AELLIPSOID& e, const AMESH& staticMesh, int32_t staticId,
                              ACOLLISIONCONTEXT* context, APHYSOBJ* ellipsoidObj, APHYSOBJ* staticObj, float scale,
                              uint32_t offset, vec3& separating, const EllipsoidMotion& motion = {});
float collideEllipsoidTriangle(const AELLIPSOID& e, const vec3 triangle[3], ACOLLISIONCONTEXT* context,
                               APHYSOBJ* ellipsoidObj, APHYSOBJ* staticObj, float scale, vec3& separating,
                               int32_t material, uint32_t triangleKey, const EllipsoidMotion& motion = {});

// Static geometry.
SapDist* staticCell(APHYSSCENE& world, const vec3& centre, float size);
void clearStaticCellLevel(ASTATICCELLCACHE& level);
// With makeCells false the cells the shape needs must have been made: workers
// sharing the cache only read it.
void collideMeshes(APHYSSCENE& world, ACOLLISIONCONTEXT& context, APHYSOBJ& object, AMESH& mesh, float travel,
                   bool makeCells = true);
void collideEllipsoidWithStatic(APHYSSCENE& world, ACOLLISIONCONTEXT& context, APHYSOBJ& object, AELLIPSOID& e,
                                float travel, bool makeCells = true);
// How many of an object's shapes would find no cell made for them now (reads
// only), and the making of those cells in the order its tests ask for them.
uint32_t missingStaticCells(const APHYSSCENE& world, const APHYSOBJ& object);
void makeStaticCells(APHYSSCENE& world, const APHYSOBJ& object);
// Makes the cells of the top kLoadTimeStaticCellLevels levels that static
// polygons reach, once the static meshes are in place.
void makeLoadTimeStaticCells(APHYSSCENE& world);
// True when `lookups` cell lookups cannot fill any level, so that none is
// dropped while they are made.
bool staticCellsHaveRoom(const APHYSSCENE& world, uint32_t lookups);
// Asks for the memory an ellipsoid's next static test starts with: the cell
// it queried last and its region's hits. Reads only; nothing changes.
void prefetchStaticTest(const APHYSSCENE& world, const AELLIPSOID& e);

// Id recorded for static mesh s in contacts and in the pair cache, and the one
// of the terrain: negative, so that they never meet a broad-phase box id.
inline int32_t staticMeshId(uint32_t s) { return -2 - (int32_t)s; }
constexpr int32_t kTerrainShapeId = -1;

// Friction of a material row; 0 for an index outside the table.
float materialFriction(int32_t materiali);
