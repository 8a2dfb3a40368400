// Which families of system calls are refused here, decided once per process
// by a probe: a call with arguments the kernel refuses before it does
// anything (a null path: EFAULT, getname_flags, fs/namei.c; descriptor -1:
// EBADF, fdget, include/linux/file.h; a buffer of no size: EINVAL,
// do_readlinkat, fs/stat.c; an xattr_args of no size: EINVAL, getxattrat,
// fs/xattr.c). A seccomp filter answers on the call's number before the
// kernel looks at its arguments (__secure_computing, kernel/seccomp.c), so
// any other answer is the filter's, or a kernel's without the call. The
// probe is made at the first failure of a family, so a run that meets none
// makes none; the scanning threads of the in-use snapshot may race to make
// it, and find the same.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "platform/linux/calls/refusals.h"

namespace host {
namespace calls {

#ifdef SYS_newfstatat
const long FSTATAT_CALL = SYS_newfstatat;
#else
const long FSTATAT_CALL = SYS_fstatat64;
#endif

enum Decision : unsigned char { UNKNOWN, ANSWERED, REFUSED_HERE };

static std::atomic<unsigned char> decisions[FAMILIES];

void reset_calls_state()
{
    for (auto &d : decisions)
        d.store(UNKNOWN, std::memory_order_relaxed);
}

static long probe(Family family)
{
    switch (family) {
    case STATX:
        return syscall(SYS_statx, -1, nullptr, 0, STATX_BASIC_STATS, nullptr);
    case FSTATAT:
        return syscall(FSTATAT_CALL, -1, nullptr, nullptr, 0);
    case OPENAT:
        return syscall(SYS_openat, -1, nullptr, O_RDONLY);
    case READ:
        return syscall(SYS_read, -1, nullptr, 0);
    case READLINK:
        return syscall(SYS_readlinkat, -1, nullptr, nullptr, 0);
    case XATTRAT:
        if (GETXATTRAT < 0) {
            errno = ENOSYS;
            return -1;
        }
        return syscall(GETXATTRAT, -1, nullptr, 0, nullptr, nullptr, 0);
    case XATTR:
        return syscall(SYS_lgetxattr, nullptr, nullptr, nullptr, 0);
    case FSTATFS:
        return syscall(SYS_fstatfs, -1, nullptr);
    case GETDENTS:
    case FAMILIES:
        break;
    }
    return syscall(SYS_getdents64, -1, nullptr, 0);
}

bool known_refused(Family family)
{
    return decisions[family].load(std::memory_order_relaxed) == REFUSED_HERE;
}

bool known_answered(Family family)
{
    return decisions[family].load(std::memory_order_relaxed) == ANSWERED;
}

__attribute__((noinline, cold)) void settle_failure(Family family)
{
    if (refused(family))
        errno = REFUSED;
}

// Out of line: once per family and process.
__attribute__((noinline, cold)) static unsigned char decide(Family family)
{
    int saved = errno;
    long rc = probe(family);
    // Out of descriptors, the probe's openat fails with EMFILE before its
    // path is read (do_sys_openat2, fs/open.c, takes the descriptor first
    // on recent kernels): it tells nothing then, and is made again at the
    // next failure.
    if (rc < 0 && family == OPENAT && (errno == EMFILE || errno == ENFILE)) {
        errno = saved;
        return UNKNOWN;
    }
    unsigned char d = rc >= 0 || errno == EFAULT || errno == EBADF || errno == EINVAL
                          ? ANSWERED
                          : REFUSED_HERE;
    decisions[family].store(d, std::memory_order_relaxed);
    errno = saved;
    return d;
}

bool refused(Family family)
{
    unsigned char d = decisions[family].load(std::memory_order_relaxed);
    if (d == UNKNOWN)
        d = decide(family);
    return d == REFUSED_HERE;
}

}  // namespace calls
}  // namespace host
