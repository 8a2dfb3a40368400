// DOS marks of listed entries, read from and cleared in user.DOSATTRIB.
// An entry is named relative to its listing's descriptor, with getxattrat
// where the kernel has it (6.13) and as /proc/self/fd/N/name otherwise, so
// one call reads it and nothing follows a link.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/linux/dosattrib.h"
#include "platform/linux/host.h"

namespace host {

static const char DOSATTRIB[] = "user.DOSATTRIB";
static const size_t MAX_VALUE = 256;

#if defined(__x86_64__) || defined(__aarch64__)
const long GETXATTRAT = 464, SETXATTRAT = 463;
#else
const long GETXATTRAT = -1, SETXATTRAT = -1;
#endif

// What was learnt of the kernel and the file systems.
static struct MarksState {
    dev_t without_xattrs[16];  // file systems that said they keep none
    size_t without_count;
    bool without_xattrat;
} marks_state = {{}, 0, GETXATTRAT < 0};

void reset_marks_state()
{
    marks_state = MarksState{{}, 0, GETXATTRAT < 0};
}

bool keeps_xattrs(dev_t dev)
{
    for (size_t i = 0; i < marks_state.without_count; i++)
        if (marks_state.without_xattrs[i] == dev)
            return false;
    return true;
}

static void note_without_xattrs(dev_t dev)
{
    const size_t room = sizeof(marks_state.without_xattrs) / sizeof(marks_state.without_xattrs[0]);
    if (marks_state.without_count < room)
        marks_state.without_xattrs[marks_state.without_count++] = dev;
}

static const size_t PROC_PATH_BUFFER = 32 + NAME_BUFFER;

static int entry_proc_path(int dirfd, const char *name, char *out, size_t size)
{
    int n = snprintf(out, size, "/proc/self/fd/%d/%s", dirfd, name);
    return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

struct XattrArgs {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
};

// The value of user.DOSATTRIB of name in dirfd, never following a link.
static ssize_t get_dosattrib(int dirfd, const char *name, uint8_t *value, size_t size)
{
    if (!marks_state.without_xattrat) {
        XattrArgs args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
        long n = syscall(GETXATTRAT, dirfd, name, AT_SYMLINK_NOFOLLOW, DOSATTRIB, &args,
                         sizeof(args));
        if (n >= 0 || (errno != ENOSYS && errno != EPERM))
            return n;
        marks_state.without_xattrat = true;  // an older kernel, or a filter that knows no better
    }
    char path[PROC_PATH_BUFFER];
    if (entry_proc_path(dirfd, name, path, sizeof(path)) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return lgetxattr(path, DOSATTRIB, value, size);
}

static int set_dosattrib(int dirfd, const char *name, const uint8_t *value, size_t size)
{
    if (!marks_state.without_xattrat) {
        XattrArgs args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size),
                       XATTR_REPLACE};
        return static_cast<int>(syscall(SETXATTRAT, dirfd, name, AT_SYMLINK_NOFOLLOW, DOSATTRIB,
                                        &args, sizeof(args)));
    }
    char path[PROC_PATH_BUFFER];
    if (entry_proc_path(dirfd, name, path, sizeof(path)) != 0)
        return -1;
    return lsetxattr(path, DOSATTRIB, value, size, XATTR_REPLACE);
}

ULONG read_marks(int dirfd, dev_t dev, const char *name, bool clear_read_only)
{
    uint8_t value[MAX_VALUE];
    uint32_t marks;

    if (!keeps_xattrs(dev))
        return 0;
    ssize_t n = get_dosattrib(dirfd, name, value, sizeof(value));
    if (n < 0) {
        if (errno == ENOTSUP)
            note_without_xattrs(dev);
        return 0;
    }
    size_t length = static_cast<size_t>(n);
    if (!dosattrib_decode(value, length, &marks))
        return 0;
    // Read-only marks go from plain files only; a hidden or system file
    // keeps its mark and stays, and so does a file mounted over the name,
    // which belongs elsewhere.
    const ULONG keeps = FILE_HIDDEN | FILE_SYSTEM;
    EntryStat st;
    if (clear_read_only && (marks & FILE_READONLY) != 0 && (marks & keeps) == 0 &&
        stat_entry(dirfd, dev, name, &st) == 0 && !st.mount_root &&
        dosattrib_clear(value, &length, sizeof(value), FILE_READONLY) &&
        set_dosattrib(dirfd, name, value, length) == 0)
        marks &= ~static_cast<ULONG>(FILE_READONLY);
    return marks;
}

}  // namespace host
