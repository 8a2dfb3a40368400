// stat_at: statx, or where statx is refused, fstatat's fields in its form.
// Nothing in fstatat tells the mount id or the attributes: stx_mask and
// stx_attributes_mask say so, and each reader of those takes them as not
// told. statx is called by its number: the C library's wrapper answers a
// kernel's ENOSYS with its own emulation, which refuses AT_STATX_DONT_SYNC
// with EINVAL (statx_generic, glibc's sysdeps/unix/sysv/linux).
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/linux/calls/refusals.h"

namespace host {
namespace calls {

static void from_stat(const struct stat &st, struct statx *out)
{
    memset(out, 0, sizeof(*out));
    out->stx_mask = STATX_BASIC_STATS;
    out->stx_blksize = static_cast<uint32_t>(st.st_blksize);
    out->stx_nlink = static_cast<uint32_t>(st.st_nlink);
    out->stx_uid = st.st_uid;
    out->stx_gid = st.st_gid;
    out->stx_mode = static_cast<uint16_t>(st.st_mode);
    out->stx_ino = st.st_ino;
    out->stx_size = static_cast<uint64_t>(st.st_size);
    out->stx_blocks = static_cast<uint64_t>(st.st_blocks);
    out->stx_atime = {st.st_atim.tv_sec, static_cast<uint32_t>(st.st_atim.tv_nsec), 0};
    out->stx_mtime = {st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec), 0};
    out->stx_ctime = {st.st_ctim.tv_sec, static_cast<uint32_t>(st.st_ctim.tv_nsec), 0};
    out->stx_rdev_major = major(st.st_rdev);
    out->stx_rdev_minor = minor(st.st_rdev);
    out->stx_dev_major = major(st.st_dev);
    out->stx_dev_minor = minor(st.st_dev);
}

// Out of line: only where statx is refused.
__attribute__((noinline, cold)) static int stat_instead(int dirfd, const char *path, int flags,
                                                        struct statx *out)
{
    struct stat st;
    if (fstatat(dirfd, path, &st,
                flags & (AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_EMPTY_PATH)) != 0) {
        failed(FSTATAT);
        return -1;
    }
    from_stat(st, out);
    return 0;
}

int stat_at(int dirfd, const char *path, int flags, unsigned mask, struct statx *out)
{
    if (!known_refused(STATX)) {
        if (syscall(SYS_statx, dirfd, path, flags, mask, out) == 0)
            return 0;
        if (!refused(STATX))
            return -1;
    }
    return stat_instead(dirfd, path, flags, out);
}

}  // namespace calls
}  // namespace host
