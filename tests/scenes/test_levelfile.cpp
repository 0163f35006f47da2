// Level containers and level files: what a save keeps, the file's bytes, and
// every damaged file ending in the empty level with the status of its fault.
#include "level_test_util.h"
#include "memory_test_util.h"

#include "core/jobpool.h"
#include "scenes/levelhooks.h"
#include "scenes/undo.h"

#include "child_process_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The rich scene of the stream tests with a recipe, as the current level.
void buildRichLevel()
{
    freshLevelState();
    mainScene->clear();
    g_gamePlay.reset();
    buildRichScene(*mainScene, g_gamePlay);
    const float flat[6] = {5.0f, 0, 0, 0, 0, 0};
    writeRecipeRecord(g_terrainRecipe, 1, 1, 0, 7, 0, flat, nullptr);
}

std::string tempPath(const char* name) { return std::string("/tmp/orv_level_") + std::to_string(getpid()) + name; }

bool isEmptyLevel()
{
    return mainScene->objs.size() == 1 && mainScene->joints.size() == 0 && g_gamePlay.cars.size() == 0 &&
           g_gamePlay.helperPoses.size() == 0 && g_terrainRecipe.size() == 0;
}

// A raw container of the current level, as the level file holds it before
// compression.
Bytes rawContainer()
{
    Buffer b;
    writeLevelContainer(b);
    return bytesOf(b);
}

// Pads and enciphers bytes as a level file does, without compressing them.
Bytes fileImageOf(const Bytes& container, const char* phrase = kLevelPassPhrase)
{
    Buffer b;
    fill(b, container);
    b.appendString("                ");
    b.encipher(phrase);
    return bytesOf(b);
}

void putU32(Bytes& b, uint32_t offset, uint32_t value) { memcpy(b.data() + offset, &value, 4); }

}  // namespace

// Counts of what a level holds, to compare a level with its reloaded self.
std::vector<uint32_t> levelCounts()
{
    uint32_t live = 0, programs = 0;
    for (const APHYSOBJ& o : mainScene->objs) live += o.state != APHYSOBJ::Empty;
    for (const JointMotor& m : g_gamePlay.jointMotors) programs += m.programs.size();
    return {live, mainScene->joints.size(), mainScene->wheelSuspensions.size(), g_gamePlay.cars.size(),
            g_gamePlay.helperPoses.size(), g_gamePlay.cameraTrack.size(), g_gamePlay.jointMotors.size(), programs};
}

// World points of every live object's shapes, joint anchors and pose
// positions, in order. Wheels come after their bodies in a loaded level:
// they are compared through their suspensions' mounts.
std::vector<vec3> levelPoints()
{
    std::vector<vec3> points;
    for (APHYSOBJ& o : mainScene->objs) {
        if (o.state == APHYSOBJ::Empty || o.wheelLink) continue;
        o.updateShapeTransforms();
        for (const AMESH& m : o.ameshes)
            for (const vec3& v : m.verts) points.push_back(o.trans.apply(v));
        for (const AELLIPSOID& e : o.ellipsoids) points.push_back(o.trans.apply(e.local.pos));
    }
    for (APHYSJOINT& j : mainScene->joints) {
        points.push_back(j.objs[0]->trans.apply(j.localAnchor[0]));
        points.push_back(j.objs[1]->trans.apply(j.localAnchor[1]));
    }
    for (const AWHEELSUSPENSION& w : mainScene->wheelSuspensions) points.push_back(w.body->trans.apply(w.mount));
    for (const HelperPose& p : g_gamePlay.helperPoses) points.push_back(p.position);
    for (const CameraTrackPoint& c : g_gamePlay.cameraTrack) points.push_back(c.camera.pos);
    return points;
}

void expectSameLevel(const std::vector<vec3>& before)
{
    std::vector<vec3> after = levelPoints();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_LT((after[i] - before[i]).len(), 1e-4f) << i;
}

TEST(LevelFile, SaveAndLoadRebuildTheLevel)
{
    buildRichLevel();
    const std::vector<uint32_t> counts = levelCounts();
    const std::vector<vec3> before = levelPoints();
    const Bytes recipe = bytesOf(g_terrainRecipe);
    const std::string path = tempPath("_rich.zql");
    ASSERT_EQ(saveLevelFile(path.c_str()), LEVEL_OK);
    freshLevelState();
    ASSERT_EQ(loadLevelFile(path.c_str()), LEVEL_OK);
    // Objects, joints, wheels, motors and their programs, vehicles, helper
    // poses and the camera track come back, and the recipe.
    EXPECT_EQ(levelCounts(), counts);
    EXPECT_TRUE(bytesOf(g_terrainRecipe) == recipe);
    EXPECT_EQ(g_gamePlay.helperPoses[3].script.source.size(), strlen("box(1,2,3);"));
    // Every object, joint and pose stands where it stood (a write recentres
    // each mass, so the bits may move within rounding).
    expectSameLevel(before);
    // The load is the newest undo state.
    EXPECT_GT(ed_undoRing[(ed_undoIndex + kUndoSlots - 1) % kUndoSlots].size(), 0u);
    EXPECT_EQ(ed_undoRing[ed_undoIndex].size(), 0u);
    remove(path.c_str());
}

