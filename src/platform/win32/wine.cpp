// Under Wine a Unix mount point is listed and entered as a plain directory,
// and nothing on the Windows side tells it apart. The Unix side can, asked
// of the directory that holds the entry as Wine has it open (wine_at.cpp):
// the listing's handle, or the entry's directory opened afresh. A Unix
// path spelt from the Windows one would not do: Wine's Unix name of
// "Y:\old" is ".../dosdevices/y:/old", whose parent is the drive's link,
// not the directory that holds "old", and so is any name reached through
// a link to another file system.
#include "platform/win32/win32.h"

namespace win32 {

bool is_unix_mount(const Resolved &r)
{
    if (!under_wine())
        return false;  // Windows itself: a mounted folder is a reparse point
    if (r.listed)
        return is_unix_mount_at(r.entry.handle, r.entry.name, r.entry.name_length);
    // A name that is not there is none; one that cannot be read afresh is
    // kept as if it were.
    FoundEntry found;
    APIRET rc = find_entry(r, &found);
    bool mount = rc == NO_ERROR ? is_unix_mount_at(found.entry.handle, found.entry.name,
                                                   found.entry.name_length)
                                : rc != ERROR_FILE_NOT_FOUND && rc != ERROR_PATH_NOT_FOUND;
    release(found);
    return mount;
}

}  // namespace win32
