/*
 * Checks a growing array, a fixed-capacity array that counts its use in bytes, and a plain
 * fixed-size array. The ordinary tests drive them through growth, cutting, erasing and release,
 * then look at the contents and at raw slots beyond the end in use. Two global counters, raised by
 * a small element type, show which operations assign or destroy elements; a test has to zero them
 * just before the step it measures. The death tests run a failing operation in a child process and
 * match its exit code and crash report, so the source line numbers in their tables must follow the
 * array header.
 */
#include "core/arcvector.h"
#include "core/fatal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Counts destructions and copy assignments so tests can see which operations
// run the element's own code.
int g_destroyed = 0;
int g_copied = 0;

// Copy construction leaves g_copied alone, so that counter shows assignments only. Temporaries
// such as Tracked(1) handed to push_back raise g_destroyed as well, which is why tests zero the
// counters after filling an array.
struct Tracked {
    int32_t value = 0;
    Tracked() = default;
    explicit Tracked(int32_t v) : value(v) {}
    Tracked(const Tracked& other) : value(other.value) {}
    Tracked& operator=(const Tracked& other)
    {
        value = other.value;
        ++g_copied;
        return *this;
    }
    ~Tracked() { ++g_destroyed; }
};

// Reads slot i of the capacity (also past the end in use) without the index check.
template <class T>
T rawSlot(const arcvector<T>& a, size_t i)
{
    // A byte copy reads a slot whose element is already destroyed or was never in use. Use it only
    // with types that own no storage, since a copied pointer would be freed twice. With Tracked
    // the call itself raises g_destroyed, so check that counter first.
    T value;
    std::memcpy((void*)&value, (const void*)(a.first + i), sizeof(T));
    return value;
}

// EXPECT_EXIT takes a regular expression, while the reported expressions are full of brackets,
// stars and plus signs. "first[index]" becomes "first\[index\]" and so matches literally.
std::string escapeRegex(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
        out += c;
    }
    return out;
}

// The first line of the crash report, matched exactly.
std::string crashLine(const char* expression, int line, int a, int b)
{
    // The closing newline pins down the last integer: without it an expected "= 2,4" would also
    // match a report ending in "= 2,41".
    return escapeRegex("Great crash! arcvector: line " + std::to_string(line) + ": " + expression + " = " +
                       std::to_string(a) + "," + std::to_string(b) + "\n");
}

// Death tests write "assert.dat" into the current folder: keep it out of the build tree.
class ArcvectorDeathTest : public ::testing::Test {
protected:
    // The old folder is read before the chdir, because TearDown needs it to get back.
    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldDir_ = cwd;
        ASSERT_NE(mkdtemp(dir_), nullptr);
        ASSERT_EQ(chdir(dir_), 0);
    }
    // The order matters: "assert.dat" is a relative name, so it is unlinked while still inside the
    // temporary folder, and rmdir removes only an empty folder. The unlink result is not checked,
    // so a missing file does no harm.
    void TearDown() override
    {
        unlink("assert.dat");
        ASSERT_EQ(chdir(oldDir_.c_str()), 0);
        rmdir(dir_);
    }
    // mkdtemp writes the final name over the six X characters, so this must be a writable array;
    // TearDown removes the folder by that same name.
    char dir_[32] = "/tmp/orv_arcvecXXXXXX";
    std::string oldDir_;
};

}  // namespace

TEST(Arcvector, NewArrayIsEmptyWithNullPointers)
{
    arcvector<int32_t> a;
    EXPECT_EQ(a.first, nullptr);
    EXPECT_EQ(a._Mylast, nullptr);
    EXPECT_EQ(a.memend, nullptr);
    EXPECT_EQ(a.memfirst, nullptr);
    EXPECT_EQ(a.fill, 0);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.size(), 0u);
}

// The capacities fit the larger of count + 2 and count * 5 / 4 rounded down: 8 gives 10 both ways,
// 10 gives 12, 15 gives 18 and 22 gives 27. Small arrays therefore still gain two slots.
TEST(Arcvector, PushBackGrowsByFiveQuartersOfTheCountInUse)
{
    arcvector<int32_t> a;
    std::vector<uint32_t> capacities;
    for (int32_t i = 0; i < 27; ++i) {
        a.push_back(i * 3);
        if (capacities.empty() || capacities.back() != a.capacity()) capacities.push_back(a.capacity());
        EXPECT_EQ(a.first, (int32_t*)a.memfirst);
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{2, 4, 6, 8, 10, 12, 15, 18, 22, 27}));
    ASSERT_EQ(a.size(), 27u);
    for (uint32_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], (int32_t)i * 3);
}

