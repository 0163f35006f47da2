// The humanoid figure generator: 16 bodies of ellipsoids (sole meshes on the
// feet, a box for each hand) and 15 joints read from a compact description
// of 16-bit words, and the figure's controller record.
#include "vehicles/figure.h"

#include "core/fatal.h"
#include "core/maths.h"

#include <cstring>

// Builds a walking figure inside a physics scene from one shared table of numbers.
// generateHumanoid() sets the controller hook and hands over to buildHumanoid(), which checks for
// room, takes a Brain record and calls addHumanoidPart() once per body. Those calls share a read
// cursor and append to the record's object list, whose length serves as the part number, so they
// must run in table order with parents before children. The second leg and arm reread the first
// pair's blocks with the x direction flipped. Turning the figure and colouring it come last, once
// all the bodies exist.
int32_t ed_selectedObjIndex = -1;
int32_t ed_selectedPartIndex = -1;

// Lengths in mm, angles in pi/2048 rad, unit-vector components in 1/127.
// A block: 10000 + n, n ellipsoid records (centre; semi-axes; angles), then a
// joint record (axis A; axis B; unused; cosine of the limit; anchor).
const int16_t g_humanoidShape[] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0 head
    10002, 0, 1655, -14, 82, 89, 72, -40, -5, 3, 0, 1808, 21, 138, 155, 136, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 7, 7, 7,
    // 1 chest
    10004, 0, 1349, 0, 240, 226, 148, 0, 0, 0, 109, 1482, 94, 104, 85, 20, 162, -277, 50,
    138, 1570, -19, 130, 72, 88, -10, 1, 110, 0, 1450, 10, 178, 195, 133, 0, 0, 0,
    0, -128, 30, 0, -128, 0, 80, 50, 1, 1648, -43,
    // 2 waist
    10001, 0, 1135, 4, 231, 219, 169, 0, 0, 0,
    0, -128, 0, 0, -128, 0, 100, 100, 10, 1274, -90,
    // 3 pelvis
    10002, 87, 895, -52, 150, 150, 119, 0, 0, 0, 0, 938, -4, 190, 150, 127, 0, 0, 0,
    -1, -126, -19, -1, -126, -19, 100, 100, -1, 1061, -68,
    // 4 thigh
    10001, 157, 692, 0, 131, 232, 159, 0, -1, 0,
    80, -103, 120, 1, -103, 17, 80, 50, 85, 902, -57,
    // 5 shin
    10002, 158, 484, -12, 112, 103, 126, 16, -5, 0, 159, 322, -13, 121, 203, 132, 16, -8, 0,
    1, 0, -110, 1, -127, -6, 0, 0, 156, 497, -7,
    // 6 foot
    10006, 282, 10, 243, 10, 13, 11, -13, 0, 0, 80, 7, 271, 13, 11, 10, -2, 0, 0,
    76, 11, -115, 12, 14, 9, -13, -5, 4, 233, 12, -112, 11, 9, 15, -13, -5, 4,
    144, 107, 107, 56, 35, 105, -138, -10, 68, 152, 109, -28, 91, 104, 100, -18, -5, 4,
    -2, -120, 43, -2, -120, 43, 100, 40, 163, 124, -9,
    // 7 upper arm
    10002, 240, 1494, -13, 122, 117, 124, 0, 2, 0, 418, 1521, -12, 218, 89, 122, -12, 0, 0,
    118, 45, 70, 118, 45, 0, -20, -20, 273, 1507, 0,
    // 8 forearm
    10002, 564, 1506, -32, 82, 98, 75, 0, 0, 0, 668, 1515, 0, 201, 87, 99, 0, 2, 2,
    1, 126, 1, 126, 1, 0, 10, 0, 559, 1530, 1,
    // 9 hand
    10001, 909, 1517, 0, 93, 90, 74, 2, 0, 0,
    127, 0, 0, 127, 0, 0, 90, 30, 849, 1515, 0,
};
const uint32_t g_humanoidShapeWords = sizeof(g_humanoidShape) / sizeof(g_humanoidShape[0]);

