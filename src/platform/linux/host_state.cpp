// Every piece of state the host layer keeps between calls, reset in one
// place. Each part is a structure owned by its file (see host.h).
#include "platform/linux/calls/calls.h"
#include "platform/linux/host.h"
#include "platform/linux/in_use/in_use.h"
#include "platform/linux/mounts/mounts.h"

namespace host {

void reset_host_state()
{
    reset_listing_state();
    reset_read_only_state();
    reset_paths_state();
    reset_identity_state();
    reset_free_space_state();
    reset_marks_state();
    reset_xattr_state();
    reset_mounts_state();
    reset_in_use_state();
    reset_process_state();
    reset_dry_run_state();
    calls::reset_calls_state();
}

}  // namespace host
