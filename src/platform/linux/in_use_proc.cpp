// Reading /proc's files for the in-use snapshot (see in_use_proc.h): how a
// read ended, the stat without a sync, and numbers in paths.
#include "platform/linux/in_use_proc.h"

#include "platform/linux/in_use_state.h"

namespace host {
namespace snapshot {

Outcome outcome_of(int error)
{
    switch (error) {
    case ENOENT:
    case ESRCH:
        return GONE;
    case EACCES:
    case EPERM:
        return HIDDEN;
    default:
        return FAILED;
    }
}

// A kernel without statx answers ENOSYS once, for every thread: the flag
// is the snapshot's, so a fresh snapshot asks again.
int identity_at(int dirfd, const char *path, int flags, struct statx *out)
{
    if (!__atomic_load_n(&state.no_statx, __ATOMIC_RELAXED)) {
        if (statx(dirfd, path, flags, STATX_TYPE | STATX_INO | STATX_MNT_ID, out) == 0)
            return 0;
        if (errno != ENOSYS)
            return -1;
        __atomic_store_n(&state.no_statx, true, __ATOMIC_RELAXED);
    }
    struct stat st;
    if (fstatat(dirfd, path, &st, flags & (AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT)) != 0)
        return -1;
    memset(out, 0, sizeof(*out));
    out->stx_mask = STATX_TYPE | STATX_INO;
    out->stx_mode = static_cast<uint16_t>(st.st_mode);
    out->stx_ino = st.st_ino;
    out->stx_dev_major = major(st.st_dev);
    out->stx_dev_minor = minor(st.st_dev);
    return 0;
}

size_t put_number(char *out, unsigned long value)
{
    char digits[24];
    size_t n = 0;
    do
        digits[n++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    for (size_t i = 0; i < n; i++)
        out[i] = digits[n - 1 - i];
    return n;
}

bool is_number(const char *s)
{
    if (*s < '0' || *s > '9')
        return false;
    while (*s >= '0' && *s <= '9')
        s++;
    return *s == '\0';
}

}  // namespace snapshot
}  // namespace host