namespace {

// 2048 units make half a turn, so the chest's -277 is about -24.3 degrees.
constexpr float kAngleUnit = 3.14159265f / 2048.0f;

// Takes the cursor by reference and moves it on by one, so the order of the calls decides which
// field each word becomes.
int16_t word(uint32_t& pos)
{
    if (pos >= g_humanoidShapeWords) assertFail("readPos < shapeWords", "manusgen", 60, (int)pos, 0);
    return g_humanoidShape[pos++];
}

vec3 readAxis(uint32_t& pos, float side)
{
    // Three separate statements fix the order of the reads; as arguments of one constructor call
    // they could be evaluated in any order.
    float x = (float)word(pos) / 127.0f;
    float y = (float)word(pos) / 127.0f;
    float z = (float)word(pos) / 127.0f;
    vec3 v(x * side, y, z);
    // The table's axes are only roughly of unit length: (0, -128, 30) / 127 is about 1.035 long.
    normalize(v);
    return v;
}

// The foot sole: a slab cut by the four edges between the foot's corner points.
void buildSole(APHYSOBJ& obj, const vec3 corners[4], float side)
{
    static const float tilt[4] = {0.65f, 0.2f, 0.04f, 0.2f};
    AMESH scratch[2];
    Transform frame;
    frame.pos = vec3(0.0f, 0.05f, 0.0f);
    scratch[0].makeBox(vec3(0.5f, 0.05f, 0.5f), frame);
    scratch[0].setPose(Transform());
    int cur = 0;
    for (int k = 0; k < 4; ++k) {
        const vec3& a = corners[k];
        const vec3& b = corners[(k + 1) % 4];
        // A horizontal normal across the edge. Mirroring the foot reverses the direction in which
        // its corners run, and the factor side undoes that, so the normal points out of the foot
        // on both legs.
        vec3 n(side * (b.z - a.z), 0.0f, -side * (b.x - a.x));
        normalize(n);
        // Raising the normal makes the wall slope instead of standing upright: 0.65 on the first
        // edge, at the toes, leans it by about 33 degrees.
        n.y = n.y + tilt[k];
        normalize(n);
        Plane plane;
        plane.normal = n;
        plane.d = dot(n, a);
        // The two meshes take turns as source and target, so the target has to be emptied before
        // each cut. After four swaps cur is 0 again.
        scratch[1 - cur].reset();
        clipMeshByPlane(scratch[1 - cur], scratch[cur], plane, 1.0f, false);
        cur = 1 - cur;
    }
    AMESH* sole = obj.ameshes.pushDefault();
    *sole = scratch[cur];
    sole->worldToLocal(Transform());
    sole->setPose(Transform());
    sole->update();
    sole->materiali = 7;
    sole->centre = (sole->boxMin + sole->boxMax) * 0.5f;
    // Has to come before soleRadius is taken from the mesh's radius below.
    sole->computeRadius();
    obj.soleCentre = sole->centre + vec3(0.0f, 0.0f, 0.05f);
    obj.soleRadius = sole->radius * 0.5f;
}

// Swaps the hand's single ellipsoid for a box at the same centre, tipped by 0.4 rad about x. The
// centre must be read before the ellipsoids are cleared. A hand then has no ellipsoid, so the
// colour tables in buildHumanoid() must not name parts 9 or 15.
void buildHandBox(APHYSOBJ& obj)
{
    Transform frame;
    const vec3 turn(-0.4f, 0.0f, 0.0f);
    rotateByRotationVector(frame.x, turn);
    rotateByRotationVector(frame.y, turn);
    rotateByRotationVector(frame.z, turn);
    frame.pos = obj.ellipsoids[0].local.pos;
    AMESH* box = obj.ameshes.pushDefault();
    box->makeBox(vec3(0.07f, 0.03f, 0.07f), frame);
    box->update();
    box->materiali = 11;
    obj.ellipsoids.clear();
}

// Room for one more figure: a record, 16 objects, 15 joints and their 30 list nodes.
bool hasRoomForFigure(const APHYSSCENE& world)
{
    if (world.locked) return false;
    if (world.brains.size() >= MaxBrains) return false;
    if (world.objs.size() + (uint32_t)kBrainObjects > OBJPERSCENE) return false;
    // Joints and nodes count as free if they have not been handed out yet or if they are on the
    // free list.
    uint32_t freeJoints = MaxJoints - world.joints.size() + world.freeJoints.size();
    uint32_t freeNodes = MaxJointNodes - world.jointNodes.size() + world.freeJointNodes.size();
    return freeJoints >= (uint32_t)kBrainJoints && freeNodes >= 2u * kBrainJoints;
}

void colourEllipsoid(Brain& b, int part, uint32_t index, uint32_t colour, int32_t material)
{
    AELLIPSOID& e = b.objects[part]->ellipsoids[index];
    e.color = colour;
    e.materiali = material;
}

}  // namespace

