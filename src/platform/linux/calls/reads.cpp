// The calls that read: a file opened, read, a link read, a directory's
// records, a file system's figures. None has a stand-in: where its family
// is refused it fails with REFUSED.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/linux/calls/refusals.h"

namespace host {
namespace calls {

int open_at(int dirfd, const char *path, int flags)
{
    int fd = openat(dirfd, path, flags);
    if (fd < 0)
        failed(OPENAT);
    return fd;
}

ssize_t read_from(int fd, void *buffer, size_t size)
{
    ssize_t n = read(fd, buffer, size);
    if (n < 0)
        failed(READ);
    return n;
}

ssize_t read_link(int dirfd, const char *path, char *buffer, size_t size)
{
    ssize_t n = readlinkat(dirfd, path, buffer, size);
    if (n < 0)
        failed(READLINK);
    return n;
}

long read_dirents(int fd, char *buffer, size_t size)
{
    long n = syscall(SYS_getdents64, fd, buffer, size);
    if (n < 0)
        failed(GETDENTS);
    return n;
}

int stat_fs(int fd, struct statfs *out)
{
    int rc = fstatfs(fd, out);
    if (rc != 0)
        failed(FSTATFS);
    return rc;
}

}  // namespace calls
}  // namespace host
