// What each kind of file system is taken to tell: whether it may not answer
// at all (by the type the mount table shows), whether it is the kernel's
// interface rather than files, and whether its directory records carry the
// files' own inode numbers and its files their directory's device (by the
// magic statfs gives, cached per device).
//
//   may_not_answer  FUSE, network and cluster file systems, the automounter
//   trust_of        what a directory's records and files tell
//   on_kernel_fs    proc, sysfs, cgroup and the like, never walked
#include <linux/magic.h>
#include <string.h>
#include <sys/statfs.h>

#include "platform/linux/calls/calls.h"
#include "platform/linux/host.h"
#include "platform/linux/mounts/mounts.h"

namespace host {
namespace mounts {

const size_t TRUST_CACHE = 8;

static struct DeviceKinds {
    struct {
        dev_t dev;
        Trust trust;
    } trust[TRUST_CACHE];
    size_t trust_count;
    DeviceFacts kernel_fs;
} kinds;

void forget_device_facts() { kinds = DeviceKinds{}; }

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
        case EXT4_SUPER_MAGIC:  // 0xEF53: ext2, ext3, ext4
        case XFS_SUPER_MAGIC:   // 0x58465342
        case TMPFS_MAGIC:       // 0x01021994
        case RAMFS_MAGIC:       // 0x858458F6
        case F2FS_SUPER_MAGIC:  // 0xF2F52010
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
    size_t slot = kinds.trust_count < TRUST_CACHE ? kinds.trust_count++ : TRUST_CACHE - 1;
    kinds.trust[slot].dev = dev;
    kinds.trust[slot].trust = t;
    return t;
}

// Asked for every file deleted: a device met before is looked up, and
// nothing of the first asking's is on this path.
Trust trust_of(int dirfd, dev_t dev)
{
    for (size_t i = 0; i < kinds.trust_count; i++)
        if (kinds.trust[i].dev == dev)
            return kinds.trust[i].trust;
    return learn_trust(dirfd, dev);
}

}  // namespace mounts

// The kernel's interface file systems: their directories list settings and
// switches, and some let rmdir, or unlink, take away kernel objects (a
// cgroup, a trace instance, a pinned BPF object, an EFI variable). Nothing
// on them is walked or removed. include/uapi/linux/magic.h, but for the
// two the kernel keeps private.
static const long KERNEL_FS_MAGICS[] = {
    PROC_SUPER_MAGIC,       // 0x9fa0, proc
    SYSFS_MAGIC,            // 0x62656572, sysfs
    CGROUP_SUPER_MAGIC,     // 0x27e0eb, cgroup (v1)
    CGROUP2_SUPER_MAGIC,    // 0x63677270, cgroup2
    RDTGROUP_SUPER_MAGIC,   // 0x7655821, resctrl
    TRACEFS_MAGIC,          // 0x74726163, tracefs
    DEBUGFS_MAGIC,          // 0x64626720, debugfs
    SECURITYFS_MAGIC,       // 0x73636673, securityfs
    SELINUX_MAGIC,          // 0xf97cff8c, selinuxfs
    SMACK_MAGIC,            // 0x43415d53, smackfs
    BPF_FS_MAGIC,           // 0xcafe4a11, bpf
    PSTOREFS_MAGIC,         // 0x6165676c, pstore
    EFIVARFS_MAGIC,         // 0xde5e81e4, efivarfs
    BINFMTFS_MAGIC,         // 0x42494e4d, binfmt_misc
    DEVPTS_SUPER_MAGIC,     // 0x1cd1, devpts
    USBDEVICE_SUPER_MAGIC,  // 0x9fa2, usbfs
    0x62656570,             // configfs: CONFIGFS_MAGIC, fs/configfs/mount.c
    0x65735543,             // fusectl: FUSE_CTL_SUPER_MAGIC, fs/fuse/control.c
};

bool on_kernel_fs(int fd, dev_t dev)
{
    bool kernel;
    if (recall_fact(mounts::kinds.kernel_fs, dev, &kernel))
        return kernel;
    struct statfs fs;
    if (calls::stat_fs(fd, &fs) != 0)
        return true;  // not kept: the next directory asks again
    kernel = false;
    for (long magic : KERNEL_FS_MAGICS)
        kernel = kernel ||
                 static_cast<unsigned long>(fs.f_type) == static_cast<unsigned long>(magic);
    return remember_fact(mounts::kinds.kernel_fs, dev, kernel);
}

}  // namespace host