TEST(LevelFile, BytesOfTheFile)
{
    buildRichLevel();
    const Bytes container = rawContainer();
    // "ZQM ", version 1, then the recipe's length.
    const uint8_t head[8] = {0x5A, 0x51, 0x4D, 0x20, 1, 0, 0, 0};
    EXPECT_EQ(0, memcmp(container.data(), head, 8));
    uint32_t n;
    memcpy(&n, container.data() + 8, 4);
    EXPECT_EQ(n, g_terrainRecipe.size());

    Buffer image;
    writeLevelFileImage(image);
    // Deciphered, the file is an LZO block (its header words) and 16 spaces;
    // without the spaces it decompresses to a container.
    Buffer plain;
    fill(plain, bytesOf(image));
    plain.decipher(kLevelPassPhrase);
    uint32_t word0, word1;
    memcpy(&word0, plain.bytes.begin(), 4);
    memcpy(&word1, plain.bytes.begin() + 4, 4);
    EXPECT_EQ(word0 ^ word1, COMPRESS_MAGIC_LZO);
    for (uint32_t i = plain.size() - 16; i < plain.size(); ++i) EXPECT_EQ(plain[i], ' ');
    // The first 8 bytes are enciphered: the size words do not stand in the clear.
    EXPECT_NE(0, memcmp(image.bytes.begin(), plain.bytes.begin(), 8));
    // A final partial block stays plain: it can only hold padding spaces.
    const uint32_t tail = image.size() % 16;
    EXPECT_NE(tail, 0u);
    for (uint32_t i = image.size() - tail; i < image.size(); ++i) EXPECT_EQ(image[i], ' ');
    plain.resize(plain.size() - 16);
    ASSERT_EQ(plain.decompress(), DECOMPRESS_OK);
    EXPECT_EQ(plain.size(), word1);
    EXPECT_EQ(0, memcmp(plain.bytes.begin(), container.data(), 16));
}

TEST(LevelFile, RawContainerWithoutCompressionLoads)
{
    buildRichLevel();
    const std::vector<uint32_t> counts = levelCounts();
    Buffer image;
    fill(image, fileImageOf(rawContainer()));
    freshLevelState();
    EXPECT_EQ(loadLevelFromBuffer(image), LEVEL_OK);
    EXPECT_EQ(levelCounts(), counts);
}

// Every damage ends in the empty level and names its fault.
TEST(LevelFile, DamagedFilesGiveTheEmptyLevelAndTheirStatus)
{
    buildRichLevel();
    const Bytes container = rawContainer();
    const uint32_t n = g_terrainRecipe.size();
    const uint32_t size = (uint32_t)container.size();
    auto patched = [&](uint32_t offset, uint32_t value) {
        Bytes b = container;
        putU32(b, offset, value);
        return b;
    };
    struct Case {
        const char* what;
        Bytes image;
        int32_t status;
    };
    std::vector<Case> cases;
    cases.push_back({"wrong magic", fileImageOf(patched(0, 0x204D5159u)), LEVEL_BAD_MAGIC});
    cases.push_back({"wrong version", fileImageOf(patched(4, 2)), LEVEL_BAD_MAGIC});
    cases.push_back({"recipe length past the end", fileImageOf(patched(8, 0xFFFFFFF0u)), LEVEL_TRUNCATED});
    cases.push_back({"payload length past the end", fileImageOf(patched(16 + n, size)), LEVEL_TRUNCATED});
    cases.push_back({"kind 4", fileImageOf(patched(12 + n, 4)), LEVEL_BAD_KIND});
    cases.push_back({"kind 0", fileImageOf(patched(12 + n, 0)), LEVEL_BAD_KIND});
    cases.push_back({"command stream", fileImageOf(patched(12 + n, 2)), LEVEL_COMMAND_STREAM});
    cases.push_back({"another pass phrase", fileImageOf(container, "Another Phrase"), LEVEL_BAD_MAGIC});
    Bytes broken = container;
    broken[20 + n] = 99;  // the scene stream's version word
    cases.push_back({"scene stream fails inside", fileImageOf(broken), (int32_t)LEVEL_BAD_SCENE + SCENE_BAD_VERSION});
    // Compressed containers whose header lies about the size.
    Buffer packedBuffer;
    fill(packedBuffer, container);
    packedBuffer.compressLzo();
    const Bytes packed = bytesOf(packedBuffer);
    auto withSize = [&](uint32_t claimed) {
        Bytes b = packed;
        putU32(b, 0, claimed ^ COMPRESS_MAGIC_LZO);
        putU32(b, 4, claimed);
        return fileImageOf(b);
    };
    cases.push_back({"decompressed size too large", withSize(size + 7), LEVEL_BAD_COMPRESSION});
    cases.push_back({"decompressed size too small", withSize(size - 7), LEVEL_BAD_COMPRESSION});
    cases.push_back({"decompressed size of 4 GiB", withSize(0xF0000000u), LEVEL_BAD_COMPRESSION});
    for (uint32_t tiny : {0u, 1u, 15u, 16u}) cases.push_back({"16 bytes or fewer", Bytes(tiny, 0x20), LEVEL_TOO_SHORT});

    for (Case& c : cases) {
        buildRichLevel();
        Buffer image;
        fill(image, c.image);
        EXPECT_EQ(loadLevelFromBuffer(image), c.status) << c.what;
        EXPECT_TRUE(isEmptyLevel()) << c.what;
        EXPECT_EQ(mainScene->objs[0].state, APHYSOBJ::Static) << c.what;
        EXPECT_FALSE(levelStatusText(c.status).empty());
    }
    EXPECT_EQ(levelStatusText(LEVEL_COMMAND_STREAM), "editor command streams are not supported yet");
}