TEST(Arcvector, GrowAppliesTheRuleToTheCountInUse)
{
    struct Case {
        uint32_t count, capacity;
    };
    for (Case c : {Case{0, 2}, Case{1, 3}, Case{2, 4}, Case{4, 6}, Case{8, 10}, Case{12, 15}, Case{100, 125}}) {
        arcvector<uint8_t> a;
        a.resize(c.count);
        // reserve takes bytes, which equal elements only because the type is uint8_t. The call is
        // needed since resize leaves spare slots, for example 125 for a count of 100, and grow
        // would then have nothing to do.
        a.reserve(c.count);  // capacity == count, as when full
        EXPECT_EQ(a.capacity(), c.count);
        a.grow();
        EXPECT_EQ(a.capacity(), c.capacity) << "count " << c.count;
        EXPECT_EQ(a.size(), c.count);
    }
}

TEST(Arcvector, GrowNeverShrinksAnArrayThatIsNotFull)
{
    arcvector<uint8_t> a;
    a.reserve(100);
    a.push_back(1);
    // One element in use asks for only 3 slots, so the 100 already there must stay.
    a.grow();
    EXPECT_EQ(a.capacity(), 100u);
    EXPECT_EQ(a[0], 1);
}

TEST(Arcvector, ResizeCapacitiesAndFillValues)
{
    arcvector<int32_t> a;
    // resize leaves the same spare room as growth does: 10 * 5 / 4 gives 12, and 100 gives 125.
    a.resize(10);
    EXPECT_EQ(a.capacity(), 12u);
    arcvector<int32_t> b;
    b.resize(100);
    EXPECT_EQ(b.capacity(), 125u);

    arcvector<int32_t> c;
    // The fill value must be set before the resize, because slots take it when they are made.
    c.fill = 7;
    c.resize(5);
    ASSERT_EQ(c.size(), 5u);
    // Every slot of the new capacity holds the fill value, in use or not.
    for (uint32_t i = 0; i < c.capacity(); ++i) EXPECT_EQ(rawSlot(c, i), 7) << i;

    c[1] = 11;
    c.resize(2);
    EXPECT_EQ(c.size(), 2u);
    EXPECT_EQ(c[1], 11);
    // Slots cut off by a shrink are zeroed rather than set back to the fill value 7.
    for (uint32_t i = 2; i < 5; ++i) EXPECT_EQ(rawSlot(c, i), 0) << "cut slot " << i;

    // A new fill value applies only to slots that come into use afterwards.
    c.fill = 9;
    c.resize(4);
    EXPECT_EQ(c[0], 7);
    EXPECT_EQ(c[1], 11);
    EXPECT_EQ(c[2], 9);
    EXPECT_EQ(c[3], 9);
    // pushDefault returns the address of the new last element, valid only until the block next
    // moves.
    int32_t* slot = c.pushDefault();
    EXPECT_EQ(*slot, 9);
    EXPECT_EQ(slot, c.getLast());
    EXPECT_EQ(c.getEnd(), slot + 1);
}

TEST(Arcvector, ReserveSetsTheCapacityAndKeepsTheContents)
{
    arcvector<uint16_t> a;
    a.fill = 0xABCD;
    a.push_back(1);
    a.push_back(2);
    // 20 bytes of two-byte elements make 10 slots. The later calls follow the same count: 6 bytes
    // make 3 slots, and 0 is raised to the 4 bytes in use, which is 2 slots.
    a.reserve(20);  // bytes
    EXPECT_EQ(a.capacity(), 10u);
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[1], 2);
    for (uint32_t i = 2; i < 10; ++i) EXPECT_EQ(rawSlot(a, i), 0xABCD) << i;
    a.reserve(6);  // smaller, still above the bytes in use
    EXPECT_EQ(a.capacity(), 3u);
    a.reserve(0);  // never below the bytes in use
    EXPECT_EQ(a.capacity(), 2u);
    EXPECT_EQ(a[1], 2);
}

