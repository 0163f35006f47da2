// Makes the fuzz targets' seed inputs at build time from what the build itself
// makes: the show's level and the level tests' level (level-file images, raw
// containers, scene streams, downloaded-level messages, terrain recipes, the
// scene scripts, road poses), a recorded replay, server frames, sound effects
// as WAV files, small JPEGs and editor records. Seeds are small and each one
// starts a target on the real format, so that the fuzzer mutates the fields
// behind a format's checks instead of finding the format first.
//   make_fuzz_corpus <dir>      writes <dir>/<target>/<seed>
#include "app/menu.h"
#include "app/netcomm.h"
#include "app/replay.h"
#include "app/simulation.h"
#include "core/image.h"
#include "physics/aphys.h"
#include "platform/input.h"
#include "scenes/levelfile.h"
#include "scenes/levelload.h"
#include "scenes/records.h"
#include "scenes/sceneserializer.h"
#include "terrain/terrain.h"
#include "tools/levelgen/limitlevels.h"
#include "tools/levelgen/startuplevel.h"
#include "tools/showgen/sound_effects.h"
#include "tools/showgen/synth.h"
#include "tools/showlevel/showlevel.h"
#include "vehicles/gameplay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::filesystem::path g_root;
bool g_failed = false;

void writeSeed(const char* target, const std::string& name, const uint8_t* data, size_t size)
{
    const std::filesystem::path dir = g_root / target;
    std::filesystem::create_directories(dir);
    const std::string path = (dir / name).string();
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || (size && std::fwrite(data, 1, size, out) != size) || std::fclose(out) != 0) {
        std::fprintf(stderr, "make_fuzz_corpus: cannot write %s\n", path.c_str());
        g_failed = true;
    }
}

void writeSeed(const char* target, const std::string& name, const Buffer& b)
{
    writeSeed(target, name, b.bytes.first, b.size());
}

// The seed: one selector byte, then the bytes.
void writeSeed(const char* target, const std::string& name, uint8_t first, const Buffer& b)
{
    Buffer out;
    out.writeU8(first);
    out.appendBuffer(b);
    writeSeed(target, name, out);
}

void compress(const Buffer& plain, bool lzham, Buffer& b)
{
    b.resize(0);
    b.appendBuffer(plain);
    if (lzham)
        b.compressLzham();
    else
        b.compressLzo();
}

void appendPacked(Buffer& to, const Buffer& plain)
{
    Buffer packed;
    compress(plain, false, packed);
    to.writeU32(packed.size());
    to.appendBuffer(packed);
}

struct RoadPoseSeed {
    uint8_t type;
    uint16_t next;
    vec3 position, shape, roughness;
};

// What one level gives the targets.
struct LevelSeeds {
    Buffer image;      // the level file as saved
    Buffer container;  // the container before packing and enciphering
    Buffer whole, world, game;  // scene streams of part masks 3, 1 and 2
    Buffer recipe;
    std::vector<std::string> scripts;
    std::vector<RoadPoseSeed> poses;
    Buffer objectRecord, vehicleRecord, meshRecord;
};

void makeLevelSeeds(bool show, LevelSeeds& s)
{
    newEmptyLevel();
    if (show)
        buildShowLevel(*mainScene, g_gamePlay, g_terrainRecipe);
    else
        buildStartupLevel();
    writeLevelFileImage(s.image);
    writeLevelContainer(s.container);
    const uint32_t masks[3] = {PART_WORLD | PART_GAME, PART_WORLD, PART_GAME};
    Buffer* streams[3] = {&s.whole, &s.world, &s.game};
    for (int i = 0; i < 3; ++i) {
        SceneSerializer w;
        w.reset();
        w.writeScene(mainScene, &g_gamePlay, masks[i], kNoFilter);
        streams[i]->appendBuffer(w.stream);
    }
    s.recipe.appendBuffer(g_terrainRecipe);
    for (uint32_t i = 0; i < g_gamePlay.helperPoses.size(); ++i) {
        const HelperPose& p = g_gamePlay.helperPoses[i];
        const Buffer& source = p.script.source;
        if (source.size() && source[0]) s.scripts.push_back(std::string((const char*)source.bytes.first, strnlen((const char*)source.bytes.first, source.size())));
        if (p.type == HelperPose::RoadPoint || p.type == HelperPose::LinkedEnd) {
            uint8_t type = p.type == HelperPose::RoadPoint ? 1 : 0;
            type |= 2;  // the link as it is
            if (p.linkedFrom) type |= 4;
            if (p.pairFlag) type |= 8;
            s.poses.push_back({type, p.next, p.position, p.roadShape, p.roadRoughness});
        }
    }
    for (const APHYSOBJ& o : mainScene->objs) {
        if (o.state == APHYSOBJ::Empty || o.state == APHYSOBJ::Static || o.ameshes.size() == 0) continue;
        if (s.objectRecord.size() == 0) writeObjectRecord(o, s.objectRecord, true);
        if (s.meshRecord.size() == 0) writeMeshRecord(o.ameshes[0], s.meshRecord);
    }
    if (g_gamePlay.cars.size()) writeVehicleRecord(*mainScene, g_gamePlay, 0, Transform(), s.vehicleRecord);
}

