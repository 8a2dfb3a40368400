// What other processes hold, taken once from /proc: the files every task
// has open, maps or executes, and its working and root directories. OS/2
// does not delete such files nor remove such directories. A snapshot that
// could not be taken whole holds everything: nothing is deleted then.
#ifndef SKRUB_HOST_IN_USE_H
#define SKRUB_HOST_IN_USE_H

#include <stdint.h>
#include <sys/types.h>

namespace host {

/// Takes the snapshot from the given /proc (once per process unless forced).
/// Processes /proc hides from this user are not seen.
void take_in_use_snapshot(const char *proc, bool force);
extern bool in_use_taken;  // since the last reset
// Inline: every removal asks, and almost always finds it taken.
inline void in_use_snapshot(const char *proc = "/proc", bool force = false)
{
    if (!in_use_taken || force)
        take_in_use_snapshot(proc, force);
}

/// False when the last snapshot could not be taken whole.
bool in_use_complete();

/// A file as its directory shows it. Unless stated, ino is the directory
/// record's, which some file systems number apart from the file itself.
struct Candidate {
    int dirfd;
    const char *name;
    dev_t dir_dev;
    ino_t ino;
    bool stated;  // ino comes from a stat of the name
};

/// True when the file is open, mapped or executed elsewhere, or cannot be
/// told apart from one that is.
bool file_in_use(const Candidate &file);

/// True when a directory with this device and inode is some task's working
/// or root directory (always, after an incomplete snapshot).
bool directory_in_use(dev_t dev, ino_t ino);

/// True when a directory with this device and inode is a layer of an
/// overlay mounted here (always, after an incomplete snapshot or before
/// one): it is neither entered nor removed.
bool directory_is_layer(dev_t dev, ino_t ino);

/// True when the mount of this id is of a file system that may not answer
/// (FUSE, a network's), or the snapshot's mount table does not tell.
bool may_not_answer_at(uint64_t mount_id);

/// True when a file system that may not answer (FUSE, a network's) is
/// mounted on the mount of this id (0: on any), as the snapshot's mount
/// table shows, or that table is not known: an entry of a directory there
/// may be its mount point, a file's as well as a directory's.
bool may_not_answer_below(uint64_t mount_id);

/// True when a name on dev may be a mount's root on its parent's device (a
/// bind mount) where the kernel does not say (statx refused, or a kernel
/// before STATX_ATTR_MOUNT_ROOT): the snapshot's mount table shows dev
/// mounted other than once, or is not known.
bool bind_mounts_possible(dev_t dev);

/// True when the directory dirfd, on dev and the mount of this id, lists
/// each subdirectory whole: its record's type and inode number are the
/// directory's own, and no mount is made on the mount of this id, as the
/// snapshot's mount table shows, so that no subdirectory is a mount point
/// unless mounted since. False when that is not known.
bool subdirectories_listed_whole(int dirfd, dev_t dev, uint64_t mount_id);

/// Forgets the snapshot and every cache, as at start.
void reset_in_use_state();

}  // namespace host

#endif
