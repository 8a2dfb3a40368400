// The OS/2-like calls through which the program reaches the file system,
// the console and the process, and what each guarantees. Each
// implementation is linked against this header in place of the others: the
// Linux host (src/platform/linux), the Windows host (src/platform/win32) and
// the in-memory platform of the core tests (tests/fake_platform); the
// contract suite (tests/contract) holds every one of them to it. Callers
// test results against zero.
#ifndef SKRUB_PLATFORM_H
#define SKRUB_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

typedef uint32_t ULONG;
typedef uint16_t USHORT;
typedef uint32_t APIRET;
typedef uint32_t HDIR;

// What each code means, whatever the call. Only 0 is tested by the core;
// the others are what tests and a second implementation hold to.
enum : APIRET {
    NO_ERROR = 0,
    ERROR_FILE_NOT_FOUND = 2,       // the last component names nothing; a pattern no listing takes
    ERROR_PATH_NOT_FOUND = 3,       // a component before it names nothing or no directory; a
                                    // malformed path; names that differ only in case; the
                                    // directory a call expected is no longer there
    ERROR_TOO_MANY_OPEN_FILES = 4,  // no search or descriptor left
    ERROR_ACCESS_DENIED = 5,        // refused: a directory not empty, a drive's root, a mount,
                                    // a directory given to DosDelete, permissions
    ERROR_INVALID_HANDLE = 6,       // no open search has this handle
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_DRIVE = 15,          // no such drive
    ERROR_CURRENT_DIRECTORY = 16,      // a current directory, of this process or another
    ERROR_NO_MORE_FILES = 18,          // the listing has no (further) entry
    ERROR_WRITE_PROTECT = 19,          // the file system is read-only
    ERROR_NOT_READY = 21,              // the drive did not answer in time
    ERROR_SHARING_VIOLATION = 32,      // the file is in use elsewhere
    ERROR_INVALID_PARAMETER = 87,      // a null pointer, an unknown level, a count other than 1
    ERROR_BUFFER_OVERFLOW = 111,       // the caller's buffer is too small
    ERROR_FILENAME_EXCED_RANGE = 206,  // a path longer than 255 characters
};

enum : ULONG {
    FILE_NORMAL = 0x00,
    FILE_READONLY = 0x01,
    FILE_HIDDEN = 0x02,
    FILE_SYSTEM = 0x04,
    FILE_DIRECTORY = 0x10,
    FILE_ARCHIVED = 0x20,
};

enum : ULONG {
    FIL_STANDARD = 1,  // DosFindFirst information level
    FSIL_ALLOC = 1,    // DosQueryFSInfo information level
    EXIT_PROCESS = 1,  // DosExit action
};

const HDIR HDIR_CREATE = 0xFFFFFFFFu;  // DosFindFirst: start a new search
const ULONG CCHMAXPATH = 256;          // path buffer, terminator included
const ULONG FIND_ENTRY_SIZE = 286;
const ULONG ALLOC_INFO_SIZE = 20;

// One listing entry at level FIL_STANDARD. Dates, times and sizes are not
// used by the program; only the offsets below are relied on.
#pragma pack(push, 1)
struct FindEntry {
    uint8_t unused[24];
    ULONG attributes;     // byte 24
    uint8_t name_length;  // byte 28
    char name[257];       // byte 29, NUL-terminated, at most 255 characters
};
#pragma pack(pop)
static_assert(sizeof(FindEntry) == FIND_ENTRY_SIZE, "FindEntry layout");
static_assert(offsetof(FindEntry, attributes) == 24, "FindEntry layout");
static_assert(offsetof(FindEntry, name_length) == 28, "FindEntry layout");
static_assert(offsetof(FindEntry, name) == 29, "FindEntry layout");

// Names are the host's bytes: UTF-8 where the host's names are well formed.
// The Windows host writes an unpaired surrogate, which Windows names may
// hold, in the surrogate's three-byte form (src/platform/win32/win32.h), so
// that the one UTF-16 unit is one character there; no other host writes it.
#ifdef _WIN32
const bool NAMES_HOLD_LONE_SURROGATES = true;
#else
const bool NAMES_HOLD_LONE_SURROGATES = false;
#endif

struct AllocInfo {
    ULONG file_system_id;
    ULONG sectors_per_unit;
    ULONG total_units;
    ULONG available_units;
    USHORT bytes_per_sector;
    USHORT reserved;
};
static_assert(sizeof(AllocInfo) == ALLOC_INFO_SIZE, "AllocInfo layout");