// The first block of a level message: version, header word, digest, terrain
// recipe, part A (the world), the start pose.
void firstBlock(const LevelSeeds& s, Buffer& b)
{
    b.writeU32((uint32_t)g_sceneVersion);
    b.writeU32(g_physicsVersionWord);
    for (uint8_t i = 0; i < 32; ++i) b.writeU8(i);
    b.writeU32(s.recipe.size());
    b.appendBuffer(s.recipe);
    b.writeU32(s.world.size());
    b.appendBuffer(s.world);
    b.writeTransform(Transform());
}

// The level message as the server sends it (command 6).
void levelMessage(const LevelSeeds& s, int32_t id, Buffer& m)
{
    m.writeU32((uint32_t)id);
    m.writeU32(0);
    Buffer first;
    firstBlock(s, first);
    appendPacked(m, first);
    appendPacked(m, s.game);
}

void levelTargets(const LevelSeeds& s, const std::string& name)
{
    writeSeed("levels", name + "_image", 0, s.image);
    writeSeed("levels", name + "_container", 1, s.container);
    writeSeed("buffer", name + "_level_image", 0, s.image);
    Buffer packed;
    compress(s.whole, false, packed);
    writeSeed("buffer", name + "_lzo_scene", 1, packed);
    compress(s.whole, true, packed);
    writeSeed("buffer", name + "_lzham_scene", 1, packed);
    for (const char* target : {"scenes", "sceneplay"}) {
        writeSeed(target, name + "_whole", s.whole);
        writeSeed(target, name + "_world", s.world);
    }
    writeSeed("scenes", name + "_game", s.game);

    // The harness packs the two blocks: u32 n, the first block, part B.
    Buffer first;
    firstBlock(s, first);
    Buffer composed;
    composed.writeU32(first.size());
    composed.appendBuffer(first);
    composed.appendBuffer(s.game);
    writeSeed("downloadlevel", name + "_parts", 2, composed);
    Buffer message;
    levelMessage(s, 7, message);
    writeSeed("downloadlevel", name + "_message", 3, message);

    writeSeed("terrain", name + "_recipe", s.recipe);
    for (size_t i = 0; i < s.scripts.size() && i < 8; ++i)
        writeSeed("qlang", name + "_script" + std::to_string(i), (const uint8_t*)s.scripts[i].data(), s.scripts[i].size());

    if (!s.poses.empty()) {
        Buffer roads;
        const uint32_t count = s.poses.size() < 23 ? (uint32_t)s.poses.size() : 23u;
        roads.writeU8((uint8_t)count);
        for (uint32_t i = 0; i < count; ++i) {
            const RoadPoseSeed& p = s.poses[i];
            roads.writeU8(p.type);
            roads.writeU8((uint8_t)(p.next & 0xFF));
            roads.writeU8((uint8_t)(p.next >> 8));
            for (const vec3& v : {p.position, p.shape, p.roughness}) {
                roads.writeF32(v.x);
                roads.writeF32(v.y);
                roads.writeF32(v.z);
            }
        }
        writeSeed("roads", name + "_poses", roads);
    }
    if (s.meshRecord.size()) writeSeed("scenerecords", name + "_mesh", 0, s.meshRecord);
    if (s.objectRecord.size()) writeSeed("scenerecords", name + "_object", 2, s.objectRecord);
    if (s.vehicleRecord.size()) writeSeed("scenerecords", name + "_vehicle", 5, s.vehicleRecord);
}

