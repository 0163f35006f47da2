// The scene file dialog: a modal panel drawn in the main window that lists the
// scene files (*.zql) of `g_sceneFolder`, takes a name in a text field and
// leaves the chosen path in the caller's buffer. The editor's Load and Save As
// use it. The listing, the key handling and the layout are plain functions on
// `FileDialogState` so that they run without a window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ComboRender;

constexpr int32_t kSceneFileNameCapacity = 1024;  // the caller's buffer, terminator included
constexpr int32_t kSceneFileOpen = 0;
constexpr int32_t kSceneFileSave = 1;

// Runs the dialog: mode 0 opens an existing scene file, mode 1 names one to
// save (a new name is allowed); other modes show nothing. `buffer` (1024
// characters) is emptied first and receives the chosen path; a cancelled
// dialog leaves it empty. The current directory is the same afterwards, and
// the main loop's tick clock restarts so that the time spent here is not
// caught up.
void sceneFileDialog(char* buffer, int32_t mode);

// What the dialog shows and where the user is in it.
struct FileDialogState {
    int32_t mode = kSceneFileOpen;
    std::string folder;              // absolute folder whose files are listed
    std::vector<std::string> files;  // scene file names in that folder, sorted
    int32_t selected = -1;           // index into files, -1 none
    int32_t scrollTop = 0;           // first listed row shown
    int32_t visibleRows = 1;         // rows the list box shows
    std::string name;                // the text field, UTF-8 like the file system
    std::string message;             // why the last accept failed, empty when none
    int32_t result = 0;              // 0 running, 1 accepted, -1 cancelled
    std::string path;                // the chosen path once accepted
};

// Screen-fraction rectangles of the dialog for a render target of the given size.
struct FileDialogRect {
    float x, y, w, h;
};
struct FileDialogLayout {
    float textSize;  // drawText size in render pixels
    float rowHeight; // one list row, screen fraction
    int32_t maxChars; // characters that fit across the list and the field
    FileDialogRect panel, list, field, accept, cancel;
    float titleY, folderY, fieldLabelY, filterY, messageY;
};

// Where a click landed.
enum FileDialogHitKind : int32_t {
    kFileDialogHitNone = 0,
    kFileDialogHitRow = 1,     // row: index into files
    kFileDialogHitAccept = 2,  // "Open" / "Save"
    kFileDialogHitCancel = 3,
};
struct FileDialogHit {
    int32_t kind = kFileDialogHitNone;
    int32_t row = -1;
};

// A name the list shows: ends in ".zql" (any case) and is not hidden.
bool isSceneFileName(const char* name);
// Name order of the list: case-insensitive, ties broken by the bytes.
bool sceneFileNameLess(const std::string& a, const std::string& b);
// The scene files among the regular files of `folder`, sorted; empty when the
// folder cannot be read.
std::vector<std::string> listSceneFiles(const char* folder);
// The absolute form of `folder` (empty: the current directory); when the
// folder cannot be entered, the current directory. The current directory is
// the same afterwards. Empty only when the current directory cannot be read.
std::string resolveSceneFolder(const char* folder);

// A fresh dialog over `folder` (absolute) with its listing.
void fileDialogStart(FileDialogState& state, int32_t mode, const std::string& folder, int32_t visibleRows);
// One character of the typed-character queue: Backspace (8) deletes the last
// character, Enter (13) accepts, Esc (27) cancels, printable characters
// (32..255 except 127, the engine's 8-bit text) are appended; others are ignored.
void fileDialogTypeChar(FileDialogState& state, uint8_t c);
// One navigation key by scan code: up, down, page up, page down, home, end move
// the selection and copy the chosen name into the field. Other keys are ignored.
void fileDialogKey(FileDialogState& state, uint8_t scanCode);
// Scrolls the list by whole rows (positive: towards the end).
void fileDialogScroll(FileDialogState& state, int32_t rows);
// A click on a listed file: selects it; a second click on it accepts.
void fileDialogClickRow(FileDialogState& state, int32_t row, bool doubleClick);
// Checks the name and, when it names a usable file, sets result 1 and path;
// otherwise sets message and keeps the dialog open. An empty name does nothing.
bool fileDialogAccept(FileDialogState& state);
void fileDialogCancel(FileDialogState& state);

// The name as the 8-bit text the renderer draws: code points above 255 and
// broken sequences become '?'.
std::string fileDialogDisplayText(const std::string& utf8);

FileDialogLayout fileDialogLayout(int32_t renderWidth, int32_t renderHeight);
// What lies under the point (x, y) in screen fractions.
FileDialogHit fileDialogHitTest(const FileDialogLayout& layout, const FileDialogState& state, float x, float y);
// Appends the dialog's quads and text to the renderer's draw bins.
void drawFileDialog(ComboRender& renderer, const FileDialogLayout& layout, const FileDialogState& state);
