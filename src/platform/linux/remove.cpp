// DosDelete and DosDeleteDir. An entry of an open listing is removed by its
// name in the listing's descriptor; any other path is resolved afresh. What
// may go is decided here, and why the host keeps what it keeps; the removal
// itself is changes.cpp's.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/calls/calls.h"
#include "platform/linux/host.h"
#include "platform/linux/in_use/in_use.h"
#include "platform/linux/mounts/mounts.h"
#include "platform/linux/changes.h"
#include "platform/listing_core.h"
#include "platform/read_only_request.h"
#include "platform/reason.h"

using namespace host;
using listing_core::PendingClear;

// A path whose last component is "." or ".." names a directory that has no
// name of its own here; it is refused, after checking that it exists.
static APIRET refuse_dot_path(const PathParts &parts)
{
    int fd;
    APIRET rc = open_components(parts, parts.count, false, &fd);
    if (rc != NO_ERROR)
        return rc;
    EntryStat st;
    FileId cwd;
    rc = ERROR_ACCESS_DENIED;
    if (stat_entry(fd, 0, "", &st) == 0 && cwd_id(&cwd) == NO_ERROR && same_file(st.id, cwd) &&
        !same_file(cwd, root_id()))
        rc = ERROR_CURRENT_DIRECTORY;
    close(fd);
    return rc;
}

// Opens the directory holding the last component, takes its identity and
// finds the component's host name.
static APIRET resolve_last(const PathParts &parts, int *parent, EntryStat *pst, char *name)
{
    APIRET rc = open_components(parts, parts.count - 1, false, parent);
    if (rc != NO_ERROR)
        return rc;
    unsigned char type;
    size_t last = parts.count - 1;
    if (stat_entry(*parent, 0, "", pst) != 0)
        rc = map_errno(errno);
    else
        rc = match_component(*parent, parts.text + parts.offset[last], parts.length[last], name,
                             &type);
    // What a dry run would have removed is no longer there.
    if (rc == NO_ERROR && listing_core::would_be_gone(pst->id.dev, pst->id.ino, name, strlen(name)))
        rc = ERROR_FILE_NOT_FOUND;
    if (rc != NO_ERROR)
        close(*parent);
    return rc;
}

// Removes the directory name in dirfd, the directory dir, if the name
// still names the directory found (by its listing or its walk, or by a
// path resolved a moment ago): its identity is taken again just before the
// rmdir, with only the read of its marks between the two, so that another
// directory put in its place meanwhile stays. A listing's entry marked
// hidden or system since stays, as its listing would have kept it. rmdir
// has no form that acts on a descriptor: a directory that takes the name
// between the stat and the rmdir goes, as a file put in place of one about
// to be unlinked would.
static APIRET remove_directory_at(int dirfd, const FileId &dir, const char *name,
                                  const EntryStat &found, bool listed, const FileId &cwd,
                                  const InLayer &layer)
{
    if (!found.directory)
        return ERROR_PATH_NOT_FOUND;
    // Never rmdir a mount point, the root, a directory of the kernel's
    // (a cgroup goes with its settings listed) or the current directory.
    if (found.mount_root || same_file(found.id, root_id()) || on_kernel_fs(dirfd, dir.dev))
        return ERROR_ACCESS_DENIED;
    if (same_file(found.id, cwd))
        return ERROR_CURRENT_DIRECTORY;
    // Until the in-use snapshot is taken, one that still holds an entry is
    // refused as rmdir refuses it (ENOTEMPTY), without taking the snapshot;
    // otherwise it is taken here, before the name is looked at again.
    if (!in_use_taken()) {
        if (holds_entries(dirfd, name, found.id, true) == 1)
            return ERROR_ACCESS_DENIED;
        in_use_snapshot();
    }
    // The stat first: a mount made on the name since is seen before its
    // marks are asked of the file system mounted there.
    EntryStat now;
    if (stat_entry(dirfd, dir.dev, name, &now) != 0)
        return map_errno(errno);
    if (!now.directory || !same_file(now.id, found.id))
        return ERROR_PATH_NOT_FOUND;
    if (now.mount_root)
        return ERROR_ACCESS_DENIED;
    if (listed &&
        (read_marks(dirfd, dir.dev, name, true, false) & (FILE_HIDDEN | FILE_SYSTEM)) != 0)
        return ERROR_ACCESS_DENIED;
    if (directory_in_use(now.id.dev, now.id.ino) || layer_held(layer))
        return ERROR_CURRENT_DIRECTORY;
    return rmdir_entry(dirfd, dir, name, now.id);
}

