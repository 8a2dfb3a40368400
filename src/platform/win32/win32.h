// What the files of the Windows host share, each described at its own
// head. What this host adds to platform.h:
// - Drives are the letters Windows has; with a UNC current directory the
//   process is on no drive (DosQueryCurrentDisk 15).
// - Never walked (DosFindFirst 5): a drive's root (under Wine, Z: is the
//   host's) or a share's; under Wine, a directory whose Unix side is a
//   mount's root, which its directory lists as a system directory and
//   DosDeleteDir refuses (5).
// - In use: what Windows refuses to delete for another holder is 32, a
//   directory another process has as current DosDeleteDir's 16; nothing
//   stays unseen (query_kept_unseen is always "").
#ifndef SKRUB_PLATFORM_WIN32_H
#define SKRUB_PLATFORM_WIN32_H

#include <stddef.h>
#include <stdint.h>

// platform.h comes first: winerror.h then defines the error codes both
// systems share with the same values, and Windows' own ULONG (unsigned
// long) is kept apart from the platform's 32-bit one.
#include "platform/platform.h"
#include "platform/listing_core.h"
#include "platform/read_only_request.h"
#define ULONG WIN32_ULONG
#include <windows.h>
#undef ULONG

namespace win32 {

const size_t MAX_PATH_CHARS = CCHMAXPATH - 1;  // 255 bytes of UTF-8
const size_t NAME_BUFFER = 256;                // a name in UTF-8, NUL included
const size_t WIDE_NAME = MAX_PATH;             // a name as Win32 lists it
const size_t WIDE_PATH = 1024;                 // a full "\\?\" path, NUL included
const size_t MAX_LISTINGS = 160;               // 255-byte paths nest 128 deep
// Each listing nested in another adds a name and a "\" to its pattern, two
// bytes at least: a pattern of 255 bytes lies (255 + 1) / 2 = 128 deep.
static_assert(MAX_LISTINGS >= (MAX_PATH_CHARS + 1) / 2, "a listing for every depth a path allows");

APIRET map_error(DWORD error);

// The process's current directory as "C:\..." or "\\server\share\...";
// its length, or 0 when it does not fit.
DWORD current_directory(wchar_t *out, DWORD capacity);

// UTF-8 to UTF-16 and back. Unpaired surrogates, which Windows names may
// hold, travel as their three-byte UTF-8 form so that every name read comes
// back as the same name. False on text that is not of that form or does not
// fit; *written excludes the terminator, which is always stored.
bool to_wide(const char *text, size_t length, wchar_t *out, size_t capacity, size_t *written);
bool to_utf8(const wchar_t *text, size_t length, char *out, size_t capacity, size_t *written);

// What tells one file from another: the volume and the file's index on it.
struct FileId {
    DWORD volume;
    uint64_t index;
};
bool handle_id(HANDLE h, FileId *out);
// The index alone (FileInternalInformation), for a file opened relative to
// a directory whose volume is known: GetFileInformationByHandle costs Wine
// a query of the volume's serial each time, 0.5 ms (2000 calls took 1.1 s
// here, 2000 of this under 1 ms), most of a run with a check per entry.
bool handle_index(HANDLE h, uint64_t *index);

// An entry as its listing read it, filled once: its directory by path and
// by the handle the listing holds open, and the entry's name, Win32
// attributes and identity. Whatever acts on an entry takes this value.
struct ListedEntry {
    const wchar_t *directory;  // "\\?\..." without a trailing "\" but at a root
    size_t directory_length;
    HANDLE handle;             // the directory, as the listing holds it open
    uint64_t directory_index;  // the directory's index, on the entry's volume
    const wchar_t *name;
    size_t name_length;
    DWORD attributes;
    FileId id;
};
// The newest open listing whose last entry the first length bytes of path
// name exactly: that entry.
bool listed_entry(const char *path, size_t length, ListedEntry *out);

// A path of the core as a full "\\?\" path, the form in which Win32
// rewrites no name (trailing dots and blanks, device names such as NUL).
// A path naming the last entry of an open listing is joined to that
// listing's directory (only to be compared, as with the current directory:
// what acts on the entry opens it relative to the listing's handle); any
// other goes through GetFullPathNameW and is looked up in its directory,
// because only a listing shows every link for what it is (Wine opens a
// link's target even when asked not to follow it). Device names, and every
// form but a drive path or a UNC share, are refused.
struct Resolved {
    wchar_t path[WIDE_PATH];
    size_t length;
    size_t root_length;       // "\\?\C:\" or "\\?\UNC\server\share\"; equal to length for a root
    bool listed;              // the last entry of an open listing
    bool described;           // listed, or found in its directory as the path's own entry
    DWORD listed_attributes;  // Win32 attributes as the directory lists the entry
    ListedEntry entry;        // when listed: that entry, as its listing holds it
};
APIRET resolve(const char *path, Resolved *out);
bool is_root(const Resolved &r);
// resolve() of a path that removals, clear_read_only and listings may act
// on: a drive's or a share's root is 5, and so is a directory whose Unix
// side is a mount's root.
APIRET resolve_below_root(const char *path, Resolved *out);

// Whether a listed name opens as itself alone: a "\" or "/" splits it into
// components (under Wine a Unix name "x\y" is listed as it is, and opened
// it reaches "y" inside "x", through x if x is a link), and a ":" names a
// stream. Such a name is listed as a system entry, so the walk leaves it,
// and nothing acts on it.
bool name_round_trips(const wchar_t *name, size_t length);
// "." or "..".
bool is_dot_name(const wchar_t *name, size_t length);

// NtOpenFile of name relative to directory, never following a reparse
// point, synchronous; the NTSTATUS.
LONG open_at(HANDLE directory, const wchar_t *name, size_t length, DWORD access, DWORD share,
             DWORD options, HANDLE *out);
APIRET map_status(LONG status);

// Opens the entry relative to its directory's handle and checks that the
// handle is the file listed; 3 when the name no longer is that file or
// does not round-trip, and nothing opened.
APIRET open_listed(const ListedEntry &e, DWORD access, DWORD share, DWORD options, HANDLE *out);

// A deletion set through h, seen carried out by what was deleted; h is
// closed here. NO_ERROR when the system took the file: on Windows its
// delete state on h before the close; under Wine its link count across the
// close, read through its Unix descriptor held meanwhile (Wine unlinks only
// as the last handle closes, and is silent when that fails: an immutable
// directory, a file in an append-only one). Where neither answers, the
// name: gone, or no longer the file listed by index and creation time (a
// name made again at once may get the freed index: ext4 reuses inode
// numbers, FAT indexes are places in the directory). 5 when it stays.
APIRET confirm_gone(const ListedEntry &e, HANDLE h);

// The one entry of a directory held open whose own (long) name is name, as
// the directory compares case; never one whose short name it is (a search
// pattern matches short names too), as OS/2 has none. 2 where no entry has
// the name; 3 where two have it (names that differ only in case: never
// guess which was meant), or the directory cannot be read to tell.
struct NameMatch {
    wchar_t name[WIDE_NAME];  // as listed
    size_t length;
    DWORD attributes;  // listed_attributes
    uint64_t index;
};
APIRET match_name(HANDLE directory, const wchar_t *name, size_t length, NameMatch *out);
// The directory of a resolved path's last component (not a root), reached
// from the root one component at a time: each the entry match_name finds,
// opened by its listed name relative to the directory above and checked to
// be that entry (a link or junction is followed). 3 where a component on
// the way names nothing; otherwise match_name's answer for the last one,
// in *last, with *directory open for it either way.
APIRET walk_to_parent(const Resolved &r, HANDLE *directory, NameMatch *last);

// An entry a path names that no listing holds, read afresh from its own
// directory: the directory reached by walk_to_parent, the entry's record
// the one match_name reads there, so that what is acted on is then checked
// as a listed entry is. Release closes the directory.
struct FoundEntry {
    ListedEntry entry;
    wchar_t name[WIDE_NAME];
};
APIRET find_entry(const Resolved &r, FoundEntry *out);
void release(FoundEntry &found);
// The entry a path names: the listed one (listed_entry), or one find_entry
// reads, released as the Target goes.
struct Target {
    ListedEntry entry;
    FoundEntry found;
    bool is_found = false;
    Target() = default;
    Target(const Target &) = delete;
    Target &operator=(const Target &) = delete;
    ~Target()
    {
        if (is_found)
            release(found);
    }
};
APIRET entry_of(const Resolved &r, Target *out);
// The directory that the first prefix_length bytes of a listing pattern
// name, opened to be listed, relative to the directory that lists it and
// checked to be the one listed: never a link, a junction, a mount point, a
// root or a Unix mount (3 or 5). *r is its resolution, *id its identity.
APIRET open_listed_directory(const char *pattern, size_t prefix_length, Resolved *r,
                             HANDLE *directory, FileId *id);

// The four marks and the directory bit as OS/2 reports them; a reparse
// point (link, junction, mount point) is a plain file.
ULONG attribute_word(DWORD attributes);

// The Win32 attributes of a listed entry with its reparse tag taken into
// account: a directory whose reparse point is no link (a cloud-file
// placeholder, say) holds data of its own behind it and is kept, as a
// system directory is, rather than deleted as a link.
DWORD listed_attributes(DWORD attributes, DWORD reparse_tag);

// The Win32 attributes of the file the handle is open on, as they are now.
bool handle_attributes(HANDLE h, DWORD *attributes);
// What every open of an entry shares: it keeps no other program out.
const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Under Wine: whether the resolved entry is, or may be, a Unix mount's root,
// which Wine lists and enters as a plain directory (is_unix_mount_at, of
// its listing's handle or of its directory opened afresh). False on
// Windows, where a mounted folder is a reparse point.
bool is_unix_mount(const Resolved &r);
// Under Wine: whether a name in a directory held open is, or may be, a
// Unix symbolic link, which Wine would follow, asked of the Unix side
// relative to that directory's descriptor (wine_server_handle_to_fd).
// False on Windows, where reparse points show.
bool may_be_unix_link_at(HANDLE directory, const wchar_t *name, size_t length);
// Whether a name in a directory held open is, or may be, a Unix mount's
// root (a mount root by statx, or on another device than the directory
// the handle has open, whatever links led there), asked so; false on
// Windows.
bool is_unix_mount_at(HANDLE directory, const wchar_t *name, size_t length);

// Clears the read-only mark of a plain file that is neither hidden nor
// system, opened relative to its directory and checked to be the file
// listed, through a handle that shows it still is one; true when the mark
// went. A file with other links keeps it, and *shared says so.
bool clear_file_read_only(const ListedEntry &e, bool *shared);

// FILE_ID_BOTH_DIR_INFO records read from a directory handle into a buffer
// of RECORD_BUFFER bytes, from the top.
const size_t RECORD_BUFFER = 32 * 1024;
const size_t NO_RECORD = SIZE_MAX;
struct Records {
    HANDLE directory;
    unsigned char *buffer;
    size_t next;  // offset of the next record, NO_RECORD when all are taken
    bool started;
};
// The next whole record, or 18 at the end.
APIRET next_record(Records &r, const FILE_ID_BOTH_DIR_INFO **out);

// Whether this is Wine.
bool under_wine();
// The right an open asks for besides FILE_READ_ATTRIBUTES so that its
// handle may write the file's attributes (FileBasicInfo): on Windows
// FILE_WRITE_ATTRIBUTES, which that set requires. Under Wine none: the set
// acts on the handle's Unix descriptor whatever access the handle has
// (dlls/ntdll/unix/file.c, NtSetInformationFile), and Wine's own
// SetFileAttributesW opens with SYNCHRONIZE alone (dlls/kernelbase/file.c);
// an open asking FILE_WRITE_ATTRIBUTES opens the Unix file for writing
// (server/fd.c open_fd, FILE_UNIX_WRITE_ACCESS), which a read-only file,
// or one of another owner, refuses to its user, while the mark is the
// mode's write bits and changes under fchmod's rules.
DWORD attributes_write_right();
// Under Wine: the errno the host kernel would give Wine's unlink or rmdir
// of a name in a directory held open, as Wine removes it at the last close
// and says nothing when that fails; 0 when it would go, and on Windows.
int unix_removal_refusal_at(HANDLE directory, const wchar_t *name, size_t length);
// Under Wine: the Unix descriptor of the file h is open on, and its link
// count, taken before h closes. While it is held the inode is not freed,
// so no file made meanwhile takes its number. False on Windows, or where
// Wine gives no descriptor.
struct UnixHold {
    int fd;
    uint32_t links;
};
bool unix_hold(HANDLE h, UnixHold *out);
// Whether the held file has fewer links than when taken (*unlinked); false
// where that cannot be read. The descriptor is closed.
bool unix_release(UnixHold &hold, bool *unlinked);
// Under Wine: whether any handle of any process holds open the file a
// name in a directory held open names, whatever its access: Wine's server
// keeps a Unix descriptor for each, and unlinks a file whose deletion is
// set only at the last close of all (server/fd.c, the inode's list of
// opens), while sharing, which applies only to data access and deletion,
// shows none that has neither. Told by the descriptors of the server's
// own (/proc/PID/fd; the server the one holding the directory), read once
// for the entries of each directory in turn, as a snapshot; true where
// they cannot all be read; false on Windows. forget_held_snapshot drops
// the snapshot, for a fresh dry run.
bool held_by_wine_server_at(HANDLE directory, const wchar_t *name, size_t length);
void forget_held_snapshot();
// Under Wine: whether the host kernel would let Wine change the mode of a
// name in a directory held open (the read-only mark is the write bits,
// set with fchmod); true on Windows.
bool unix_mode_changeable_at(HANDLE directory, const wchar_t *name, size_t length);

// The changes to a file system, each taken or, from begin_dry_run on,
// foreseen by the same rules and remembered. The deletions take an entry
// that passed every check of its call, opened as h by open_listed as the
// call opens it; they close h, seeing the deletion carried out
// (confirm_gone) or, in a dry run, answering as the system would. A
// directory whose disposition another process's current directory refuses
// is 16.
APIRET delete_listed_file(const ListedEntry &e, HANDLE h, DWORD attributes);
APIRET delete_listed_directory(const ListedEntry &e, HANDLE h);
// The entry's attributes, opened as h, set to attributes; true when they
// were, or in a dry run could be.
bool write_marks(const ListedEntry &e, HANDLE h, DWORD attributes);
// Whether a dry run's removal took the name from the directory of that
// volume and index (or the entry): always false in a real run.
bool would_be_gone(DWORD volume, uint64_t directory, const wchar_t *name, size_t length);
bool would_be_gone(const ListedEntry &e);
// The dry run over and forgotten, for a fresh start in one process.
void reset_dry_run();

// clear_read_only is carried out by the next listing of its directory as it
// reads each entry, or at once when another call comes first: every
// platform call opens with a PendingClear.
// A dry run's request is never carried out: every listing of its
// directory foresees it (read_only_request.h).
using listing_core::PendingClear;

}  // namespace win32

#endif
