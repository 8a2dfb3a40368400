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
    ERROR_FILE_NOT_FOUND = 2,         // the last component names nothing; a pattern no listing takes
    ERROR_PATH_NOT_FOUND = 3,         // a component before it names nothing or no directory; a
                                      // malformed path; names that differ only in case; the
                                      // directory a call expected is no longer there
    ERROR_TOO_MANY_OPEN_FILES = 4,    // no search or descriptor left
    ERROR_ACCESS_DENIED = 5,          // refused: a directory not empty, a drive's root, a mount,
                                      // a directory given to DosDelete, permissions
    ERROR_INVALID_HANDLE = 6,         // no open search has this handle
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_DRIVE = 15,         // no such drive
    ERROR_CURRENT_DIRECTORY = 16,     // a current directory, of this process or another
    ERROR_NO_MORE_FILES = 18,         // the listing has no (further) entry
    ERROR_WRITE_PROTECT = 19,         // the file system is read-only
    ERROR_NOT_READY = 21,             // the drive did not answer in time
    ERROR_SHARING_VIOLATION = 32,     // the file is in use elsewhere
    ERROR_INVALID_PARAMETER = 87,     // a null pointer, an unknown level, a count other than 1
    ERROR_BUFFER_OVERFLOW = 111,      // the caller's buffer is too small
    ERROR_FILENAME_EXCED_RANGE = 206, // a path longer than 255 characters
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

struct AllocInfo {
    ULONG file_system_id;
    ULONG sectors_per_unit;
    ULONG total_units;
    ULONG available_units;
    USHORT bytes_per_sector;
    USHORT reserved;
};
static_assert(sizeof(AllocInfo) == ALLOC_INFO_SIZE, "AllocInfo layout");

// Paths. A path is at most 255 characters, "\" separated: "X:\A\B" from
// drive X's root, "\A" from the current drive's root, "X:A" and "A" from
// the drive's current directory; "." and ".." are the usual components.
// Names are matched without regard to the case of a to z; two names that
// differ only so are refused (3), never guessed between.
//
// The spelling rule. A path spelled exactly as an open listing's pattern
// up to its "*.*" (or "*") followed by the name of that listing's last
// entry names that very entry: DosDelete, DosDeleteDir, clear_read_only and
// a DosFindFirst of "<path>\*.*" act on the entry the listing reported, not
// on whatever the name resolves to now, and a subdirectory replaced
// meanwhile is not entered (3). Any other spelling is resolved afresh. The
// walk builds every path by that spelling, and relies on it never to leave
// the tree it started in.

// Drives and current directories.

/// 0 and the current drive number (1 = A) in *drive; *drive_map may be null.
APIRET DosQueryCurrentDisk(ULONG *drive, ULONG *drive_map);

/// 0 and the drive's current directory: no drive, no leading "\", "" at the root. *length is the buffer's size on entry; 111 when the directory and its NUL do not fit, with *length then the size needed; 15 for a bad drive.
APIRET DosQueryCurrentDir(ULONG drive, char *buffer, ULONG *length);

/// 0 and an AllocInfo at level FSIL_ALLOC, sectors_per_unit and bytes_per_sector nonzero and available_units <= total_units; 15 for a bad drive; 21 when its file system did not answer in time (a reading never waits long); 87 for another level; 111 when length < 20.
APIRET DosQueryFSInfo(ULONG drive, ULONG level, void *buffer, ULONG length);

// Listings.

/// Starts a search of every entry of directory D, given as "D\*.*" or "D\*" ("*.*" and "X:*.*" for a current directory), with *handle HDIR_CREATE and *count 1 at level FIL_STANDARD: 0, the first entry in buffer, *count 1 and the search's handle in *handle. An entry comes only if each of its hidden, system and directory bits is in attribute_mask. "." and ".." come in every directory but a drive's root, as FILE_DIRECTORY alone; a directory carries its marks as a file does. Nonzero when no entry comes or the search cannot start, and then no search is left open: 18 for nothing to list, 2 for another pattern, 3 when D is not found or is no directory, 5 for a directory never to be walked (the Linux host's root), 15 for a bad drive, 4 when no search can be added, 6 when *handle is not HDIR_CREATE, 87 for another count or level, 111 when length < 286.
APIRET DosFindFirst(const char *pattern, HDIR *handle, ULONG attribute_mask, void *buffer,
                    ULONG length, ULONG *count, ULONG level);

/// 0 and the next entry, *count 1. Nonzero when none comes (18 at the end) or the arguments are wrong, and the search is then released: its handle answers 6 from then on.
APIRET DosFindNext(HDIR handle, void *buffer, ULONG length, ULONG *count);

// Removal.

/// 0 when the file is gone, whatever marks it carried: the marks decide what the walk asks for, not what this does. A link goes, never its target. Nonzero when it stays: 2 or 3 when not found, 5 for a directory or a drive's root, 32 while in use (the Linux host sees what is in use once, at the first listing, read-only request or removal of a run), 19 on a read-only file system.
APIRET DosDelete(const char *path);

/// 0 when the empty directory is gone. Nonzero when it stays: 5 while it holds entries, for a drive's root and for a mount point; 16 for a current directory, empty or not; 3 for a file or a link; 2 when not found.
APIRET DosDeleteDir(const char *path);

// The process.

/// Flushes standard output and ends the process with the result code; does not return.
[[noreturn]] void DosExit(ULONG action, int32_t result);

// Beside the OS/2 calls.

/// Asks that the plain files directly in directory lose their read-only marks; 0 when the request stands, nonzero (2, 3, 5, 15, 206...) when the directory cannot be found or is never walked, and 32 when what is in use cannot be told (the Linux host). Hidden and system files, links and subdirectories keep their marks. The marks may go at once or later, and a caller may rely on this much: the next listing of that directory reports its files without the mark, and by the time any later call returns the marks are gone, unless the directory was replaced meanwhile. A mark that cannot be cleared stays, and its file is listed with it. A file with other links keeps the mark it shares with them, and the listing that carries out the request reports it without the mark.
APIRET clear_read_only(const char *directory);

/// 0 when all length bytes reached standard output, unbuffered; nonzero when they did not, and the process goes on.
APIRET write_stdout(const char *data, size_t length);

enum ConsoleCharset { CONSOLE_ASCII = 0, CONSOLE_CP437 = 1, CONSOLE_UTF8 = 2 };

/// The console's character set, from the locale the environment selects.
ConsoleCharset console_charset();

#endif
