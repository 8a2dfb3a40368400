// The identity, type and mount of a name, as the listing and the removals
// take it: statx without a sync, or fstatat where statx is refused
// (calls::stat_at).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/linux/calls/calls.h"
#include "platform/linux/host.h"
#include "platform/linux/mounts/mounts.h"

namespace host {

// Without a sync: the identity, the type and the mount never change, and a
// file system asked for fresh attributes may never answer (FUSE asks its
// server unless told not to: fuse_update_get_attr, fs/fuse/dir.c). A
// mount's root is told by a device other than the parent's, or by the
// kernel (STATX_ATTR_MOUNT_ROOT); where the kernel does not tell, any name
// on a device mounted more than once may be one.
int stat_entry(int dirfd, dev_t parent_dev, const char *name, EntryStat *out)
{
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    struct statx sx;
    if (calls::stat_at(dirfd, name, flags | AT_STATX_DONT_SYNC,
                       STATX_TYPE | STATX_INO | STATX_MNT_ID, &sx) != 0)
        return -1;
    out->id.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out->id.ino = sx.stx_ino;
    out->mount_id = (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : 0;
    out->directory = S_ISDIR(sx.stx_mode);
    out->mount_root = out->id.dev != parent_dev ||
                      ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0
                           ? (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0
                           : bind_mounts_possible(out->id.dev));
    return 0;
}

}  // namespace host
