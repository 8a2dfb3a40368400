// Whether Linux would refuse to unlink or rmdir a name, from facts each
// host gathers in its own way (the Linux host by its own calls, the Windows
// host under Wine through the descriptor Wine holds): a read-only mount
// first (mnt_want_write), then may_delete in fs/namei.c: write and search
// on the directory (an immutable one is refused there too), an append-only
// directory, the sticky bit, an append-only or immutable victim. The
// numbers are Linux's, whichever host asks.
#ifndef SKRUB_PLATFORM_UNLINK_RULES_H
#define SKRUB_PLATFORM_UNLINK_RULES_H

#include <stdint.h>

namespace unlink_rules {

const int LINUX_EPERM = 1;
const int LINUX_EROFS = 30;

struct Facts {
    bool read_only_mount;
    int access_error;  // faccessat(dir, ".", W_OK | X_OK, AT_EACCESS): 0, or its errno
    bool directory_append_only;
    bool directory_sticky;
    uint32_t directory_uid, victim_uid, euid;
    bool victim_unchangeable;  // immutable or append-only
};

// 0 when the name would go as far as these rules tell; has_fowner (CAP_FOWNER
// in the effective set) is asked only where the sticky bit needs it.
inline int refusal(const Facts &f, bool (*has_fowner)())
{
    if (f.read_only_mount)
        return LINUX_EROFS;
    if (f.access_error != 0)
        return f.access_error;
    if (f.directory_append_only)
        return LINUX_EPERM;
    if (f.directory_sticky && f.victim_uid != f.euid && f.directory_uid != f.euid &&
        !has_fowner())
        return LINUX_EPERM;
    return f.victim_unchangeable ? LINUX_EPERM : 0;
}

}  // namespace unlink_rules

#endif