// Expects readPos on the block's count word and leaves it on the next block's. The order inside
// matters: shapes, then sole or hand box and density, then mass, then the joint to the parent.
APHYSOBJ* addHumanoidPart(APHYSSCENE& world, const vec3& origin, Brain& brain, APHYSOBJ* parent,
                          uint32_t& readPos, float side, bool mirrored, const vec3& bend)
{
    APHYSOBJ* obj = world.addObject();
    if (!obj) assertFail("obj != 0", "manusgen", 120, 0, 0);
    obj->kind = 1;
    // Each part's frame starts at the figure's origin, not at the part: the table measures centres
    // from there, the head's first one at a height of 1.655 m.
    obj->trans.pos += origin;
    const int part = brain.objectCount;
    const bool foot = part == 6 || part == 12;
    const bool hand = part == 9 || part == 15;
    const bool selected = (int32_t)world.indexOf(obj) == ed_selectedObjIndex;

    vec3 corners[4];
    int cornerCount = 0;
    int32_t running = 0;
    int32_t count = word(readPos) - 10000;
    for (int32_t r = 0; r < count; ++r) {
        const uint32_t recordPos = readPos;
        // A mirrored part draws each record twice, except one at x = 0, which lies on the middle
        // plane and would only double itself. The chest's four records have x = 0, 109, 138 and 0,
        // which gives 1 + 2 + 2 + 1 = 6 ellipsoids.
        for (int copy = 0; copy < (mirrored ? 2 : 1); ++copy) {
            uint32_t pos = recordPos;
            float w[9];
            for (float& v : w) v = (float)word(pos);
            if (copy == 1 && w[0] == 0.0f) continue;
            const float s = copy == 0 ? side : -side;
            AELLIPSOID* e = obj->ellipsoids.pushDefault();
            Transform& f = e->local;
            // The axes carry the semi-axes as their lengths, and are then turned about the
            // figure's x, y and z in that order.
            f.x = vec3(w[3], 0, 0);
            f.y = vec3(0, w[4], 0);
            f.z = vec3(0, 0, w[5]);
            f.pos = vec3(w[0], w[1], w[2]);
            const vec3 turns[3] = {vec3(w[6] * kAngleUnit, 0, 0), vec3(0, w[7] * kAngleUnit, 0),
                                   vec3(0, 0, w[8] * kAngleUnit)};
            for (const vec3& t : turns) {
                rotateByRotationVector(f.x, t);
                rotateByRotationVector(f.y, t);
                rotateByRotationVector(f.z, t);
            }
            // Mirrors the shape in x by flipping just the terms that mix x with y or z. The frame
            // stays right-handed, which negating one whole axis would not allow.
            f.x.y *= s;
            f.x.z *= s;
            f.y.x *= s;
            f.z.x *= s;
            f.pos.x *= s;
            f.x = f.x * 0.001f;
            f.y = f.y * 0.001f;
            f.z = f.z * 0.001f;
            f.pos = f.pos * 0.001f;
            e->materiali = foot ? 11 : 1;
            // On a foot, a tiny ellipsoid marks a corner of the sole and is not kept as a shape.
            // The first record's semi-axes add up to 34 mm, so it is a corner; the fifth's come to
            // about 190 mm, so it stays.
            if (foot && (f.x.x + f.y.y) + f.z.z <= 0.08f) {
                if (cornerCount < 4) corners[cornerCount] = f.pos;
                // Counts on past four without storing, so that the check after the loop catches a
                // surplus as well as a shortage.
                ++cornerCount;
                obj->ellipsoids.resize(obj->ellipsoids.size() - 1);
                continue;
            }
            if (selected && running == ed_selectedPartIndex) {
                e->materiali = 1;
                // Choosing a mirrored copy moves the selection to its original, the ellipsoid just
                // before it.
                if (copy == 1) --ed_selectedPartIndex;
            }
            ++running;
        }
        // One record is nine words, however many copies were made from it.
        readPos = recordPos + 9;
    }

    if (foot) {
        if (cornerCount != 4) assertFail("footCornerPtr == footCorners+4", "manusgen", 181, cornerCount, 0);
        buildSole(*obj, corners, side);
        obj->scaleDensity(2.0f);
    }
    if (hand) buildHandBox(*obj);
    if (part == 2) obj->scaleDensity(2.0f);

    // Listed before the joint is made, so that addJoint() finds it and does not add it twice.
    brain.objects[brain.objectCount++] = obj;
    obj->owner = &brain;
    if (foot || hand) obj->renderFlags |= 1;
    obj->updateMass(world, 0, false, true);
    obj->setIsotropicInertia(1.0f);

    if (!parent) {
        // The root has no joint, but its block still holds a joint record: 3 + 3 + 1 + 1 + 3 = 11
        // words to step over.
        readPos += 11;
        return obj;
    }
    vec3 A = readAxis(readPos, side);
    vec3 B = readAxis(readPos, side);
    readPos += 1;  // unused word
    // The word is a cosine: the shin's 0 gives a quarter turn, and the upper arm's -20 gives about
    // 99 degrees.
    float limit = seriesAcos((float)word(readPos) / 127.0f);
    float ax = (float)word(readPos) * side;
    float ay = (float)word(readPos);
    float az = (float)word(readPos);
    vec3 anchor = origin + vec3(ax, ay, az) * 0.001f;
    vec3 ref1, ref2;
    float mode = 0.0f;
    // Shins and forearms come with a bend axis, which serves as both reference vectors; the other
    // joints derive theirs from A and B.
    if (bend.x != 0.0f || bend.y != 0.0f || bend.z != 0.0f) {
        ref1 = ref2 = bend;
        mode = -3.0f;
    } else {
        // At right angles to A within the xy plane. A.x already carries side, so the second factor
        // cancels there and the two body halves get mirrored references. An axis along z has no
        // such direction and gets a zero vector.
        ref1 = vec3(side * A.y, -side * A.x, 0.0f);
        if (A.x != 0.0f || A.y != 0.0f) normalize(ref1); else ref1 = vec3();
        ref2 = vec3(side * B.y, -side * B.x, 0.0f);
        if (B.x != 0.0f || B.y != 0.0f) normalize(ref2); else ref2 = vec3();
    }
    // The world turns vectors the clockwise way about a rotation vector, so
    // the rest rotation that the world forms from cross(first, second) turns
    // its second axis onto its first: given B then A, the joint's range is
    // centred where A is turned onto B, the way the limbs bend.
    APHYSJOINT* j = brain.addJoint(parent, obj, anchor, B, A, ref1, ref2, limit, mode, 0xFFFFFFFFu);
    j->flags |= 0x200;
    return obj;
}

