// The deferred read-only clear. clear_read_only(D) records a request: D's
// identity and the pattern that lists it. What carries it out comes first
// (the guard, PendingClear, is listing_core's):
//
//   claim   the listing of D that DosFindFirst opens next takes it up and
//           clears each plain file's mark as it reads that file's marks
//   settle  any other platform call carries it out at its entry, listing D
//           afresh (if it is still the same directory)
//
// Every platform call opens with a PendingClear, so that no request
// outlives the call after clear_read_only.
#ifndef SKRUB_PLATFORM_LINUX_READ_ONLY_H
#define SKRUB_PLATFORM_LINUX_READ_ONLY_H

#include "platform/linux/host.h"
#include "platform/listing_core.h"

namespace host {

using listing_core::PendingClear;

// Whether the request recorded names directory (whether one is pending is
// the guard's to know).
bool read_only_request_is(const FileId &directory);

void reset_read_only_state();

}  // namespace host

#endif
