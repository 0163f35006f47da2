// Makes the start-up level at build time: builds it through the engine's
// functions, checks it against the world's capacities, plays the program's
// own start-up load on a copy to prove it prepares for play, saves it as a
// level-file image and writes that image as a C++ byte array that the
// program embeds.
//   make_level [--test] <level.zql> <startup_level.cpp>
// Without --test the level is the show (tools/showlevel); with it, the small
// test level of the level tests (tools/levelgen).
#include "physics/aphys.h"
#include "scenes/levelfile.h"
#include "scenes/levelload.h"
#include "tools/levelgen/startuplevel.h"
#include "terrain/terrain.h"
#include "tools/showlevel/showlevel.h"
#include "vehicles/gameplay.h"
#include "qlang/qlang.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

uint32_t countMarkers()
{
    uint32_t n = 0;
    for (const APHYSOBJ& o : mainScene->objs)
        if (o.state != APHYSOBJ::Empty && o.markerByte >= kFirstFigureMarker && o.markerByte <= kLastFigureMarker) ++n;
    return n;
}

// Loads the image the way the program starts and checks that everything the
// level asks for came into the world. Empty when it did, else what failed.
std::string validateByPreparing(const Buffer& image, uint32_t markers, uint32_t scripts)
{
    const uint8_t* savedBlock = g_startupLevelBlock;
    const uint32_t savedSize = g_startupLevelBlockSize;
    g_startupLevelBlock = image.bytes.begin();
    g_startupLevelBlockSize = image.size();
    loadStartupLevel();
    g_startupLevelBlock = savedBlock;
    g_startupLevelBlockSize = savedSize;

    char text[200];
    if (g_startupLevelStatus != LEVEL_OK) return "the saved level does not load: " + levelStatusText(g_startupLevelStatus);
    if (mainScene->brains.size() != markers) {
        std::snprintf(text, sizeof text, "%u walking figures were made for %u markers", mainScene->brains.size(),
                      markers);
        return text;
    }
    if (mainScene->objs.size() >= OBJPERSCENE) return "the prepared level fills the world's 2048 objects";
    if (mainScene->joints.size() >= MaxJoints) return "the prepared level fills the world's 1792 joints";
    uint32_t ran = 0;
    for (uint32_t i = 0; i < g_gamePlay.helperPoses.size(); ++i) {
        const ScriptHolder& h = g_gamePlay.helperPoses[i].script;
        if (h.source.size() == 0 || h.source[0] == 0) continue;  // no script (compiling ends a text with a 0)
        if (!h.context) return "the script of pose " + std::to_string(i) + " was not run";
        if (!h.context->errorMessage.empty())
            return "the script of pose " + std::to_string(i) + " does not compile: " + h.context->errorMessage;
        if (!h.context->stopMessage.empty())
            return "the script of pose " + std::to_string(i) + " stopped: " + h.context->stopMessage;
        if (h.createdObjects.empty()) return "the script of pose " + std::to_string(i) + " built nothing";
        ++ran;
    }
    if (ran != scripts) return "not every scene script ran";
    return std::string();
}

bool writeSource(const Buffer& image, const char* path)
{
    std::string text =
        "// Made by tools/make_level from the level's source: the start-up level as a level-file image.\n"
        "#include \"scenes/levelload.h\"\n\nnamespace {\n\nconst uint8_t kBlock[] = {";
    char item[16];
    for (uint32_t i = 0; i < image.size(); ++i) {
        snprintf(item, sizeof item, "%s%u,", i % 24 ? "" : "\n    ", image[i]);
        text += item;
    }
    text += "\n};\n\nstruct Install {\n    Install()\n    {\n        g_startupLevelBlock = kBlock;\n"
            "        g_startupLevelBlockSize = sizeof kBlock;\n    }\n} g_install;\n\n}  // namespace\n";
    FILE* out = fopen(path, "wb");
    if (!out || fwrite(text.data(), 1, text.size(), out) != text.size()) {
        if (out) fclose(out);
        return false;
    }
    return fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool testLevel = argc == 4 && std::strcmp(argv[1], "--test") == 0;
    if (argc != 3 && !testLevel) {
        fprintf(stderr, "usage: make_level [--test] <level.zql> <startup_level.cpp>\n");
        return 2;
    }
    const char* levelPath = argv[argc - 2];
    const char* sourcePath = argv[argc - 1];

    newEmptyLevel();
    uint32_t scripts = 0;
    if (testLevel) {
        buildStartupLevel();
    } else {
        ShowLayout layout;
        buildShowLevel(*mainScene, g_gamePlay, g_terrainRecipe, &layout);
        scripts = layout.scriptPoses;
    }
    std::string limit;
    if (!checkLevelLimits(*mainScene, g_gamePlay, limit)) {
        fprintf(stderr, "make_level: the level is over a limit of the world, not saved: %s\n", limit.c_str());
        return 1;
    }
    const uint32_t markers = countMarkers();
    Buffer image;
    writeLevelFileImage(image);
    if (!testLevel) {
        const std::string problem = validateByPreparing(image, markers, scripts);
        if (!problem.empty()) {
            fprintf(stderr, "make_level: the level does not prepare for play, not saved: %s\n", problem.c_str());
            return 1;
        }
    }
    if (!image.saveFile(levelPath)) {
        fprintf(stderr, "make_level: cannot write %s\n", levelPath);
        return 1;
    }
    if (!writeSource(image, sourcePath)) {
        fprintf(stderr, "make_level: cannot write %s\n", sourcePath);
        return 1;
    }
    return 0;
}
