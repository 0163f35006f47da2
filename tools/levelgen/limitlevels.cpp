/*
 * Fills the global world, game state and terrain recipe with extreme but repeatable content: many
 * bodies, many shapes in one body, long polygons, long command streams, costly terrain. The body
 * builders lay the ground first and then add bodies through boxBody or by hand, in the order
 * place, shapes, material, mass. Nothing here clears mainScene or g_gamePlay, so a second builder
 * adds to what the first left. The command-stream writer uses mainScene only as a workshop,
 * serializing its bodies into the caller's buffer, and the terrain setter replaces the recipe
 * without making any ground.
 */
#include "tools/levelgen/limitlevels.h"

#include "editor/commands.h"
#include "physics/aphys.h"
#include "scenes/levelfile.h"
#include "scenes/sceneserializer.h"
#include "terrain/terrain.h"
#include "vehicles/gameplay.h"

namespace {

constexpr int32_t kConcrete = 1;
constexpr int32_t kWood = 20;

// Rotates the three axes of the body's frame by the same rotation vector and leaves its position
// alone. Mass data computed before the turn is out of date afterwards, so the caller runs
// updateMass again.
void turn(APHYSOBJ& o, const vec3& by)
{
    rotateByRotationVector(o.trans.x, by);
    rotateByRotationVector(o.trans.y, by);
    rotateByRotationVector(o.trans.z, by);
}

}  // namespace

APHYSOBJ* boxBody(const vec3& at, const vec3& half, int32_t material, bool asStatic)
{
    APHYSOBJ* o = mainScene->addObject();
    o->trans.pos = at;
    o->ameshes.pushDefault()->makeBox(half, Transform());
    o->setMaterial(*mainScene, g_materials[material]);
    // Comes last because mass follows from the shapes and the material set above.
    o->updateMass(*mainScene, 0, asStatic, true);
    return o;
}

void addLimitsGround()
{
    // Centre at -0.5 with a half height of 0.5 puts the top face at y = 0, so every height in the
    // builders is a height above the ground.
    boxBody(vec3(0, -0.5f, 0), vec3(100, 0.5f, 100), kConcrete, true);
    // Play ends where the camera track ends: this one outlasts any run.
    for (int32_t i = 0; i < 2; ++i) {
        CameraTrackPoint* p = g_gamePlay.cameraTrack.pushDefault();
        p->camera.pos = vec3(0.0f, 10.0f, -40.0f);
        p->tick = i == 0 ? 0 : 1000000;
    }
}

void buildDroppedWoodBoxes(int32_t count, float height)
{
    addLimitsGround();
    for (int32_t i = 0; i < count; ++i) {
        // Index i counts along x, then z, then up, 3 m apart. Box 257 is column 7, row 5, layer 2:
        // x = -15 + 21 = 6, z = -15 + 15 = 0, y = height + 6. The spacing exceeds a 1 m box's
        // diagonal of about 1.73 m, so no turned box starts inside a neighbour.
        APHYSOBJ* o = boxBody(vec3(-15.0f + 3.0f * (float)(i % 10), height + 3.0f * (float)(i / 100),
                                   -15.0f + 3.0f * (float)((i / 10) % 10)),
                              vec3(0.5f, 0.5f, 0.5f), kWood, false);
        // The remainders by 5 and by 3 pair up into 15 different turns before the pattern repeats.
        turn(*o, vec3(0.3f + 0.1f * (float)(i % 5), 0.2f * (float)(i % 3), 0.5f));
        o->updateMass(*mainScene, 0, false, true);
    }
}

