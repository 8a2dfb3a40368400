// DosFindFirst and DosFindNext over the table of open listings, which no
// other file holds: what a removal needs of a listed entry is given as a
// ListedEntry, what the other listing files need as the Listing a path names.
//
//   table         the listings, each slot's head in listing_core's table
//   parking       descriptors given up when they run out, and taken back
//   let_go        closing a listing, and giving its parent a descriptor back
//   lookup        the spelling rule, and the entry a path names
//   DosFindFirst  a slot, the directory opened, the read-only request
//                 claimed or settled, the first entry
//   DosFindNext   the next entry; any failure releases the search
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/calls/calls.h"
#include "platform/linux/changes.h"
#include "platform/linux/listing.h"
#include "platform/linux/mounts/mounts.h"
#include "platform/read_only_request.h"

using namespace listing_core;

namespace host {

static APIRET read_next(size_t slot);
static void let_go(size_t slot);

static struct ListingTable {
    Listing slots[MAX_LISTINGS];
    SlotTable table;
    FileId cwd_at_start;  // the working directory when the outermost listing began
} listings = {
    {}, {&listings.slots[0].head, sizeof(Listing), MAX_LISTINGS, read_next, let_go, {}, 0}, {}};

// The listing the current call acts on or reads, which keeps its descriptor.
static Listing *in_hand;

static APIRET read_next(size_t slot)
{
    in_hand = &listings.slots[slot];
    return next_entry(*in_hand);
}

// When descriptors run out, the oldest listings entered from another one
// give theirs up (fd -1). Each gets a descriptor back when its child is
// released, through the child's "..", if that is still the same directory;
// otherwise it stays without one and its calls fail, leaving it in place.
static bool entered_from_live_parent(const Listing &l)
{
    return l.parent != nullptr && l.parent->head.open &&
           l.parent->head.generation == l.parent_generation;
}

bool park_oldest(const Listing *keep)
{
    for (size_t i = 0; i < listings.table.open_count; i++) {
        Listing &l = listings.slots[listings.table.order[i]];
        if (&l == keep || l.fd < 0 || !entered_from_live_parent(l))
            continue;
        close(l.fd);
        l.fd = -1;
        l.filled = l.position;  // records not yet returned are read again
        return true;
    }
    return false;
}

// The in-use snapshot's scan counts on all but 32 of the process's
// descriptors (in_use/scan.cpp, worker_count): before it is taken, the
// listings that may give theirs up do, oldest first, until 16 hold one,
// which leaves the rest of those 32 to the standard streams and the call.
void spare_descriptors()
{
    const size_t kept = 16;
    size_t held = 0;
    for (size_t i = 0; i < listings.table.open_count; i++)
        held += listings.slots[listings.table.order[i]].fd >= 0 ? 1 : 0;
    while (held > kept && park_oldest(in_hand))
        held--;
}

// The parent taken back at the seek position it reached.
static void unpark_parent(const Listing &child)
{
    if (child.fd < 0 || !entered_from_live_parent(child) || child.parent->fd >= 0)
        return;
    Listing &p = *child.parent;
    int fd = calls::open_at(child.fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    EntryStat st;
    if (fd < 0)
        return;
    if (stat_entry(fd, 0, "", &st) != 0 || !same_file(st.id, p.id) ||
        lseek(fd, p.resume_offset, SEEK_SET) < 0) {
        close(fd);
        return;
    }
    reading_directory(fd);
    p.fd = fd;
}

static void let_go(size_t slot)
{
    Listing &l = listings.slots[slot];
    unpark_parent(l);
    if (l.fd >= 0)
        close(l.fd);
    l.fd = -1;
}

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
    in_hand = nullptr;
}

Listing *listing_for_entry(const char *path, size_t length)
{
    size_t slot = slot_for_entry(listings.table, path, length);
    return slot != NO_SLOT ? &listings.slots[slot] : nullptr;
}

const ListedEntry *listed_entry(const char *path, size_t length)
{
    Listing *l = listing_for_entry(path, length);
    if (l == nullptr)
        return nullptr;
    in_hand = l;
    l->last.dirfd = l->fd;
    return &l->last;
}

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
    InLayer layer;
    if (APIRET rc = open_listed_directory(pattern, &fd, &id, &guarded, &parent, &mount_id, &layer))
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
    slot->last.dir = id;
    slot->last.name = slot->head.name;
    slot->last.cwd = listings.cwd_at_start;
    slot->parent = parent;
    slot->parent_generation = parent != nullptr ? parent->head.generation : 0;
    slot->last.layer = layer;
    // In a layer of an overlay through which anything is held, no mark is
    // cleared: what is held there cannot be told from what is not.
    slot->clearing = guard.claim(read_only_request_names(id.dev, id.ino)) && !layer_held(layer);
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