// Paths. At most 255 characters, "\" separated: "X:\A\B" from drive X's
// root, "\A" from the current drive's root, "X:A" and "A" from the drive's
// current directory; "." and ".." as usual. Names match without regard to
// the case of a to z; two names that differ only so are refused (3), never
// guessed between.
//
// The spelling rule. A path spelled exactly as an open listing's pattern up
// to its "*.*" (or "*"), followed by the name of that listing's last entry,
// names that very entry: DosDelete, DosDeleteDir, clear_read_only and a
// DosFindFirst of "<path>\*.*" act on the entry the listing reported, not on
// whatever the name resolves to now, and a subdirectory replaced meanwhile
// is not entered (3). Any other spelling is resolved afresh. The walk builds
// every path so, and relies on it never to leave the tree it started in.
//
// What a host adds (which directories are never walked, when what is in use
// is seen, its drives): src/platform/linux/host.h, src/platform/win32/win32.h.
//
// Adding a platform call touches: this header; each host (linux/, win32/);
// the in-memory platform (tests/fake_platform: its Call list and call_name
// when the call can fail or be recorded); and the contract suite's table of
// calls that carry out a pending read-only request
// (ReadOnlyClearIsDoneByTheTimeTheNextCallReturns in
// tests/contract/contract_test.cpp). Every call opens with the
// pending-request guard, PendingClear of src/platform/read_only_request.h (in
// the in-memory platform, through enter), so that no request outlives the
// call after clear_read_only.

// Drives and current directories.

/// The current drive's number (1 = A) in *drive; drive_map may be null.
///   NO_ERROR
APIRET DosQueryCurrentDisk(ULONG *drive, ULONG *drive_map);

/// The drive's current directory: no drive, no leading "\", "" at the root.
/// *length is the buffer's size on entry.
///   NO_ERROR
///   ERROR_BUFFER_OVERFLOW  the directory and its NUL do not fit; *length is the size needed
///   ERROR_INVALID_DRIVE    no such drive
APIRET DosQueryCurrentDir(ULONG drive, char *buffer, ULONG *length);

/// An AllocInfo at level FSIL_ALLOC: sectors_per_unit and bytes_per_sector
/// nonzero, available_units <= total_units. A reading never waits long.
///   NO_ERROR
///   ERROR_INVALID_DRIVE      no such drive
///   ERROR_NOT_READY          its file system did not answer in time
///   ERROR_INVALID_PARAMETER  another level
///   ERROR_BUFFER_OVERFLOW    length < 20
APIRET DosQueryFSInfo(ULONG drive, ULONG level, void *buffer, ULONG length);

// Listings.

/// Starts a search of every entry of directory D, given as "D\*.*" or "D\*"
/// ("*.*" and "X:*.*" for a current directory), with *handle HDIR_CREATE and
/// *count 1 at level FIL_STANDARD. An entry comes only if each of its
/// hidden, system and directory bits is in attribute_mask. "." and ".." come
/// in every directory but a drive's root, as FILE_DIRECTORY alone; a
/// directory carries its marks as a file does. On any code but NO_ERROR no
/// search is left open.
///   NO_ERROR                   the first entry in buffer, *count 1, the search's handle in *handle
///   ERROR_NO_MORE_FILES        nothing to list
///   ERROR_FILE_NOT_FOUND       another pattern
///   ERROR_PATH_NOT_FOUND       D is not found or is no directory
///   ERROR_ACCESS_DENIED        D is never walked (which ones: the host's header)
///   ERROR_INVALID_DRIVE        no such drive
///   ERROR_TOO_MANY_OPEN_FILES  no search can be added
///   ERROR_INVALID_HANDLE       *handle is not HDIR_CREATE
///   ERROR_INVALID_PARAMETER    another count or level
///   ERROR_BUFFER_OVERFLOW      length < 286
APIRET DosFindFirst(const char *pattern, HDIR *handle, ULONG attribute_mask, void *buffer,
                    ULONG length, ULONG *count, ULONG level);

/// The next entry. On any code but NO_ERROR the search is released, and its
/// handle answers ERROR_INVALID_HANDLE from then on.
///   NO_ERROR             the entry in buffer, *count 1
///   ERROR_NO_MORE_FILES  the end
///   another              no entry comes otherwise, or the arguments are wrong
APIRET DosFindNext(HDIR handle, void *buffer, ULONG length, ULONG *count);