TEST(LevelFile, EveryTruncationAndBitFlipOfASmallLevelLoadsOrIsRefused)
{
    freshLevelState();
    newEmptyLevel();
    addBox(*mainScene, vec3(0, 1, 0), vec3(0.5f, 0.5f, 0.5f));
    const float flat[6] = {5.0f, 0, 0, 0, 0, 0};
    writeRecipeRecord(g_terrainRecipe, 1, 1, 0, 7, 0, flat, nullptr);
    Buffer whole;
    writeLevelFileImage(whole);
    const Bytes image = bytesOf(whole);
    for (uint32_t size = 0; size < image.size(); ++size) {
        Buffer cut;
        fill(cut, Bytes(image.begin(), image.begin() + size));
        EXPECT_NE(loadLevelFromBuffer(cut), LEVEL_OK) << size;
        EXPECT_TRUE(isEmptyLevel()) << size;
    }
    // Flipped bits: either the level still reads whole, or it is refused and
    // the level is empty; never a crash.
    int32_t refused = 0;
    for (uint32_t bit = 0; bit < image.size() * 8; bit += 3) {
        Bytes bits = image;
        bits[bit / 8] ^= (uint8_t)(1u << (bit % 8));
        Buffer flipped;
        fill(flipped, bits);
        int32_t status = loadLevelFromBuffer(flipped);
        if (status != LEVEL_OK) {
            ++refused;
            EXPECT_TRUE(isEmptyLevel()) << bit;
        }
    }
    EXPECT_GT(refused, 0);
}

TEST(LevelFile, FilesThatCannotBeReadOrWritten)
{
    buildRichLevel();
    EXPECT_EQ(saveLevelFile("/nonexistent-folder/level.zql"), LEVEL_CANNOT_WRITE);
    EXPECT_EQ(loadLevelFile("/nonexistent-folder/level.zql"), LEVEL_CANNOT_READ);
    EXPECT_TRUE(isEmptyLevel());

    // A file past the size bound is refused before it is read.
    const std::string path = tempPath("_big.zql");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseek(f, (long)kMaxLevelFileSize, SEEK_SET), 0);
    fputc(0, f);
    fclose(f);
    buildRichLevel();
    EXPECT_EQ(loadLevelFile(path.c_str()), LEVEL_FILE_TOO_LARGE);
    EXPECT_TRUE(isEmptyLevel());
    remove(path.c_str());
}

// A level file image whose header claims more than a level can be (and no
// more than its stream could reach) is refused before a block of that size
// is made.
TEST(LevelFile, AClaimPastTheLargestLevelTakesNoMemory)
{
    buildRichLevel();
    Bytes container = rawContainer();
    // Bytes that do not pack, after the container: the stream passes 256 KiB,
    // so a 64 MiB claim is within what it could reach.
    uint32_t x = 12345;
    for (int i = 0; i < 300000; ++i) {
        x = x * 1103515245u + 12345u;
        container.push_back((uint8_t)(x >> 24));
    }
    Buffer packed;
    fill(packed, container);
    packed.compressLzo();
    ASSERT_GT(packed.size(), 256u * 1024u);
    Bytes bytes = bytesOf(packed);
    const uint32_t claimed = kMaxLevelContainerSize + 1;
    putU32(bytes, 0, claimed ^ COMPRESS_MAGIC_LZO);
    putU32(bytes, 4, claimed);
    Buffer image;
    fill(image, fileImageOf(bytes));
    const bool measured = resetPeakResident();
    const long before = peakResidentKiB();
    EXPECT_EQ(loadLevelFromBuffer(image), LEVEL_BAD_COMPRESSION);
    if (measured) {
        EXPECT_LT(peakResidentKiB() - before, 16 * 1024) << "KiB for a refused claim";
    }
    EXPECT_TRUE(isEmptyLevel());
}

