// The deferred read-only clear. clear_read_only(D) records a request: D's
// identity and the pattern that lists it. What carries it out comes first:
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

namespace host {

class PendingClear {
public:
    enum Claimable { CLAIMABLE };
    PendingClear();                     // settles at once
    explicit PendingClear(Claimable);   // settles at claim() or at the end of the call
    ~PendingClear();
    PendingClear(const PendingClear &) = delete;
    PendingClear &operator=(const PendingClear &) = delete;

    // True when the request was for directory (it is then this listing's to
    // carry out); otherwise the request is settled now.
    bool claim(const FileId &directory);

private:
    bool held_;
};

void reset_read_only_state();

}  // namespace host

#endif
