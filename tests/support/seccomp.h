// A seccomp filter that refuses a family of system calls with one errno, as
// a sandbox does, installed in the calling thread (and so in what it execs
// and the threads it starts). Raw BPF, no library: PR_SET_NO_NEW_PRIVS lets
// an unprivileged process install it (seccomp_set_mode_filter,
// kernel/seccomp.c). A call of another architecture than the one built for
// is allowed, so that the filter never refuses what it did not mean to.
#ifndef SKRUB_TESTS_SUPPORT_SECCOMP_H
#define SKRUB_TESTS_SUPPORT_SECCOMP_H

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>
#include <vector>

#if defined(__x86_64__)
#define SKRUB_TEST_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define SKRUB_TEST_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif

namespace seccomp_test {

// A family of calls, as the host groups them.
struct Family {
    const char *name;
    std::initializer_list<long> calls;
};

// getxattrat and listxattrat (6.13), numbered alike on both architectures.
const long GETXATTRAT = 464, LISTXATTRAT = 465;

inline const Family STATX{"statx", {SYS_statx}};
inline const Family XATTR_READS{"xattr_reads",
                                {SYS_getxattr, SYS_lgetxattr, SYS_fgetxattr, SYS_listxattr,
                                 SYS_llistxattr, SYS_flistxattr, GETXATTRAT, LISTXATTRAT}};
inline const Family GETDENTS{"getdents", {SYS_getdents64}};
inline const Family READLINK{"readlink", {SYS_readlinkat}};
inline const Family FSTATFS{"fstatfs", {SYS_fstatfs}};
// Only for a filter installed after the program has started: the loader
// reads each library it maps.
inline const Family READ{"read", {SYS_read}};
inline const Family STAT_BOTH{"statx_and_fstatat", {SYS_statx, SYS_newfstatat}};

// Every way to a new process or thread: no child can be had.
inline const Family FORK{"fork",
                         {SYS_clone, SYS_clone3,
#ifdef SYS_fork
                          SYS_fork, SYS_vfork
#endif
                         }};

inline const Family *const FAMILIES[] = {&STATX,   &XATTR_READS, &GETDENTS,  &READLINK,
                                         &FSTATFS, &READ,        &STAT_BOTH, &FORK};

// Refuses each of the calls with error from now on; false where the filter
// cannot be installed (or this architecture is not known here).
inline bool refuse(std::initializer_list<long> calls, int error)
{
#ifdef SKRUB_TEST_AUDIT_ARCH
    std::vector<sock_filter> program;
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    // Another architecture: straight to the last instruction but one, allow.
    const size_t n = calls.size();
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SKRUB_TEST_AUDIT_ARCH, 0,
                               static_cast<unsigned char>(n + 1)));
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    size_t i = 0;
    for (long call : calls) {
        // A match jumps to the last instruction, the refusal.
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call),
                                   static_cast<unsigned char>(n - i), 0));
        i++;
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(BPF_STMT(
        BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)));
    sock_fprog prog{static_cast<unsigned short>(program.size()), program.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
#else
    (void)calls;
    (void)error;
    return false;
#endif
}

inline bool refuse(const Family &family, int error) { return refuse(family.calls, error); }

}  // namespace seccomp_test

#endif
