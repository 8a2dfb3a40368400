// DosFindFirst and DosFindNext over the table of open listings (the other
// listing files: see listing.h).
//
//   table         the listings, each slot's head in listing_core's table
//   let_go        closing a listing, and giving its parent a descriptor back
//   lookup        the spelling rule, and what removals and the read-only
//                 request need of the listing a path names
//   DosFindFirst  a slot, the directory opened, the read-only request
//                 claimed or settled, the first entry
//   DosFindNext   the next entry; any failure releases the search
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/linux/dry_run.h"
#include "platform/linux/listing.h"
#include "platform/linux/mounts/mounts.h"
#include "platform/linux/read_only.h"

using namespace listing_core;

namespace host {

static APIRET read_next(size_t slot) { return next_entry(listings.slots[slot]); }

static void let_go(size_t slot)
{
    Listing &l = listings.slots[slot];
    unpark_parent(l);
    if (l.fd >= 0)
        close(l.fd);
    l.fd = -1;
}

ListingTable listings = {
    {}, {&listings.slots[0].head, sizeof(Listing), MAX_LISTINGS, read_next, let_go, {}, 0}, {}};

// Closes what is open and forgets the generations; the buffers stay for reuse.
void reset_listing_state()
{
    for (Listing &l : listings.slots) {
        if (l.head.open && l.fd >= 0)
            close(l.fd);
        char *buffer = l.buffer;
        l = Listing{};
        l.fd = -1;
        l.buffer = buffer;
    }
    reset_slots(listings.table);
    listings.cwd_at_start = FileId{};
}

Listing *listing_for_entry(const char *path, size_t length)
{
    size_t slot = slot_for_entry(listings.table, path, length);
    return slot != NO_SLOT ? &listings.slots[slot] : nullptr;
}

int listing_fd(const Listing *listing) { return listing->fd; }

const char *listing_entry_name(const Listing *listing) { return listing->head.name; }

bool listing_entry_stat(const Listing *listing, EntryStat *out)
{
    if (!listing->last.has_stat)
        return false;
    *out = listing->last.stat;
    return true;
}

bool listing_known_id(const Listing *listing, FileId *out)
{
    if (!listing->last.has_stat && !listing->last.listed_directory)
        return false;
    *out = listing_entry_id(listing);
    return true;
}

FileId listing_entry_id(const Listing *listing)
{
    if (listing->last.has_stat)
        return listing->last.stat.id;
    return FileId{listing->id.dev, listing->last.ino};
}

FileId listing_dir_id(const Listing *listing) { return listing->id; }

FileId listing_cwd_id() { return listings.cwd_at_start; }

}  // namespace host

using namespace host;

APIRET DosFindFirst(const char *pattern, HDIR *handle, ULONG attribute_mask, void *buffer,
                    ULONG length, ULONG *count, ULONG level)
{
    PendingClear guard(PendingClear::CLAIMABLE);
    if (APIRET rc = check_find_first(pattern, handle, buffer, length, count, level))
        return rc;

    size_t index = free_slot(listings.table);
    if (index == NO_SLOT)
        return ERROR_TOO_MANY_OPEN_FILES;
    Listing *slot = &listings.slots[index];
    int fd;
    FileId id;
    bool guarded;
    Listing *parent = nullptr;
    uint64_t mount_id;
    if (APIRET rc = open_listed_directory(pattern, &fd, &id, &guarded, &parent, &mount_id))
        return rc;
    if (slot->buffer == nullptr) {
        slot->buffer = static_cast<char *>(aligned_alloc(8, DIRENT_BUFFER));
        if (slot->buffer == nullptr) {
            close(fd);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    // Removals under this listing are refused the working directory.
    if (listings.table.open_count == 0) {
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
    slot->parent = parent;
    slot->parent_generation = parent != nullptr ? parent->head.generation : 0;
    // In a dry run no request is pending: each listing of the directory
    // last asked for foresees its clear.
    slot->clearing = dry_run_on() ? read_only_request_is(id)
                                  : guard.claim(read_only_request_is(id));
    slot->guarded = guarded;
    slot->whole = !guarded && subdirectories_listed_whole(fd, id.dev, mount_id);
    slot->mount_id = mount_id;
    start_listing(slot->head, pattern, prefix_length, attribute_mask);
    slot->filled = 0;
    slot->position = 0;
    slot->resume_offset = 0;
    return first_of_search(listings.table, index, buffer, handle, count);
}

APIRET DosFindNext(HDIR handle, void *buffer, ULONG length, ULONG *count)
{
    PendingClear guard;
    return continue_search(listings.table, handle, buffer, length, count);
}
