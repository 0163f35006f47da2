/*
 * Exercises the scene file dialog at two levels. The step tests hold a FileDialogState over a
 * temporary folder and call the step functions directly: fileDialogStart fills the list, then
 * keys, characters, clicks and scrolling change the state until result leaves 0, becoming 1 with a
 * path or -1 without one. The window tests push SDL events and call sceneFileDialog, which returns
 * once such events have decided it and writes the path, or an empty string, into the caller's
 * buffer. They share the global renderer, input and quit state, so their fixture prepares the
 * event queue, quit flag and scene folder each time.
 */
#include "app/filedialog.h"
#include "headless_renderer_util.h"
#include "app/mainloop.h"
#include "app/winmain.h"
#include "platform/input.h"
#include "platform/window.h"
#include "render/combodx.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Keyboard scan codes as fileDialogKey takes them. The window tests index g_keyPressed with the
// same numbering, 0x50 for Down.
constexpr uint8_t kHome = 0x47, kUp = 0x48, kPageUp = 0x49, kEnd = 0x4F, kDown = 0x50, kPageDown = 0x51;

std::string currentDir()
{
    char* dir = get_current_dir_name();
    std::string s = dir ? dir : "";
    free(dir);
    return s;
}

// A temporary folder that is removed with everything in it.
struct TempFolder {
    std::string path;
    // An ASSERT macro returns from its function and so cannot be used in a constructor. After a
    // failure path stays empty, which the destructor takes as nothing to remove.
    TempFolder()
    {
        char pattern[] = "/tmp/orv_dialogXXXXXX";
        char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path = made ? made : "";
    }
    ~TempFolder()
    {
        std::string command = "rm -rf '" + path + "'";
        if (!path.empty() && system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << path;
    }
    std::string at(const std::string& name) const { return path + "/" + name; }
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // when this returns.
    void file(const std::string& name) const { std::ofstream(at(name)) << "x"; }
    void folder(const std::string& name) const { ASSERT_EQ(mkdir(at(name).c_str(), 0755), 0); }
    void link(const std::string& target, const std::string& name) const
    {
        ASSERT_EQ(symlink(target.c_str(), at(name).c_str()), 0);
    }
};

void typeText(FileDialogState& s, const char* text)
{
    // The cast keeps bytes above 127 from turning negative. Every byte is typed as a character of
    // its own, so UTF-8 text must not be passed here.
    for (const char* c = text; *c; ++c) fileDialogTypeChar(s, (uint8_t)*c);
}

}  // namespace

TEST(SceneFileList, FilterKeepsVisibleZqlNamesInAnyCase)
{
    struct Case {
        const char* name;
        bool listed;
    } cases[] = {
        {"a.zql", true},        {"Level.ZQL", true}, {"x.Zql", true}, {"a.b.zql", true},   {".zql", false},
        {".hidden.zql", false}, {"a.zqlx", false},   {"azql", false}, {"a.zq", false},     {"notes.txt", false},
    };
    // The name needs something before the extension: ".zql" alone counts as a hidden file, and
    // "azql" has no dot.
    for (const Case& c : cases) EXPECT_EQ(isSceneFileName(c.name), c.listed) << c.name;
}

TEST(SceneFileList, ListsRegularSceneFilesSortedByName)
{
    TempFolder t;
    t.file("b.zql");
    t.file("A.zql");
    t.file("a.zql");  // differs from A.zql only in case: bytes decide
    t.file("c.txt");
    t.file(".hidden.zql");
    // A folder is left out even with the right extension. A link counts as what it points to, so
    // the one to b.zql is listed and the broken one is not.
    t.folder("dir.zql");
    t.link(t.at("b.zql"), "linked.zql");
    t.link(t.at("missing.zql"), "broken.zql");
    t.file("Zed.zql");
    // Case is ignored first, which puts Zed after linked; plain byte order would put it before
    // a.zql. Only the tie between A.zql and a.zql falls back to bytes, 0x41 before 0x61.
    std::vector<std::string> expected = {"A.zql", "a.zql", "b.zql", "linked.zql", "Zed.zql"};
    EXPECT_EQ(listSceneFiles(t.path.c_str()), expected);

    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(listSceneFiles(t.at("nothing").c_str()).empty());
}