// A FIFO or a directory given as the level file is refused with its status,
// at once: nothing waits for a writer.
TEST(LevelFile, AFileThatIsNotRegularIsRefusedWithoutWaiting)
{
    const std::string fifo = tempPath("_fifo.zql");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/tmp")}) {
        pid_t child = fork();
        if (child == 0) {
            buildRichLevel();
            const int32_t status = loadLevelFile(path.c_str());
            _exit(status == LEVEL_NOT_A_FILE && isEmptyLevel() ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        int status = -1;
        if (!childEndsWithin(child, 30.0, status)) {
            ADD_FAILURE() << path << ": the load waits";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path;
    }
    EXPECT_EQ(levelStatusText(LEVEL_NOT_A_FILE), "level file is not a regular file");
    unlink(fifo.c_str());
}

namespace {

std::vector<std::string> g_saidOnLoad;
void keepStatus(const char* text, int32_t) { g_saidOnLoad.push_back(text); }

}  // namespace

// A level whose terrain recipe is refused, or cut to its cost bound, says so
// when it is made ready to play; the terrain is the one that was made.
TEST(LevelFile, ATerrainRecipeRefusedOrCutIsSaid)
{
    startWorkers();
    struct Record {
        uint32_t units, kind, iterations;
    };
    struct Case {
        const char* what;
        std::vector<Record> records;
        uint32_t cutBytes;  // taken off the recipe's end
        uint32_t terrainSize;
        const char* said;  // a part of the status line; "" for none
    };
    const Case cases[] = {
        {"4 x 4 at 300 iterations, as the panel wrote it before it kept to the bound", {{4, 0, 300}}, 0, 2048,
         "asks 300 fractal iterations, more than the 256"},
        {"2 x 2 at 400 iterations, the most it may have", {{2, 0, 400}}, 0, 1024, ""},
        {"2 x 2 of z^6 + c at every iteration a word holds", {{2, 3, 0xFFFFFFFFu}}, 0, 1024,
         "asks 4294967295 fractal iterations, more than the 256"},
        {"2 x 2 of z^3 + c at 401", {{2, 2, 401}}, 0, 1024, "more than the 400"},
        {"a size past the largest", {{5, 0, 100}}, 0, 1, "the level has no terrain"},
        {"a good record, then one cut short", {{2, 0, 100}, {1, 0, 100}}, 7, 1024,
         "the terrain is that of the record before it"},
    };
    void (*const loaderNotice)(const char*, int32_t) = g_levelHooks.showStatus;
    g_levelHooks.showStatus = keepStatus;
    for (const Case& c : cases) {
        freshLevelState();
        g_terrainRecipe.resize(0);
        for (const Record& r : c.records) {
            // A view far outside the set: every point escapes at once, so
            // even the largest map is made quickly.
            FractalView v;
            v.centreX = 50.0f;
            v.heightScale = 0.01f;
            v.kind = r.kind;
            v.maxIterations = r.iterations;
            const float p[6] = {0.0f, 0.6f, 0.0f, 0, 0, 0};
            writeRecipeRecord(g_terrainRecipe, r.units, r.units, 0, 9, 3, p, &v);
        }
        g_terrainRecipe.resize(g_terrainRecipe.size() - c.cutBytes);
        Buffer image;
        fill(image, fileImageOf(rawContainer()));
        freshLevelState();
        g_saidOnLoad.clear();
        ASSERT_EQ(loadLevelFromBuffer(image), LEVEL_OK) << c.what;
        prepareLevelForPlay(0);
        EXPECT_EQ(mainScene->terrain.sizeX, c.terrainSize) << c.what;
        std::string said;
        for (const std::string& s : g_saidOnLoad)
            if (s.find("terrain") != std::string::npos) said += s;
        if (*c.said == 0) {
            EXPECT_EQ(said, "") << c.what;
        } else {
            EXPECT_NE(said.find(c.said), std::string::npos) << c.what << ": said \"" << said << "\"";
        }
    }
    g_levelHooks.showStatus = loaderNotice;
    freshLevelState();
}