TEST(Arcvector, PushBackOfAnElementOfTheSameArraySurvivesGrowth)
{
    arcvector<int64_t> a;
    a.push_back(5);
    a.push_back(6);
    // The array must be full here, or the next push would not reallocate and the test would prove
    // nothing.
    ASSERT_EQ(a.size(), a.capacity());
    a.push_back(a[0]);  // the argument's storage moves during the growth
    EXPECT_EQ(a[2], 5);
}

TEST(Arcvector, EraseOneMovesLaterElementsByCopyAndDestroysTheVacatedSlot)
{
    {
        arcvector<Tracked> a;
        for (int32_t i = 0; i < 5; ++i) a.push_back(Tracked(i));
        g_copied = 0;
        g_destroyed = 0;
        a.erase(1);
        EXPECT_EQ(g_copied, 3);     // elements 2, 3, 4 moved down by assignment
        EXPECT_EQ(g_destroyed, 1);  // the old last slot
        ASSERT_EQ(a.size(), 4u);
        EXPECT_EQ(a[0].value, 0);
        EXPECT_EQ(a[1].value, 2);
        EXPECT_EQ(a[3].value, 4);
        EXPECT_EQ(rawSlot(a, 4).value, 0);
        // Erasing the last element has nothing to move down; the values left are 0, 2 and 3.
        a.erase(3);
        EXPECT_EQ(a.size(), 3u);
        EXPECT_EQ(a[2].value, 3);
    }
}

TEST(Arcvector, EraseRunMovesTheTailDown)
{
    arcvector<int32_t> a;
    for (int32_t i = 0; i < 8; ++i) a.push_back(i);
    // Drops 2, 3 and 4, so 5, 6 and 7 land at indexes 2 to 4 and the three vacated slots 5 to 7
    // are zeroed.
    a.erase(2, 3);
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[1], 1);
    EXPECT_EQ(a[2], 5);
    EXPECT_EQ(a[4], 7);
    for (uint32_t i = 5; i < 8; ++i) EXPECT_EQ(rawSlot(a, i), 0);
    a.erase(5, 0);  // an empty run at the end is allowed
    a.erase(3, 2);  // a run that ends at the end
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[2], 5);
}

// Dropping the oldest elements moves nothing until the array next grows or
// is reserved; then the elements close up at the start of the block in order,
// nested storage intact, and a release frees the whole block.
TEST(Arcvector, EraseFrontLeavesAGapThatGrowthCloses)
{
    arcvector<Tracked> a;
    for (int32_t i = 0; i < 8; ++i) a.push_back(Tracked(i));
    const uint32_t capacity = a.capacity();
    Tracked* third = &a[2];
    g_destroyed = 0;
    g_copied = 0;
    a.eraseFront(2);
    EXPECT_EQ(g_destroyed, 2);
    EXPECT_EQ(g_copied, 0);
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(&a[0], third) << "the others stay where they are";
    EXPECT_EQ(a[0].value, 2);
    EXPECT_EQ(a[5].value, 7);
    // Capacity is counted from first, not from the start of the block, so the two dropped slots no
    // longer count until the gap closes.
    EXPECT_EQ(a.capacity(), capacity - 2);
    a.eraseFront(0);
    EXPECT_EQ(a.size(), 6u);

    // Fill the slots left at the end, then one more: the gap closes first.
    while (a.size() < a.capacity()) a.push_back(Tracked(100 + (int32_t)a.size()));
    // By the growth steps checked above, eight pushes end at capacity 8. Size and capacity are
    // then both 6 here, the loop adds nothing, and the next push is the one that closes the gap.
    const uint32_t full = a.size();
    a.push_back(Tracked(-1));
    EXPECT_EQ((void*)a.first, a.memfirst);
    ASSERT_EQ(a.size(), full + 1);
    EXPECT_EQ(a[0].value, 2);
    EXPECT_EQ(a[5].value, 7);
    EXPECT_EQ(a[full].value, -1);
    for (uint32_t i = a.size(); i < a.capacity(); ++i) EXPECT_EQ(rawSlot(a, i).value, 0) << i;

    // Dropping everything empties the array; a reserve closes the gap too.
    arcvector<arcvector<int16_t>> nested;
    for (int16_t i = 0; i < 6; ++i) nested.pushDefault()->push_back(i);
    nested.eraseFront(3);
    // The size is in bytes, so ten slots need ten times the size of the inner array object, not of
    // its contents.
    nested.reserve(10 * sizeof(arcvector<int16_t>));
    EXPECT_EQ((void*)nested.first, nested.memfirst);
    ASSERT_EQ(nested.size(), 3u);
    EXPECT_EQ(nested[0][0], 3);
    EXPECT_EQ(nested[2][0], 5);
    EXPECT_EQ(nested.capacity(), 10u);
    nested.eraseFront(3);
    EXPECT_TRUE(nested.empty());
    nested.release();
    EXPECT_EQ(nested.memfirst, nullptr);
}