TEST(SceneFileList, FolderIsResolvedAndTheCurrentDirectoryKept)
{
    TempFolder t;
    t.folder("scenes");
    std::string before = currentDir();
    ASSERT_EQ(chdir(t.path.c_str()), 0);
    std::string base = currentDir();  // /tmp may itself be a link

    EXPECT_EQ(resolveSceneFolder(""), base);
    EXPECT_EQ(resolveSceneFolder("scenes"), base + "/scenes");
    EXPECT_EQ(currentDir(), base);
    EXPECT_EQ(resolveSceneFolder("no-such-folder"), base);  // falls back to where we are
    // The result is a normalised path: "scenes/.." collapses to the base folder.
    EXPECT_EQ(resolveSceneFolder((base + "/scenes/..").c_str()), base);
    EXPECT_EQ(currentDir(), base);

    // Leave the folder before t's destructor deletes it, or later tests would run in a directory
    // that no longer exists.
    ASSERT_EQ(chdir(before.c_str()), 0);
}

TEST(SceneFileDialogSteps, NameFieldTakesTypedCharactersAndBackspace)
{
    TempFolder t;
    t.file("alpha.zql");
    FileDialogState s;
    fileDialogStart(s, kSceneFileSave, t.path, 5);

    typeText(s, "ab\tc");  // Tab types nothing
    EXPECT_EQ(s.name, "abc");
    fileDialogTypeChar(s, 8);
    // Only code 8 erases. Code 127 neither erases nor types, so the two calls together turn "abc"
    // into "ab".
    fileDialogTypeChar(s, 127);
    EXPECT_EQ(s.name, "ab");
    fileDialogTypeChar(s, 8);
    fileDialogTypeChar(s, 8);
    fileDialogTypeChar(s, 8);  // on an empty field
    EXPECT_EQ(s.name, "");

    // An 8-bit character is kept as UTF-8 and erased whole; the field shows it as typed.
    typeText(s, "caf");
    fileDialogTypeChar(s, 0xE9);
    // 0xE9 becomes two bytes: 0xC0 | (0xE9 >> 6) is 0xC3, and 0x80 | (0xE9 & 0x3F) is 0xA9. One
    // backspace must take both, or half a character would remain.
    EXPECT_EQ(s.name, "caf\xC3\xA9");
    EXPECT_EQ(fileDialogDisplayText(s.name), "caf\xE9");
    fileDialogTypeChar(s, 8);
    EXPECT_EQ(s.name, "caf");

    // Typing a listed name selects it; changing it drops the selection.
    s.name.clear();
    // Clearing the name directly leaves the selection alone; it is the typing that matches the
    // name against the list again. alpha.zql is the only file, so its index is 0.
    typeText(s, "alpha.zql");
    EXPECT_EQ(s.selected, 0);
    fileDialogTypeChar(s, 'x');
    EXPECT_EQ(s.selected, -1);

    // The name never outgrows the caller's buffer.
    s.name.clear();
    // 1100 characters are more than the field takes. It stops one byte short of the capacity,
    // leaving room for the terminating zero in the caller's buffer.
    for (int i = 0; i < 1100; ++i) fileDialogTypeChar(s, 'n');
    EXPECT_EQ(s.name.size(), (size_t)kSceneFileNameCapacity - 1);
    fileDialogTypeChar(s, 0xE9);  // two bytes would not fit either
    EXPECT_EQ(s.name.size(), (size_t)kSceneFileNameCapacity - 1);
}

