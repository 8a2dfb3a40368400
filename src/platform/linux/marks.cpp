// DOS marks of listed entries, read from and cleared in user.DOSATTRIB and,
// on NTFS, in the attribute word NTFS keeps itself. An entry is named
// relative to its listing's descriptor (xattrs.cpp).
//
// Marks that exist but cannot be read or decoded are reported as a system
// mark, so the entry stays. Where an entry carries both, a mark in either
// counts.
//
//   keeps_ntfs_word   whether a file system keeps the NTFS word
//   recorded_marks    the marks of user.DOSATTRIB
//   clear_through     a plain file's read-only mark cleared where it is kept,
//                     if the in-use snapshot is whole
//   read_marks        both, and the clearing, as a listing asks
#include <errno.h>
#include <fcntl.h>
#include <linux/limits.h>
#include <linux/magic.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/linux/calls/calls.h"
#include "platform/linux/dosattrib.h"
#include "platform/linux/host.h"
#include "platform/linux/in_use/in_use.h"
#include "platform/linux/mounts/mounts.h"
#include "platform/linux/changes.h"
#include "platform/linux/xattrs.h"

namespace host {

static const char DOSATTRIB[] = "user.DOSATTRIB";
// ntfs-3g (libntfs-3g/xattrs.c) and ntfs3 (fs/ntfs3/xattr.c) both give the
// word of every file and directory under this name.
static const char NTFS_WORD[] = "system.ntfs_attrib_be";
// fs/ntfs3/super.c: sb->s_magic = 0x7366746e ("ntfs").
static const long NTFS3_SUPER_MAGIC = 0x7366746e;
static const size_t FIRST_READ = 256;  // every form Samba and Wine write

static struct MarksState {
    // File systems known to keep the NTFS word or not.
    DeviceFacts ntfs_word;
    // A value longer than the first read, or a list of names.
    uint8_t long_value[XATTR_SIZE_MAX > XATTR_LIST_MAX ? XATTR_SIZE_MAX : XATTR_LIST_MAX];
} marks_state;

void reset_marks_state() { marks_state.ntfs_word.seen = 0; }

// Reads into first (FIRST_READ bytes) or, when the value is longer, into
// the state's buffer of the attribute maximum; *value tells which. The
// length, or -1 and errno.
__attribute__((always_inline)) static inline ssize_t read_value(int dirfd, const char *name,
                                                                uint8_t *first, uint8_t **value)
{
    *value = first;
    ssize_t n = get_value(dirfd, name, DOSATTRIB, first, FIRST_READ);
    if (n < 0 && errno == ERANGE) {
        *value = marks_state.long_value;
        n = get_value(dirfd, name, DOSATTRIB, marks_state.long_value,
                      sizeof(marks_state.long_value));
    }
    return n;
}

// Whether name carries user.DOSATTRIB at all: listing the names asks no
// permission of the entry, reading a value does. -1 when unknown.
static int has_dosattrib(int dirfd, const char *name)
{
    char *list = reinterpret_cast<char *>(marks_state.long_value);
    ssize_t n = list_xattrs(dirfd, name, list, sizeof(marks_state.long_value));
    if (n < 0)
        return -1;
    for (size_t at = 0, end = static_cast<size_t>(n); at < end;) {
        size_t length = strnlen(list + at, end - at);
        if (length == sizeof(DOSATTRIB) - 1 && memcmp(list + at, DOSATTRIB, length) == 0)
            return 1;
        at += length + 1;
    }
    return 0;
}

static bool decode(const uint8_t *value, ssize_t length, ULONG *marks)
{
    uint32_t word;
    if (length < 0 || !dosattrib_decode(value, static_cast<size_t>(length), &word))
        return false;
    *marks = word;
    return true;
}

// Whether the file system dirfd lies on keeps the NTFS word: ntfs3 by its
// magic; ntfs-3g, whose mount names neither it nor NTFS (type fuse or
// fuseblk, source the volume), by giving the word of dirfd itself. Decided
// once per device; where it cannot be told, the word is looked for, so that
// entries whose word cannot be read stay.
__attribute__((noinline)) static bool tell_ntfs_word(int dirfd, dev_t dev)
{
    bool ntfs;
    struct statfs fs;
    if (calls::stat_fs(dirfd, &fs) != 0)
        return true;
    ntfs = fs.f_type == NTFS3_SUPER_MAGIC;
    if (fs.f_type == FUSE_SUPER_MAGIC) {
        uint8_t word[NTFS_WORD_SIZE + 1];
        ssize_t n = calls::get_xattr_fd(dirfd, NTFS_WORD, word, sizeof(word));
        if (n < 0 && errno != ENODATA && errno != ENOTSUP)
            return true;
        ntfs = n == static_cast<ssize_t>(NTFS_WORD_SIZE);
    }
    return remember_fact(marks_state.ntfs_word, dev, ntfs);
}

// Asked for every entry: the answer once known is looked up, and nothing
// of the first asking's is on this path.
bool keeps_ntfs_word(int dirfd, dev_t dev)
{
    bool ntfs;
    if (recall_fact(marks_state.ntfs_word, dev, &ntfs))
        return ntfs;
    return tell_ntfs_word(dirfd, dev);
}

static bool decode_ntfs_word(const uint8_t *value, ssize_t length, bool directory, ULONG *marks)
{
    uint32_t word;
    if (length < 0 || !ntfs_word_decode(value, static_cast<size_t>(length), directory, &word))
        return false;
    *marks = word;
    return true;
}

// Whether the read-only mark of a file with these marks goes.
static bool clears(ULONG marks)
{
    return (marks & FILE_READONLY) != 0 && (marks & (FILE_HIDDEN | FILE_SYSTEM)) == 0;
}

// What is known of the file behind a descriptor, for clearing its mark.
struct Held {
    bool regular;
    bool mount_root;
    bool linked_elsewhere;
};

static bool inspect(int fd, dev_t dir_dev, Held *out)
{
    struct statx sx;
    if (calls::stat_at(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW,
                       STATX_TYPE | STATX_NLINK | STATX_INO, &sx) != 0)
        return false;
    const dev_t dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out->regular = S_ISREG(sx.stx_mode);
    // In a dry run, the links that names gone before this one would leave.
    out->linked_elsewhere = links_now(dev, sx.stx_ino, sx.stx_nlink) != 1;
    // Files on an overlay report their layer's device: the kernel's own
    // word is taken where it gives one; where it does not, a device other
    // than the directory's, or one mounted more than once, may be a mount's.
    if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        out->mount_root = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    else
        out->mount_root = dev != dir_dev || bind_mounts_possible(dev);
    return true;
}

// After a read of user.DOSATTRIB failed: whether name carries none, as
// on a file system that keeps no user attributes, or one whose value this
// user may not read but whose list of names does not hold it.
static bool no_dosattrib(int dirfd, const char *name)
{
    return errno == ENODATA || errno == ENOTSUP ||
           (errno == EACCES && has_dosattrib(dirfd, name) == 0);
}

// The NTFS word of name in dirfd into word, and its marks; false when it
// cannot be read or is not four bytes.
static bool native_marks(int dirfd, const char *name, bool directory,
                         uint8_t (&word)[NTFS_WORD_SIZE + 1], ULONG *marks)
{
    ssize_t n = get_value(dirfd, name, NTFS_WORD, word, sizeof(word));
    return decode_ntfs_word(word, n, directory, marks);
}

// The marks read again from the file that fd holds, its read-only mark
// cleared in each place that carries it unless shared with other links; the
// marks given when they cannot be read again. On NTFS the word must be
// there; a user.DOSATTRIB need not be, anywhere.
static ULONG clear_through(int fd, bool ntfs, bool shared, ULONG marks)
{
    uint8_t word[NTFS_WORD_SIZE + 1];
    ULONG native = 0;
    if (ntfs && !native_marks(fd, "", false, word, &native))
        return marks;
    uint8_t first[FIRST_READ];
    uint8_t *value;
    ssize_t n = read_value(fd, "", first, &value);
    ULONG recorded = 0;
    if (!(n < 0 && no_dosattrib(fd, "")) && !decode(value, n, &recorded))
        return marks;
    ULONG now = native | recorded;
    if (!clears(now))
        return now;
    // Without a whole in-use snapshot no mark changes, and the file is
    // reported with its mark. The snapshot is taken here, at the first mark
    // that would be cleared.
    if (!in_use_complete())
        return now;
    const ULONG ro = FILE_READONLY;
    bool cleared = shared;
    if (!shared) {
        cleared = (native & ro) == 0 || (ntfs_word_clear(word, NTFS_WORD_SIZE, ro) &&
                                         write_value(fd, NTFS_WORD, word, NTFS_WORD_SIZE));
        cleared = cleared && ((recorded & ro) == 0 ||
                              (dosattrib_clear(value, static_cast<size_t>(n), ro) &&
                               write_value(fd, DOSATTRIB, value, static_cast<size_t>(n))));
    }
    return cleared ? now & ~ro : now;
}

// The read-only mark is cleared through a descriptor of the file, so that
// what is looked at is what is changed and what is reported. A file mounted
// over the name belongs elsewhere and keeps its mark. So does a file with
// other links, whose mark they share; it is reported as cleared, since
// unlinking the name needs no cleared mark.
static ULONG clear_read_only_mark(int dirfd, dev_t dir_dev, const char *name, bool ntfs,
                                  ULONG marks)
{
    int fd = calls::open_at(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return marks;
    Held held;
    if (inspect(fd, dir_dev, &held) && held.regular && !held.mount_root)
        marks = clear_through(fd, ntfs, held.linked_elsewhere, marks);
    close(fd);
    return marks;
}

// The marks of user.DOSATTRIB; FILE_SYSTEM when they cannot be read. In
// read_marks, its one caller, so that an entry's marks take one frame.
__attribute__((always_inline)) static inline ULONG recorded_marks(int dirfd, dev_t dev,
                                                                  const char *name)
{
    uint8_t first[FIRST_READ];
    uint8_t *value;
    ULONG marks;

    if (!keeps_xattrs(dev))
        return 0;
    ssize_t n = read_value(dirfd, name, first, &value);
    if (n < 0) {
        int error = errno;
        if (error == ENODATA)  // most files carry none
            return 0;
        if (!no_dosattrib(dirfd, name))
            return FILE_SYSTEM;
        if (error == ENOTSUP)
            note_without_xattrs(dirfd, dev, name);
        return 0;
    }
    if (!decode(value, n, &marks))
        return FILE_SYSTEM;
    return marks;
}

// The NTFS word's marks alone, as read_marks takes them.
__attribute__((noinline)) static bool word_marks(int dirfd, const char *name, bool directory,
                                                 ULONG *marks)
{
    uint8_t word[NTFS_WORD_SIZE + 1];
    return native_marks(dirfd, name, directory, word, marks);
}

// Flattened: every call it makes that may be inlined is, the mark read
// through the value's /proc path among them, so an entry's marks take one
// frame; the first asking of a device's facts stays out of line.
__attribute__((flatten)) ULONG read_marks(int dirfd, dev_t dev, const char *name, bool directory,
                                          bool clear_read_only)
{
    ULONG marks = 0;
    bool ntfs = keeps_ntfs_word(dirfd, dev);
    if (ntfs && !word_marks(dirfd, name, directory, &marks))
        return FILE_SYSTEM;
    marks |= recorded_marks(dirfd, dev, name);
    // Read-only marks go from plain files only; a hidden or system file
    // keeps its mark and stays.
    if (clear_read_only && clears(marks))
        marks = clear_read_only_mark(dirfd, dev, name, ntfs, marks);
    return marks;
}

}  // namespace host
