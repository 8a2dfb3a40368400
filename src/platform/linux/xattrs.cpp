// Extended attributes of a name relative to a directory descriptor: with
// getxattrat and listxattrat where the kernel has them (6.13), else
// through /proc/self/fd/N/name, so one call reads each and nothing follows
// a link; and the file systems found to keep none.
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
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/linux/host.h"
#include "platform/linux/xattrs.h"

namespace host {

// getxattrat and listxattrat, 464 and 465 on every architecture that uses
// the common numbers (arch/x86/entry/syscalls/syscall_64.tbl,
// scripts/syscall.tbl for arm64), since 6.13; struct xattr_args of
// include/uapi/linux/xattr.h. Elsewhere the /proc path serves alone.
#if defined(__x86_64__) || defined(__aarch64__)
const long GETXATTRAT = 464, LISTXATTRAT = 465;
#else
const long GETXATTRAT = -1, LISTXATTRAT = -1;
#endif

static const size_t MAX_DEVICES = 16;

static struct XattrState {
    // File systems that said they keep no extended attributes.
    dev_t without_xattrs[MAX_DEVICES];
    size_t without_count;
    // getxattrat was found missing, or filtered out.
    bool without_xattrat = GETXATTRAT < 0;
    // "/proc/self/fd/N" of the descriptor named last: the entries of one
    // listing share it.
    int proc_fd = -1;
    char proc_prefix[32];
    size_t proc_length;
} xattr_state;

void reset_xattr_state()
{
    xattr_state.without_count = 0;
    xattr_state.without_xattrat = GETXATTRAT < 0;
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
    struct stat st;
    struct statfs fs;
    if (fstatfs(dirfd, &fs) != 0 || fs.f_type == OVERLAYFS_SUPER_MAGIC ||
        fs.f_type == FUSE_SUPER_MAGIC || fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        st.st_dev != dev)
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
// getxattrat is missing.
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

struct XattrArgs {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
};

// Older kernels answer ENOSYS; a filter that knows no better, EPERM.
static bool lacks_call(long rc) { return rc < 0 && (errno == ENOSYS || errno == EPERM); }

// With name "", the file dirfd holds is opened O_PATH, which the *xattr
// calls on a descriptor refuse: its /proc path is used.
ssize_t get_value(int dirfd, const char *name, const char *attribute, uint8_t *value, size_t size)
{
    char path[PROC_PATH_BUFFER];
    if (*name == '\0')
        return proc_path(dirfd, name, path) ? getxattr(path, attribute, value, size) : -1;
    if (!xattr_state.without_xattrat) {
        XattrArgs args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
        long n = syscall(GETXATTRAT, dirfd, name, AT_SYMLINK_NOFOLLOW, attribute, &args,
                         sizeof(args));
        if (!lacks_call(n))
            return n;
        xattr_state.without_xattrat = true;
    }
    return proc_path(dirfd, name, path) ? lgetxattr(path, attribute, value, size) : -1;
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
        return proc_path(dirfd, name, path) ? listxattr(path, list, size) : -1;
    if (!xattr_state.without_xattrat) {
        long n = syscall(LISTXATTRAT, dirfd, name, AT_SYMLINK_NOFOLLOW, list, size);
        if (!lacks_call(n))
            return n;
    }
    return proc_path(dirfd, name, path) ? llistxattr(path, list, size) : -1;
}

}  // namespace host