APHYSJOINT* Brain::addJoint(APHYSOBJ* a, APHYSOBJ* b, const vec3& anchor, const vec3& axisA, const vec3& axisB,
                            const vec3& ref1, const vec3& ref2, float limit, float mode, uint32_t jointIndex)
{
    if (!world) assertFail("world != 0", "manusgen", 200, 0, 0);
    // 0xFFFFFFFF asks for a new joint; any other value names the existing slot to use again.
    APHYSJOINT* reuse = jointIndex != 0xFFFFFFFFu ? &world->joints[jointIndex] : nullptr;
    APHYSJOINT* j = world->addJoint(a, b, anchor, axisA, axisB, ref1, ref2, limit, mode, reuse);
    for (APHYSOBJ* o : {a, b}) {
        bool present = false;
        for (int i = 0; i < objectCount; ++i) present = present || objects[i] == o;
        if (!present && objectCount < kBrainObjects) objects[objectCount++] = o;
    }
    if (jointCount >= kBrainJoints) assertFail("jointCount < 15", "manusgen", 210, jointCount, 0);
    // Kept in order of creation. As the root has no joint, part n hangs on joints[n - 1], and the
    // limb solver's table relies on that: the thigh, part 4, has joint 3.
    joints[jointCount++] = j;
    a->owner = this;
    b->owner = this;
    initPairMassTerms(*j);
    return j;
}

void Brain::transformParts(const Transform& t)
{
    for (int i = 0; i < objectCount; ++i) objects[i]->transformBy(t);
    // A joint ties two bodies, so the anchors are refreshed only after all the bodies have moved.
    for (int i = 0; i < jointCount; ++i) joints[i]->updateAnchor();
}

void Brain::rotateAboutCentre(float angle)
{
    vec3 c;
    centreOfMass(c);
    Transform t;
    const vec3 r(0.0f, angle, 0.0f);
    rotateByRotationVector(t.x, r);
    rotateByRotationVector(t.y, r);
    rotateByRotationVector(t.z, r);
    // Keeps the centre of mass in place: if the turn takes c = (2, 1, 0) to (0, 1, 2), the shift
    // is (2, 0, -2) and the sum is c again.
    t.pos = c - t.rotate(c);
    for (int i = 0; i < objectCount; ++i) objects[i]->transformBy(t);
    for (int i = 0; i < jointCount; ++i) joints[i]->updateAnchor();
}

