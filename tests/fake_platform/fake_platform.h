// An in-memory implementation of the platform calls for the core tests:
// drives holding trees of named entries with attribute words, listing order
// as inserted, free-space figures per drive, current drive and per-drive
// current directories, failures injected on demand, and a record of what
// was deleted, removed and printed.
#ifndef SKRUB_FAKE_PLATFORM_H
#define SKRUB_FAKE_PLATFORM_H

#include <string>
#include <vector>

#include "platform/platform.h"

namespace fake {

enum Call {
    QUERY_CURRENT_DISK,
    QUERY_CURRENT_DIR,
    QUERY_FS_INFO,
    FIND_FIRST,
    FIND_NEXT,
    DELETE,
    DELETE_DIR,
    CLEAR_READ_ONLY,
    BEGIN_DRY_RUN,
    QUERY_KEPT_UNSEEN,
    QUERY_KEEP_REASON,
};

// Thrown by DosExit so that a test regains control.
struct Exit {
    int32_t code;
};

/// Forgets everything: drive C with an empty root, current drive C at its root.
void reset();

/// What console_charset reports.
void set_charset(ConsoleCharset charset);
/// Adds drive n (1 = A) with an empty root.
void add_drive(ULONG drive);
void set_current_drive(ULONG drive);
/// The drive's current directory as DosQueryCurrentDir reports it ("" is the root).
void set_current_dir(ULONG drive, const std::string &directory);

/// Adds an entry at a full path such as "C:\WORK\OLD\A.TXT", creating the
/// directories above it; entries are listed in the order they were added.
void add_file(const std::string &path, ULONG attributes = FILE_NORMAL);
void add_dir(const std::string &path, ULONG attributes = FILE_DIRECTORY);
/// Marks a file as held open: DosDelete fails on it with a sharing violation.
void set_in_use(const std::string &path);
/// The reason query_keep_reason gives for the entry, as a host's own
/// ("a mount point"); the entry is listed as FILE_SYSTEM then, as a host
/// lists what it keeps for itself.
void set_keep_reason(const std::string &path, const std::string &why);
/// What is in use can no longer be seen, for the reason given, as a host
/// whose snapshot is not whole: every file DosDelete would delete is held
/// (32), every directory DosDeleteDir would remove a current one (16), no
/// read-only mark is cleared; query_kept_unseen then gives the reason.
void set_in_use_unseen(const std::string &why);
/// Moves an entry to another full path, as another process would; listings
/// open on its directory keep it.
void rename(const std::string &from, const std::string &to);
bool exists(const std::string &path);
/// The same, each name taken as spelt where names differ only in case.
bool exists_as_spelt(const std::string &path);
/// Adds an entry beside one whose name differs from it only in case (a
/// case-sensitive directory); its directory must be there.
void add_case_twin(const std::string &path, ULONG attributes);
ULONG attributes_of(const std::string &path);

/// The AllocInfo records returned by successive readings of a drive; the last repeats.
void set_free_space(ULONG drive, const std::vector<AllocInfo> &readings);
AllocInfo alloc(ULONG available_units, ULONG sectors_per_unit, USHORT bytes_per_sector);

/// Makes the occurrence-th call (1-based; 0 for every call) of the kind fail
/// with code; path, when given, limits it to calls naming that exact path.
void fail(Call call, APIRET code, const std::string &path = "", int occurrence = 0);

/// Every entry of every drive, depth first in listing order, as "C:\\A\\B 10"
/// (its attribute word in hex, then " in use" where held): what a dry run
/// must leave as it found.
std::vector<std::string> tree();
/// Full paths, as the tree spells them, of what went, in order.
const std::vector<std::string> &deleted();
const std::vector<std::string> &removed();
/// Every call made, in order, as "DosDelete C:\X" and the like.
const std::vector<std::string> &calls();
/// Everything printed, and the same split into lines.
const std::string &output();
std::vector<std::string> output_lines();
/// Everything written to standard error.
const std::string &errors();
/// Searches still open.
int open_handles();

/// Runs run_command with the vector and returns the result code.
int32_t run(const std::vector<std::string> &arguments);

}  // namespace fake

#endif
