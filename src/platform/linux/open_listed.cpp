// Opening the directory a listing pattern names.
//
//   open_entry             a subdirectory entered from the listing that reported it
//   open_named             any other directory, resolved afresh from its path
//   open_listed_directory  either, with the identity checks; the root and the
//                          kernel's file systems refused; a directory listed
//                          whole stat'ed here, and a mount made on it since
//                          refused; whether it lies in an overlay's layer
//   layer_above            that, by its ancestry
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/calls/calls.h"
#include "platform/linux/changes.h"
#include "platform/linux/in_use/in_use.h"
#include "platform/linux/listing.h"
#include "platform/linux/mounts/mounts.h"

namespace host {

// A subdirectory is entered only if what opens is the directory that the
// parent listing reported, so a swap for a link never leads out of the tree.
static APIRET open_entry(const Listing &parent, int *fd)
{
    bool directory = parent.last.listed_directory ||
                     (parent.last.has_stat && parent.last.stat.directory);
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

// Each directory from fd up is compared with the overlays' layers, until
// the host's root, or the namespace's, whose ".." is itself (follow_dotdot,
// fs/namei.c); ".." at a mount's root leads to the directory it is mounted
// on. An ancestor that cannot be opened or stat'ed may be a layer of any
// overlay. Three calls a level, once for each directory a listing opens
// that it was not entered from another.
InLayer layer_above(int fd, const FileId &id)
{
    InLayer found{false, 0};
    if (!any_layer())
        return found;  // no overlay mounted: nothing to walk up to
    FileId at = id;
    int here = fd;
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    for (;;) {
        if (layer_of_overlay(at.dev, at.ino, &found.overlay)) {
            found.in = true;
            break;
        }
        if (same_file(at, root_id()))
            break;
        int up = calls::open_at(here, "..", flags);
        if (here != fd)
            close(here);
        here = up;
        EntryStat st;
        if (up < 0 || stat_entry(up, 0, "", &st) != 0) {
            found = InLayer{true, 0};
            break;
        }
        if (same_file(st.id, at))
            break;
        at = st.id;
    }
    if (here != fd && here >= 0)
        close(here);
    return found;
}

bool overlay_held(dev_t overlay) { return overlay_holds(overlay); }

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
                             Listing **entered_from, uint64_t *mount_id, InLayer *layer)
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
    // A subdirectory lies where its parent does.
    if (layer != nullptr)
        *layer = parent != nullptr ? parent->last.layer : layer_above(*fd, *id);
    // Its removal takes the stat from here.
    if (listed) {
        parent->last.stat = st;
        parent->last.has_stat = true;
    }
    return NO_ERROR;
}

}  // namespace host
