// DosFindFirst and DosFindNext (the other listing files: see listing.h).
//
//   DosFindFirst  a slot, the directory opened, the read-only request
//                 claimed or settled, the first entry
//   DosFindNext   the next entry; any failure releases the search
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/linux/in_use.h"
#include "platform/linux/listing.h"
#include "platform/linux/read_only.h"
#include "platform/search.h"

using namespace host;

APIRET DosFindFirst(const char *pattern, HDIR *handle, ULONG attribute_mask, void *buffer,
                    ULONG length, ULONG *count, ULONG level)
{
    PendingClear guard(PendingClear::CLAIMABLE);
    if (APIRET rc = check_find_first(pattern, handle, buffer, length, count, level))
        return rc;

    in_use_snapshot();
    Listing *slot = free_slot();
    if (slot == nullptr)
        return ERROR_TOO_MANY_OPEN_FILES;
    int fd;
    FileId id;
    bool guarded;
    Listing *parent = nullptr;
    if (APIRET rc = open_listed_directory(pattern, &fd, &id, &guarded, &parent))
        return rc;
    if (slot->buffer == nullptr) {
        slot->buffer = static_cast<char *>(aligned_alloc(8, DIRENT_BUFFER));
        if (slot->buffer == nullptr) {
            close(fd);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    // Removals under this listing are refused the working directory.
    if (listings.open_count == 0) {
        if (APIRET rc = cwd_id(&listings.cwd_at_start)) {
            close(fd);
            return rc;
        }
    }

    size_t prefix_length;
    bool separated;
    (void)pattern_prefix(pattern, strlen(pattern), &prefix_length, &separated);
    slot->fd = fd;
    slot->id = id;
    slot->mask = attribute_mask;
    slot->parent = parent;
    slot->parent_generation = parent != nullptr ? parent->generation : 0;
    slot->clearing = guard.claim(id);
    slot->guarded = guarded;
    memcpy(slot->prefix, pattern, prefix_length);
    slot->prefix_length = prefix_length;
    slot->filled = 0;
    slot->position = 0;
    slot->resume_offset = 0;
    slot->last.name[0] = '\0';
    slot->last.name_length = 0;
    add_open(*slot);

    return first_of_search(*slot, buffer, handle, count, next_entry, fill, release, handle_of);
}

APIRET DosFindNext(HDIR handle, void *buffer, ULONG length, ULONG *count)
{
    PendingClear guard;
    Listing *l = listing_of(handle);
    if (l == nullptr)
        return ERROR_INVALID_HANDLE;
    return continue_search(*l, buffer, length, count, next_entry, fill, release);
}