TEST(SceneFileDialogSteps, DisplayTextShowsWhatTheFontCannot)
{
    EXPECT_EQ(fileDialogDisplayText("plain"), "plain");
    // The two bytes decode to (3 << 6) | 0x3C = 0xFC, which one 8-bit character can show. The euro
    // sign decodes to 0x20AC, above 0xFF, and becomes a single question mark for its three bytes.
    EXPECT_EQ(fileDialogDisplayText("\xC3\xBC"), "\xFC");         // u umlaut fits in 8 bits
    EXPECT_EQ(fileDialogDisplayText("\xE2\x82\xAC!"), "?!");      // euro sign does not
    EXPECT_EQ(fileDialogDisplayText("a\xC3"), "a?");              // cut short
    EXPECT_EQ(fileDialogDisplayText("\xC3x"), "?x");              // bad continuation: x is kept
    EXPECT_EQ(fileDialogDisplayText("\xFF\xF0\x9F\x98\x80"), "??");  // stray byte, emoji
}

TEST(SceneFileDialogSteps, NavigationKeysMoveTheSelectionAndKeepItInView)
{
    TempFolder t;
    for (int i = 0; i < 10; ++i) t.file("s" + std::to_string(i) + ".zql");
    FileDialogState s;
    // Four rows are visible over ten files, so scrollTop runs from 0 to 6.
    fileDialogStart(s, kSceneFileOpen, t.path, 4);
    ASSERT_EQ(s.files.size(), 10u);

    struct Step {
        uint8_t key;
        int32_t selected, scrollTop;
    } steps[] = {
        {kUp, 0, 0},  // nothing selected yet: the first
        {kUp, 0, 0},        {kDown, 1, 0},     {kEnd, 9, 6},  {kPageUp, 5, 5}, {kDown, 6, 5},
        {kPageDown, 9, 6},  {kDown, 9, 6},     {kHome, 0, 0}, {kPageDown, 4, 1},
        {0x1E, 4, 1},  // a letter key moves nothing
    };
    // The view moves only as far as needed to show the selection. End selects 9 and scrolls to 9 -
    // 4 + 1 = 6; Page Up goes four back to 5, which lies above row 6 and becomes the top; Down to
    // 6 still fits. Page Down from 6 would reach 10 and stops at 9. From 0 it reaches 4, one row
    // below the view, so the top becomes 1.
    for (const Step& step : steps) {
        fileDialogKey(s, step.key);
        EXPECT_EQ(s.selected, step.selected) << "key " << (int)step.key;
        EXPECT_EQ(s.scrollTop, step.scrollTop) << "key " << (int)step.key;
    }
    // The name field follows the selection, so Enter would accept the file last moved to.
    EXPECT_EQ(s.name, "s4.zql");

    // Scrolling is limited to the range 0 to 10 - 4 = 6 and, unlike the keys, is not tied to the
    // selection.
    fileDialogScroll(s, 100);
    EXPECT_EQ(s.scrollTop, 6);
    fileDialogScroll(s, -100);
    EXPECT_EQ(s.scrollTop, 0);

    // An empty list ignores keys and scrolling.
    FileDialogState empty;
    fileDialogStart(empty, kSceneFileOpen, t.at("nothing"), 4);
    fileDialogKey(empty, kDown);
    EXPECT_EQ(empty.selected, -1);
    EXPECT_EQ(empty.name, "");
    fileDialogScroll(empty, 3);
    EXPECT_EQ(empty.scrollTop, 0);
}

TEST(SceneFileDialogSteps, OpenAcceptsOnlyAnExistingFile)
{
    TempFolder t;
    t.file("road.zql");
    t.file("plain");
    t.folder("dir.zql");
    FileDialogState s;
    fileDialogStart(s, kSceneFileOpen, t.path, 5);

    fileDialogTypeChar(s, 13);  // an empty name does nothing
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.message, "");

    struct Case {
        const char* typed;
        const char* message;
    } refused[] = {
        {"missing", "File not found."},
        {"plain", "File not found."},  // no extension typed: plain.zql is meant
        {"dir.zql", "That is a folder."},
        {"dir.zql/", "Enter a file name."},
        {"..", "Enter a file name."},
    };
    // The same state serves every case: a refusal leaves result at 0 and the dialog usable, and
    // each new message replaces the last.
    for (const Case& c : refused) {
        s.name = c.typed;
        EXPECT_FALSE(fileDialogAccept(s)) << c.typed;
        EXPECT_EQ(s.message, c.message) << c.typed;
        EXPECT_EQ(s.result, 0) << c.typed;
    }
    fileDialogTypeChar(s, 8);  // editing clears the message
    EXPECT_EQ(s.message, "");

    s.name = "  road  ";  // spaces around the name are dropped, the extension added
    fileDialogTypeChar(s, 13);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.path, t.at("road.zql"));

    // Once decided, the dialog takes no more input.
    fileDialogTypeChar(s, 27);
    fileDialogTypeChar(s, 'x');
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.path, t.at("road.zql"));
}