TEST(Arcvector, ReleaseDestroysElementsThenTheFillValueOnce)
{
    g_destroyed = 0;
    {
        arcvector<Tracked> a;
        a.push_back(Tracked(1));
        a.push_back(Tracked(2));
        a.push_back(Tracked(3));
        // Zeroed after the pushes, because the temporaries have already counted their own
        // destruction.
        g_destroyed = 0;
        a.release();
        EXPECT_EQ(g_destroyed, 3);
        EXPECT_EQ(a.first, nullptr);
        EXPECT_EQ(a._Mylast, nullptr);
        EXPECT_EQ(a.memend, nullptr);
        EXPECT_EQ(a.memfirst, nullptr);
        a.release();  // nothing left to free
        EXPECT_EQ(g_destroyed, 3);
    }
    // Three elements from release plus the fill member, which release leaves alive so the array
    // can be used again.
    EXPECT_EQ(g_destroyed, 4);  // the fill value, at the end of the array's life

    g_destroyed = 0;
    { arcvector<Tracked> never; }
    EXPECT_EQ(g_destroyed, 1);  // only the fill value
}

TEST(Arcvector, ShrinkingDestroysTheCutElements)
{
    arcvector<Tracked> a;
    for (int32_t i = 0; i < 6; ++i) a.push_back(Tracked(i));
    g_destroyed = 0;
    a.resize(2);
    EXPECT_EQ(g_destroyed, 4);
    g_destroyed = 0;
    // Erasing the whole run leaves no tail to move; the two elements are just destroyed.
    a.erase(0, 2);
    EXPECT_EQ(g_destroyed, 2);
    EXPECT_TRUE(a.empty());
}

TEST(Arcvector, AssignFromRangeOfWords)
{
    const uint32_t words[] = {3, 0xFFFFFFFFu, 9};
    arcvector<uint32_t> a;
    a.push_back(77);
    a.assign(words, words + 3);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1], 0xFFFFFFFFu);
    // An empty range is valid input and still drops the old contents.
    a.assign(words, words);
    EXPECT_TRUE(a.empty());
}

// Arrays of arrays: copies go through assign, every level is released. Run
// under the sanitizer build, a leak or double free fails the suite.
TEST(Arcvector, NestedArraysCopyDeeplyAndReleaseEverything)
{
    arcvector<arcvector<int16_t>> source;
    for (int16_t i = 0; i < 5; ++i) {
        arcvector<int16_t>* inner = source.pushDefault();
        // Inner array i holds i + 1 values from i * 10 upwards, so lengths and values both tell
        // which array is which: array 2 is 20, 21, 22.
        for (int16_t j = 0; j <= i; ++j) inner->push_back((int16_t)(i * 10 + j));
    }
    arcvector<arcvector<int16_t>> copy;
    copy.assign(source);
    ASSERT_EQ(copy.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_EQ(copy[i].size(), i + 1);
        EXPECT_NE(copy[i].first, source[i].first);  // own storage
        EXPECT_EQ(copy[i][i], (int16_t)(i * 10 + i));
    }
    source[4][0] = -1;
    EXPECT_EQ(copy[4][0], 40);

    // push_back of a nested array copies it, also from inside the same array.
    copy.push_back(source[2]);
    // The argument lies inside the array being grown, so its inner storage must be copied
    // correctly even if the block moves.
    copy.push_back(copy[0]);
    ASSERT_EQ(copy.size(), 7u);
    EXPECT_EQ(copy[5][2], 22);
    EXPECT_EQ(copy[6][0], 0);

    // Shrinking, erasing and assigning over a longer array release inner storage.
    copy.erase(1);
    copy.erase(0, 2);
    copy.resize(1);
    EXPECT_EQ(copy[0].size(), 4u);  // old index 3
    source.assign(copy);
    EXPECT_EQ(source.size(), 1u);
    EXPECT_EQ(source[0][3], 33);
}

