// The listing rules every implementation shares (see listing_core.h).
//
//   arguments    pattern forms, DosFindFirst's and DosFindNext's
//   entries      mask, what a dry run would have removed, last entry
//   slot table   handles and generations, open order, the spelling rule;
//                the first and next entries given, the search released
#include "platform/listing_core.h"

#include <string.h>

#include "platform/would_go.h"

namespace listing_core {

static bool ends_with(const char *s, size_t length, const char *suffix)
{
    size_t n = strlen(suffix);
    return length >= n && memcmp(s + length - n, suffix, n) == 0;
}

bool pattern_prefix(const char *pattern, size_t length, size_t *prefix_length, bool *separated)
{
    if (ends_with(pattern, length, "*.*"))
        *prefix_length = length - 3;
    else if (ends_with(pattern, length, "*"))
        *prefix_length = length - 1;
    else
        return false;
    size_t p = *prefix_length;
    *separated = p > 0 && pattern[p - 1] == '\\';
    return *separated || p == 0 || (p == 2 && pattern[1] == ':');
}

APIRET check_find_first(const char *pattern, const HDIR *handle, const void *buffer, ULONG length,
                        const ULONG *count, ULONG level)
{
    if (pattern == nullptr || handle == nullptr || buffer == nullptr || count == nullptr ||
        level != FIL_STANDARD || *count != 1)
        return ERROR_INVALID_PARAMETER;
    if (*handle != HDIR_CREATE)
        return ERROR_INVALID_HANDLE;
    if (length < FIND_ENTRY_SIZE)
        return ERROR_BUFFER_OVERFLOW;
    return NO_ERROR;
}

APIRET check_find_next(const void *buffer, ULONG length, const ULONG *count)
{
    if (buffer == nullptr || count == nullptr || *count != 1)
        return ERROR_INVALID_PARAMETER;
    if (length < FIND_ENTRY_SIZE)
        return ERROR_BUFFER_OVERFLOW;
    return NO_ERROR;
}

void start_listing(ListingHead &head, const char *pattern, size_t prefix_length, ULONG mask)
{
    head.mask = mask;
    memcpy(head.prefix, pattern, prefix_length);
    head.prefix_length = prefix_length;
    memset(head.name, 0, sizeof(head.name));
    head.name_length = 0;
    head.attributes = 0;
}

bool mask_admits(ULONG mask, ULONG attributes)
{
    const ULONG selective = FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY;
    return (attributes & selective & ~mask) == 0;
}

bool would_be_gone(uint64_t directory_high, uint64_t directory_low, const void *name, size_t bytes)
{
    return !would_go::empty() &&
           would_go::contains(would_go::key(directory_high, directory_low, name, bytes));
}

bool set_last_entry(ListingHead &head, const char *name, size_t length, ULONG attributes)
{
    if (length >= sizeof(head.name))
        return false;
    // Past the name the buffer stays zero, so that it is given whole.
    memcpy(head.name, name, length);
    if (length < head.name_length)
        memset(head.name + length, 0, head.name_length - length);
    head.name[length] = '\0';
    head.name_length = length;
    head.attributes = attributes;
    return true;
}

// The end of DosFindFirst and DosFindNext once the next entry was read (rc
// 0) or not: the entry given, or *count 0 and the search released.
static APIRET give_entry(SlotTable &table, size_t slot, APIRET rc, void *buffer, ULONG *count)
{
    if (rc != NO_ERROR) {
        release(table, slot);
        if (count != nullptr)
            *count = 0;
        return rc;
    }
    // Written in place; whatever the record does not carry is 0, the name's
    // buffer past its end included, which the head keeps zero.
    const ListingHead &head = head_at(table, slot);
    unsigned char *out = static_cast<unsigned char *>(buffer);
    ULONG attributes = head.attributes;
    uint8_t name_length = static_cast<uint8_t>(head.name_length);
    const size_t name_at = offsetof(FindEntry, name);
    static_assert(sizeof(FindEntry::name) == sizeof(head.name) + 1, "the head's name and a NUL");
    memset(out, 0, offsetof(FindEntry, attributes));
    memcpy(out + offsetof(FindEntry, attributes), &attributes, sizeof(attributes));
    memcpy(out + offsetof(FindEntry, name_length), &name_length, sizeof(name_length));
    memcpy(out + name_at, head.name, sizeof(head.name));
    out[name_at + sizeof(head.name)] = 0;
    *count = 1;
    return NO_ERROR;
}

// Keeps every handle off HDIR_CREATE, whatever the slot.
const uint32_t MAX_GENERATION = (HDIR_CREATE >> SLOT_BITS) - 1;
const HDIR SLOT_MASK = (HDIR{1} << SLOT_BITS) - 1;

ListingHead &head_at(const SlotTable &table, size_t slot)
{
    unsigned char *first = reinterpret_cast<unsigned char *>(table.first);
    return *reinterpret_cast<ListingHead *>(first + slot * table.stride);
}

size_t free_slot(const SlotTable &table)
{
    for (size_t i = 0; i < table.count; i++)
        if (!head_at(table, i).open)
            return i;
    return NO_SLOT;
}

static HDIR handle_of(const SlotTable &table, size_t slot)
{
    return head_at(table, slot).generation << SLOT_BITS | static_cast<HDIR>(slot);
}

size_t slot_of(const SlotTable &table, HDIR handle)
{
    size_t slot = handle & SLOT_MASK;
    if (slot >= table.count)
        return NO_SLOT;
    const ListingHead &head = head_at(table, slot);
    if (!head.open || head.generation != handle >> SLOT_BITS)
        return NO_SLOT;
    return slot;
}

APIRET first_of_search(SlotTable &table, size_t slot, void *buffer, HDIR *handle, ULONG *count)
{
    ListingHead &head = head_at(table, slot);
    if (head.generation == 0)
        head.generation = 1;
    head.open = true;
    table.order[table.open_count++] = static_cast<uint16_t>(slot);
    if (APIRET rc = give_entry(table, slot, table.read_next(slot), buffer, count))
        return rc;
    *handle = handle_of(table, slot);
    return NO_ERROR;
}

APIRET continue_search(SlotTable &table, HDIR handle, void *buffer, ULONG length, ULONG *count)
{
    size_t slot = slot_of(table, handle);
    if (slot == NO_SLOT)
        return ERROR_INVALID_HANDLE;
    APIRET rc = check_find_next(buffer, length, count);
    if (rc == NO_ERROR)
        rc = table.read_next(slot);
    return give_entry(table, slot, rc, buffer, count);
}

void release(SlotTable &table, size_t slot)
{
    table.let_go(slot);
    ListingHead &head = head_at(table, slot);
    head.open = false;
    head.generation = head.generation >= MAX_GENERATION ? 1 : head.generation + 1;
    size_t &n = table.open_count;
    for (size_t i = 0; i < n; i++) {
        if (table.order[i] == slot) {
            memmove(table.order + i, table.order + i + 1, (n - i - 1) * sizeof(table.order[0]));
            n--;
            break;
        }
    }
}

void reset_slots(SlotTable &table)
{
    for (size_t i = 0; i < table.count; i++) {
        head_at(table, i).open = false;
        head_at(table, i).generation = 0;
    }
    table.open_count = 0;
}

size_t slot_for_entry(const SlotTable &table, const char *path, size_t length)
{
    for (size_t k = table.open_count; k-- > 0;) {
        const ListingHead &h = head_at(table, table.order[k]);
        if (h.name_length != 0 && length == h.prefix_length + h.name_length &&
            memcmp(path, h.prefix, h.prefix_length) == 0 &&
            memcmp(path + h.prefix_length, h.name, h.name_length) == 0)
            return table.order[k];
    }
    return NO_SLOT;
}

}  // namespace listing_core