TEST(SceneFileDialogSteps, SaveAllowsNewNamesInExistingFolders)
{
    TempFolder t;
    t.folder("sub");
    t.folder("box.d");
    t.folder("dir.zql");
    t.file("old.zql");
    struct Case {
        std::string typed;
        std::string path;  // empty: refused with the message
        const char* message;
    } cases[] = {
        {"new", t.at("new.zql"), ""},
        {"old.zql", t.at("old.zql"), ""},  // an existing file is saved over
        // Every saved name is one that Load lists.
        {"notes.txt", t.at("notes.txt.zql"), ""},
        {"dots.in.name", t.at("dots.in.name.zql"), ""},
        {"trailing.", t.at("trailing.zql"), ""},
        {"upper.ZQL", t.at("upper.ZQL"), ""},
        {".hidden", "", "A name that starts with a dot is hidden: enter another."},
        {"sub/.hidden.zql", "", "A name that starts with a dot is hidden: enter another."},
        {"..", "", "Enter a file name."},
        {"sub/deep", t.at("sub/deep.zql"), ""},
        {t.at("abs"), t.at("abs.zql"), ""},
        {"nosuch/x", "", "Folder not found."},
        {"sub", t.at("sub.zql"), ""},  // a folder's name without extension names a file beside it
        {"box.d", t.at("box.d.zql"), ""},  // likewise a folder's name with a dot
        {"dir.zql", "", "That is a folder."},
        {std::string(1100 - t.path.size(), 'n'), "", "The name is too long."},
    };
    // Each case starts with a new state, because an accepted one takes no more input.
    for (const Case& c : cases) {
        FileDialogState s;
        fileDialogStart(s, kSceneFileSave, t.path, 5);
        s.name = c.typed;
        bool accepted = fileDialogAccept(s);
        EXPECT_EQ(accepted, !c.path.empty()) << c.typed;
        EXPECT_EQ(s.path, c.path) << c.typed;
        EXPECT_EQ(s.message, c.message) << c.typed;
    }
}

TEST(SceneFileDialogSteps, EscCancelsWithNoPath)
{
    TempFolder t;
    t.file("a.zql");
    FileDialogState s;
    fileDialogStart(s, kSceneFileOpen, t.path, 5);
    // The key puts a.zql into the name field, so the empty path below shows that cancelling
    // ignores a name already chosen.
    fileDialogKey(s, kDown);
    fileDialogTypeChar(s, 27);
    EXPECT_EQ(s.result, -1);
    EXPECT_EQ(s.path, "");
    fileDialogTypeChar(s, 13);  // no accept after a cancel
    EXPECT_EQ(s.result, -1);
}

TEST(SceneFileDialogSteps, ClickSelectsAndASecondClickOnTheSameRowAccepts)
{
    TempFolder t;
    t.file("a.zql");
    t.file("b.zql");
    t.file("c.zql");
    FileDialogState s;
    fileDialogStart(s, kSceneFileOpen, t.path, 5);
    fileDialogClickRow(s, 7, false);  // below the last file
    EXPECT_EQ(s.selected, -1);
    fileDialogClickRow(s, 1, true);  // a quick click, but the first on this row
    EXPECT_EQ(s.selected, 1);
    EXPECT_EQ(s.result, 0);
    // A quick click accepts only on the row clicked just before. This one is quick too, but it
    // moves from row 1 to row 2 and so merely selects.
    fileDialogClickRow(s, 2, true);
    EXPECT_EQ(s.result, 0);
    fileDialogClickRow(s, 2, true);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.path, t.at("c.zql"));
}

