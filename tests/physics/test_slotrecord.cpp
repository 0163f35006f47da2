// The slot record of the per-thread collision contexts.
#include "physics/aphys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

TEST(SlotRecord, InitWritesTheConstructionValuesOverStaleStorage)
{
    // A record whose storage holds stale bytes (as a context's storage does
    // before it is built): the init must write every field, not trust it.
    SlotRecord record;
    APHYSOBJ* entry = nullptr;
    record.objects.push_back(entry);
    arcvector<APHYSOBJ*> kept;  // keeps the list's storage owned, to be released below
    std::memcpy((void*)&kept, (const void*)&record.objects, sizeof kept);
    std::memset((void*)&record, 0xAB, sizeof record);

    SlotRecord& result = initSlotRecord(record);
    EXPECT_EQ(&result, &record);
    EXPECT_EQ(record.slot, -1);
    EXPECT_EQ(record.flag, 1);
    EXPECT_EQ(record.objects.first, nullptr);
    EXPECT_EQ(record.objects._Mylast, nullptr);
    EXPECT_EQ(record.objects.memend, nullptr);
    EXPECT_EQ(record.objects.memfirst, nullptr);
    EXPECT_EQ(record.objects.fill, nullptr);
    EXPECT_EQ(record.objects.size(), 0u);

    // The list works from there and is released with the record.
    record.objects.push_back(entry);
    record.objects.push_back(entry);
    EXPECT_EQ(record.objects.size(), 2u);
    EXPECT_EQ(record.objects[1], nullptr);
}

TEST(SlotRecord, EveryCollisionContextOfAWorldStartsWithOne)
{
    auto world = std::make_unique<APHYSSCENE>();
    for (const ACOLLISIONCONTEXT& context : world->collisionContexts) {
        EXPECT_EQ(context.slotRecord.slot, -1);
        EXPECT_EQ(context.slotRecord.flag, 1);
        EXPECT_TRUE(context.slotRecord.objects.empty());
        EXPECT_EQ(context.slotRecord.objects.fill, nullptr);
    }
}
