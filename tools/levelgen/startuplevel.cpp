// The test level: rolling terrain from a recipe, a winding road with a gate
// across it, a scripted structure, two walking figures, a mirrored body with
// jointed, motor-driven arms, a car on four wheels and a camera track.
#include "tools/levelgen/startuplevel.h"

#include "core/maths.h"
#include "physics/aphys.h"
#include "scenes/mirror.h"
#include "scenes/records.h"
#include "terrain/terrain.h"
#include "vehicles/gameplay.h"

#include <cstring>

namespace {

// Ground height in metres at (x, z) of the terrain the recipe makes.
float groundAt(const TerrainGrid& t, float x, float z)
{
    const uint32_t i = (uint32_t)(z / t.spacing) * t.sizeX + (uint32_t)(x / t.spacing);
    return ((float)(t.samples[i] & 0xFFFF) - 32768.0f) * t.spacing / t.verticalScale;
}

APHYSOBJ* addBox(APHYSSCENE& w, const vec3& at, const vec3& half, int32_t material)
{
    APHYSOBJ* obj = w.addObject();
    obj->trans.pos = at;
    obj->ameshes.pushDefault();
    obj->ameshes.getLast()->makeBox(half, Transform());
    obj->setMaterial(w, g_materials[material]);
    obj->updateMass(w, 0, g_materials[material].movable == 0, true);
    return obj;
}

HelperPose* addPose(GamePlay& game, uint16_t type, const vec3& at)
{
    HelperPose* p = game.helperPoses.pushDefault();
    p->type = type;
    p->position = at;
    return p;
}

// A wheel suspension through the wheel record (mount in the body's frame).
// The bottom link's pivot lies inboard of the wheel on both sides.
void addCarWheel(APHYSSCENE& w, APHYSOBJ& body, const vec3& mount, float steering)
{
    AWHEELSUSPENSION* s = nullptr;
    if (addWheel(w, body, body.cari, &s) != SCENE_OK) return;
    Buffer b;
    b.writeVec3(mount);
    const float link = mount.x < 0.0f ? 0.4f : -0.4f;
    const float f[26] = {0.35f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f, 15.0f, 0.01f, 0.05f, 0.05f, 2.0f, 0.0f, 0.2f,
                         -0.2f, 1.1f, 0.5f, 1.0f, 1.0f, steering, 0.0f, link, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (float v : f) b.writeF32(v);
    readWheelSuspension(w, *s, b);
}

const char* const kStructureScript =
    "selectmaterial(1i);\n"
    "addbox(vec3(8, 1, 8), inputpos + vec3(0, 0.5, 0));\n"
    "addcylinder(inputpos + vec3(-3, 1, -3), 1.2, inputpos + vec3(-3, 6, -3), 0.8);\n"
    "int pillar = addbox(vec3(1, 5, 1), inputpos + vec3(3, 3.5, -3));\n"
    "rotateobj(pillar, inputpos + vec3(3, 1, -3), vec3(0, 0.4, 0));\n"
    "selectmaterial(20i);\n"
    "int i = 0i;\n"
    "while (i < 4i) {\n"
    "  float h = 1.4 + 0.62 * i;\n"
    "  addbox(vec3(0.6, 0.6, 0.6), inputpos + vec3(0, h, 1));\n"
    "  i += 1i;\n"
    "}\n"
    "beginobject();\n"
    "addbox(vec3(2.4, 0.3, 0.4), inputpos + vec3(2, 1.3, 2));\n"
    "addbox(vec3(0.4, 0.3, 2.4), inputpos + vec3(2, 1.3, 2));\n"
    "addellipsoid(vec3(0.8, 0.8, 0.8), inputpos + vec3(2, 1.8, 2));\n"
    "endobject();\n"
    "int slab = addbox(vec3(3, 0.4, 3), inputpos + vec3(-2, 1.2, 3));\n"
    "cut(slab, vec3(1, 0, 1), inputpos + vec3(-2, 1.2, 3));\n";

}  // namespace

void buildStartupLevel()
{
    APHYSSCENE& w = *mainScene;
    GamePlay& game = g_gamePlay;

    // Gentle waves over 512 x 512 samples (1 km square).
    g_terrainRecipe.resize(0);
    g_terrainRecipe.readPos = 0;
    const float waves[6] = {1.0f, 4.5f, 6.0f, 0, 0, 0};
    writeRecipeRecord(g_terrainRecipe, 1, 1, 0, 2024, 1, waves, nullptr);
    TerrainGrid ground;
    g_terrainRecipe.readPos = 0;
    updateTerrainFromRecipe(ground);
    g_terrainRecipe.readPos = 0;
    auto at = [&](float x, float lift, float z) { return vec3(x, groundAt(ground, x, z) + lift, z); };

    // The road: six points winding east, 1 m above the ground.
    const uint32_t firstRoadPose = game.helperPoses.size();
    for (int i = 0; i < 6; ++i) {
        const float x = 420.0f + 40.0f * (float)i, z = 500.0f + 25.0f * seriesSin(0.8f * (float)i);
        HelperPose* p = addPose(game, HelperPose::RoadPoint, at(x, 1.0f, z));
        p->linkedFrom = i == 0 ? 0 : 1;
        p->next = i < 5 ? (uint16_t)(firstRoadPose + i + 1) : kNoPose;
        p->roadShape = vec3(1.2f, 0.0f, 0.0f);
    }
    // A gate across the road between its third and fourth points.
    const vec3 gateMid = (game.helperPoses[firstRoadPose + 2].position + game.helperPoses[firstRoadPose + 3].position) * 0.5f;
    const uint32_t gate = game.helperPoses.size();
    HelperPose* ga = addPose(game, HelperPose::LinkedEnd, at(gateMid.x, 0.0f, gateMid.z - 9.0f));
    HelperPose* gb = addPose(game, HelperPose::LinkedEnd, at(gateMid.x, 0.0f, gateMid.z + 9.0f));
    ga->next = (uint16_t)(gate + 1);
    gb->linkedFrom = 1;

    // The scripted structure north of the road.
    HelperPose* scripted = addPose(game, 1, at(500.0f, 0.0f, 560.0f));
    scripted->script.source.appendString(kStructureScript);

    // Two walking figures stand where their markers stand (feet at the marker's base).
    for (int m = 1; m <= 2; ++m) {
        APHYSOBJ* marker = addBox(w, at(480.0f + 6.0f * (float)m, 1.0f, 540.0f), vec3(0.3f, 0.9f, 0.3f), 20);
        marker->markerByte = (int8_t)m;
        marker->localOrigin = vec3(0.0f, -0.9f, 0.0f);
    }

    // A mirrored body: a static post whose right half is modelled; a jointed
    // arm on the right is copied to the left with a mirrored motor.
    const vec3 postAt = at(540.0f, 2.0f, 545.0f);
    APHYSOBJ* post = addBox(w, postAt, vec3(0.6f, 2.0f, 0.4f), 1);
    post->renderFlags |= kObjectMirrored;
    post->localX = 0.0f;
    APHYSOBJ* arm = addBox(w, postAt + vec3(1.6f, 1.2f, 0.0f), vec3(1.0f, 0.15f, 0.15f), 20);
    const vec3 shoulder = postAt + vec3(0.6f, 1.2f, 0.0f);
    w.addJoint(post, arm, shoulder, vec3(), vec3(), vec3(0, 0, 1), vec3(0, 0, 1), 1.2f, -3.0f, nullptr);
    game.jointMotors.resize(w.joints.size());
    JointMotor& motor = game.jointMotors[w.joints.size() - 1];
    motor.axisA = vec3(0.0f, 0.0f, 1.0f);
    JointProgram flap;
    flap.kind = JointProgram::WhenIdle;
    flap.loop = 1;
    flap.flags = JointProgram::DelayedLeftSide;
    flap.steps.resize(4);
    const float targets[4] = {1.0f, 0.5f, 0.0f, 0.5f};
    for (int i = 0; i < 4; ++i) {
        flap.steps[(uint32_t)i].time = 0.6f;
        flap.steps[(uint32_t)i].targetA = targets[i];
    }
    motor.programs.push_back(flap);

    // A car at the start of the road.
    const int32_t carIndex = (int32_t)game.cars.size();
    game.cars.pushDefault();
    game.cars.getLast()->headWord = 2;
    const vec3 start = game.helperPoses[firstRoadPose].position;
    APHYSOBJ* body = addBox(w, start + vec3(0.0f, 1.0f, 0.0f), vec3(0.9f, 0.3f, 2.0f), 21);
    body->cari = carIndex;
    for (int i = 0; i < 4; ++i)
        addCarWheel(w, *body, vec3((i & 1) ? -1.0f : 1.0f, -0.3f, (i & 2) ? -1.4f : 1.4f), i < 2 ? 0.0f : 0.15f);
    game.jointMotors.resize(w.joints.size());

    // The camera track: a slow pass along the road.
    for (int i = 0; i < 4; ++i) {
        CameraTrackPoint* pt = game.cameraTrack.pushDefault();
        pt->camera.pos = at(430.0f + 60.0f * (float)i, 12.0f, 470.0f);
        pt->tick = 1800 * i;
    }
}
