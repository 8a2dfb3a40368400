// Opening the directory a listing pattern names.
//
//   open_entry             a subdirectory entered from the listing that reported it
//   open_named             any other directory, resolved afresh from its path
//   open_listed_directory  either, with the identity checks; the root and the
//                          kernel's file systems refused; a directory listed
//                          whole stat'ed here, and a mount made on it since
//                          refused
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/calls/calls.h"
#include "platform/linux/changes.h"
#include "platform/linux/listing.h"
#include "platform/linux/mounts/mounts.h"

namespace host {

// A subdirectory is entered only if what opens is the directory that the
// parent listing reported, so a swap for a link never leads out of the tree.
static APIRET open_entry(const Listing &parent, int *fd)
{
    bool directory =
        parent.last.listed_directory || (parent.last.has_stat && parent.last.stat.directory);
    if (!directory || parent.fd < 0)
        return ERROR_PATH_NOT_FOUND;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int at;
    while ((at = calls::open_at(parent.fd, parent.head.name, flags)) < 0 &&
           (errno == EMFILE || errno == ENFILE) && park_oldest(&parent))
        ;
    if (at < 0)
        return errno == ENOENT ? ERROR_PATH_NOT_FOUND : map_errno(errno);
    *fd = at;
    return NO_ERROR;
}

static APIRET open_named(const char *pattern, int *fd)
{
    PathParts parts;
    APIRET rc = parse_path(pattern, &parts);
    if (rc != NO_ERROR)
        return rc;
    // The directory itself is the last component: a link there is not followed.
    return open_components(parts, parts.count - 1, true, fd);
}

APIRET open_listed_directory(const char *pattern, int *fd, FileId *id, bool *guarded,
                             Listing **entered_from, uint64_t *mount_id)
{
    size_t length;
    size_t prefix_length;
    bool separated;
    if (APIRET rc = listing_core::path_length(pattern, &length))
        return rc;
    if (!listing_core::pattern_prefix(pattern, length, &prefix_length, &separated))
        return ERROR_FILE_NOT_FOUND;

    Listing *parent = separated ? listing_for_entry(pattern, prefix_length - 1) : nullptr;
    if (entered_from != nullptr)
        *entered_from = parent;
    FileId expected{};
    APIRET rc;
    if (parent != nullptr) {
        expected = entry_id(parent->last);
        rc = open_entry(*parent, fd);
    } else {
        rc = open_named(pattern, fd);
    }
    if (rc != NO_ERROR)
        return rc;
    reading_directory(*fd);

    EntryStat st;
    bool listed = parent != nullptr && parent->last.listed_directory;
    if (stat_entry(*fd, listed ? parent->id.dev : 0, "", &st) != 0) {
        rc = map_errno(errno);
        close(*fd);
        return rc;
    }
    *id = st.id;
    *guarded = may_not_answer_below(st.mount_id);
    if (mount_id != nullptr)
        *mount_id = st.mount_id;
    if (parent != nullptr && !same_file(*id, expected)) {
        close(*fd);
        return ERROR_PATH_NOT_FOUND;
    }
    // A directory listed whole was not stat'ed by name: what opened is a
    // mount's root if a mount was made on it since the mount table was
    // read, the directory bound over itself among them.
    if (listed && (st.mount_root || st.mount_id != parent->mount_id)) {
        close(*fd);
        return ERROR_ACCESS_DENIED;
    }
    // The host's root is never walked, however it is spelt, nor a file
    // system of the kernel's, nor a layer of an overlay.
    if (same_file(*id, root_id()) || on_kernel_fs(*fd, id->dev) ||
        directory_is_layer(id->dev, id->ino)) {
        close(*fd);
        return ERROR_ACCESS_DENIED;
    }
    // Its removal takes the stat from here.
    if (listed) {
        parent->last.stat = st;
        parent->last.has_stat = true;
    }
    return NO_ERROR;
}

}  // namespace host
