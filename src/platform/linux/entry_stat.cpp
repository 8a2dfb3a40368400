// The identity, type and mount of a name, as the listing and the removals
// take it: statx without a sync where the kernel has it, fstatat where it
// has not (found once, kept until reset_stat_state).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/linux/host.h"

namespace host {

static struct StatState {
    bool no_statx;  // statx answered ENOSYS or EPERM
} stat_state;

void reset_stat_state() { stat_state = StatState{}; }

// Without a sync: the identity, the type and the mount never change, and a
// file system asked for fresh attributes may never answer (FUSE asks its
// server unless told not to: fuse_update_get_attr, fs/fuse/dir.c). A
// mount's root is told by the kernel (STATX_ATTR_MOUNT_ROOT) or by a
// device other than the parent's.
int stat_entry(int dirfd, dev_t parent_dev, const char *name, EntryStat *out)
{
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);

    if (!stat_state.no_statx) {
        struct statx sx;
        if (statx(dirfd, name, flags | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO | STATX_MNT_ID,
                  &sx) == 0) {
            out->id.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
            out->id.ino = sx.stx_ino;
            out->mount_id = (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : 0;
            out->directory = S_ISDIR(sx.stx_mode);
            out->mount_root = (sx.stx_attributes_mask & sx.stx_attributes &
                               STATX_ATTR_MOUNT_ROOT) != 0 ||
                              out->id.dev != parent_dev;
            return 0;
        }
        // ENOSYS, or EPERM from a sandbox that filters statx out.
        if (errno != ENOSYS && errno != EPERM)
            return -1;
        stat_state.no_statx = true;
    }
    struct stat st;
    if (fstatat(dirfd, name, &st, flags) != 0)
        return -1;
    out->id.dev = st.st_dev;
    out->id.ino = st.st_ino;
    out->mount_id = 0;
    out->directory = S_ISDIR(st.st_mode);
    out->mount_root = st.st_dev != parent_dev;
    return 0;
}

}  // namespace host
