// The read-only request and its guard (see read_only_request.h).
#include "platform/read_only_request.h"

namespace listing_core {

static struct {
    uint64_t high, low;
} directory;
static bool foreseen;

bool read_only_pending;

void record_read_only_request(uint64_t directory_high, uint64_t directory_low)
{
    directory.high = directory_high;
    directory.low = directory_low;
}

bool read_only_request_names(uint64_t directory_high, uint64_t directory_low)
{
    return directory.high == directory_high && directory.low == directory_low;
}

void mark_read_only_pending() { read_only_pending = !foreseen; }

void foresee_read_only_requests() { foreseen = true; }

void forget_read_only_request()
{
    read_only_pending = false;
    directory = {0, 0};
    foreseen = false;
}

void settle_pending_read_only()
{
    read_only_pending = false;
    carry_out_read_only();
}

bool PendingClear::claim(bool for_this_directory)
{
    held_ = false;
    if ((read_only_pending || foreseen) && for_this_directory) {
        read_only_pending = false;
        return true;
    }
    settle_read_only();
    return false;
}

}  // namespace listing_core