// One record of every type at one unit, a few at the larger sizes the panel
// writes; the fractal views with few iterations, so that the seeds stay quick.
void terrainRecords()
{
    const float params[8][6] = {{5, 0, 0, 0, 0, 0},       {40, 1, 0.5f, 0, 0, 0}, {200, 2, 0, 0, 0, 0},
                                {2, 3, 2, 0, 0, 0},       {0, 0, 0, 0, 0, 0},     {10, 30, 3, 0, 0, 0},
                                {1, 2, 1, 0, 0, 0},       {3, 1, 1, 0, 0, 0}};
    for (uint32_t type = 0; type < 8; ++type) {
        FractalView view;
        view.kind = type % 4;
        view.maxIterations = 12;
        Buffer b;
        writeRecipeRecord(b, 1, 1, 1, 1234 + type, type, params[type], &view);
        writeSeed("terrain", "type" + std::to_string(type), b);
    }
    Buffer wide, square;
    writeRecipeRecord(wide, 2, 1, 0, 99, 1, params[1], nullptr);
    writeRecipeRecord(square, 4, 4, 1, 7, 0, params[0], nullptr);
    writeSeed("terrain", "type1_2x1", wide);
    writeSeed("terrain", "type0_4x4", square);
}

// A replay recorded on the tests' level by the program's own recorder: the
// checksum events of the first ticks, throttle and steering held and let go.
void recordedReplay(const LevelSeeds& test)
{
    Buffer image;
    image.appendBuffer(test.image);
    if (loadLevelFromBuffer(image) != LEVEL_OK) {
        std::fprintf(stderr, "make_fuzz_corpus: the tests' level does not load\n");
        g_failed = true;
        return;
    }
    prepareLevelForPlay(0);
    restartSimulation(0);
    g_replay.clear();
    for (int32_t tick = 0; tick < 60; ++tick) {
        if (tick < 10 || (tick & 15) == 0) {
            g_replay.stream.writeU8(kEventChecksum);
            g_replay.stream.writeU32(mainScene->checksum);
        }
        std::memset(g_keyDown, 0, sizeof g_keyDown);
        if (tick >= 5 && tick < 40) g_keyDown[g_controlKeys[0]] = 1;
        if (tick >= 20 && tick < 30) g_keyDown[g_controlKeys[2]] = 1;
        if (tick == 45) g_keyPressed[g_controlKeys[5]] = 1;
        recordInput(g_gamePlay, g_replay.stream, 0);
        g_gamePlay.step(0);
        mainScene->step();
        g_gamePlay.postStep(0);
    }
    std::memset(g_keyDown, 0, sizeof g_keyDown);
    g_replay.setHeaderWord(kReplayStateTickOffset, 60);
    Buffer stored;
    g_replay.write(stored);
    writeSeed("replay", "test_level_60_ticks", stored);

    // The same replay as a server sends it with a level (command 7) and as
    // frames of a session.
    Buffer replayMessage;
    replayMessage.writeU32(7);
    replayMessage.writeU32(0);
    replayMessage.writeU32(0);
    replayMessage.appendBuffer(stored);

    Buffer levelList;
    levelList.writeU32(5000);
    levelList.writeU32(1);
    levelList.writeU32(2);
    Buffer entries;
    for (uint32_t i = 0; i < 2 * (uint32_t)sizeof(LevelListEntry); ++i) entries.writeU8((uint8_t)(i * 7));
    appendPacked(levelList, entries);
    appendPacked(levelList, Buffer());
    Buffer levelState;
    levelState.writeU32(7);
    levelState.writeU32(0);
    levelState.writeU32(0);
    levelState.writeU32(0);
    levelState.appendString("a level state");

    Buffer level;
    levelMessage(test, 7, level);
    struct Frame {
        uint32_t command;
        const Buffer* payload;
    };
    const Frame frames[] = {{6, &level}, {7, &replayMessage}, {11, &levelList}, {14, &levelState}};

    // The harness's framed form: u16 command, u16 length, the payload.
    Buffer framed;
    framed.writeU8(3);  // keyed and framed
    for (const Frame& f : frames) {
        if (f.payload->size() > 0xFFFF) continue;
        framed.writeU8((uint8_t)f.command);
        framed.writeU8((uint8_t)(f.command >> 8));
        framed.writeU8((uint8_t)(f.payload->size() & 0xFF));
        framed.writeU8((uint8_t)(f.payload->size() >> 8));
        framed.appendBuffer(*f.payload);
    }
    writeSeed("netcomm", "session_framed", framed);

    // The bytes on the wire, enciphered with the harness's session key.
    uint8_t receiveKey[16], sendKey[16];
    deriveNetKeys(0x0123456789ABCDEFull, receiveKey, sendKey);
    AesKey serverSend;
    serverSend.setEncryptKey(receiveKey);
    Buffer wire;
    wire.writeU8(1);  // keyed, as it arrives
    for (const Frame& f : frames) {
        Buffer payload;
        payload.appendBuffer(*f.payload);
        while (payload.size() < 12) payload.writeU8(0);
        appendFrame(wire, f.command, payload, &serverSend);
    }
    writeSeed("netcomm", "session_wire", wire);
}