TEST(SceneFileDialogSteps, ClicksLandOnRowsAndButtons)
{
    TempFolder t;
    // Numbers from 10 to 39 all have two digits, so the files sort in numeric order and outnumber
    // the rows shown.
    for (int i = 0; i < 30; ++i) t.file("s" + std::to_string(10 + i) + ".zql");
    FileDialogLayout l = fileDialogLayout(1280, 720);
    // The cast drops a partly visible row, so only whole rows count for scrolling and hits.
    int32_t rows = (int32_t)(l.list.h / l.rowHeight);
    ASSERT_GT(rows, 3);
    FileDialogState s;
    fileDialogStart(s, kSceneFileOpen, t.path, rows);
    fileDialogScroll(s, 2);

    float x = l.list.x + l.list.w * 0.5f;
    // Half a row height below the list's top is the middle of the first row. Hits report the index
    // in the file list, not the row on screen, hence 2 after scrolling by 2.
    FileDialogHit hit = fileDialogHitTest(l, s, x, l.list.y + 0.5f * l.rowHeight);
    EXPECT_EQ(hit.kind, kFileDialogHitRow);
    EXPECT_EQ(hit.row, 2);  // the first row shown
    hit = fileDialogHitTest(l, s, x, l.list.y + (rows - 0.5f) * l.rowHeight);
    EXPECT_EQ(hit.row, 2 + rows - 1);
    EXPECT_EQ(fileDialogHitTest(l, s, l.accept.x + 0.01f, l.accept.y + 0.01f).kind, kFileDialogHitAccept);
    EXPECT_EQ(fileDialogHitTest(l, s, l.cancel.x + 0.01f, l.cancel.y + 0.01f).kind, kFileDialogHitCancel);
    // Coordinates are fractions of the screen, and 0.05 across lies left of the panel.
    EXPECT_EQ(fileDialogHitTest(l, s, 0.05f, 0.5f).kind, kFileDialogHitNone);

    // Rows past the end of a short list are no hits.
    FileDialogState few;
    TempFolder t2;
    t2.file("one.zql");
    fileDialogStart(few, kSceneFileOpen, t2.path, rows);
    EXPECT_EQ(fileDialogHitTest(l, few, x, l.list.y + 0.5f * l.rowHeight).row, 0);
    // One and a half row heights down is the second row, inside the list area but past its only
    // file.
    EXPECT_EQ(fileDialogHitTest(l, few, x, l.list.y + 1.5f * l.rowHeight).kind, kFileDialogHitNone);
}

TEST(SceneFileDialogSteps, DrawingStaysInsideThePanel)
{
    TempFolder t;
    std::string longName(200, 'w');
    t.file(longName + ".zql");
    t.file("short.zql");
    // No window is opened here: the test only reads the vertices that drawing leaves in the bins.
    ComboRender r;
    r.renderWidth = 800;
    r.renderHeight = 600;
    FileDialogLayout l = fileDialogLayout(r.renderWidth, r.renderHeight);
    FileDialogState s;
    fileDialogStart(s, kSceneFileSave, t.path, (int32_t)(l.list.h / l.rowHeight));
    // "short" sorts before the run of w's, so End lands on the long name. It then appears both in
    // the list and in the field, and must be cut to fit in each.
    fileDialogKey(s, kEnd);  // the long name is selected and fills the field
    ASSERT_EQ(s.name, longName + ".zql");
    // Set by hand so that the message line is drawn and measured as well.
    s.message = "Folder not found.";
    drawFileDialog(r, l, s);

    uint32_t textBin = kFontBinFirst + 16;
    ASSERT_GT(r.drawBins[textBin].size(), 0u);
    ASSERT_GT(r.drawBins[0].size(), 0u);
    for (uint32_t bin : {0u, textBin}) {
        for (const DrawVertex& v : r.drawBins[bin]) {
            // The tolerance of 0.002 is 1.6 pixels at a width of 800 and 1.2 at a height of 600.
            EXPECT_GE(v.x, l.panel.x - 0.002f);
            EXPECT_LE(v.x, l.panel.x + l.panel.w + 0.002f);
            EXPECT_GE(v.y, l.panel.y - 0.002f);
            EXPECT_LE(v.y, l.panel.y + l.panel.h + 0.002f);
        }
    }
    // The selected row is highlighted: a rectangle in the highlight colour.
    bool highlighted = false;
    for (const DrawVertex& v : r.drawBins[0]) highlighted |= v.colour == 0xFF2060A0u;
    EXPECT_TRUE(highlighted);
}

