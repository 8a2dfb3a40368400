// The read-only request that clear_read_only leaves, kept alike by every
// implementation, and the guard every platform call opens with so that no
// request outlives the call after clear_read_only.
//
// clear_read_only records what the request names and then
// mark_read_only_pending; the next listing of that directory may claim it
// (PendingClear::claim), and otherwise the first guard to come settles it by
// calling carry_out_read_only, which each implementation defines. A host
// that tells directories by identity keeps the directory's here, as two
// words it picks; one that tells them otherwise keeps its own.
//
// Once requests are foreseen (a dry run), none is left pending or carried
// out: every listing of the directory named last claims it, and foresees
// the marks it would clear.
#ifndef SKRUB_PLATFORM_READ_ONLY_REQUEST_H
#define SKRUB_PLATFORM_READ_ONLY_REQUEST_H

#include <stdint.h>

namespace listing_core {

// The directory the request names, by identity; recorded before
// mark_read_only_pending, and kept after the request is carried out.
void record_read_only_request(uint64_t directory_high, uint64_t directory_low);
bool read_only_request_names(uint64_t directory_high, uint64_t directory_low);

void mark_read_only_pending();  // nothing while requests are foreseen
void foresee_read_only_requests();
// Dropped unsettled, its directory forgotten and requests no longer
// foreseen, for a reset.
void forget_read_only_request();
void carry_out_read_only();
void settle_pending_read_only();  // the request, known pending, carried out
extern bool read_only_pending;

// Inline, since every call opens with it and almost always finds nothing.
inline void settle_read_only()
{
    if (read_only_pending)
        settle_pending_read_only();
}

class PendingClear {
public:
    enum Claimable { CLAIMABLE };
    PendingClear() : held_(false) { settle_read_only(); }  // settles at once
    // Settles at claim() or at the end of the call.
    explicit PendingClear(Claimable) : held_(true) {}
    ~PendingClear()
    {
        if (held_)
            settle_read_only();
    }
    PendingClear(const PendingClear &) = delete;
    PendingClear &operator=(const PendingClear &) = delete;

    // For a listing whose directory has opened: true when the request is
    // pending, or foreseen, and for_this_directory says it names that
    // directory (it is then the listing's to carry out); otherwise the
    // request is settled now.
    bool claim(bool for_this_directory);

private:
    bool held_;
};

}  // namespace listing_core

#endif