TEST(Arcstaticvector, CountsBytesAndFillsNewSlots)
{
    arcstaticvector<int32_t, 8> a;
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.capacity(), 8u);
    a.fill = -3;
    int32_t* slot = a.pushDefault();
    EXPECT_EQ(*slot, -3);
    a.push_back(12);
    // _size holds bytes, not elements: two int32_t make 8.
    EXPECT_EQ(a._size, 2u * sizeof(int32_t));
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1], 12);
    EXPECT_EQ(*a.getLast(), 12);

    a.resize(5);
    EXPECT_EQ(a[4], -3);
    // A value other than zero and the fill makes sure the zero seen after the shrink comes from
    // the cut itself.
    a[4] = 50;
    a.resize(3);
    const int32_t* raw = (const int32_t*)a.first;
    EXPECT_EQ(raw[3], 0);
    EXPECT_EQ(raw[4], 0);
    a.popBack();
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(raw[2], 0);
    a.clear();
    EXPECT_EQ(a._size, 0u);
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(raw[1], 0);
}

TEST(Arcstaticvector, ShrinkAndClearDestroyElements)
{
    g_destroyed = 0;
    {
        arcstaticvector<Tracked, 4> a;
        a.push_back(Tracked(1));
        a.push_back(Tracked(2));
        a.push_back(Tracked(3));
        g_destroyed = 0;
        a.resize(2);
        EXPECT_EQ(g_destroyed, 1);
        a.popBack();
        EXPECT_EQ(g_destroyed, 2);
        a.clear();
        EXPECT_EQ(g_destroyed, 3);
        a.push_back(Tracked(4));
        g_destroyed = 0;
    }
    EXPECT_EQ(g_destroyed, 2);  // the element in use and the fill value
}

TEST(Arcarray, FixedSizeWithCheckedIndex)
{
    arcarray<uint8_t, 12> a{};
    EXPECT_EQ(a.size(), 12u);
    a[11] = 200;
    const arcarray<uint8_t, 12>& c = a;
    EXPECT_EQ(c[11], 200);
    // The array stores no count or pointer beside its elements, so twelve bytes take exactly
    // twelve.
    EXPECT_EQ(sizeof(a), 12u);
}

