/*
 * Builds the playable or editable world out of a loaded level. At start-up the embedded level is
 * opened, written to three scene streams and read back from two of them; then marker objects
 * become figures, mirrored copies are made, roads and terrain follow, and scripts and gates come
 * last. The editor runs the same build stages without the figures and marks what scripts and gates
 * append, so that it can be taken out again. All stages work on the shared mainScene and
 * g_gamePlay, and each relies on the ones before it having run.
 */
#include "scenes/levelload.h"

#include "core/log.h"
#include "core/profiler.h"
#include "core/runclock.h"
#include "physics/aphys.h"
#include "render/comborender.h"
#include "roads/gates.h"
#include "roads/roads.h"
#include "scenes/levelfile.h"
#include "scenes/levelhooks.h"
#include "scenes/levelops.h"
#include "scenes/mirror.h"
#include "scenes/sceneserializer.h"
#include "scenes/script.h"
#include "terrain/detailpreset.h"
#include "terrain/heightmap.h"
#include "terrain/terrain.h"
#include "vehicles/figure.h"
#include "vehicles/gameplay.h"

#include <cstdio>
#include <cstring>
#include <string>

LevelHooks g_levelHooks;
const uint8_t* g_startupLevelBlock = nullptr;
uint32_t g_startupLevelBlockSize = 0;
Buffer g_levelCopyWhole;
Buffer g_levelCopyPart1;
Buffer g_levelCopyPart2;
int32_t g_startupLevelStatus = LEVEL_OK;

namespace {

// The read position goes back to 0 so that the copy can be handed straight to readScene.
void copyStream(const Buffer& from, Buffer& to)
{
    to.bytes.assign(from.bytes);
    to.readPos = 0;
}

}  // namespace

// Each figure is generated at the origin and then moved as a whole to its marker. The object count
// is read anew on every pass, and after generateHumanoid the marker is looked up again by index
// instead of through obj, because that call works on the same world.
void makeMarkerFigures()
{
    APHYSSCENE& world = *mainScene;
    bool full = false;
    int32_t skipped = 0;
    for (uint32_t i = 0; i < world.objs.size(); ++i) {
        APHYSOBJ& obj = world.objs[i];
        const int8_t m = obj.markerByte;
        if (obj.state != APHYSOBJ::Empty && m >= kFirstFigureMarker && m <= kLastFigureMarker) {
            Transform at = obj.trans;
            // The figure stands at the marker's local origin carried into world space, not at the
            // position of its transform; the rotation is kept.
            at.pos = obj.trans.apply(obj.localOrigin);
            Brain* brain = nullptr;
            if (!full) {
                brain = generateHumanoid(world, vec3(), 0.0f, kFigureBodyColour, kFigurePelvisColour,
                                         m == 1 ? kFirstOwnerColour : kOtherOwnerColour);
                // The first refusal ends all further attempts. Later markers are still removed and
                // counted as skipped, so none stays behind as an ordinary object.
                full = brain == nullptr;
            }
            if (brain) {
                brain->transformParts(at);
                // Owner slots count from 0: marker 1 gives slot 0, marker 15 gives slot 14.
                brain->ownerSlot = (int8_t)(m - 1);
            } else {
                skipped += 1;
            }
            world.objs[i].remove(world);
        }
        // Runs for every object, whether or not it carried a marker.
        world.objs[i].placeWheels();
    }
    if (skipped) logInt("figure markers left without a figure", skipped);
}

void newEmptyLevel()
{
    TraceScope scope("scenes", 1, "newEmptyLevel");
    APHYSSCENE& world = *mainScene;
    world.clear();
    numberMaterials();
    g_gamePlay.reset();
    // The world was just cleared, so this object takes index 0, the slot that buildMirroredCopies
    // exempts from its removal of shapeless objects.
    APHYSOBJ* ground = world.addObject();
    ground->updateMass(world, 0, true, true);
    world.staticMeshes.pushDefault();
    world.staticMeshes.getLast()->reset();
}

