// Every file the program writes replaces the old one only when it was
// written whole: a write that fails (a full disk, a folder that is gone, a
// name taken by a folder) leaves the old file byte for byte and no
// temporary file behind.
#include "core/buffer.h"
#include "core/filereplace.h"
#include "core/image.h"

#include "file_size_limit_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A file that cannot be opened reads as an empty string, so a lost file shows up as a mismatch
// against the non-empty old text.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names are sorted because readdir returns them in no fixed order, and the tests compare whole
// listings. A folder that cannot be opened gives an empty list.
std::vector<std::string> folderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class FileReplace : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X's, so the pattern must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/orv_replaceXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        // Goes one level deep: each entry is removed as a file or an empty folder. The test folder
        // goes last, because rmdir refuses a folder that still has entries.
        for (const std::string& name : folderEntries(dir)) {
            const std::string path = dir + "/" + name;
            if (std::remove(path.c_str()) != 0) rmdir(path.c_str());
        }
        rmdir(dir.c_str());
    }
    std::string dir;
};

// The writers of the program's files, each given 64 KiB to write.
struct Writer {
    const char* name;
    std::function<bool(const char*)> write;
};

std::vector<Writer> writers()
{
    // Static storage lets the writers' lambdas use the bytes without capturing them, and keeps the
    // bytes alive after this function returns.
    static std::vector<uint8_t> noise = [] {
        // 65536 bytes also cover the 128 * 128 * 3 = 49152 that the JPEG writer reads.
        std::vector<uint8_t> v(64 * 1024);
        uint32_t x = 12345;
        // A linear congruential step with a fixed seed, so the bytes are the same on every run.
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods. The unsigned product wraps by definition.
        for (uint8_t& b : v) b = (uint8_t)((x = x * 1103515245u + 12345u) >> 24);
        return v;
    }();
    return {
        {"Buffer::saveFile",
         [](const char* path) {
             Buffer b;
             b.assign(noise.data(), (uint32_t)noise.size());
             return b.saveFile(path);
         }},
        {"replaceFile", [](const char* path) { return replaceFile(path, noise.data(), noise.size()); }},
        // Noise does not compress: the picture is larger than the limit too.
        {"writeJpegRgb", [](const char* path) { return writeJpegRgb(path, 95, 128, 128, noise.data()); }},
    };
}

}  // namespace

TEST_F(FileReplace, AFailedWriteLeavesTheOldFileWholeAndNoTemporaryFile)
{
    const std::string old = "the old file, which must survive";
    struct Failure {
        const char* what;
        std::string target;  // relative to the folder
        bool makeFolderAtTarget;
        rlim_t sizeLimit;  // 0: none
    };
    const Failure failures[] = {
        {"the disk fills during the write", "level.zql", false, 4096},
        {"the disk is full from the first byte", "level.zql", false, 1},
        {"the folder is gone", "gone/level.zql", false, 0},
        {"a folder holds the name", "taken", true, 0},
    };
    for (const Writer& w : writers()) {
        for (const Failure& f : failures) {
            SCOPED_TRACE(std::string(w.name) + ": " + f.what);
            const std::string path = dir + "/" + f.target;
            // A neighbour that no writer is given the name of: it shows that a failed write leaves
            // the rest of the folder alone.
            const std::string keep = dir + "/keep.zql";
            {
                std::ofstream(keep, std::ios::binary) << old;
            }
            if (f.makeFolderAtTarget) {
                ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            } else if (f.target.find('/') == std::string::npos) {
                std::ofstream(path, std::ios::binary) << old;
            }
            // Taken after the set-up, so the listing holds the neighbour and whatever was laid at
            // the target; one extra or missing name afterwards fails the comparison.
            const std::vector<std::string> before = folderEntries(dir);
            bool written;
            {
                // The limit object lives for the write alone and is destroyed before the checks. A
                // size of 0 makes no object, so the smallest limit the table can ask for is 1.
                std::unique_ptr<FileSizeLimit> limit(f.sizeLimit ? new FileSizeLimit(f.sizeLimit) : nullptr);
                written = w.write(path.c_str());
            }
            EXPECT_FALSE(written);
            EXPECT_EQ(folderEntries(dir), before) << "no temporary file is left";
            if (!f.makeFolderAtTarget && f.target.find('/') == std::string::npos) {
                EXPECT_EQ(fileText(path), old) << "the old file as it was";
            }
            EXPECT_EQ(fileText(keep), old);
            // Google Test runs these two once per test, so they are called by hand to give each
            // pair of writer and failure a new folder. Without that, the second writer's mkdir of
            // "taken" would fail because the name exists.
            TearDown();
            SetUp();
        }
    }
}

TEST_F(FileReplace, AWholeWriteReplacesTheOldFileAndLeavesNothingElse)
{
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        const std::string path = dir + "/level.zql";
        // The temporary stream is destroyed at the end of the statement, so the old text is on
        // file before the writer starts.
        std::ofstream(path, std::ios::binary) << "old";
        ASSERT_TRUE(w.write(path.c_str()));
        // The old file has 3 bytes, so a size over 1000 can come only from the new contents.
        EXPECT_GT(fileText(path).size(), 1000u);
        EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"level.zql"});
        // A second writer's file goes over the first.
        std::remove(path.c_str());
    }
}

TEST_F(FileReplace, TheFailureSaysWhy)
{
    int error = 0;
    Buffer b;
    b.appendString("x");
    {
        // With a limit of 0 even the short buffer written here is too much.
        FileSizeLimit limit(0);
        EXPECT_FALSE(b.saveFile((dir + "/f").c_str(), &error));
    }
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(fileReplacementErrorText(error), "file too large");
    // The variable still holds EFBIG from the first failure, so ENOENT below proves that this call
    // set it anew.
    EXPECT_FALSE(b.saveFile((dir + "/no/f").c_str(), &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(fileReplacementErrorText(error), "no such file or directory");
}
