// The rules of DosFindFirst and DosFindNext that every implementation keeps
// alike, written once; each host adds only what its system reads and holds.
//
//   path_length       the length check every call on a path opens with
//   pattern_prefix    which patterns are listings, and where "*.*" starts
//   check_find_*      the arguments of DosFindFirst and DosFindNext
//   ListingHead       what each host's listing embeds: open flag,
//                     generation, prefix, mask and the entry returned last
//   mask_admits       which entries the mask lets through
//   would_be_gone     what a dry run would have removed, which listings
//                     pass over and a path no longer names
//   SlotTable         the fixed table over a host's listings: handles with
//                     generations, the open ones oldest first, the first and
//                     next entries given as FindEntry, the search released on
//                     any failure, and the spelling rule (the listing whose
//                     last entry a path names)
#ifndef SKRUB_PLATFORM_LISTING_CORE_H
#define SKRUB_PLATFORM_LISTING_CORE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "platform/platform.h"

namespace listing_core {

// 0 and the length of path; 87 for null, 206 past 255 characters. Inline,
// so that a file using only this needs nothing else of the listing.
inline APIRET path_length(const char *path, size_t *length)
{
    if (path == nullptr)
        return ERROR_INVALID_PARAMETER;
    *length = strnlen(path, CCHMAXPATH);
    return *length > CCHMAXPATH - 1 ? ERROR_FILENAME_EXCED_RANGE : NO_ERROR;
}

// Where "*.*" or "*" starts in a listing pattern "D\*.*", "D\*", "*.*" or
// "X:*.*", and whether a "\" stands before it; false for any other pattern.
bool pattern_prefix(const char *pattern, size_t length, size_t *prefix_length, bool *separated);

// DosFindFirst's arguments: 87, 6 or 111 as platform.h gives them, in that order.
APIRET check_find_first(const char *pattern, const HDIR *handle, const void *buffer, ULONG length,
                        const ULONG *count, ULONG level);
// DosFindNext's, once its search is found: 87 or 111.
APIRET check_find_next(const void *buffer, ULONG length, const ULONG *count);

struct ListingHead {
    bool open;
    uint32_t generation;      // high bits of the handle, so a stale one is refused
    ULONG mask;               // the attribute mask the search was started with
    char prefix[CCHMAXPATH];  // the pattern without its "*.*" or "*"
    size_t prefix_length;
    char name[CCHMAXPATH];  // the entry returned last; "" before the first
    size_t name_length;
    ULONG attributes;  // its attribute word as given
};

// A search starting: the prefix of pattern, the mask, no entry yet.
void start_listing(ListingHead &head, const char *pattern, size_t prefix_length, ULONG mask);
// Whether the mask lets an entry of this word through: a hidden, system or
// directory entry only when each of those bits it carries is asked for.
bool mask_admits(ULONG mask, ULONG attributes);
// Whether a dry run would have removed the name (its bytes as the host
// lists them) from the directory whose identity is the two words the host
// keys it by (would_go.h): a listing passes the name over, and a path
// naming it names nothing. Only a look at the set in a real run.
bool would_be_gone(uint64_t directory_high, uint64_t directory_low, const void *name, size_t bytes);
// The entry returned last; false, with the head unchanged, for a name of
// more than 255 bytes, which a FindEntry cannot give back whole.
bool set_last_entry(ListingHead &head, const char *name, size_t length, ULONG attributes);

// A handle is the slot's generation above SLOT_BITS bits of slot index.
const unsigned SLOT_BITS = 8;
const size_t MAX_SLOTS = size_t{1} << SLOT_BITS;
const size_t NO_SLOT = SIZE_MAX;

// The table over a host's fixed array of listings, each embedding a
// ListingHead: slot i's head lies i * stride bytes after slot 0's. The host
// reads a slot's next entry and lets go of what a slot holds.
struct SlotTable {
    ListingHead *first;  // slot 0's head
    size_t stride;       // the size of the host's listing
    size_t count;        // slots, at most MAX_SLOTS
    // The next entry the mask lets through, by set_last_entry; 18 at the end.
    APIRET (*read_next)(size_t slot);
    // The directory and whatever else the search holds let go.
    void (*let_go)(size_t slot);
    uint16_t order[MAX_SLOTS];  // open slots, oldest first
    size_t open_count;
};

ListingHead &head_at(const SlotTable &table, size_t slot);
size_t free_slot(const SlotTable &table);             // NO_SLOT when every one is open
size_t slot_of(const SlotTable &table, HDIR handle);  // NO_SLOT for no open search
// DosFindFirst's end once the host has set the slot up (start_listing and
// its own part): the slot open, its first entry in buffer, *count 1 and the
// handle in *handle; or *count 0, the search released and the failure.
APIRET first_of_search(SlotTable &table, size_t slot, void *buffer, HDIR *handle, ULONG *count);
// DosFindNext past its guard: 6 for no open search; the next entry, or the
// failure (87, 111, 18 at the end...) that releases the search.
APIRET continue_search(SlotTable &table, HDIR handle, void *buffer, ULONG length, ULONG *count);
// Ends the search in slot: let_go, then its handle stale.
void release(SlotTable &table, size_t slot);
// Every slot closed and its generation forgotten.
void reset_slots(SlotTable &table);

// The spelling rule: the newest open listing whose prefix followed by its
// last entry's name is exactly the first length bytes of path; NO_SLOT when
// none is.
size_t slot_for_entry(const SlotTable &table, const char *path, size_t length);

}  // namespace listing_core

#endif