void resetToEmptyLevel()
{
    g_gamePlay.reset();
    g_terrainRecipe.resize(0);
    g_terrainRecipe.readPos = 0;
    mainScene->terrain.clearGrid();
    newEmptyLevel();
    // newEmptyLevel leaves one default static mesh behind; the fully reset level has none.
    mainScene->staticMeshes.clear();
    mainScene->terrain.slopeState = 2;
    mainScene->updateRenderObjects();
    mainScene->renderSceneDirty = 1;
    mainScene->extraObjsVisible = 1;
}

// A nonzero flag asks rebuildRoads for its quick variant. A note about the recipe is shown even
// when nothing was rebuilt, while the terrain steps after it run only for a rebuilt terrain.
void updateRoadsAndTerrain(uint8_t flag)
{
    APHYSSCENE& world = *mainScene;
    bool rebuilt = rebuildRoads(g_gamePlay, world, flag ? (ROADS_MESHES | ROADS_QUICK) : ROADS_MESHES);
    // A recipe refused or cut to its bound is said, not played on silently.
    const std::string recipeNote = currentTerrainRecipeMessage();
    if (!recipeNote.empty()) {
        logInt(recipeNote.c_str(), 0);
        if (g_levelHooks.showStatus) g_levelHooks.showStatus(recipeNote.c_str(), 600);
    }
    if (!rebuilt || world.terrain.slopeState == 0xFFFFFFFFu) return;
    markSea(world.terrain);
    world.terrain.slopeState = 1;
    // The terrain is handed to the renderer here only in application mode 1, the mode in which
    // saveEditorBackup writes.
    if (physicsAppMode() == 1 && g_renderer)
        g_renderer->setTerrain((int32_t)world.terrain.sizeX, (int32_t)world.terrain.sizeY,
                               world.terrain.samples.begin());
}

// With mirrorFlag set (play) shapeless movable objects are removed as well; with 0 (editor) they
// stay. After a failed copy the loop carries on, since the remaining objects still need their
// preview bit cleared and this removal done.
void buildMirroredCopies(uint8_t mirrorFlag)
{
    APHYSSCENE& world = *mainScene;
    world.extraObjs.clear();
    // A full world stops the mirroring; the level stays whole without the
    // halves that did not fit.
    int32_t mirrorStatus = MIRROR_OK;
    for (uint32_t i = 0; i < world.objs.size(); ++i) {
        if (world.objs[i].state == APHYSOBJ::Empty) continue;
        world.objs[i].renderFlags &= (uint8_t)~kObjectMirrorPreview;
        if ((world.objs[i].renderFlags & kObjectMirrored) && mirrorStatus == MIRROR_OK) {
            mirrorStatus = buildMirroredCopy(world, g_gamePlay, &world.objs[i], mirrorFlag != 0);
            if (mirrorStatus != MIRROR_OK) logInt("mirroring stopped at a full world", mirrorStatus);
        }
        // Play leaves out movable objects without shapes (a wheel's freed
        // slot; the scene writer leaves them out too); a static one stays, as
        // it is written. The editor's view changes nothing of the level it
        // shows.
        APHYSOBJ& obj = world.objs[i];
        // Index 0 is spared because it is the ground slot, which may have no shapes at all.
        if (mirrorFlag && i != 0 && obj.state != APHYSOBJ::Empty && obj.state != APHYSOBJ::Static &&
            obj.ameshes.empty() && obj.ellipsoids.empty())
            obj.remove(world);
    }
    // Done after all copies and removals; joints that are removed or lack one of their two objects
    // are passed over.
    for (APHYSJOINT& j : world.joints)
        if (!(j.flags & APHYSJOINT::Removed) && j.objs[0] && j.objs[1]) j.updateAnchor();
}