// The dialog itself in the main window, driven by injected events.
class SceneFileDialogWindow : public ::testing::Test {
protected:
    // The renderer is opened once for the suite, and its tests then share it through g_renderer.
    static void SetUpTestSuite() { openHeadlessRenderer(); }
    void SetUp() override
    {
        alarm(120);  // a dialog that never ends fails the test instead of hanging it
        // Events left over from an earlier test would otherwise reach this test's dialog as user
        // input.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        g_quit = 0;
        // The dialog lists A.zql and then b.zql; notes.txt is filtered out. The tests count on
        // this order when they move by keys or click the first row.
        t.file("b.zql");
        t.file("A.zql");
        t.file("notes.txt");
        snprintf(g_sceneFolder, sizeof g_sceneFolder, "%s", t.path.c_str());
        cwd = currentDir();
    }
    void TearDown() override
    {
        // The dialog must leave the working directory as it found it, whichever way it ended.
        EXPECT_EQ(currentDir(), cwd);
        g_sceneFolder[0] = 0;
        alarm(0);
    }

    // Queues a press and its release. SDL_PushEvent copies the event, so one struct can be changed
    // and pushed again.
    static void key(SDL_Scancode code, SDL_Keycode sym)
    {
        SDL_Event e = {};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.keysym.scancode = code;
        e.key.keysym.sym = sym;
        SDL_PushEvent(&e);
        e.type = SDL_KEYUP;
        e.key.state = SDL_RELEASED;
        SDL_PushEvent(&e);
    }
    static void text(const char* s)
    {
        SDL_Event e = {};
        e.type = SDL_TEXTINPUT;
        // SDL's text field has a fixed size, and a longer string would be cut here without notice.
        snprintf(e.text.text, sizeof e.text.text, "%s", s);
        SDL_PushEvent(&e);
    }
    // Takes window pixels, not the layout's fractions. Two calls in a row with the same position
    // make a double click.
    static void click(int32_t x, int32_t y)
    {
        SDL_Event e = {};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = y;
        SDL_PushEvent(&e);
        e = {};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = x;
        e.button.y = y;
        SDL_PushEvent(&e);
        e.type = SDL_MOUSEBUTTONUP;
        SDL_PushEvent(&e);
    }

    TempFolder t;
    std::string cwd;
    char buffer[kSceneFileNameCapacity];
};

TEST_F(SceneFileDialogWindow, ArrowsAndEnterOpenTheChosenFile)
{
    // What the editor's tick had drawn before the dialog comes back after it.
    g_renderer->clearDrawBins();
    // One rectangle is two triangles, the 6 vertices expected in bin 5 afterwards. The dialog
    // draws in the same renderer, so it has to put these back and take its own text out.
    g_renderer->drawRect(5, 0.1f, 0.1f, 0.2f, 0.2f, 0xFF00FF00u);
    // An old tick makes the restart visible: if the dialog left it at 0, the later comparison with
    // tickClockNow() would fail.
    g_tick = 0;
    key(SDL_SCANCODE_DOWN, SDLK_DOWN);
    // The first Down selects A.zql, as nothing was selected before, and the second moves on to
    // b.zql.
    key(SDL_SCANCODE_DOWN, SDLK_DOWN);
    key(SDL_SCANCODE_RETURN, SDLK_RETURN);
    // Old contents prove that the dialog itself wrote the result.
    strcpy(buffer, "stale");
    sceneFileDialog(buffer, kSceneFileOpen);
    EXPECT_STREQ(buffer, t.at("b.zql").c_str());

    EXPECT_EQ(g_renderer->drawBins[5].size(), 6u);
    EXPECT_EQ(g_renderer->drawBins[kFontBinFirst + 16].size(), 0u);
    EXPECT_GE(g_tick, tickClockNow() - 2);  // the tick clock restarted
    // The keys were the dialog's: the editor sees none of them.
    EXPECT_EQ(g_keyPressed[0x1C], 0);
    EXPECT_EQ(g_keyPressed[0x50], 0);
    EXPECT_EQ(g_typedCharCount, 0);
}

