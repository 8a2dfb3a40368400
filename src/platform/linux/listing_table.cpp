// The fixed table of open listings.
//
//   handles      slot index below, generation above, so a stale one is refused
//   open order   the open slots oldest first, for lookup and parking
//   release      closing a listing, and giving its parent a descriptor back
//   reset        every listing closed, for tests
#include <string.h>
#include <unistd.h>

#include "platform/linux/listing.h"

namespace host {

ListingTable listings;

Listing *free_slot()
{
    for (Listing &l : listings.slots)
        if (!l.open)
            return &l;
    return nullptr;
}

static size_t index_of(const Listing &l)
{
    return static_cast<size_t>(&l - listings.slots);
}

HDIR handle_of(const Listing &l)
{
    return l.generation << SLOT_BITS | static_cast<HDIR>(index_of(l));
}

Listing *listing_of(HDIR handle)
{
    const HDIR slot_mask = (HDIR{1} << SLOT_BITS) - 1;
    if ((handle & slot_mask) >= MAX_LISTINGS)
        return nullptr;
    Listing &l = listings.slots[handle & slot_mask];
    if (!l.open || l.generation != handle >> SLOT_BITS)
        return nullptr;
    return &l;
}

void add_open(Listing &l)
{
    if (l.generation == 0)
        l.generation = 1;
    l.open = true;
    listings.order[listings.open_count++] = static_cast<uint16_t>(index_of(l));
}

void release(Listing &l)
{
    unpark_parent(l);
    if (l.fd >= 0)
        close(l.fd);
    l.fd = -1;
    l.open = false;
    l.generation = l.generation >= MAX_GENERATION ? 1 : l.generation + 1;
    uint16_t index = static_cast<uint16_t>(index_of(l));
    size_t &n = listings.open_count;
    for (size_t i = 0; i < n; i++) {
        if (listings.order[i] == index) {
            memmove(listings.order + i, listings.order + i + 1,
                    (n - i - 1) * sizeof(listings.order[0]));
            n--;
            break;
        }
    }
}

// Closes what is open and forgets the generations; the buffers stay for reuse.
void reset_listing_state()
{
    for (Listing &l : listings.slots) {
        if (l.open && l.fd >= 0)
            close(l.fd);
        char *buffer = l.buffer;
        l = Listing{};
        l.fd = -1;
        l.buffer = buffer;
    }
    listings.open_count = 0;
    listings.cwd_at_start = FileId{};
}

}  // namespace host
