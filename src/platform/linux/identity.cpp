// The identities of the host root (taken once, kept until
// reset_identity_state) and of the working directory (taken afresh).
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/linux/host.h"

namespace host {

static struct IdentityState {
    bool root_known;
    FileId root;
} identity;

void reset_identity_state() { identity = IdentityState{}; }

const FileId &root_id()
{
    EntryStat st;
    if (!identity.root_known && stat_entry(AT_FDCWD, 0, "/", &st) == 0) {
        identity.root = st.id;
        identity.root_known = true;
    }
    return identity.root;
}

// The descriptor, not the name ".": a working directory this user may not
// search, or one removed, is still known.
APIRET cwd_id(FileId *out)
{
    EntryStat st;
    if (stat_entry(AT_FDCWD, 0, "", &st) != 0)
        return map_dir_errno(errno);
    *out = st.id;
    return NO_ERROR;
}

}  // namespace host
