// Descriptor parking. When descriptors run out, the oldest listings entered
// from another one give theirs up (fd -1). Each gets a descriptor back when
// its child is released, through the child's "..", if that is still the
// same directory; otherwise it stays without one and its calls fail,
// leaving it in place.
//
//   park_oldest    give one up, to let a deeper level open
//   unpark_parent  take it back, at the seek position reached
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/calls/calls.h"
#include "platform/linux/listing.h"

namespace host {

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

void unpark_parent(const Listing &child)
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
    p.fd = fd;
}

}  // namespace host