// A script failure is logged and shown but does not stop the build: the gates are still made from
// whatever the scripts left. buildLinkedPoseGeometry returns null when it has nothing to report.
void runLevelScriptsAndGates(uint8_t mirrorFlag)
{
    APHYSSCENE& world = *mainScene;
    g_gamePlay.world = &world;
    SceneScriptsReport scripts = runSceneScripts(g_gamePlay);
    if (scripts.status != SCRIPTS_OK) {
        logInt(scripts.message.c_str(), (int32_t)scripts.ran);
        if (g_levelHooks.showStatus) g_levelHooks.showStatus(scripts.message.c_str(), 600);
    }
    if (const char* cut = buildLinkedPoseGeometry(g_gamePlay, world, mirrorFlag)) {
        logInt(cut, 0);
        if (g_levelHooks.showStatus) g_levelHooks.showStatus(cut, 600);
    }
    if (!world.extraObjs.empty()) world.extraObjsVisible = 1;
}

// Mirroring comes before the roads, and the scripts run last, on a world that already has its
// terrain. Each stage is timed on its own, so every timerStart needs its timerStop before the next
// one.
void buildPlayableScene(uint8_t mirrorFlag, uint8_t roadsFlag)
{
    TraceScope scope("scenes", 2, "buildPlayableScene");
    buildMirroredCopies(mirrorFlag);
    timerStart();
    updateRoadsAndTerrain(roadsFlag);
    logInt("roadgen", (int32_t)timerStop());

    timerStart();
    runLevelScriptsAndGates(mirrorFlag);
    logInt("scene scripts run", (int32_t)timerStop());
}

void removeEditorPreviews()
{
    APHYSSCENE& world = *mainScene;
    for (APHYSOBJ& obj : world.objs)
        if (obj.editorPreview && obj.state != APHYSOBJ::Empty) obj.remove(world);
    // Only slots at the end are cut off, so the indexes of the objects that stay do not move. The
    // cut stops at the first slot that is no preview or still has a joint, wheel or suspension
    // link: if slots 7 to 9 of 10 are previews and 8 has a joint, only 9 goes and the size becomes
    // 9.
    uint32_t n = world.objs.size();
    while (n > 0) {
        const APHYSOBJ& last = world.objs[n - 1];
        if (!last.editorPreview || last.jointList || last.wheelLink || last.suspensionList) break;
        --n;
    }
    world.objs.resize(n);
    world.renderSceneDirty = 1;
}

void buildEditorPreviews()
{
    TraceScope scope("scenes", 4, "buildEditorPreviews");
    removeEditorPreviews();
    APHYSSCENE& world = *mainScene;
    // The gate records are the previews' own: a rebuild starts them afresh.
    g_gamePlay.checkpoints.clear();
    g_gamePlay.checkpointCount = 0;
    buildMirroredCopies(0);
    // The size must be taken after this call and the mirroring, and before the scripts. With 40
    // objects then and 46 after the scripts, 40 to 45 are marked as previews.
    updateRoadsAndTerrain(0);
    // Scripts and gates only append objects: all from here on are previews.
    const uint32_t first = world.objs.size();
    runLevelScriptsAndGates(0);
    for (uint32_t i = first; i < world.objs.size(); ++i) world.objs[i].editorPreview = 1;
}

// The figures come first, so the markers are gone before mirroring could copy them. Vehicle
// indexes are spread last, when all objects and joints of the build exist.
int32_t prepareLevelForPlay(uint8_t flag)
{
    TraceScope scope("scenes", 3, "prepareLevelForPlay");
    mainScene->preparedForPlay = 1;
    makeMarkerFigures();
    buildPlayableScene(1, flag);
    propagateCarIndexes();
    return 0;
}

void openStartupLevel()
{
    initStartupDetailPresets();
    if (g_renderer) g_renderer->setRecording(0);
    Buffer image;
    // Without an embedded block the buffer stays empty; the load then reports LEVEL_TOO_SHORT and
    // leaves the empty level, so start-up carries on.
    if (g_startupLevelBlock && g_startupLevelBlockSize) image.assign(g_startupLevelBlock, g_startupLevelBlockSize);
    g_startupLevelStatus = loadLevelFromBuffer(image);
}