Brain* buildHumanoid(APHYSSCENE& world, const vec3& origin, float angle, uint32_t bodyColour,
                     uint32_t pelvisColour, uint32_t ownerColour)
{
    if (!hasRoomForFigure(world)) return nullptr;
    Brain* b = world.brains.pushDefault();
    b->reset();
    b->world = &world;
    b->firstObjectIndex = (int32_t)world.objs.size();

    struct PartRow {
        int parent;
        float side;
        bool mirrored;
        vec3 bend;
    };
    const vec3 none;
    const vec3 arm(0.0f, 0.701f, -0.701f);
    // Each row's parent has a lower number than the row itself, so it is already in b->objects
    // when it is looked up.
    const PartRow rows[16] = {
        {-1, 1, true, none}, {0, 1, true, none},   {1, 1, true, none},   {2, 1, true, none},
        {3, 1, false, none}, {4, 1, false, vec3(1, 0, 0)}, {5, 1, false, none}, {1, 1, false, none},
        {7, 1, false, arm},  {8, 1, false, none},  {3, -1, false, none}, {10, -1, false, vec3(-1, 0, 0)},
        {11, -1, false, none}, {1, -1, false, none}, {13, -1, false, arm}, {14, -1, false, none},
    };
    uint32_t readPos = 45;
    uint32_t afterPelvis = 0;
    for (int part = 0; part < 16; ++part) {
        // Back to the word after the pelvis block, so that parts 10 to 15 read blocks 4 to 9 again
        // with side = -1.
        if (part == 10) readPos = afterPelvis;
        const PartRow& r = rows[part];
        APHYSOBJ* parent = r.parent >= 0 ? b->objects[r.parent] : nullptr;
        APHYSOBJ* o = addHumanoidPart(world, origin, *b, parent, readPos, r.side, r.mirrored, r.bend);
        if (part == 0) o->ellipsoids[1].materiali = 5;
        if (part == 3) {
            afterPelvis = readPos;
            // The link skips one body: the pelvis is jointed to the waist but linked to the chest,
            // and the thighs are jointed to the pelvis but linked to the waist.
            o->parentLink = b->objects[1];
        }
        if (part == 4 || part == 10) o->parentLink = b->objects[2];
    }
    b->rotateAboutCentre(angle);

    // Base colours first; the tables below overwrite some of them, so the order counts. Thigh (4,
    // 0) starts in bodyColour and ends in ownerColour.
    for (int part = 0; part < 16; ++part) {
        const bool light = part == 3 || part == 6 || part == 12;
        for (AELLIPSOID& e : b->objects[part]->ellipsoids) e.color = light ? pelvisColour : bodyColour;
    }
    b->objects[0]->ellipsoids[1].color = 0xFFFFFFFFu;
    // Pairs of part and ellipsoid number, counted after mirroring and without sole corners.
    // Adding, removing or reordering shape records shifts these numbers, so the tables must change
    // with them.
    static const int white[11][2] = {{2, 0}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4},
                                     {1, 5}, {7, 0}, {13, 0}, {5, 1}, {11, 1}};
    for (const auto& pe : white) colourEllipsoid(*b, pe[0], (uint32_t)pe[1], 0xFFFFFFu, 6);
    static const int dark[4][2] = {{6, 0}, {12, 0}, {6, 1}, {12, 1}};
    for (const auto& pe : dark) colourEllipsoid(*b, pe[0], (uint32_t)pe[1], 0x404040u, 1);
    static const int owner[5][2] = {{3, 0}, {3, 1}, {3, 2}, {4, 0}, {10, 0}};
    for (const auto& pe : owner) colourEllipsoid(*b, pe[0], (uint32_t)pe[1], ownerColour, 6);
    return b;
}

Brain* generateHumanoid(APHYSSCENE& world, const vec3& origin, float angle, uint32_t bodyColour,
                        uint32_t pelvisColour, uint32_t ownerColour)
{
    // Sets the global hook on every call, even if no figure can be built; calling buildHumanoid()
    // directly leaves the hook alone.
    installFigureController();
    return buildHumanoid(world, origin, angle, bodyColour, pelvisColour, ownerColour);
}

Brain* generateHumanoid(const vec3& origin, float angle, uint32_t bodyColour, uint32_t pelvisColour,
                        uint32_t ownerColour)
{
    if (!mainScene) return nullptr;
    return generateHumanoid(*mainScene, origin, angle, bodyColour, pelvisColour, ownerColour);
}

void installFigureController() { g_physicsHooks.brainStep = figureStep; }
