// The OS/2-like calls through which the program reaches the file system,
// the console and the process. Two implementations are linked against this
// header: the host layer (src/platform/linux) and the in-memory platform of
// the core tests (tests/fake_platform). Callers test results against zero.
#ifndef SKRUB_PLATFORM_H
#define SKRUB_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

typedef uint32_t ULONG;
typedef uint16_t USHORT;
typedef uint32_t APIRET;
typedef uint32_t HDIR;

enum : APIRET {
    NO_ERROR = 0,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_TOO_MANY_OPEN_FILES = 4,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_DRIVE = 15,
    ERROR_CURRENT_DIRECTORY = 16,
    ERROR_NOT_SAME_DEVICE = 17,
    ERROR_NO_MORE_FILES = 18,
    ERROR_WRITE_PROTECT = 19,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_BUFFER_OVERFLOW = 111,
    ERROR_INVALID_NAME = 123,
    ERROR_FILENAME_EXCED_RANGE = 206,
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

/// 0 and the current drive number (1 = A) in *drive; *drive_map may be null.
APIRET DosQueryCurrentDisk(ULONG *drive, ULONG *drive_map);

/// 0 and the drive's current directory, no drive and no leading "\", "" at the root; *length is the buffer size on entry; ERROR_BUFFER_OVERFLOW when it does not fit; 15 for a bad drive.
APIRET DosQueryCurrentDir(ULONG drive, char *buffer, ULONG *length);

/// 0 and an AllocInfo at level FSIL_ALLOC; 15 for a bad drive; ERROR_BUFFER_OVERFLOW when length < 20.
APIRET DosQueryFSInfo(ULONG drive, ULONG level, void *buffer, ULONG length);

/// 0 and the first entry (count 1) of pattern "D\*.*" in a new search whose handle goes to *handle; nonzero (2, 3, 5, 15, 18...) when none comes or the search cannot start, with no handle left open.
APIRET DosFindFirst(const char *pattern, HDIR *handle, ULONG attribute_mask, void *buffer,
                    ULONG length, ULONG *count, ULONG level);

/// 0 and the next entry; nonzero (18 when none is left), and the search is then released.
APIRET DosFindNext(HDIR handle, void *buffer, ULONG length, ULONG *count);

/// 0 when the file is gone; nonzero (2, 3, 5, 32...) when it stays, and on a directory.
APIRET DosDelete(const char *path);

/// 0 when the empty directory is gone; nonzero (5 while it holds entries, 16 for a current directory, 3...) when it stays.
APIRET DosDeleteDir(const char *path);

/// Flushes standard output and ends the process with the result code; does not return.
[[noreturn]] void DosExit(ULONG action, int32_t result);

/// Clears the read-only mark of the files directly in directory; 0 on success, failure is ignored by callers.
APIRET clear_read_only(const char *directory);

/// 0 when all length bytes reached standard output (one write, not buffered).
APIRET write_stdout(const char *data, size_t length);

enum ConsoleCharset { CONSOLE_ASCII = 0, CONSOLE_CP437 = 1, CONSOLE_UTF8 = 2 };

/// The console's character set, from the locale the environment selects.
ConsoleCharset console_charset();

#endif
