/*
 * Runs a modal file chooser inside the main window. After the caller's buffer is emptied, a loop
 * of its own feeds each SDL event through the input tables into one state record, redraws the
 * panel and ends when the record's result leaves 0. The state functions need neither window nor
 * renderer; they keep the selection, the scroll position and the typed name in step. Accepting
 * checks the name against the file system and bounds the path length, on which the final copy into
 * the buffer relies. The renderer's draw bins are put aside during the loop and restored after it.
 */
#include "app/filedialog.h"

#include "app/mainloop.h"
#include "app/winmain.h"
#include "core/log.h"
#include "platform/input.h"
#include "platform/window.h"
#include "render/comborender.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Scan codes of the navigation keys (the keypad's share them).
constexpr uint8_t kScanHome = 0x47, kScanUp = 0x48, kScanPageUp = 0x49, kScanEnd = 0x4F, kScanDown = 0x50,
                  kScanPageDown = 0x51;
constexpr uint8_t kNavigationKeys[] = {kScanHome, kScanUp, kScanPageUp, kScanEnd, kScanDown, kScanPageDown};

constexpr uint32_t kDoubleClickMs = 500;
constexpr int32_t kRowsPerWheelNotch = 3;
constexpr float kTextPixels = 16.0f;
// A 16 pixel text in a 20 pixel row, drawn 2 pixels down, leaves 2 pixels free above and below.
constexpr float kRowPixels = 20.0f;

// Changes only A to Z, so the bytes of a multi-byte UTF-8 character pass through untouched.
uint8_t lowerAscii(uint8_t c) { return (c >= 'A' && c <= 'Z') ? (uint8_t)(c + 32) : c; }

