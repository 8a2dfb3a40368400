// DOS marks of listed entries, read from and cleared in user.DOSATTRIB.
// An entry is named through its listing's descriptor as
// /proc/self/fd/N/name, so one call reads it and nothing follows a link.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/xattr.h>

#include "platform/host/dosattrib.h"
#include "platform/host/host.h"

namespace host {

static const char DOSATTRIB[] = "user.DOSATTRIB";
static const size_t MAX_VALUE = 256;

// File systems that said they keep no extended attributes.
static dev_t without_xattrs[16];
static size_t without_count;

bool keeps_xattrs(dev_t dev)
{
    for (size_t i = 0; i < without_count; i++)
        if (without_xattrs[i] == dev)
            return false;
    return true;
}

static void note_without_xattrs(dev_t dev)
{
    if (without_count < sizeof(without_xattrs) / sizeof(without_xattrs[0]))
        without_xattrs[without_count++] = dev;
}

int entry_proc_path(int dirfd, const char *name, char *out, size_t size)
{
    int n = snprintf(out, size, "/proc/self/fd/%d/%s", dirfd, name);
    return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

ULONG read_marks(int dirfd, dev_t dev, const char *name, bool clear_read_only)
{
    char path[PROC_PATH_BUFFER];
    uint8_t value[MAX_VALUE];
    uint32_t marks;

    if (!keeps_xattrs(dev) || entry_proc_path(dirfd, name, path, sizeof(path)) != 0)
        return 0;
    ssize_t n = lgetxattr(path, DOSATTRIB, value, sizeof(value));
    if (n < 0) {
        if (errno == ENOTSUP)
            note_without_xattrs(dev);
        return 0;
    }
    size_t length = static_cast<size_t>(n);
    if (!dosattrib_decode(value, length, &marks))
        return 0;
    // Read-only marks go from plain files only; a hidden or system file
    // keeps its mark and stays.
    const ULONG keeps = FILE_HIDDEN | FILE_SYSTEM;
    if (clear_read_only && (marks & FILE_READONLY) != 0 && (marks & keeps) == 0 &&
        dosattrib_clear(value, &length, sizeof(value), FILE_READONLY) &&
        lsetxattr(path, DOSATTRIB, value, length, XATTR_REPLACE) == 0)
        marks &= ~static_cast<ULONG>(FILE_READONLY);
    return marks;
}

}  // namespace host