// A 16-bit PCM WAV file of interleaved samples, as a seed.
void writeWavSeed(const char* target, const std::string& name, const int16_t* samples, uint32_t frames,
                  uint32_t channels)
{
    const uint32_t dataBytes = frames * 2 * channels;
    Buffer b;
    b.appendBytes("RIFF", 4);
    b.writeU32(36 + dataBytes);
    b.appendBytes("WAVEfmt ", 8);
    b.writeU32(16);
    b.writeU16(1);
    b.writeU16((uint16_t)channels);
    b.writeU32(showgen::kSampleRate);
    b.writeU32(showgen::kSampleRate * 2 * channels);
    b.writeU16((uint16_t)(2 * channels));
    b.writeU16(16);
    b.appendBytes("data", 4);
    b.writeU32(dataBytes);
    for (uint32_t i = 0; i < frames * channels; ++i) b.writeU16((uint16_t)samples[i]);
    writeSeed(target, name, b);
}

// The sound effects' first samples as the 16-bit WAV files the game reads,
// and a short stereo clip of one of them that the build encodes into the
// soundtrack target's MP3 seeds (soundtrack_pcm/, removed after encoding).
void soundSeeds()
{
    for (int i = 0; i < showgen::kSoundEffectCount; ++i) {
        const std::vector<int16_t> samples = showgen::makeSoundEffect(i);
        const bool stereo = i == 1;  // one stereo file: the same samples on both sides
        const uint32_t frames = samples.size() < 1024 ? (uint32_t)samples.size() : 1024u;
        const uint32_t channels = stereo ? 2 : 1;
        std::vector<int16_t> interleaved;
        for (uint32_t f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < channels; ++c) interleaved.push_back(samples[f]);
        writeWavSeed("wav", showgen::kSoundEffectFiles[i], interleaved.data(), frames, channels);
    }
    // Half a second, the two sides a little apart so that joint stereo has work.
    const std::vector<int16_t> effect = showgen::makeSoundEffect(1);
    const uint32_t frames = std::min<uint32_t>((uint32_t)effect.size(), showgen::kSampleRate / 2);
    std::vector<int16_t> clip;
    for (uint32_t f = 0; f < frames; ++f) {
        clip.push_back(effect[f]);
        clip.push_back(effect[(f + 37) % frames]);
    }
    writeWavSeed("soundtrack_pcm", "clip.wav", clip.data(), frames, 2);
}

// Small JPEGs from the writer the program saves screenshots with.
void jpegSeeds()
{
    const std::filesystem::path dir = g_root / "jpeg";
    std::filesystem::create_directories(dir);
    const uint32_t sizes[3][2] = {{8, 8}, {16, 9}, {33, 17}};
    for (const auto& size : sizes) {
        std::vector<uint8_t> rgb(size[0] * size[1] * 3);
        for (uint32_t i = 0; i < rgb.size(); ++i) rgb[i] = (uint8_t)(i * 37 + (i / 3) * 11);
        const std::string path = (dir / ("rgb_" + std::to_string(size[0]) + "x" + std::to_string(size[1]) + ".jpg")).string();
        if (!writeJpegRgb(path.c_str(), 75, size[0], size[1], rgb.data())) {
            std::fprintf(stderr, "make_fuzz_corpus: cannot write %s\n", path.c_str());
            g_failed = true;
        }
    }
}

