// Extended attributes of a name relative to a directory descriptor: with
// getxattrat and listxattrat where the kernel has them (6.13) and they are
// not refused, else through /proc/self/fd/N/name (calls/calls.h), so one
// call reads each and nothing follows a link; and the file systems found to
// keep none.
//
//   get_value, list_xattrs  a value, or the list of names, never following
//   set_value               a value replaced through an O_PATH descriptor
//   keeps_xattrs            false for a device that said it keeps none
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/linux/calls/calls.h"
#include "platform/linux/host.h"
#include "platform/linux/xattrs.h"

namespace host {

static const size_t MAX_DEVICES = 16;

static struct XattrState {
    // File systems that said they keep no extended attributes.
    dev_t without_xattrs[MAX_DEVICES];
    size_t without_count;
    // "/proc/self/fd/N" of the descriptor named last: the entries of one
    // listing share it.
    int proc_fd = -1;
    char proc_prefix[32];
    size_t proc_length;
} xattr_state;

void reset_xattr_state()
{
    xattr_state.without_count = 0;
    xattr_state.proc_fd = -1;
}

bool keeps_xattrs(dev_t dev)
{
    for (size_t i = 0; i < xattr_state.without_count; i++)
        if (xattr_state.without_xattrs[i] == dev)
            return false;
    return true;
}

// An overlay answers for each layer and a FUSE server for each file, so
// one refusal there says nothing of the rest; nor does one from a file
// mounted over the name, which lies on another file system.
void note_without_xattrs(int dirfd, dev_t dev, const char *name)
{
    struct statx st;
    struct statfs fs;
    if (calls::stat_fs(dirfd, &fs) != 0 || fs.f_type == OVERLAYFS_SUPER_MAGIC ||
        fs.f_type == FUSE_SUPER_MAGIC ||
        calls::stat_at(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_INO, &st) != 0 ||
        makedev(st.stx_dev_major, st.stx_dev_minor) != dev)
        return;
    if (xattr_state.without_count < MAX_DEVICES && keeps_xattrs(dev))
        xattr_state.without_xattrs[xattr_state.without_count++] = dev;
}

static const size_t PROC_PATH_BUFFER = 32 + NAME_BUFFER;

static void take_proc_prefix(int dirfd)
{
    static const char PREFIX[] = "/proc/self/fd/";
    char digits[12];
    size_t d = 0;
    unsigned fd = dirfd < 0 ? 0U - static_cast<unsigned>(dirfd) : static_cast<unsigned>(dirfd);
    do
        digits[d++] = static_cast<char>('0' + fd % 10);
    while ((fd /= 10) != 0);
    if (dirfd < 0)
        digits[d++] = '-';
    char *out = xattr_state.proc_prefix;
    size_t at = sizeof(PREFIX) - 1;
    memcpy(out, PREFIX, at);
    while (d > 0)
        out[at++] = digits[--d];
    xattr_state.proc_length = at;
    xattr_state.proc_fd = dirfd;
}

// name relative to dirfd through /proc; the file dirfd itself when name is "".
// Built by copying, in its caller: this is on every entry's path where
// getxattrat is missing or refused.
__attribute__((always_inline)) static inline bool proc_path(int dirfd, const char *name, char *out)
{
    if (dirfd != xattr_state.proc_fd)
        take_proc_prefix(dirfd);
    size_t n = strlen(name);
    size_t at = xattr_state.proc_length;
    if (at + 1 + n >= PROC_PATH_BUFFER) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(out, xattr_state.proc_prefix, sizeof(xattr_state.proc_prefix));
    if (n != 0)
        out[at++] = '/';
    memcpy(out + at, name, n + 1);
    return true;
}

// With name "", the file dirfd holds is opened O_PATH, which the *xattr
// calls on a descriptor refuse: its /proc path is used.
ssize_t get_value(int dirfd, const char *name, const char *attribute, uint8_t *value, size_t size)
{
    char path[PROC_PATH_BUFFER];
    if (*name == '\0')
        return proc_path(dirfd, name, path) ? calls::get_xattr(path, true, attribute, value, size)
                                            : -1;
    if (!calls::known_refused(calls::XATTRAT)) {
        ssize_t n = calls::get_xattr_at(dirfd, name, attribute, value, size);
        if (n >= 0 || errno != calls::REFUSED)
            return n;
    }
    return proc_path(dirfd, name, path) ? calls::get_xattr(path, false, attribute, value, size)
                                        : -1;
}

int set_value(int fd, const char *attribute, const uint8_t *value, size_t size)
{
    char path[PROC_PATH_BUFFER];
    return proc_path(fd, "", path) ? setxattr(path, attribute, value, size, XATTR_REPLACE) : -1;
}

ssize_t list_xattrs(int dirfd, const char *name, char *list, size_t size)
{
    char path[PROC_PATH_BUFFER];
    if (*name == '\0')
        return proc_path(dirfd, name, path) ? calls::list_xattr(path, true, list, size) : -1;
    if (!calls::known_refused(calls::XATTRAT)) {
        ssize_t n = calls::list_xattr_at(dirfd, name, list, size);
        if (n >= 0 || errno != calls::REFUSED)
            return n;
    }
    return proc_path(dirfd, name, path) ? calls::list_xattr(path, false, list, size) : -1;
}

}  // namespace host
