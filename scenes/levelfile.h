// Level containers and level files.
//
// A level container holds the terrain recipe and the level's scene: "ZQM ",
// version 1, u32 recipe length and bytes, u32 kind (3: a scene stream, 2: an
// editor command stream), u32 payload length and bytes. A level file is a
// container compressed with LZO, followed by 16 spaces, the whole enciphered
// block by block with the level pass phrase (a final partial block stays
// plain). The embedded start-up level is a level-file image.
//
// Level bytes come from files, backups and downloads: every length is checked
// against the bytes left, and every failure ends in the empty level with a
// status that names the failed check.
#pragma once

#include "core/buffer.h"

#include <cstdint>
#include <string>

constexpr uint32_t kLevelMagic = 0x204D515Au;  // "ZQM " read as a little-endian word
constexpr uint32_t kLevelContainerVersion = 1;
constexpr uint32_t kLevelKindCommands = 2;
constexpr uint32_t kLevelKindScene = 3;
constexpr const char* kLevelPassPhrase = "Orvanthe Reach";
// Level files larger than this are not read: the largest level the world can
// hold (2048 objects of large meshes) compresses far below it.
constexpr uint32_t kMaxLevelFileSize = 64u * 1024u * 1024u;
// The largest level container (unpacked): levels are unpacked only up to
// this, and a level beyond it is not saved, so every saved level loads. It
// is some five million vertices: a world that large could not be played.
constexpr uint32_t kMaxLevelContainerSize = 64u * 1024u * 1024u;

enum LevelStatus : int32_t {
    LEVEL_OK = 0,
    LEVEL_TOO_SHORT = 1,        // 16 bytes or fewer: nothing after the padding
    LEVEL_BAD_COMPRESSION = 2,  // a compression header whose stream does not decompress
    LEVEL_BAD_MAGIC = 3,        // not "ZQM " version 1
    LEVEL_TRUNCATED = 4,        // a length runs past the bytes left
    LEVEL_BAD_KIND = 5,         // a payload kind other than 2 and 3
    LEVEL_COMMAND_STREAM = 6,   // kind 2 without the editor's replay installed
    LEVEL_FILE_TOO_LARGE = 7,   // beyond kMaxLevelFileSize
    LEVEL_CANNOT_READ = 8,      // the file cannot be opened or read
    LEVEL_CANNOT_WRITE = 9,     // the file cannot be opened or written
    LEVEL_TOO_LARGE = 10,       // unpacked beyond kMaxLevelContainerSize: not saved
    LEVEL_NOT_A_FILE = 11,      // a FIFO, device or directory: never opened
    // A scene stream that fails inside: LEVEL_BAD_SCENE + its SceneStatus.
    LEVEL_BAD_SCENE = 100,
    // A command stream (kind 2) that the editor refuses: LEVEL_BAD_COMMANDS +
    // its EditorStatus.
    LEVEL_BAD_COMMANDS = 200,
};

// The status as a message ("ok" for LEVEL_OK).
std::string levelStatusText(int32_t status);

// Appends the container of the current level (g_terrainRecipe, mainScene,
// g_gamePlay).
void writeLevelContainer(Buffer& out);
// Reads a container into g_terrainRecipe, mainScene and g_gamePlay. On a
// failure the caller resets to the empty level.
int32_t parseLevelContainer(Buffer& container);
// Opens a level-file image in place (deciphers, unpads, decompresses) and
// loads it; every failure leaves the empty level. The first undo snapshot is
// taken either way. Both loads start from an empty road cache, so that the
// level's terrain is made anew from its recipe.
int32_t loadLevelFromBuffer(Buffer& image);
int32_t loadLevelFile(const char* path);
// Writes the current level as a level file; LEVEL_CANNOT_WRITE when the file
// cannot be written whole, LEVEL_TOO_LARGE (nothing written) when the level
// is larger than a load takes.
int32_t saveLevelFile(const char* path);
// The level-file image of the current level (what saveLevelFile writes).
void writeLevelFileImage(Buffer& out);
