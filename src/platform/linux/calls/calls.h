// The host's system calls that a sandbox may refuse, one helper per family,
// each with one policy. A seccomp filter answers a call before the kernel
// sees it, most often by its number alone, with any errno it likes (EPERM
// and ENOSYS most often, ENOTSUP or ENOENT too, which a caller would take
// for a real answer). So at the first failure of a family the host asks,
// once per process, by one call the kernel itself refuses for its
// arguments, whether the family is refused here; from then on it takes the
// family's stand-in (statx: fstatat; getxattrat: the path calls) or fails
// the call with REFUSED, never with the filter's errno. An errno of a
// family the kernel answers is the kernel's own and stands: a permission, a
// security module's refusal (security_inode_getxattr, security/security.c),
// a file system's answer, which may well be EPERM (xattr_permission,
// fs/xattr.c, for a user.* write to a special file).
//
//   refused        whether a family is refused here, probed once
//   known_refused  whether it was found so already, without a probe
//   stat_at        statx, or fstatat where statx is refused
//   open_at        openat
//   read_from      read
//   read_link      readlinkat
//   read_dirents   getdents64
//   stat_fs        fstatfs
//   get_xattr_at   getxattrat, listxattrat: REFUSED where the kernel lacks
//   list_xattr_at  them, for the path calls to stand in; a caller skips
//                  them once known_refused(XATTRAT)
//   get_xattr      getxattr or lgetxattr, fgetxattr, listxattr or llistxattr
//   get_xattr_fd
//   list_xattr
//   has_capability capget; a capability the call cannot tell is not held
#ifndef SKRUB_PLATFORM_LINUX_CALLS_CALLS_H
#define SKRUB_PLATFORM_LINUX_CALLS_CALLS_H

#include <errno.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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
    FSTATFS,   // fstatfs
    XATTRAT,   // getxattrat, listxattrat (6.13)
    XATTR,     // getxattr, lgetxattr, fgetxattr, listxattr, llistxattr
    FAMILIES
};

// Whether the family is refused here (or, for XATTRAT, missing). Decided at
// the first asking, from any thread, and kept until reset_calls_state.
bool refused(Family family);
// Whether it was already found refused, without a probe: a relaxed load,
// for a caller that skips a call it knows refused on every entry's path.
bool known_refused(Family family);

// The errno of a call whose family is refused here and has no stand-in:
// no caller takes a sandbox's answer for the kernel's.
const int REFUSED = ENOSYS;

// statx of path in dirfd with flags and mask; where statx is refused, the
// same fields from fstatat (stx_mask STATX_BASIC_STATS: no mount id, no
// attributes, so that STATX_ATTR_MOUNT_ROOT is not told). -1 and errno on
// failure, REFUSED where both are refused.
int stat_at(int dirfd, const char *path, int flags, unsigned mask, struct statx *out);

int open_at(int dirfd, const char *path, int flags);
ssize_t read_from(int fd, void *buffer, size_t size);
ssize_t read_link(int dirfd, const char *path, char *buffer, size_t size);
long read_dirents(int fd, char *buffer, size_t size);
int stat_fs(int fd, struct statfs *out);

// Of name in dirfd, never following a link. Each makes its call: the
// caller asks known_refused(XATTRAT) first, as the path calls stand in.
ssize_t get_xattr_at(int dirfd, const char *name, const char *attribute, void *value, size_t size);
ssize_t list_xattr_at(int dirfd, const char *name, char *list, size_t size);
// Of a path, following its last link or not.
ssize_t get_xattr(const char *path, bool follow, const char *attribute, void *value, size_t size);
ssize_t get_xattr_fd(int fd, const char *attribute, void *value, size_t size);
ssize_t list_xattr(const char *path, bool follow, char *list, size_t size);

// Whether the capability (CAP_*) is in this process's effective set; false
// where capget fails, which every caller takes as the power it lacks.
bool has_capability(unsigned capability);

void reset_calls_state();

}  // namespace calls
}  // namespace host

#endif
