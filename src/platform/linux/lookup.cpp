// The spelling rule: a path spelled exactly as an open listing's prefix
// followed by its last entry's name names that entry, and calls on it act
// in the listing's descriptor; any other spelling is resolved afresh.
//
//   listing_for_entry  the newest listing whose last entry the path names
//   accessors          what removals and the read-only request need of it
#include <string.h>

#include "platform/linux/listing.h"

namespace host {

Listing *listing_for_entry(const char *path, size_t length)
{
    for (size_t k = listings.open_count; k-- > 0;) {
        Listing &l = listings.slots[listings.order[k]];
        const Entry &e = l.last;
        if (length == l.prefix_length + e.name_length &&
            memcmp(path, l.prefix, l.prefix_length) == 0 &&
            memcmp(path + l.prefix_length, e.name, e.name_length) == 0)
            return &l;
    }
    return nullptr;
}

int listing_fd(const Listing *listing)
{
    return listing->fd;
}

const char *listing_entry_name(const Listing *listing)
{
    return listing->last.name;
}

bool listing_entry_stat(const Listing *listing, EntryStat *out)
{
    if (!listing->last.has_stat)
        return false;
    *out = listing->last.stat;
    return true;
}

FileId listing_entry_id(const Listing *listing)
{
    if (listing->last.has_stat)
        return listing->last.stat.id;
    return FileId{listing->id.dev, listing->last.ino};
}

FileId listing_dir_id(const Listing *listing)
{
    return listing->id;
}

FileId listing_cwd_id()
{
    return listings.cwd_at_start;
}

}  // namespace host