// Outlines in the tessellation target's form: a vertex count byte (less 3),
// an edge count byte (0: one loop over the vertices), then x and y per vertex
// in quarter units, the explicit edges and the winding byte.
void outlineSeeds()
{
    const int8_t hexagon[6][2] = {{8, 0}, {4, 7}, {-4, 7}, {-8, 0}, {-4, -7}, {4, -7}};
    Buffer loop;
    loop.writeU8(3);
    loop.writeU8(0);
    for (const auto& v : hexagon) {
        loop.writeU8((uint8_t)v[0]);
        loop.writeU8((uint8_t)v[1]);
    }
    loop.writeU8(1);
    writeSeed("tessellate", "hexagon", loop);

    // A square with a square hole: eight corners, eight edges.
    const int8_t corners[8][2] = {{-8, -8}, {8, -8}, {8, 8}, {-8, 8}, {-2, -2}, {-2, 2}, {2, 2}, {2, -2}};
    Buffer holed;
    holed.writeU8(5);
    holed.writeU8(8);
    for (const auto& v : corners) {
        holed.writeU8((uint8_t)v[0]);
        holed.writeU8((uint8_t)v[1]);
    }
    for (uint8_t i = 0; i < 4; ++i) {
        holed.writeU8(i);
        holed.writeU8((uint8_t)((i + 1) % 4));
    }
    for (uint8_t i = 0; i < 4; ++i) {
        holed.writeU8((uint8_t)(4 + i));
        holed.writeU8((uint8_t)(4 + (i + 1) % 4));
    }
    holed.writeU8(1);
    writeSeed("tessellate", "square_with_hole", holed);
}

}  // namespace

// The level played through the per-tick driver: the program's own level and
// one level for each way a level has pressed on the bounds (pieces breaking
// off into the snapshots, hinged blocks, piles, bodies of many shapes,
// polygons that repeat their corners, the natives of scene scripts, DLA and
// fractal terrain, a command stream), each small enough to play in seconds
// under the sanitizers.
void playedLevel(const std::string& name, void (*build)())
{
    newEmptyLevel();
    build();
    Buffer image;
    writeLevelFileImage(image);
    writeSeed("levelplay", name, 0, image);
}

void levelPlaySeeds(const LevelSeeds& startup)
{
    writeSeed("levelplay", "startup_image", 0, startup.image);
    writeSeed("levelplay", "startup_container", 1, startup.container);
    playedLevel("dropped_wood", [] { buildDroppedWoodBoxes(60, 1.2f); });
    playedLevel("swung_blocks", [] { buildSwungWoodBlocks(); });
    playedLevel("pile", [] { buildPiledBoxes(120); });
    playedLevel("many_shapes", [] { buildManyShapeBodies(300); });
    playedLevel("repeated_corners", [] { buildRepeatedCornerPolygons(4, 600); });
    playedLevel("script_natives", [] {
        addLimitsGround();
        addScriptPose("beginobject(); int i = 0i; while (i < 60i) { addbox(vec3(1,1,1), vec3(0, i, 0)); i += 1i; }"
                      " int b = endobject(); setmaterial(b, 19i); rotateobj(b, vec3(0,0,0), vec3(0,0.1,0));"
                      " transformall(vec3(0,0,0), vec3(0,0.001,0));"
                      " int c = addcylinder(vec3(4,0,0), 1, vec3(4,3,0), 1); cut(c, vec3(0.01,1,0), vec3(4,1.5,0));");
    });
    playedLevel("dla_terrain", [] {
        addLimitsGround();
        setRecipeTerrain(1, -1);
    });
    playedLevel("fractal_terrain", [] {
        addLimitsGround();
        setRecipeTerrain(1, 2);
    });
    newEmptyLevel();
    Buffer commands;
    writeCommandStreamLevel(commands, 20, 3, 120, -1);
    writeSeed("levelplay", "command_stream", 0, commands);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_corpus <dir>\n");
        return 2;
    }
    g_root = argv[1];
    numberMaterials();
    g_terrainJobCount = 1;
    static LevelSeeds test, show;
    makeLevelSeeds(false, test);
    makeLevelSeeds(true, show);
    levelTargets(test, "test_level");
    levelTargets(show, "show");
    levelPlaySeeds(test);
    terrainRecords();
    recordedReplay(test);
    soundSeeds();
    jpegSeeds();
    outlineSeeds();
    return g_failed ? 1 : 0;
}
