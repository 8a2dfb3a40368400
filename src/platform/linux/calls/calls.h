// The host's system calls that a sandbox may refuse, one helper per family,
// each with one policy: where a seccomp filter answers a family with EPERM
// or ENOSYS, the host learns it once per process, by one call the kernel
// itself would refuse for its arguments, and from then on either takes the
// call's stand-in (statx: fstatat) or fails the call with REFUSED, never
// with the filter's errno. An EPERM or ENOSYS of a family the kernel answers
// is the kernel's own (a security module's, a file system's) and stands.
//
//   refused      whether a family is refused here, probed once
//   stat_at      statx, or fstatat where statx is refused
//   open_at      openat
//   read_from    read
//   read_link    readlinkat
//   read_dirents getdents64
#ifndef SKRUB_PLATFORM_LINUX_CALLS_CALLS_H
#define SKRUB_PLATFORM_LINUX_CALLS_CALLS_H

#include <errno.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace host {
namespace calls {

enum Family : unsigned {
    STATX,     // statx
    FSTATAT,   // newfstatat, statx's stand-in
    OPENAT,    // openat
    READ,      // read
    READLINK,  // readlinkat
    GETDENTS,  // getdents64
    FAMILIES
};

// Whether a filter refuses the family here. Decided at the first asking,
// from any thread, and kept until reset_calls_state.
bool refused(Family family);

// The errno of a call whose family is refused here and has no stand-in:
// no caller takes a sandbox's EPERM for a permission the kernel denied.
const int REFUSED = ENOSYS;

// A call of the family failed with error: REFUSED where the family is
// refused here, else error.
int failure(Family family, int error);

// statx of path in dirfd with flags and mask; where statx is refused, the
// same fields from fstatat (stx_mask STATX_BASIC_STATS: no mount id, no
// attributes, so that STATX_ATTR_MOUNT_ROOT is not told). -1 and errno on
// failure, REFUSED where both are refused.
int stat_at(int dirfd, const char *path, int flags, unsigned mask, struct statx *out);

int open_at(int dirfd, const char *path, int flags);
ssize_t read_from(int fd, void *buffer, size_t size);
ssize_t read_link(int dirfd, const char *path, char *buffer, size_t size);
long read_dirents(int fd, char *buffer, size_t size);

void reset_calls_state();

}  // namespace calls
}  // namespace host

#endif