APIRET DosDelete(const char *path)
{
    PendingClear guard;
    size_t length;
    if (APIRET rc = listing_core::path_length(path, &length))
        return rc;

    if (const ListedEntry *e = listed_entry(path, length)) {
        if (e->dirfd < 0)
            return ERROR_PATH_NOT_FOUND;
        if (layer_held(e->layer) ||
            file_in_use(Candidate{e->dirfd, e->name, e->dir.dev, entry_id(*e).ino, e->has_stat}))
            return ERROR_SHARING_VIOLATION;
        return unlink_entry(e->dirfd, e->dir, e->name);
    }

    PathParts parts;
    APIRET rc = parse_path(path, &parts);
    if (rc != NO_ERROR)
        return rc;
    if (parts.count == 0)
        return ERROR_ACCESS_DENIED;
    if (is_dot(parts, parts.count - 1) || is_dotdot(parts, parts.count - 1)) {
        rc = refuse_dot_path(parts);
        return rc == ERROR_CURRENT_DIRECTORY ? ERROR_ACCESS_DENIED : rc;
    }
    int parent;
    EntryStat pst, st;
    char name[NAME_BUFFER];
    if ((rc = resolve_last(parts, &parent, &pst, name)) != NO_ERROR)
        return rc;
    if (stat_entry(parent, pst.id.dev, name, &st) != 0)
        rc = map_errno(errno);
    else if (file_in_use(Candidate{parent, name, st.id.dev, st.id.ino, true}) ||
             layer_held(layer_above(parent, pst.id)))
        rc = ERROR_SHARING_VIOLATION;
    else
        rc = unlink_entry(parent, pst.id, name);
    close(parent);
    return rc;
}

APIRET DosDeleteDir(const char *path)
{
    PendingClear guard;
    size_t length;
    if (APIRET rc = listing_core::path_length(path, &length))
        return rc;

    if (const ListedEntry *e = listed_entry(path, length)) {
        if (e->dirfd < 0)
            return ERROR_PATH_NOT_FOUND;
        // A directory listed whole and not entered is known by its record.
        EntryStat st;
        if (e->has_stat)
            st = e->stat;
        else if (e->listed_directory)
            st = EntryStat{entry_id(*e), 0, true, false};
        else if (stat_entry(e->dirfd, e->dir.dev, e->name, &st) != 0)
            return map_errno(errno);
        return remove_directory_at(e->dirfd, e->dir, e->name, st, true, e->cwd, e->layer);
    }

    PathParts parts;
    APIRET rc = parse_path(path, &parts);
    if (rc != NO_ERROR)
        return rc;
    if (parts.count == 0)  // "C:", "C:\", "\"
        return ERROR_ACCESS_DENIED;
    if (is_dot(parts, parts.count - 1) || is_dotdot(parts, parts.count - 1))
        return refuse_dot_path(parts);

    int parent;
    EntryStat pst, st;
    char name[NAME_BUFFER];
    if ((rc = resolve_last(parts, &parent, &pst, name)) != NO_ERROR)
        return rc;
    FileId cwd;
    if (stat_entry(parent, pst.id.dev, name, &st) != 0)
        rc = map_errno(errno);
    else if ((rc = cwd_id(&cwd)) == NO_ERROR)
        rc = remove_directory_at(parent, pst.id, name, st, false, cwd, layer_above(parent, pst.id));
    close(parent);
    return rc;
}

// What a listing reports as a system entry for the host's own reasons: a
// mount's root (another file system's, or a bind mount's), and a layer of a
// mounted overlay.
APIRET query_keep_reason(const char *path, char *why, ULONG length)
{
    PendingClear guard;
    size_t n;
    if (path == nullptr)
        return ERROR_INVALID_PARAMETER;
    const char *reason = "";
    if (listing_core::path_length(path, &n) == NO_ERROR) {
        if (const ListedEntry *e = listed_entry(path, n)) {
            if (e->has_stat && e->stat.mount_root)
                reason = "a mount point";
            else if ((e->has_stat && e->stat.directory) || e->listed_directory)
                reason = directory_is_layer(entry_id(*e).dev, entry_id(*e).ino)
                             ? "a layer of a mounted overlay"
                             : "";
        }
    }
    return give_reason(reason, why, length);
}