void buildSwungWoodBlocks()
{
    addLimitsGround();
    for (int32_t i = 0; i < 6; ++i) {
        // Six hammers 8 m apart, from x = -20 to x = 20, well inside the slab.
        const float x = -20.0f + 8.0f * (float)i;
        // A hammer: a block hinged about the horizontal z axis beside the top
        // of a static post, reaching 2.6 m from the hinge, so that it sweeps
        // through the boxes under the hinge with its end.
        APHYSOBJ* post = boxBody(vec3(x, 1.4f, -0.5f), vec3(0.1f, 1.4f, 0.1f), kConcrete, true);
        boxBody(vec3(x + 1.4f, 2.8f, 0), vec3(1.2f, 0.3f, 0.3f), kWood, false);
        APHYSOBJ* block = &mainScene->objs[mainScene->objs.size() - 1];
        APHYSJOINT* hinge = mainScene->addJoint(post, block, vec3(x, 2.8f, 0), vec3(0, 0, 1), vec3(0, 0, 1),
                                                vec3(0, 0, 1), vec3(0, 0, 1), -1.0f, -3.0f, nullptr);
        // The strongest drive the editor's joint panel offers.
        hinge->driveKind = 1;
        hinge->driveVelocityGains = vec3(1, 1, 1);
        hinge->driveAngleGains = vec3(1, 1, 1);
        // The boxes stand on the slab from x - 1 to x + 1 with 0.1 m gaps. The block hangs from
        // 2.8 m and reaches 2.6 m, so its end passes about 0.2 m above the slab, below the 0.5 m
        // box tops.
        for (int32_t k = 0; k < 5; ++k)
            boxBody(vec3(x - 1.0f + 0.5f * (float)k, 0.25f, 0), vec3(0.2f, 0.25f, 0.2f), kWood, false);
    }
    // Each hinge's motor swings its block down onto the boxes and up again,
    // for ever.
    g_gamePlay.jointMotors.resize(mainScene->joints.size());
    // The motor array was just sized to the joint count, so the hinges must all exist before this
    // point.
    for (JointMotor& m : g_gamePlay.jointMotors) {
        m.axisA = vec3(0, 0, 1);
        m.minAngleA = -0.3f;
        m.maxAngleA = 1.4f;
        JointProgram* p = m.programs.pushDefault();
        p->kind = JointProgram::WhenIdle;
        p->loop = 1;
        for (float target : {0.0f, 1.0f}) {
            JointProgramStep* s = p->steps.pushDefault();
            s->time = 0.35f;
            s->targetA = target;
        }
    }
}

void buildPiledBoxes(int32_t count)
{
    addLimitsGround();
    for (int32_t i = 0; i < count; ++i) {
        // Each box is shifted half a millimetre from the last along every axis, so no two centres
        // coincide. Boxes 0 and 999 are only 0.4995 m apart per axis, and up to a count of 2,000
        // every box overlaps every other.
        const float d = 0.0005f * (float)i;
        boxBody(vec3(d, 1.5f + d, -d), vec3(0.5f, 0.5f, 0.5f), kConcrete, false);
    }
}

void buildManyShapeBodies(int32_t shapes)
{
    addLimitsGround();
    for (int32_t b = 0; b < 2; ++b) {
        APHYSOBJ* o = mainScene->addObject();
        o->trans.pos = vec3(0, 1.0f + 2.5f * (float)b, 0);
        for (int32_t s = 0; s < shapes; ++s) {
            AELLIPSOID* e = o->ellipsoids.pushDefault();
            // Fills rows of 50 along x, 2 cm apart: shape 120 is column 20, row 2, at x = -0.1, z
            // = -0.46. Past 2,500 shapes the rows run on beyond z = 0.5.
            e->local.pos = vec3(0.02f * (float)(s % 50) - 0.5f, 0.0f, 0.02f * (float)(s / 50) - 0.5f);
            e->local.x = e->local.x * 0.3f;
            e->local.y = e->local.y * 0.2f;
            e->local.z = e->local.z * 0.3f;
            // Must follow the scaling of the axes, which is what gives the ellipsoid its size.
            e->updateRadius();
        }
        o->setMaterial(*mainScene, g_materials[kConcrete]);
        o->updateMass(*mainScene, 0, false, true);
    }
}

void buildRepeatedCornerPolygons(int32_t polygons, int32_t corners)
{
    addLimitsGround();
    APHYSOBJ* o = mainScene->addObject();
    o->trans.pos = vec3(0, 2, 0);
    AMESH* m = o->ameshes.pushDefault();
    for (const vec3& v : {vec3(-0.5f, -0.5f, -0.5f), vec3(1, -0.5f, -0.5f), vec3(-0.5f, 1, -0.5f), vec3(-0.5f, -0.5f, 1)})
        m->verts.push_back(v);
    m->makeTetrahedron();
    for (int32_t p = 0; p < polygons; ++p) {
        // Each polygon is stored as its corner count followed by that many vertex indices, so
        // corners has to fit in 16 bits. Five corners give 5, 0, 1, 2, 0, 1.
        m->polys.push_back((uint16_t)corners);
        for (int32_t c = 0; c < corners; ++c) m->polys.push_back((uint16_t)(c % 3));
    }
    // Offsets left from the tetrahedron would not cover the polygons just appended, so they are
    // dropped before update.
    m->polyOffsets.clear();
    m->update();
    o->setMaterial(*mainScene, g_materials[kWood]);
    o->updateMass(*mainScene, 0, false, true);
}

