// What the parts of the host layer share. Drive C (3) is the host's root;
// paths use "\" and are matched against directory entries without regard
// to case. Calls on an entry of an open listing act relative to that
// listing's directory descriptor.
//
// What this host adds to platform.h:
// - Never walked (DosFindFirst 5): the host's root however it is spelt, a
//   file system of the kernel's (proc, sysfs, cgroup...), a layer of a
//   mounted overlay.
// - In use: what other processes hold is seen once a run, where its first
//   removal has found what it names or its first read-only mark is about
//   to be cleared (in_use.h): a run that removes and clears nothing never
//   reads it. A file held then is DosDelete's 32, a task's working or root
//   directory DosDeleteDir's 16 (until the snapshot is taken, one that
//   still holds entries is 5); a snapshot that is not whole holds
//   everything, and no read-only mark is cleared. Once anything stayed for
//   that, or for a mount table that could not be read (every directory may
//   then be a layer), query_kept_unseen gives why ("/proc is not mounted").
// - DosDeleteDir of a listing's entry takes the name's identity and marks
//   again just before the rmdir: another directory in its place now is 3,
//   one marked hidden or system since is 5.
#ifndef SKRUB_PLATFORM_LINUX_HOST_H
#define SKRUB_PLATFORM_LINUX_HOST_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/platform.h"

// include/uapi/linux/stat.h, since 5.8; every file that reads a statx's
// attributes takes it from here.
#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x2000
#endif

