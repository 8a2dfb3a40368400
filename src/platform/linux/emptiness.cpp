// Whether a directory still holds an entry, read afresh relative to the
// descriptor of its parent, its identity checked: what DosDeleteDir asks
// before the in-use snapshot is taken, and a dry run of every directory it
// would remove, where what would go does not count.
#include <fcntl.h>
#include <unistd.h>

#include "platform/linux/calls/calls.h"
#include "platform/linux/changes.h"
#include "platform/linux/host.h"
#include "platform/listing_core.h"

namespace host {

alignas(8) static char records[DIRENT_BUFFER];  // a directory read afresh

// A first read of this many bytes holds at least three records of any
// length (fs/readdir.c filldir64: 19 bytes and the name, aligned to 8).
const size_t FIRST_READ = 1024;
static_assert(3 * ((19 + NAME_BUFFER + 7) / 8 * 8) <= FIRST_READ, "three records fit");

int holds_entries(int dirfd, const char *name, const FileId &id, bool first_read)
{
    int fd = calls::open_at(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    reading_directory(fd);
    EntryStat st;
    int holds = stat_entry(fd, 0, "", &st) == 0 && same_file(st.id, id) ? 0 : -1;
    while (holds == 0) {
        long n = calls::read_dirents(fd, records, first_read ? FIRST_READ : sizeof(records));
        if (n <= 0) {
            holds = n == 0 ? 0 : -1;
            break;
        }
        size_t position = 0;
        Dirent d;
        while (holds == 0 && next_dirent(records, static_cast<size_t>(n), &position, &d))
            if (!is_dot_name(d.name) &&
                !listing_core::would_be_gone(id.dev, id.ino, d.name, d.name_length))
                holds = 1;
        if (holds == 0 && first_read)
            holds = -1;
    }
    close(fd);
    return holds;
}

}  // namespace host
