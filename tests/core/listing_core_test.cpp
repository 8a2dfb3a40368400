// The slot table of platform/listing_core where no suite over a real
// implementation reaches: generations near their wrap, on the last slot.
#include <gtest/gtest.h>

#include "platform/listing_core.h"

using namespace listing_core;

namespace {

struct Slot {
    ListingHead head;
    int entries_left;
    bool let_go;
};
Slot slots[MAX_SLOTS];

APIRET read_next(size_t slot)
{
    Slot &s = slots[slot];
    if (s.entries_left == 0)
        return ERROR_NO_MORE_FILES;
    s.entries_left--;
    (void)set_last_entry(s.head, "F", 1, FILE_NORMAL);
    return NO_ERROR;
}

void let_go(size_t slot) { slots[slot].let_go = true; }

SlotTable table = {&slots[0].head, sizeof(Slot), MAX_SLOTS, read_next, let_go, {}, 0};

// A search of the last slot, with its generation where the test puts it.
HDIR open_last(uint32_t generation)
{
    const size_t last = MAX_SLOTS - 1;
    for (size_t i = 0; i < last; i++)
        slots[i].head.open = true;  // only the last slot is free
    EXPECT_EQ(free_slot(table), last);
    slots[last].head.generation = generation;
    slots[last].entries_left = 1;
    start_listing(slots[last].head, "C:\\D\\*", 5, FILE_NORMAL);
    FindEntry entry;
    ULONG count = 1;
    HDIR handle = HDIR_CREATE;
    EXPECT_EQ(first_of_search(table, last, &entry, &handle, &count), NO_ERROR);
    EXPECT_EQ(count, 1u);
    return handle;
}

TEST(ListingCore, HandlesStayOffHdirCreateAndStaleOnesAreRefusedAcrossTheWrap)
{
    for (uint32_t generation : {0xFFFFFDu, 0xFFFFFEu}) {
        reset_slots(table);
        HDIR handle = open_last(generation);
        EXPECT_NE(handle, HDIR_CREATE) << generation;
        EXPECT_EQ(slot_of(table, handle), MAX_SLOTS - 1) << generation;

        FindEntry entry;
        ULONG count = 1;
        EXPECT_EQ(continue_search(table, handle, &entry, sizeof(entry), &count),
                  ERROR_NO_MORE_FILES);
        EXPECT_TRUE(slots[MAX_SLOTS - 1].let_go);
        // The generation wrapped: the slot's next search has another handle.
        slots[MAX_SLOTS - 1].let_go = false;
        HDIR next = open_last(slots[MAX_SLOTS - 1].head.generation);
        EXPECT_NE(next, handle) << generation;
        EXPECT_NE(next, HDIR_CREATE) << generation;
        EXPECT_EQ(continue_search(table, handle, &entry, sizeof(entry), &count),
                  ERROR_INVALID_HANDLE);
        release(table, MAX_SLOTS - 1);
    }
    reset_slots(table);
}

}  // namespace
