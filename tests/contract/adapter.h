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
/// Renames an entry under the scratch directory, as another process would.
Refusal rename_entry(const std::string &from, const std::string &to);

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