void writeCommandStreamLevel(Buffer& file, uint32_t objects, uint32_t meshes, uint32_t count, int32_t kind)
{
    for (uint32_t i = 0; i < objects; ++i) {
        APHYSOBJ* o = mainScene->addObject();
        o->trans.pos = vec3((float)(i % 40) * 4.0f, 2.0f, (float)(i / 40) * 4.0f);
        for (uint32_t m = 0; m < meshes; ++m) {
            Transform at;
            at.pos = vec3(0.0f, 0.1f * (float)m, 0.0f);
            // Boxes 0.1 m thick at a 0.1 m pitch: each rests face to face on the one below.
            o->ameshes.pushDefault()->makeBox(vec3(0.5f, 0.05f, 0.5f), at);
        }
        o->setMaterial(*mainScene, g_materials[20]);
        o->updateMass(*mainScene, 0, false, true);
    }
    SceneSerializer scene;
    scene.reset();
    scene.writeScene(mainScene, &g_gamePlay, PART_WORLD | PART_GAME, kNoFilter);
    Buffer stream;
    stream.writeU32(kCommandBase + CMD_INSERT_SCENE);
    stream.writeVec3(vec3(0, 2, 0));
    // The scene's length goes ahead of its bytes, so the commands that follow can be found after
    // it.
    stream.writeU32(scene.stream.size());
    stream.appendBuffer(scene.stream);
    for (uint32_t k = 0; k < count; ++k) {
        // A negative kind cycles through 0 to 5 by position; any value not tested below ends in
        // the material branch.
        const int32_t now = kind < 0 ? (int32_t)(k % 6) : kind;
        if (now == 0) {
            stream.writeU32(kCommandBase + CMD_NOOP_5);
        } else if (now == 1) {
            stream.writeU32(kCommandBase + CMD_MOVE_ITEMS);
            stream.writeVec3(vec3(0.001f, 0, 0));
            stream.writeU32(1);
            stream.writeU32(1);
        } else if (now == 2) {
            stream.writeU32(kCommandBase + CMD_MIRROR_LEVEL_X);
        } else if (now == 3) {
            stream.writeU32(kCommandBase + CMD_ROTATE_OBJECT);
            stream.writeU32(1);
            stream.writeVec3(vec3(0, 0.01f, 0));
        } else if (now == 4) {
            stream.writeU32(kCommandBase + CMD_SCALE_OBJECT);
            stream.writeU32(1);
            stream.writeVec3(vec3(k % 2 ? 1.25f : 0.8f, 1, 1));
        } else {
            stream.writeU32(kCommandBase + CMD_SET_MATERIAL);
            stream.writeU32(k % 2 ? 21 : 20);
            stream.writeU32(1);
            stream.writeU32(1);
        }
    }
    file.resize(0);
    file.readPos = 0;
    file.writeU32(kLevelMagic);
    file.writeU32(kLevelContainerVersion);
    file.writeU32(0);
    file.writeU32(kLevelKindCommands);
    // Taken before packing, so this is the unpacked length of the command stream.
    file.writeU32(stream.size());
    file.appendBuffer(stream);
    file.compressLzo();
    // Added after packing and before enciphering, so the padding is enciphered but not compressed.
    // A change to this order changes the file format.
    file.appendString("                ");
    file.encipher(kLevelPassPhrase);
}

void addScriptPose(const char* text)
{
    // Only the type and the script are set; the position keeps its default.
    HelperPose* p = g_gamePlay.helperPoses.pushDefault();
    p->type = 1;
    p->script.source.appendString(text);
}

void setRecipeTerrain(uint32_t units, int32_t fractalKind)
{
    // Drops any earlier records and rewinds the read position, so a reader starts at the single
    // record written below.
    g_terrainRecipe.resize(0);
    g_terrainRecipe.readPos = 0;
    if (fractalKind < 0) {
        const float params[6] = {0, 0, 0, 0, 0, 0};
        writeRecipeRecord(g_terrainRecipe, units, units, 0, 4242, 4, params, nullptr);
        return;
    }
    FractalView view;
    view.kind = (uint32_t)fractalKind;
    // Asks for as many iterations as the cap allows for this kind and size, so view.kind has to be
    // set first.
    view.maxIterations = fractalIterationCap(view.kind, units, units);
    view.heightScale = 0.01f;
    view.span = 0.05f;
    view.centreX = -0.1f;
    const float params[6] = {1.0f, 0.6f, 1.0f, 200.0f, 0, 0};
    writeRecipeRecord(g_terrainRecipe, units, units, 0, 4242, 3, params, &view);
}
