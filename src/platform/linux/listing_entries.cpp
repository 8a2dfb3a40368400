// Reading a listing's records and reporting them.
//
//   classify_and_clear  the attribute word of one record, from its type and
//                       marks; in a listing that claimed a read-only
//                       request, a plain file's mark is cleared on the way;
//                       a directory stat'ed unless its listing lists it whole
//   next_entry          the next record the mask lets through
#include <dirent.h>
#include <errno.h>

#include "platform/linux/calls/calls.h"
#include "platform/linux/listing.h"
#include "platform/linux/mounts/mounts.h"

namespace host {

// Every fact reported of an entry is worked out here. False when the entry
// vanished since it was read.
static bool classify_and_clear(const Listing &l, const Dirent &d, ListedEntry *e, ULONG *attributes)
{
    e->has_stat = false;
    e->ino = d.ino;
    e->listed_directory = false;
    if (is_dot_name(d.name)) {
        *attributes = FILE_DIRECTORY;
        return true;
    }
    // Where subdirectories are listed whole, one is known by its record
    // until it is entered, and stat'ed then (open_listed.cpp).
    if (d.type == DT_DIR && l.whole) {
        e->listed_directory = true;
        if (directory_is_layer(l.id.dev, d.ino))
            *attributes = FILE_DIRECTORY | FILE_SYSTEM;
        else
            *attributes = FILE_DIRECTORY | read_marks(l.fd, l.id.dev, d.name, true, false);
        return true;
    }
    // A directory is stat'ed for its identity and mount, and so is every
    // entry where a file system that may not answer is mounted below: a
    // file's mount point lists as the file beneath it, and its marks would
    // be asked of the mounted one.
    if (l.guarded || d.type == DT_DIR || d.type == DT_UNKNOWN) {
        if (stat_entry(l.fd, l.id.dev, d.name, &e->stat) != 0) {
            if (errno == ENOENT)
                return false;
            // Unknown: reported so that the walk leaves it alone.
            *attributes = d.type == DT_DIR ? FILE_DIRECTORY | FILE_SYSTEM : FILE_SYSTEM;
            return true;
        }
        e->has_stat = true;
        if (e->stat.directory) {
            if (e->stat.mount_root || directory_is_layer(e->stat.id.dev, e->stat.id.ino))
                *attributes = FILE_DIRECTORY |
                              FILE_SYSTEM;  // another file system's, or an overlay's
            else
                *attributes = FILE_DIRECTORY | read_marks(l.fd, l.id.dev, d.name, true, false);
            return true;
        }
        if (e->stat.mount_root) {
            *attributes = FILE_SYSTEM;
            return true;
        }
    }
    // Links are plain files whose marks are never read; so are other types
    // that cannot carry them. A DT_DIR or DT_UNKNOWN here was stat'ed and is
    // no directory.
    if (d.type == DT_REG || d.type == DT_DIR || d.type == DT_UNKNOWN) {
        *attributes = read_marks(l.fd, l.id.dev, d.name, false, l.clearing);
        return true;
    }
    *attributes = FILE_NORMAL;
    // ntfs-3g lists a file of no bytes marked system, not hidden, as a FIFO
    // and one of a byte as a socket (Interix's forms: ntfs_fuse_getstat in
    // src/ntfs-3g.c), so on NTFS theirs is a word like any file's; a FIFO
    // made there carries 0x24 and stays.
    if ((d.type == DT_FIFO || d.type == DT_SOCK) && keeps_ntfs_word(l.fd, l.id.dev))
        *attributes = read_marks(l.fd, l.id.dev, d.name, false, false);
    return true;
}

// Flattened, as read_marks is: a record is read and classified in one frame.
__attribute__((flatten)) APIRET next_entry(Listing &l)
{
    for (;;) {
        if (l.position >= l.filled) {
            long n = calls::read_dirents(l.fd, l.buffer, DIRENT_BUFFER);
            if (n < 0)
                return map_errno(errno);
            if (n == 0)
                return ERROR_NO_MORE_FILES;
            l.filled = static_cast<size_t>(n);
            l.position = 0;
        }
        Dirent d;
        if (!next_dirent(l.buffer, l.filled, &l.position, &d)) {
            l.position = l.filled;
            continue;
        }
        l.resume_offset = d.offset;
        if (d.name_length >= NAME_BUFFER)
            continue;
        if (listing_core::would_be_gone(l.id.dev, l.id.ino, d.name, d.name_length))
            continue;
        // Taken in place: an entry passed over leaves l.last to the next
        // one, and a listing that ends here is released.
        ULONG attributes;
        if (!classify_and_clear(l, d, &l.last, &attributes) ||
            !listing_core::mask_admits(l.head.mask, attributes))
            continue;
        (void)listing_core::set_last_entry(l.head, d.name, d.name_length, attributes);
        return NO_ERROR;
    }
}

}  // namespace host
