// Makes the start-up level at build time: builds it through the engine's
// functions, saves it as a level-file image and writes that image as a C++
// byte array that the program embeds.
//   make_level <level.zql> <startup_level.cpp>
#include "physics/aphys.h"
#include "scenes/levelfile.h"
#include "scenes/levelload.h"
#include "tools/levelgen/startuplevel.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: make_level <level.zql> <startup_level.cpp>\n");
        return 2;
    }
    newEmptyLevel();
    buildStartupLevel();
    Buffer image;
    writeLevelFileImage(image);
    if (!image.saveFile(argv[1])) {
        fprintf(stderr, "make_level: cannot write %s\n", argv[1]);
        return 1;
    }

    std::string text =
        "// Made by tools/make_level from tools/levelgen: the start-up level as a level-file image.\n"
        "#include \"scenes/levelload.h\"\n\nnamespace {\n\nconst uint8_t kBlock[] = {";
    char item[16];
    for (uint32_t i = 0; i < image.size(); ++i) {
        snprintf(item, sizeof item, "%s%u,", i % 24 ? "" : "\n    ", image[i]);
        text += item;
    }
    text += "\n};\n\nstruct Install {\n    Install()\n    {\n        g_startupLevelBlock = kBlock;\n"
            "        g_startupLevelBlockSize = sizeof kBlock;\n    }\n} g_install;\n\n}  // namespace\n";
    FILE* out = fopen(argv[2], "wb");
    if (!out || fwrite(text.data(), 1, text.size(), out) != text.size()) {
        fprintf(stderr, "make_level: cannot write %s\n", argv[2]);
        if (out) fclose(out);
        return 1;
    }
    fclose(out);
    return 0;
}