namespace host {

const ULONG DRIVE_C = 3;
const size_t MAX_PATH_CHARS = CCHMAXPATH - 1;  // 255
const size_t NAME_BUFFER = 256;                // a host name, NUL included
const size_t MAX_COMPONENTS = CCHMAXPATH / 2;
const size_t MAX_LISTINGS = 256;
const size_t DIRENT_BUFFER = 32 * 1024;

struct FileId {
    dev_t dev;
    ino_t ino;
};

inline bool same_file(const FileId &a, const FileId &b) { return a.dev == b.dev && a.ino == b.ino; }

APIRET map_errno(int error);
APIRET map_dir_errno(int error);  // for a directory on the way: ENOENT is the path's

// What the listing and the removals know of a name in a directory.
struct EntryStat {
    FileId id;
    uint64_t mount_id;  // 0 where the kernel does not tell
    bool directory;
    bool mount_root;  // a mount's root, or on another device than parent_dev
};

// statx (or fstatat) of name in dirfd ("" for dirfd itself), never
// following, never automounting, never asking for fresh attributes; -1 and
// errno on failure.
int stat_entry(int dirfd, dev_t parent_dev, const char *name, EntryStat *out);

// One record of a getdents64 buffer (calls::read_dirents).
struct Dirent {
    const char *name;  // NUL-terminated inside the buffer
    size_t name_length;
    unsigned char type;  // DT_*
    ino_t ino;
    int64_t offset;  // where the next record starts, for lseek
};

// The record at *position; false past the end or on a malformed record.
bool next_dirent(const char *buffer, size_t filled, size_t *position, Dirent *out);
bool is_dot_name(const char *name);  // "." or ".."
// Whether the directory id, name in dirfd, still holds an entry: one beside
// "." and ".." that no dry run would have taken (listing_core::would_be_gone).
// It is opened afresh, not following, and must still be id. 1 when it holds
// one, 0 when it was read to its end without one, -1 when that cannot be
// told: it cannot be opened or read, is no longer id, or, with first_read,
// the first read of its records shows none.
int holds_entries(int dirfd, const char *name, const FileId &id, bool first_read);

// Whether a directory lies at or below a layer of a mounted overlay, and
// that overlay's device (0: any, where that cannot be told).
struct InLayer {
    bool in;
    dev_t overlay;
};
// Of the directory fd, id: its ancestry walked up by "..", relative to
// descriptors, to the host's root or the namespace's (open_listed.cpp).
InLayer layer_above(int fd, const FileId &id);
// Whether what lies in such a directory stays: anything is held on its
// overlay's device, or that is not known (in_use/). Inline: every removal
// asks, and almost always of a directory in no layer.
bool overlay_held(dev_t overlay);
inline bool layer_held(const InLayer &layer) { return layer.in && overlay_held(layer.overlay); }

// Identity of the host root (cached) and of the working directory (fresh).
const FileId &root_id();
APIRET cwd_id(FileId *out);

// A user's path, split at "\" without copying and shortened by its text
// (paths.cpp): no "." but a relative path's only component, when it names
// the working directory, and no ".." but at a relative path's start.
struct PathParts {
    const char *text;
    bool absolute;  // from the drive's root
    size_t count;
    uint8_t offset[MAX_COMPONENTS];
    uint8_t length[MAX_COMPONENTS];
};
// A component of a 255-character path starts at 254 at most and is 255 long
// at most; one-character components separated by "\" are (255 + 1) / 2.
static_assert(MAX_PATH_CHARS <= UINT8_MAX, "PathParts offsets and lengths are 8 bits");
static_assert(MAX_COMPONENTS >= (MAX_PATH_CHARS + 1) / 2, "PathParts holds every component");

APIRET parse_path(const char *path, PathParts *out);
bool is_dot(const PathParts &parts, size_t index);     // "."
bool is_dotdot(const PathParts &parts, size_t index);  // ".."

// Opens the directory named by components [0, upto), following links in
// all of them unless nofollow_last.
APIRET open_components(const PathParts &parts, size_t upto, bool nofollow_last, int *fd);

// The one host name in dirfd equal to the component but for the case of
// a-z: 0, 2 when none, 3 when more than one. dirfd is one just opened and
// not yet read: every name is seen only when reading starts at the top.
APIRET match_component(int dirfd, const char *component, size_t length, char *name,
                       unsigned char *type);

// ASCII-only case folding, as the names are compared.
bool same_name_folded(const char *a, size_t alength, const char *b, size_t blength);

// An entry as its listing read it, filled once and kept in the listing:
// what a removal or a read-only request acts on, relative to the
// directory's descriptor and by the name the listing read.
struct ListedEntry {
    // The listing's, set as it starts; dirfd as the entry is looked up.
    int dirfd;         // the directory; -1 while its listing is parked
    FileId dir;        // its identity
    const char *name;  // the host name, in the listing's head
    FileId cwd;        // the working directory as the outermost open listing began
    // The entry's, as its record was read.
    ino_t ino;
    bool has_stat;  // stat'ed: stat holds what was found
    EntryStat stat;
    // A directory of a listing that lists its subdirectories whole, not
    // stat'ed: its identity is the directory's device and ino until it is
    // entered, when the stat of what opened is kept in stat.
    bool listed_directory;
    // The listing's: whether its directory lies in a layer of an overlay.
    InLayer layer;
};
// Device and inode of the entry (from its record when it was not stat'ed).
inline FileId entry_id(const ListedEntry &e)
{
    return e.has_stat ? e.stat.id : FileId{e.dir.dev, e.ino};
}
// Whether that identity is known to be the entry's own: the entry was
// stat'ed, or is a directory its listing lists whole.
inline bool knows_id(const ListedEntry &e) { return e.has_stat || e.listed_directory; }
// The last entry of the open listing whose prefix and that entry's name are
// exactly the first length bytes of path, newest first (the spelling rule);
// null when there is none.
const ListedEntry *listed_entry(const char *path, size_t length);
// Descriptors the listings give up for the in-use snapshot, just before it
// is taken; each listing gets its own back as the one entered from it ends.
void spare_descriptors();

// The DOS marks (read-only, hidden, system, archived) kept for name in
// dirfd, which lies on dev, a directory or not; with clear_read_only a plain
// file's read-only mark is cleared first, and reported only if it stays (a
// mark shared with other links stays, reported cleared). Marks that cannot
// be read or decoded are reported as FILE_SYSTEM.
ULONG read_marks(int dirfd, dev_t dev, const char *name, bool directory, bool clear_read_only);
bool keeps_xattrs(dev_t dev);
// One fact about each of the last few devices met, the oldest replaced:
// what is told once per file system, not per entry.
struct DeviceFacts {
    static const size_t SIZE = 16;
    struct {
        dev_t dev;
        bool fact;
    } known[SIZE];
    size_t seen;
};
// False when dev is not known; else true and the fact in *fact.
bool recall_fact(const DeviceFacts &facts, dev_t dev, bool *fact);
bool remember_fact(DeviceFacts &facts, dev_t dev, bool fact);  // gives fact back

// Whether the file system of dirfd, on dev, keeps the NTFS attribute word.
bool keeps_ntfs_word(int dirfd, dev_t dev);

// The free space of the working directory's file system, or the errno of
// the call that failed; ERROR_NOT_READY where a child read it and did not
// answer in time (free_space.cpp).
struct FreeSpace {
    int error;  // errno of the failed call, or 0
    uint64_t fragment_size, blocks, available;
};
APIRET read_free_space(FreeSpace *out);

// AllocInfo from statvfs figures, scaled so every count fits 32 bits.
void fill_alloc_info(uint64_t fragment_size, uint64_t blocks, uint64_t available, AllocInfo *out);

// The state the host layer keeps between calls, each part owned by its
// file: the open listings (listing.cpp), the pending read-only request
// (read_only.cpp), the dry run's would-go set (dry_run.cpp), the families
// of calls found refused (calls/), the root's identity (identity.cpp), the
// devices found to keep no attributes (xattrs.cpp), to keep the NTFS word
// or not (marks.cpp), the mount table and what each device's file system
// tells (mounts/), the scratch buffers of paths.cpp and marks.cpp, the
// in-use snapshot (in_use/), the child of a free-space reading
// (free_space.cpp) and the SIGPIPE disposition (process.cpp).
// reset_host_state puts all of it back as at start, closing every listing;
// tests call it between cases.
void reset_host_state();
void reset_listing_state();
void reset_read_only_state();
void reset_dry_run_state();
void reset_paths_state();
void reset_identity_state();
void reset_free_space_state();
void reset_marks_state();
void reset_xattr_state();
void reset_process_state();

}  // namespace host

#endif
