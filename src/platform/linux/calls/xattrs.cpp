// The extended attribute reads: getxattrat and listxattrat where the kernel
// has them, which a caller knows missing by REFUSED or known_refused and
// replaces with the path calls; those, refused, fail with REFUSED.
#include <fcntl.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/linux/calls/refusals.h"

namespace host {
namespace calls {

struct XattrArgs {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
};

ssize_t get_xattr_at(int dirfd, const char *name, const char *attribute, void *value, size_t size)
{
    XattrArgs args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
    long n = syscall(GETXATTRAT, dirfd, name, AT_SYMLINK_NOFOLLOW, attribute, &args, sizeof(args));
    if (n < 0)
        failed(XATTRAT);
    return n;
}

ssize_t list_xattr_at(int dirfd, const char *name, char *list, size_t size)
{
    long n = syscall(LISTXATTRAT, dirfd, name, AT_SYMLINK_NOFOLLOW, list, size);
    if (n < 0)
        failed(XATTRAT);
    return n;
}

ssize_t get_xattr(const char *path, bool follow, const char *attribute, void *value, size_t size)
{
    ssize_t n = follow ? getxattr(path, attribute, value, size)
                       : lgetxattr(path, attribute, value, size);
    if (n < 0)
        failed(XATTR);
    return n;
}

ssize_t get_xattr_fd(int fd, const char *attribute, void *value, size_t size)
{
    ssize_t n = fgetxattr(fd, attribute, value, size);
    if (n < 0)
        failed(XATTR);
    return n;
}

ssize_t list_xattr(const char *path, bool follow, char *list, size_t size)
{
    ssize_t n = follow ? listxattr(path, list, size) : llistxattr(path, list, size);
    if (n < 0)
        failed(XATTR);
    return n;
}

}  // namespace calls
}  // namespace host