// Removal.

/// Deletes a file whatever marks it carries: the marks decide what the walk
/// asks for, not what this does. A link goes, never its target.
///   NO_ERROR                 the file is gone
///   ERROR_FILE_NOT_FOUND     not found
///   ERROR_PATH_NOT_FOUND     not found on the way to it
///   ERROR_ACCESS_DENIED      a directory, or a drive's root
///   ERROR_SHARING_VIOLATION  in use (when the host sees it: the host's header)
///   ERROR_WRITE_PROTECT      a read-only file system
APIRET DosDelete(const char *path);

/// Removes an empty directory.
///   NO_ERROR                 the directory is gone
///   ERROR_ACCESS_DENIED      it holds entries; a drive's root; a mount point; a listed
///                            directory marked hidden or system since (the host's header)
///   ERROR_CURRENT_DIRECTORY  this process's current directory, empty or not; another
///                            process's, though one that holds entries may answer
///                            ERROR_ACCESS_DENIED instead (the host's header)
///   ERROR_PATH_NOT_FOUND     a file or a link; a listed directory no longer there by its
///                            name (the host's header)
///   ERROR_FILE_NOT_FOUND     not found
APIRET DosDeleteDir(const char *path);

// The process.

/// Flushes standard output and ends the process with the result code.
[[noreturn]] void DosExit(ULONG action, int32_t result);

// Beside the OS/2 calls.

/// Asks that the plain files directly in directory lose their read-only
/// marks. Hidden and system files, links and subdirectories keep theirs.
/// The marks may go at once or later; a caller may rely on this much: the
/// next listing of that directory reports its files without the mark, and
/// by the time any later call returns the marks are gone, unless the
/// directory was replaced meanwhile. A mark that cannot be cleared stays,
/// and its file is listed with it. A file with other links keeps the mark it
/// shares with them, and the listing that carries out the request reports
/// it without the mark.
///   NO_ERROR  the request stands
///   another   the directory is not found (2, 3, 15, 206...) or never walked (5)
APIRET clear_read_only(const char *directory);

/// From now on no call changes anything: DosDelete and DosDeleteDir answer
/// what they would have answered, and what they would have removed is from
/// then on absent from listings and from a removal's paths; a directory
/// counts as empty when everything in it would have gone. clear_read_only
/// changes no mark: the listings it would have changed report its files as
/// they would then be listed. On a tree nobody changes meanwhile, the calls
/// a run makes answer as they would have had it run for real.
///   NO_ERROR  from now on
///   another   no run can be predicted here; nothing has changed
APIRET begin_dry_run();

/// Why something has stayed only because the host could not see enough to
/// tell whether it might go (what other processes hold could not all be
/// read): since the process began, a DosDelete or DosDeleteDir answered
/// ERROR_SHARING_VIOLATION or ERROR_CURRENT_DIRECTORY, or a read-only mark
/// was kept, for that reason alone. The reason is one line of plain ASCII,
/// no line break, as the host knows it ("/proc is not mounted"); "" when
/// nothing stayed so. A host that always sees enough always answers "".
///   NO_ERROR               the reason or "" in why
///   ERROR_BUFFER_OVERFLOW  the reason and its NUL do not fit in length bytes
///   ERROR_INVALID_PARAMETER  a null why
APIRET query_kept_unseen(char *why, ULONG length);

/// The host's own reason why the entry path names (an open listing's last
/// entry, by the spelling rule) stays, where its attribute word does not
/// tell it: one line of plain ASCII, no line break ("a mount point"); ""
/// where the host has none, or path names no such entry. Nothing changes.
///   NO_ERROR                 the reason or "" in why
///   ERROR_BUFFER_OVERFLOW    the reason and its NUL do not fit in length bytes
///   ERROR_INVALID_PARAMETER  a null path or why
APIRET query_keep_reason(const char *path, char *why, ULONG length);

/// Writes to standard output, unbuffered; on failure the process goes on.
///   NO_ERROR  all length bytes went
///   another   they did not
APIRET write_stdout(const char *data, size_t length);

/// The same for standard error, where the run's one warning goes.
APIRET write_stderr(const char *data, size_t length);

enum ConsoleCharset { CONSOLE_ASCII = 0, CONSOLE_CP437 = 1, CONSOLE_UTF8 = 2 };

/// The console's character set, from the locale the environment selects.
ConsoleCharset console_charset();

#endif