// Every failed check: exact expression, line and integers of the report.
TEST_F(ArcvectorDeathTest, FailedChecksReportTheirLineAndIntegers)
{
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* expression;
        int line, a, b;
    };
    // The check compares byte distances. With three int32_t in use, index 3 gives 12 < 12 and
    // fails, and the report carries the size and the index.
    const char* kIndex = "(size_t)&first[index]-(size_t)first < (size_t)_Mylast-(size_t)first";
    const char* kStaticFull = "_size < maxSize*sizeof(TYPE)";
    const Case cases[] = {
        {"index at size",
         [] {
             arcvector<int32_t> a;
             a.resize(3);
             (void)a[3];
         },
         kIndex, 619, 3, 3},
        {"index on empty", [] {
             arcvector<int32_t> a;
             (void)a[0];
         },
         kIndex, 619, 0, 0},
        {"huge index", [] {
             arcvector<double> a;
             // Index 0x80000000 is far past the two elements; the report prints it as a signed
             // int, hence the cast in the expected value.
             a.resize(2);
             (void)a[0x80000000u];
         },
         kIndex, 619, 2, (int)0x80000000u},
        {"const index", [] {
             arcvector<int32_t> a;
             a.resize(1);
             const arcvector<int32_t>& c = a;
             (void)c[1];
         },
         kIndex, 619, 1, 1},
        {"erase index", [] {
             arcvector<int32_t> a;
             a.resize(2);
             a.erase(2);
         },
         kIndex, 847, 0, 0},
        {"erase on empty", [] {
             arcvector<int32_t> a;
             a.erase(0);
         },
         kIndex, 847, 0, 0},
        {"erase run", [] {
             arcvector<int32_t> a;
             a.resize(4);
             a.erase(2, 3);
         },
         "(size_t)(first+index+count) <= (size_t)_Mylast", 862, 0, 0},
        {"erase front past the end", [] {
             arcvector<int32_t> a;
             a.resize(4);
             // eraseFront fails in the same check as erasing a run, with index 0: 0 + 5 is more
             // than 4.
             a.eraseFront(5);
         },
         "(size_t)(first+index+count) <= (size_t)_Mylast", 862, 0, 0},
        {"erase run wraps", [] {
             arcvector<int32_t> a;
             a.resize(4);
             // In 32 bits 1 + 0xFFFFFFFF would wrap to 0 and pass. The checked expression adds
             // index and count to the pointer one after the other, so the sum stays far past the
             // end.
             a.erase(1, 0xFFFFFFFFu);
         },
         "(size_t)(first+index+count) <= (size_t)_Mylast", 862, 0, 0},
        {"guarded iteration", [] {
             arcvector<int32_t> a;
             a.resize(2);
             a.checkPointer(a.getEnd());
         },
         "ptr < arry->getEnd()", 773, 0, 0},
        {"end advanced by hand", [] {
             arcvector<int32_t> a;
             a.resize(2);
             // The process ends in the check, so the destructor does not run on the broken
             // pointer.
             a._Mylast = a.memend + 1;
             a.checkEnd();
         },
         "_Mylast <= memend", 878, 0, 0},
        {"bad block pointer", [] {
             arcvector<int32_t> a;
             a.memfirst = (void*)0x10;
             a.grow();
         },
         "(size_t)memfirst >= 0x1000 || memfirst==0", 1350, 0, 0},
        {"static index", [] {
             arcstaticvector<int16_t, 4> a;
             a.resize(2);
             (void)a[2];
         },
         "(size_t)&first[index]-(size_t)first < (size_t)_size", 167, 2, 2},
        {"static pushDefault full", [] {
             arcstaticvector<int64_t, 3> a;
             for (int i = 0; i < 4; ++i) a.pushDefault();
         },
         kStaticFull, 263, 8, 3},
        {"static push_back full", [] {
             arcstaticvector<int64_t, 2> a;
             // push_back reports the capacity negated, 8 and -2, which tells it apart from
             // pushDefault with its 8 and 3.
             for (int i = 0; i < 3; ++i) a.push_back(i);
         },
         kStaticFull, 274, 8, -2},
        {"static resize past capacity", [] {
             arcstaticvector<int32_t, 2> a;
             a.resize(3);
         },
         kStaticFull, 263, 4, 2},
        {"static last of empty", [] {
             arcstaticvector<int32_t, 2> a;
             // The argument only labels the call: it comes back as the second integer of the
             // report.
             a.getLast(41);
         },
         "_size != 0", 67, 0, 41},
        {"static pop of empty", [] {
             arcstaticvector<int32_t, 2> a;
             a.popBack(-7);
         },
         "_size != 0", 67, 0, -7},
        {"fixed array", [] {
             arcarray<int32_t, 9> a{};
             (void)a[9];
         },
         "i2 < Size", 1413, 0, 9},
        {"const fixed array", [] {
             const arcarray<int32_t, 12> a{};
             (void)a[12];
         },
         "i2 < Size", 1421, 0, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child process, so an ended child leaves this loop free to go on
        // to the next case.
        EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(kExitAssertion), crashLine(c.expression, c.line, c.a, c.b));
    }
}

TEST_F(ArcvectorDeathTest, ObjectArrayFullReportsElementSizeAndCapacity)
{
    struct Big {
        uint8_t bytes[376];
    };
    auto fillWorld = [] {
        // Static, because 2048 * 376 is 770,048 bytes, a lot for a stack. The last pushDefault
        // then finds _size equal to that limit and fails.
        static arcstaticvector<Big, 2048> objects;
        for (int i = 0; i < 2048; ++i) objects.pushDefault();
        objects.pushDefault();
    };
    EXPECT_EXIT(fillWorld(), ::testing::ExitedWithCode(kExitAssertion),
                crashLine("_size < maxSize*sizeof(TYPE)", 263, 376, 2048));
}
