// What the files of calls/ share: the decisions refusals.cpp keeps, and the
// numbers of the calls the C library has no wrapper for.
#ifndef SKRUB_PLATFORM_LINUX_CALLS_REFUSALS_H
#define SKRUB_PLATFORM_LINUX_CALLS_REFUSALS_H

#include "platform/linux/calls/calls.h"

namespace host {
namespace calls {

// getxattrat and listxattrat, 464 and 465 on every architecture that uses
// the common numbers (arch/x86/entry/syscalls/syscall_64.tbl,
// scripts/syscall.tbl for arm64), since 6.13; struct xattr_args of
// include/uapi/linux/xattr.h. Elsewhere the path calls serve alone.
#if defined(__x86_64__) || defined(__aarch64__)
const long GETXATTRAT = 464, LISTXATTRAT = 465;
#else
const long GETXATTRAT = -1, LISTXATTRAT = -1;
#endif

// Whether the family was already found refused, without a probe: for a
// caller that skips a call it knows refused.
bool known_refused(Family family);

// The errno a call of the family failed with: REFUSED where the family is
// refused here, else error.
inline int failure(Family family, int error) { return refused(family) ? REFUSED : error; }

}  // namespace calls
}  // namespace host

#endif
