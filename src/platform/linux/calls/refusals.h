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

// Whether the family was already found answered, without a probe.
bool known_answered(Family family);

// errno replaced with REFUSED where the family is refused here; at the
// family's first failure, the probe.
void settle_failure(Family family);

// What a helper does where a call of the family failed. Once the family is
// known answered, errno stands untouched: a load and a branch for the
// failures most entries meet (ENODATA, ENOENT).
inline void failed(Family family)
{
    if (!known_answered(family))
        settle_failure(family);
}

}  // namespace calls
}  // namespace host

#endif