// stat follows symbolic links: a link to a regular file counts, while a broken link fails the call
// and gives false.
bool isRegularFile(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isFolder(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void clampScroll(FileDialogState& s)
{
    // With 30 files and 10 rows the last useful top is 20. The floor of 0 matters when the list is
    // shorter than the box, since std::clamp needs an upper bound no lower than the lower one.
    int32_t maxTop = std::max(0, (int32_t)s.files.size() - s.visibleRows);
    s.scrollTop = std::clamp(s.scrollTop, 0, maxTop);
}

// Scrolls by the least amount that shows the selection. With top 5, 10 rows and row 25 selected,
// the top becomes 25 - 10 + 1 = 16, which shows rows 16 to 25. Without a selection only the range
// of the scroll position is enforced.
void keepSelectionVisible(FileDialogState& s)
{
    if (s.selected >= 0) {
        if (s.selected < s.scrollTop) s.scrollTop = s.selected;
        if (s.selected >= s.scrollTop + s.visibleRows) s.scrollTop = s.selected - s.visibleRows + 1;
    }
    clampScroll(s);
}

// The row must be a valid index into the list; the callers clamp or check it first. The name field
// is overwritten, so a half-typed name is lost.
void selectRow(FileDialogState& s, int32_t row)
{
    s.selected = row;
    s.name = s.files[(size_t)row];
    s.message.clear();
    keepSelectionVisible(s);
}

// After the name was edited: the listed file it names, if any, is selected.
void selectTypedName(FileDialogState& s)
{
    // The match is exact, byte for byte, so a name typed in another case selects nothing although
    // the list sorts without regard to case.
    s.selected = -1;
    for (size_t i = 0; i < s.files.size(); ++i) {
        if (s.files[i] == s.name) {
            s.selected = (int32_t)i;
            break;
        }
    }
    keepSelectionVisible(s);
}

// Removes the last UTF-8 character (its continuation bytes and its lead byte).
void eraseLastCharacter(std::string& text)
{
    while (!text.empty() && ((uint8_t)text.back() & 0xC0) == 0x80) text.pop_back();
    // What is left at the end is a lead byte or a plain ASCII character. For C3 A9 the loop drops
    // A9 and this line drops C3.
    if (!text.empty()) text.pop_back();
}

// Strips spaces only. A text of nothing but spaces comes back empty, which the accept step treats
// like an empty field.
std::string trimmed(const std::string& text)
{
    size_t from = text.find_first_not_of(' ');
    if (from == std::string::npos) return {};
    size_t to = text.find_last_not_of(' ');
    return text.substr(from, to - from + 1);
}

// The last `count` characters of an 8-bit text, so that the end of a long
// name stays readable.
std::string tailOf(const std::string& text, int32_t count)
{
    // The count can be zero or negative in a narrow window, and the cast to size_t below would
    // turn a negative one into a huge number.
    if (count <= 0) return {};
    if ((int32_t)text.size() <= count) return text;
    return text.substr(text.size() - (size_t)count);
}

std::string headOf(const std::string& text, int32_t count)
{
    if (count <= 0) return {};
    return text.substr(0, std::min(text.size(), (size_t)count));
}

// The right and bottom edges are excluded, so rectangles that touch never both claim a point.
bool inside(const FileDialogRect& r, float x, float y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; }

}  // namespace

bool isSceneFileName(const char* name)
{
    size_t length = strlen(name);
    if (length < 5 || name[0] == '.') return false;  // ".zql" alone and hidden files are not listed
    const char* ext = name + length - 4;
    return ext[0] == '.' && lowerAscii((uint8_t)ext[1]) == 'z' && lowerAscii((uint8_t)ext[2]) == 'q' &&
           lowerAscii((uint8_t)ext[3]) == 'l';
}

// Compares the lowered bytes first, then the lengths, then the raw bytes. Two different names
// therefore never rank as equal, and "A.zql" sorts before "a.zql" because 65 is less than 97.
bool sceneFileNameLess(const std::string& a, const std::string& b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        uint8_t ca = lowerAscii((uint8_t)a[i]), cb = lowerAscii((uint8_t)b[i]);
        if (ca != cb) return ca < cb;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;  // names that differ only in case: a fixed order all the same
}

std::vector<std::string> listSceneFiles(const char* folder)
{
    std::vector<std::string> files;
    DIR* dir = opendir(folder);
    if (!dir) return files;
    // readdir gives bare names, so the folder has to be put in front before the file can be
    // examined from another current directory.
    std::string prefix = std::string(folder) + "/";
    while (const dirent* entry = readdir(dir)) {
        if (!isSceneFileName(entry->d_name)) continue;
        if (!isRegularFile(prefix + entry->d_name)) continue;  // folders named *.zql, broken links
        files.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(files.begin(), files.end(), sceneFileNameLess);
    return files;
}

std::string resolveSceneFolder(const char* folder)
{
    // The folder is entered and left again at once: the frames drawn while
    // the dialog is open may still read files relative to the current directory.
    std::error_code error;
    std::filesystem::path current = std::filesystem::current_path(error);
    if (error) return {};
    std::string resolved = current.string();
    // A null, empty or unreachable folder skips this block and leaves the current directory as the
    // answer. Entering the folder lets the system turn a relative path into an absolute one.
    if (folder && folder[0] && chdir(folder) == 0) {
        std::filesystem::path entered = std::filesystem::current_path(error);
        if (!error) resolved = entered.string();
        if (chdir(current.c_str()) != 0) logInt("scene folder: cannot return to the current directory", errno);
    }
    return resolved;
}

void fileDialogStart(FileDialogState& state, int32_t mode, const std::string& folder, int32_t visibleRows)
{
    // Assigning a fresh state also clears the result, selection, field and message, so one record
    // can serve several dialogs in turn.
    state = FileDialogState();
    state.mode = mode;
    state.folder = folder;
    state.files = listSceneFiles(folder.c_str());
    // At least one row, because paging and the scroll arithmetic count on a positive number.
    state.visibleRows = std::max(1, visibleRows);
}

void fileDialogTypeChar(FileDialogState& state, uint8_t c)
{
    // Once the dialog has ended, further characters must not alter the outcome.
    if (state.result != 0) return;
    if (c == 13) {
        fileDialogAccept(state);
        return;
    }
    if (c == 27) {
        fileDialogCancel(state);
        return;
    }
    if (c == 8) {
        eraseLastCharacter(state.name);
    } else if (c >= 32 && c != 127) {
        // The queue holds 8-bit (Latin-1) characters; names are UTF-8.
        size_t bytes = c < 0x80 ? 1 : 2;
        // The limit counts UTF-8 bytes, not characters, and leaves room for the terminator: the
        // field holds at most 1023 bytes. The check comes before the first byte is added, so a
        // two-byte character is never cut in half.
        if (state.name.size() + bytes > (size_t)kSceneFileNameCapacity - 1) return;
        if (c < 0x80) {
            state.name += (char)c;
        } else {
            // Splits the code into the top two and the low six bits: 0xE9 becomes 0xC3 (0xC0 | 3)
            // and 0xA9 (0x80 | 0x29).
            state.name += (char)(0xC0 | (c >> 6));
            state.name += (char)(0x80 | (c & 0x3F));
        }
    } else {
        return;  // Tab and other control characters
    }
    state.message.clear();
    selectTypedName(state);
}

// With nothing selected, at is -1: up and page up go to the first row, down reaches row 0 by
// itself, and page down with 10 rows lands on row 9, the end of the first page. The final clamp
// stops moves at both ends instead of wrapping around.
void fileDialogKey(FileDialogState& state, uint8_t scanCode)
{
    if (state.result != 0 || state.files.empty()) return;
    int32_t last = (int32_t)state.files.size() - 1;
    int32_t at = state.selected;
    int32_t row;
    switch (scanCode) {
    case kScanUp: row = at < 0 ? 0 : at - 1; break;
    case kScanDown: row = at + 1; break;
    case kScanPageUp: row = at < 0 ? 0 : at - state.visibleRows; break;
    case kScanPageDown: row = at + state.visibleRows; break;
    case kScanHome: row = 0; break;
    case kScanEnd: row = last; break;
    default: return;
    }
    selectRow(state, std::clamp(row, 0, last));
}

// The selection stays where it is and may scroll out of view; the next key or edit that changes it
// brings it back.
void fileDialogScroll(FileDialogState& state, int32_t rows)
{
    state.scrollTop += rows;
    clampScroll(state);
}

void fileDialogClickRow(FileDialogState& state, int32_t row, bool doubleClick)
{
    if (state.result != 0 || row < 0 || row >= (int32_t)state.files.size()) return;
    // This has to be read before selectRow changes the selection; afterwards every double click
    // would look like one on a row already selected.
    bool again = doubleClick && row == state.selected;
    selectRow(state, row);
    if (again) fileDialogAccept(state);
}

// Works on copies of the typed name and sets path and result only after the last check has passed,
// so a refused name stays in the field as the user typed it.
bool fileDialogAccept(FileDialogState& state)
{
    if (state.result != 0) return false;
    std::string name = trimmed(state.name);
    if (name.empty()) return false;
    // The name may carry folders of its own. The rules for dots and extension apply only to the
    // part after the last slash.
    size_t slash = name.rfind('/');
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") {
        state.message = "Enter a file name.";
        return false;
    }
    if (state.mode == kSceneFileSave) {
        // What is saved must be listed by Load: no hidden name, and always
        // the scene extension (a name's own dots stay part of the name).
        if (base[0] == '.') {
            state.message = "A name that starts with a dot is hidden: enter another.";
            return false;
        }
        while (!name.empty() && name.back() == '.') name.pop_back();
        // The base name does not start with a dot, so the loop above stops before the slash and
        // its position still holds. "track." becomes "track" and then "track.zql"; "a.b" becomes
        // "a.b.zql".
        if (!isSceneFileName(name.c_str() + (slash == std::string::npos ? 0 : slash + 1))) name += ".zql";
    } else if (base.find('.', 1) == std::string::npos) {
        // A name without an extension gets the scene extension.
        name += ".zql";
    }
    // An absolute name replaces the folder; any other name is joined to it. The root folder
    // already ends in a slash and gets no second one.
    std::string path = name[0] == '/' ? name : state.folder + (state.folder == "/" ? "" : "/") + name;
    // Checked on the finished path, extension included, because runDialog copies path and
    // terminator into the buffer with no check of its own.
    if (path.size() > (size_t)kSceneFileNameCapacity - 1) {
        state.message = "The name is too long.";
        return false;
    }
    if (isFolder(path)) {
        state.message = "That is a folder.";
        return false;
    }
    if (state.mode == kSceneFileOpen) {
        if (!isRegularFile(path)) {
            state.message = "File not found.";
            return false;
        }
    } else {
        // The folder is absolute, so the path contains a slash. For "/a.zql" the part before it is
        // empty, which stands for the root.
        std::string parent = path.substr(0, path.rfind('/'));
        if (!isFolder(parent.empty() ? "/" : parent)) {
            state.message = "Folder not found.";
            return false;
        }
    }
    state.path = path;
    state.result = 1;
    return true;
}

void fileDialogCancel(FileDialogState& state)
{
    if (state.result != 0) return;
    state.path.clear();
    state.result = -1;
}

// Decodes one code point at a time and writes one byte for each, so that cutting the result by
// length cuts whole characters. C3 A9 gives (3 << 6) | 0x29 = 0xE9, while E2 82 AC gives 0x20AC,
// which is above 255 and becomes '?'.
std::string fileDialogDisplayText(const std::string& utf8)
{
    std::string out;
    const uint8_t* s = (const uint8_t*)utf8.data();
    const uint8_t* end = s + utf8.size();
    while (s < end) {
        uint8_t lead = *s;
        uint32_t cp;
        int32_t extra;
        if (lead < 0x80) {
            cp = lead;
            extra = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            cp = lead & 0x1Fu;
            extra = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            cp = lead & 0x0Fu;
            extra = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            cp = lead & 0x07u;
            extra = 3;
        } else {
            out += '?';
            ++s;
            continue;
        }
        ++s;
        // A sequence cut off by the end of the text fails here, before its missing bytes are read.
        bool valid = end - s >= extra;
        for (int32_t i = 0; valid && i < extra; ++i) {
            if ((s[i] & 0xC0) != 0x80) valid = false;
            else cp = (cp << 6) | (s[i] & 0x3Fu);
        }
        if (!valid) {
            out += '?';  // the lead byte alone; what follows is read again
            continue;
        }
        s += extra;
        out += cp <= 0xFF ? (char)cp : '?';
    }
    return out;
}

FileDialogLayout fileDialogLayout(int32_t renderWidth, int32_t renderHeight)
{
    // A size of at least 1 keeps the divisions below defined when the render target has no size
    // yet.
    float W = (float)std::max(1, renderWidth), H = (float)std::max(1, renderHeight);
    FileDialogLayout l;
    l.textSize = kTextPixels;
    l.rowHeight = kRowPixels / H;
    float padX = 8.0f / W, padY = 6.0f / H;
    // In whole pixels this is (2 * 17 + 2) / 3 = 12 for each character, whatever the window size.
    float advance = (float)((2 * (int32_t)(kTextPixels + 1.0f) + 2) / 3) / W;  // as drawText advances
    l.panel = {0.2f, 0.1f, 0.6f, 0.8f};
    float left = l.panel.x + padX, width = l.panel.w - 2.0f * padX;
    // Title and folder are placed from the top down, buttons, message, filter and field from the
    // bottom up; the list takes what remains between them. The order of the statements follows
    // these dependencies.
    float bottom = l.panel.y + l.panel.h - padY;
    l.titleY = l.panel.y + padY;
    l.folderY = l.titleY + l.rowHeight;

    float buttonH = 1.4f * l.rowHeight, buttonW = 9.0f * advance;
    l.cancel = {left + width - buttonW, bottom - buttonH, buttonW, buttonH};
    l.accept = {l.cancel.x - padX - buttonW, l.cancel.y, buttonW, buttonH};
    l.messageY = l.cancel.y - 1.2f * l.rowHeight;
    l.filterY = l.messageY - 1.2f * l.rowHeight;
    float labelW = 11.0f * advance;
    l.field = {left + labelW, l.filterY - 1.4f * l.rowHeight, width - labelW, 1.2f * l.rowHeight};
    l.fieldLabelY = l.field.y + 0.1f * l.rowHeight;

    float listTop = l.folderY + 1.5f * l.rowHeight;
    float listBottom = l.field.y - 0.5f * l.rowHeight;
    // In a very low window the remaining space can be negative, so the list keeps the height of
    // one row.
    l.list = {left, listTop, width, std::max(l.rowHeight, listBottom - listTop)};
    // At a render width of 1280 the list is 752 pixels wide; less 16 of padding and divided by 12
    // that makes 61 characters.
    l.maxChars = std::max(1, (int32_t)((l.list.w - 2.0f * padX) / advance));
    return l;
}

// Counts whole rows only. At a render height of 1080 the list is 688 pixels high, which gives 34
// rows and a strip of 8 pixels.
static int32_t visibleRowsOf(const FileDialogLayout& l) { return std::max(1, (int32_t)(l.list.h / l.rowHeight)); }

FileDialogHit fileDialogHitTest(const FileDialogLayout& layout, const FileDialogState& state, float x, float y)
{
    FileDialogHit hit;
    if (inside(layout.accept, x, y)) {
        hit.kind = kFileDialogHitAccept;
    } else if (inside(layout.cancel, x, y)) {
        hit.kind = kFileDialogHitCancel;
    } else if (inside(layout.list, x, y)) {
        int32_t inView = (int32_t)((y - layout.list.y) / layout.rowHeight);
        int32_t row = state.scrollTop + inView;
        // The first test rejects a click in the strip below the last whole row, the second one a
        // click below the end of a short list.
        if (inView < state.visibleRows && row < (int32_t)state.files.size()) {
            hit.kind = kFileDialogHitRow;
            hit.row = row;
        }
    }
    return hit;
}

void drawFileDialog(ComboRender& r, const FileDialogLayout& l, const FileDialogState& s)
{
    const uint32_t textColour = 0xFFFFE020u, dimColour = 0xFFA0A0A0u, whiteColour = 0xFFFFFFFFu;
    float W = (float)std::max(1, r.renderWidth), H = (float)std::max(1, r.renderHeight);
    float padX = 8.0f / W, textDrop = 2.0f / H;
    r.drawFramedRect(0, l.panel.x, l.panel.y, l.panel.w, l.panel.h, 0xF0282828u, 2, 0xFF909090u);
    r.drawText(l.textSize, l.panel.x + padX, l.titleY, s.mode == kSceneFileOpen ? "Open" : "Save As", whiteColour, 0);
    r.drawText(l.textSize, l.panel.x + padX, l.folderY, tailOf(fileDialogDisplayText(s.folder), l.maxChars).c_str(),
               dimColour, 0);

    r.drawFramedRect(0, l.list.x, l.list.y, l.list.w, l.list.h, 0xFF181818u, 1, 0xFF606060u);
    int32_t count = (int32_t)s.files.size();
    int32_t end = std::min(count, s.scrollTop + s.visibleRows);
    for (int32_t i = s.scrollTop; i < end; ++i) {
        float y = l.list.y + (float)(i - s.scrollTop) * l.rowHeight;
        if (i == s.selected) r.drawRect(0, l.list.x + 1.0f / W, y, l.list.w - 2.0f / W, l.rowHeight, 0xFF2060A0u);
        // Converted before it is cut, since the limit counts characters and a UTF-8 name may use
        // several bytes for one.
        std::string shown = headOf(fileDialogDisplayText(s.files[(size_t)i]), l.maxChars);
        r.drawText(l.textSize, l.list.x + padX, y + textDrop, shown.c_str(), i == s.selected ? whiteColour : textColour,
                   0);
    }
    // With 100 files, 20 rows and top 40, the bar starts at 0.4 of the list's height and is 0.2 of
    // it long.
    if (count > s.visibleRows) {  // where the shown rows lie in the whole list
        float barW = 4.0f / W;
        r.drawRect(0, l.list.x + l.list.w - barW - 2.0f / W, l.list.y + l.list.h * (float)s.scrollTop / (float)count,
                   barW, l.list.h * (float)s.visibleRows / (float)count, 0xFF808080u);
    }

    r.drawText(l.textSize, l.panel.x + padX, l.fieldLabelY, "File name:", textColour, 0);
    r.drawFramedRect(0, l.field.x, l.field.y, l.field.w, l.field.h, 0xFF101010u, 1, 0xFF909090u);
    // The underscore serves as the cursor. The label to the left takes 11 character widths, which
    // the field has to do without.
    std::string field = tailOf(fileDialogDisplayText(s.name) + "_", l.maxChars - 11);
    r.drawText(l.textSize, l.field.x + padX, l.field.y + textDrop, field.c_str(), whiteColour, 0);
    r.drawText(l.textSize, l.panel.x + padX, l.filterY, "Scene (*.zql)", dimColour, 0);
    if (!s.message.empty()) r.drawText(l.textSize, l.panel.x + padX, l.messageY, s.message.c_str(), 0xFFFF6060u, 0);

    r.drawFramedRect(0, l.accept.x, l.accept.y, l.accept.w, l.accept.h, 0xFF404040u, 1, 0xFF909090u);
    r.drawText(l.textSize, l.accept.x + padX, l.accept.y + textDrop * 2.0f, s.mode == kSceneFileOpen ? "Open" : "Save",
               textColour, 0);
    r.drawFramedRect(0, l.cancel.x, l.cancel.y, l.cancel.w, l.cancel.h, 0xFF404040u, 1, 0xFF909090u);
    r.drawText(l.textSize, l.cancel.x + padX, l.cancel.y + textDrop * 2.0f, "Cancel", textColour, 0);
}

namespace {

// The keys, characters and clicks that led to the dialog or into it are the
// dialog's: nothing of them reaches the editor afterwards.
void forgetInput()
{
    memset(g_keyPressed, 0, sizeof g_keyPressed);
    clearTypedChars();
    g_mouseClicked[0] = g_mouseClicked[1] = 0;
    g_mouseWheel = 0;
}

// The last click on a row, kept to recognise a double click. Row -1 means there is nothing to pair
// the next click with.
struct ClickMemory {
    uint32_t timeMs = 0;
    int32_t row = -1;
};

// Acts on what one event left in the input tables, so that the order of
// keys and characters within a frame is kept.
void takeInput(FileDialogState& s, const FileDialogLayout& layout, const ComboRender& r, ClickMemory& click)
{
    while (s.result == 0 && g_typedCharCount > 0) fileDialogTypeChar(s, popTypedChar());
    for (uint8_t key : kNavigationKeys) {
        if (!g_keyPressed[key]) continue;
        g_keyPressed[key] = 0;
        fileDialogKey(s, key);
    }
    // Only whole notches are used and the rest stays for later events: 300 gives 2 notches, 6 rows
    // towards the top, and leaves 60.
    int32_t notches = g_mouseWheel / 120;
    if (notches != 0) {
        g_mouseWheel -= notches * 120;
        fileDialogScroll(s, -notches * kRowsPerWheelNotch);  // wheel away from the user: towards the top
    }
    if (g_mouseClicked[0] && s.result == 0) {
        g_mouseClicked[0] = 0;
        float x = (float)g_mouseX / (float)std::max(1, r.renderWidth);
        float y = (float)g_mouseY / (float)std::max(1, r.renderHeight);
        FileDialogHit hit = fileDialogHitTest(layout, s, x, y);
        uint32_t now = getTimeMs();
        if (hit.kind == kFileDialogHitRow) {
            // The row is an index into the files, so scrolling between two clicks cannot pair
            // different files. The unsigned difference stays right when the millisecond counter
            // wraps.
            bool doubleClick = hit.row == click.row && now - click.timeMs < kDoubleClickMs;
            fileDialogClickRow(s, hit.row, doubleClick);
            // After a double click the memory is emptied, so a third quick click starts a new
            // pair.
            click.row = doubleClick ? -1 : hit.row;
            click.timeMs = now;
        } else if (hit.kind == kFileDialogHitAccept) {
            fileDialogAccept(s);
        } else if (hit.kind == kFileDialogHitCancel) {
            fileDialogCancel(s);
        }
    }
    g_mouseClicked[1] = 0;
}

void runDialog(char* buffer, int32_t mode)
{
    std::string folder = resolveSceneFolder(g_sceneFolder);
    if (folder.empty()) return;
    ComboRender& r = *g_renderer;
    FileDialogLayout layout = fileDialogLayout(r.renderWidth, r.renderHeight);
    FileDialogState state;
    fileDialogStart(state, mode, folder, visibleRowsOf(layout));

    // The dialog draws alone; what the tick had drawn so far comes back after.
    static arcvector<DrawVertex> savedBins[kDrawBinCount];
    // The bins are read and written under the renderer's lock here, in the loop and at the end,
    // but the lock is released before a frame is drawn.
    r.lock();
    for (uint32_t i = 0; i < kDrawBinCount; ++i) savedBins[i].assign(r.drawBins[i]);
    r.unlock();
    forgetInput();

    ClickMemory click;
    while (state.result == 0) {
        SDL_Event event;
        // Waiting for events keeps an idle dialog from spinning; the frame
        // still redraws a few times a second.
        if (SDL_WaitEventTimeout(&event, 50)) {
            // Input is taken after each event rather than after the whole batch. The loop stops as
            // soon as the dialog ends, which leaves later events in the queue for the main loop.
            do {
                handleEvent(event);
                takeInput(state, layout, r, click);
            } while (state.result == 0 && SDL_PollEvent(&event));
        }
        if (g_quit) fileDialogCancel(state);  // the window closed: the main loop ends after
        if (state.result != 0) break;
        int32_t rows = visibleRowsOf(layout);
        layout = fileDialogLayout(r.renderWidth, r.renderHeight);  // the window may have been resized
        // Only a changed row count moves the view to the selection. Doing it each frame would undo
        // the user's scrolling.
        if (visibleRowsOf(layout) != rows) {
            state.visibleRows = visibleRowsOf(layout);
            keepSelectionVisible(state);
        }
        r.lock();
        // Drawing appends to the bins, so without this the panels of earlier frames would pile up.
        r.clearDrawBins();
        drawFileDialog(r, layout, state);
        r.unlock();
        r.frame();
    }

    r.lock();
    for (uint32_t i = 0; i < kDrawBinCount; ++i) {
        r.drawBins[i].assign(savedBins[i]);
        savedBins[i].clear();
    }
    r.unlock();
    forgetInput();
    // Accept has limited the path to 1023 bytes, so with its terminator it fits the caller's 1024.
    if (state.result == 1) memcpy(buffer, state.path.c_str(), state.path.size() + 1);
}

}  // namespace

void sceneFileDialog(char* buffer, int32_t mode)
{
    buffer[0] = 0;
    // Without a window and a started renderer there is nothing to show the
    // dialog on: it ends as if cancelled.
    if ((mode == kSceneFileOpen || mode == kSceneFileSave) && g_window && g_renderer && g_renderer->renderWidth > 0)
        runDialog(buffer, mode);
    g_tick = tickClockNow();  // the time spent here is not caught up
}