TEST_F(SceneFileDialogWindow, DrawsWhileWaitingForTheUser)
{
    int64_t framedAt = g_renderer->lastFrameMicros;
    key(SDL_SCANCODE_END, SDLK_END);
    // Enter comes later, from another thread, as a user's would.
    std::thread user([] {
        // For these 400 ms no deciding event is in the queue, so the dialog has to keep looping
        // and drawing until Enter arrives.
        SDL_Delay(400);
        key(SDL_SCANCODE_RETURN, SDLK_RETURN);
    });
    sceneFileDialog(buffer, kSceneFileOpen);
    // A thread must be joined before its object is destroyed, or the program is terminated.
    user.join();
    EXPECT_STREQ(buffer, t.at("b.zql").c_str());
    EXPECT_GT(g_renderer->lastFrameMicros, framedAt);  // frames were drawn meanwhile
}

TEST_F(SceneFileDialogWindow, TypedNameIsSavedUnderTheSceneFolder)
{
    text("nex");
    // Text and key events must be handled in the order they were queued: "nex" loses its x, then
    // "w2" makes "new2". The keypad's Enter accepts like the main one.
    key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
    text("w2");
    key(SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER);
    sceneFileDialog(buffer, kSceneFileSave);
    EXPECT_STREQ(buffer, t.at("new2.zql").c_str());
}

TEST_F(SceneFileDialogWindow, MissingFileKeepsTheDialogOpenUntilEsc)
{
    text("gone");
    key(SDL_SCANCODE_RETURN, SDLK_RETURN);  // refused: no such file
    // Esc is reached only because the refused Enter left the dialog open; the buffer then comes
    // back empty rather than stale.
    key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    strcpy(buffer, "stale");
    sceneFileDialog(buffer, kSceneFileOpen);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(g_keyPressed[0x01], 0);  // Esc would also quit the editor
}

TEST_F(SceneFileDialogWindow, DoubleClickOnAFileOpensIt)
{
    FileDialogLayout l = fileDialogLayout(g_renderer->renderWidth, g_renderer->renderHeight);
    int32_t factor = g_renderer->pixelFactor;
    // The layout's fraction becomes a render pixel, and pixelFactor turns that into window pixels.
    // With a render width of 640 and a factor of 2, 0.25 gives 160 and then 320.
    int32_t x = (int32_t)((l.list.x + 0.05f) * (float)g_renderer->renderWidth) * factor;
    int32_t y = (int32_t)((l.list.y + 0.5f * l.rowHeight) * (float)g_renderer->renderHeight) * factor;
    click(x, y);
    click(x, y);
    sceneFileDialog(buffer, kSceneFileOpen);
    EXPECT_STREQ(buffer, t.at("A.zql").c_str());
    EXPECT_EQ(g_mouseClicked[0], 0);
}

TEST_F(SceneFileDialogWindow, OtherModesShowNothingAndReadNoInput)
{
    key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    strcpy(buffer, "stale");
    sceneFileDialog(buffer, 2);
    EXPECT_STREQ(buffer, "");
    sceneFileDialog(buffer, -1);
    EXPECT_STREQ(buffer, "");
    // Without a buffer the call only counts what is queued. Both halves of the Esc key are still
    // there, so neither call consumed input.
    EXPECT_EQ(SDL_PeepEvents(nullptr, 8, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYUP), 2);
}

TEST_F(SceneFileDialogWindow, ClosingTheWindowCancels)
{
    SDL_Event e = {};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    sceneFileDialog(buffer, kSceneFileSave);
    EXPECT_STREQ(buffer, "");
    // The dialog passes the close request on through g_quit as well as cancelling. The flag is
    // cleared again so that it does not reach later tests.
    EXPECT_EQ(g_quit, 1);
    g_quit = 0;
}
