// What the files of calls/ share of the decisions refusals.cpp keeps.
#ifndef SKRUB_PLATFORM_LINUX_CALLS_REFUSALS_H
#define SKRUB_PLATFORM_LINUX_CALLS_REFUSALS_H

#include "platform/linux/calls/calls.h"

namespace host {
namespace calls {

// Whether the family was already found refused, without a probe: for a
// caller that skips a call it knows refused, and asks refused() only after
// the call failed.
bool known_refused(Family family);

// The errnos a filter answers a refused call with.
inline bool refusal_errno(int error) { return error == EPERM || error == ENOSYS; }

}  // namespace calls
}  // namespace host

#endif
