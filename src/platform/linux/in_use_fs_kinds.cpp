// What the in-use snapshot takes each kind of file system to tell: whether
// it may not answer at all (by the type the mount table shows), and
// whether its directory records carry the files' own inode numbers and its
// files their directory's device (by the magic statfs gives).
//
//   may_not_answer  FUSE, network and cluster file systems, the automounter
//   trust_of        what a candidate's or a listing's directory tells,
//                   cached per device
#include <linux/magic.h>
#include <string.h>
#include <sys/statfs.h>

#include "platform/linux/in_use_state.h"

namespace host {
namespace snapshot {

// File systems whose every answer comes from a server or a daemon, which
// may never come: FUSE (fs/fuse), network and cluster file systems, and
// the automounter's. Known by the type the mount table shows: a FUSE
// server that names itself shows as "fuse.NAME" (show_type,
// fs/proc_namespace.c: the type, a "." and the superblock's subtype).
bool may_not_answer(const char *type, size_t length)
{
    static const char *const TYPES[] = {"fuse",   "fuseblk",  "nfs",      "nfs4", "cifs",
                                        "smb3",   "smbfs",    "9p",       "ceph", "afs",
                                        "coda",   "virtiofs", "autofs",   "gfs2", "ocfs2",
                                        "lustre", "orangefs", "glusterfs"};
    if (length > 5 && memcmp(type, "fuse.", 5) == 0)
        return true;  // a FUSE server that names itself (sshfs: "fuse.sshfs")
    for (const char *t : TYPES)
        if (strlen(t) == length && memcmp(t, type, length) == 0)
            return true;
    return false;
}

// Magics of include/uapi/linux/magic.h, but aufs's, which is kept out of
// the kernel: "aufs" in ASCII, its AUFS_SUPER_MAGIC.
const unsigned long AUFS_SUPER_MAGIC = 0x61756673;

// Where a directory record's inode number is the file's own. Elsewhere
// (overlayfs, whose copied-up files keep their lower inode, FUSE, network
// file systems) a candidate is stat'ed when something held may lie on its
// file system. On a union a file reports its layer's device, not the
// directory's: "non-directory objects may report an st_dev from the lower
// filesystem or upper filesystem" (Documentation/filesystems/overlayfs.rst).
__attribute__((noinline)) static Trust learn_trust(int dirfd, dev_t dev)
{
    struct statfs sf;
    Trust t{false, false, false};
    if (calls::stat_fs(dirfd, &sf) == 0) {
        switch (static_cast<unsigned long>(sf.f_type)) {
        case BTRFS_SUPER_MAGIC:  // 0x9123683E
            // A subvolume lists as a directory of its parent's and lies on
            // a device of its own.
            t.own_inodes = true;
            break;
        case EXT4_SUPER_MAGIC:   // 0xEF53: ext2, ext3, ext4
        case XFS_SUPER_MAGIC:    // 0x58465342
        case TMPFS_MAGIC:        // 0x01021994
        case RAMFS_MAGIC:        // 0x858458F6
        case F2FS_SUPER_MAGIC:   // 0xF2F52010
            t.own_inodes = true;
            t.own_directories = true;
            break;
        case OVERLAYFS_SUPER_MAGIC:  // 0x794C7630
        case AUFS_SUPER_MAGIC:
            break;
        default:
            t.one_device = true;
        }
    }
    size_t slot = state.trust_count < TRUST_CACHE ? state.trust_count++ : TRUST_CACHE - 1;
    state.trust[slot].dev = dev;
    state.trust[slot].trust = t;
    return t;
}

// Asked for every file deleted: a device met before is looked up, and
// nothing of the first asking's is on this path.
Trust trust_of(int dirfd, dev_t dev)
{
    for (size_t i = 0; i < state.trust_count; i++)
        if (state.trust[i].dev == dev)
            return state.trust[i].trust;
    return learn_trust(dirfd, dev);
}

}  // namespace snapshot
}  // namespace host
