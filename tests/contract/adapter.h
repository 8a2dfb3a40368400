// What the contract suite (contract_test.cpp) needs of an implementation of
// platform.h: fixtures it builds on that implementation behind the calls'
// back. An implementation joins the suite with one file defining these
// functions (see fake_adapter.cpp, linux_adapter.cpp) and one target in
// tests/CMakeLists.txt that compiles contract_test.cpp with it and links the
// implementation. Where an implementation cannot build a fixture, the
// function returns the reason and the test that needed it skips.
#ifndef SKRUB_TESTS_CONTRACT_ADAPTER_H
#define SKRUB_TESTS_CONTRACT_ADAPTER_H

#include <string>

#include "platform/platform.h"

namespace contract {

/// Why a fixture cannot be built here; null when it was.
using Refusal = const char *;

/// The implementation as at start, an empty scratch directory made and the current directory outside it.
void set_up();
/// Everything set_up and the fixtures made undone.
void tear_down();

/// DOS path, drive included, of a name under the scratch directory ("" for the directory itself, "A\\B" below it).
std::string path(const std::string &relative = "");

/// Makes a file or a directory carrying the marks (FILE_READONLY, FILE_HIDDEN, FILE_SYSTEM, FILE_ARCHIVED).
Refusal make_file(const std::string &relative, ULONG marks = FILE_NORMAL);
Refusal make_dir(const std::string &relative, ULONG marks = FILE_NORMAL);
/// Makes a file or a directory beside one whose name differs from it only in case.
Refusal make_case_twin(const std::string &relative, bool directory);
/// Whether the entry is there, its name taken as spelt.
bool exists(const std::string &relative);
/// The marks stored for the entry, read without a platform call.
ULONG stored_marks(const std::string &relative);
/// Marks the implementation reports on every plain file, whatever is stored (under Wine, the archive bit); 0 where there are none.
ULONG marks_on_every_file();

/// Another holder keeps the file open until tear_down.
Refusal hold_open(const std::string &relative);
/// From now on the implementation cannot see what is in use, as a host that
/// could not read it whole (on Linux, no /proc); null once so.
Refusal lose_sight_of_in_use();
/// Renames an entry under the scratch directory, as another process would
/// (under Wine, one outside it where Windows would refuse).
Refusal rename_entry(const std::string &from, const std::string &to);

/// Makes a file in directory (under the scratch one) whose name is the host's
/// own bytes, which a DOS path may not spell: holding "\\", or not UTF-8.
/// Marks as make_file's; a host that keeps them by name may refuse them.
Refusal make_host_file(const std::string &directory, const std::string &host_name,
                       ULONG marks = FILE_NORMAL);
/// Whether that host name is still in directory, asked of the host itself.
bool host_file_exists(const std::string &directory, const std::string &host_name);
/// A symbolic link to a directory, its target relative to the link's folder ("..\\OUT").
Refusal make_link(const std::string &relative, const std::string &target);
/// Removing the entry now fails in the file system, though nothing a listing
/// shows tells so: a directory made immutable, a file whose directory is made
/// append-only. Undone at tear_down.
Refusal make_undeletable(const std::string &relative);

/// Why a file whose directory moved since it was opened cannot be deleted
/// where it lies (Wine's server unlinks, as the last handle closes, the
/// path it was opened by, and only if that still names the same file);
/// null where deletion goes through the handle.
Refusal deletes_by_opened_path();

/// The current directory becomes this one under the scratch directory.
void set_current_dir(const std::string &relative);
/// The current directory becomes the current drive's root.
Refusal set_current_dir_to_root();

/// A drive number that names no drive.
ULONG absent_drive();

/// Searches, descriptors and the like now held, to show that none is left behind.
int held_resources();

}  // namespace contract

#endif