void makeStartupCopies()
{
    SceneSerializer s;
    Buffer* copies[3] = {&g_levelCopyWhole, &g_levelCopyPart1, &g_levelCopyPart2};
    const uint32_t masks[3] = {PART_WORLD | PART_GAME, PART_WORLD, PART_GAME};
    for (int i = 0; i < 3; ++i) {
        s.reset();
        // Set after reset and only for the two partial copies; the whole copy keeps the
        // serializer's default.
        if (masks[i] != (PART_WORLD | PART_GAME)) s.rotationRows = 0;
        s.writeScene(mainScene, &g_gamePlay, masks[i], kNoFilter);
        copyStream(s.stream, *copies[i]);
        s.stream.resize(0);
        s.stream.readPos = 0;
    }

    // The live world is replaced by what the two parts give back, so play starts from the same
    // data the copies hold. The game part is read only if the world part succeeded.
    g_gamePlay.reset();
    mainScene->clear();
    copyStream(g_levelCopyPart1, s.stream);
    int32_t status = s.readScene(mainScene, &g_gamePlay);
    if (status == SCENE_OK) {
        copyStream(g_levelCopyPart2, s.stream);
        status = s.readScene(mainScene, &g_gamePlay);
    }
    // The copies are our own writing; a world that cannot take them back
    // (it is the same world) would be a fault, and play starts empty.
    if (status != SCENE_OK) {
        g_startupLevelStatus = LEVEL_BAD_SCENE + status;
        resetToEmptyLevel();
    }

    Digest d;
    g_levelCopyPart1.digest(d);
    // The id is the first four digest bytes of the world part, lowest byte first: 01 02 03 04
    // gives 0x04030201. It is set after the game object was reset and read back, which could
    // otherwise overwrite it.
    g_gamePlay.levelId = (uint32_t)d.bytes[0] | (uint32_t)d.bytes[1] << 8 | (uint32_t)d.bytes[2] << 16 |
                         (uint32_t)d.bytes[3] << 24;
}

// The preparation runs even when the level failed to open, on the empty level; the failure shows
// only in g_startupLevelStatus.
void loadStartupLevel()
{
    openStartupLevel();
    makeStartupCopies();
    prepareLevelForPlay(0);
    if (g_levelHooks.restartSimulation) g_levelHooks.restartSimulation(0);
}

int32_t saveBackupLevelFile(const char* path)
{
    Buffer image;
    writeLevelContainer(image);
    // The container is written once just to measure its unpacked size; writeLevelFileImage then
    // empties the buffer and builds the packed image from the start.
    if (image.size() > kMaxLevelContainerSize) return LEVEL_TOO_LARGE;
    writeLevelFileImage(image);
    Buffer old;
    const uint32_t oldSize = old.loadFile(path);
    if (oldSize != 0) {
        if (oldSize == image.size() && std::memcmp(old.bytes.begin(), image.bytes.begin(), oldSize) == 0)
            return LEVEL_OK;  // the backup holds this level already
        // The backup it replaces moves one slot older; the oldest is dropped.
        const std::string base = path;
        // Renaming starts at the oldest slot so that no file is overwritten before it has moved:
        // .3 to .4, .2 to .3, then .1 to .2. The results are ignored, since slots not yet filled
        // have no file to rename.
        for (int32_t k = kEditorBackupSlots - 1; k >= 2; --k)
            std::rename((base + "." + std::to_string(k - 1)).c_str(), (base + "." + std::to_string(k)).c_str());
        // If the old backup cannot be kept as .1, the function stops before the last save, so the
        // file at path still holds it.
        if (!old.saveFile((base + ".1").c_str())) return LEVEL_CANNOT_WRITE;
    }
    return image.saveFile(path) ? LEVEL_OK : LEVEL_CANNOT_WRITE;
}

int32_t saveEditorBackup(const char* path)
{
    if (physicsAppMode() != 1) return LEVEL_OK;
    return saveBackupLevelFile(path);
}
