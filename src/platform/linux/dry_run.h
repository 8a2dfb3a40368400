// A dry run (dry_run.cpp): from begin_dry_run on, removals answer what the
// kernel would have answered and change nothing; what they would have taken
// is remembered, and listings pass it over. Read-only clears are foreseen
// the same way: a listing that would clear a mark reports it cleared.
#ifndef SKRUB_PLATFORM_LINUX_DRY_RUN_H
#define SKRUB_PLATFORM_LINUX_DRY_RUN_H

#include "platform/linux/host.h"

namespace host {

bool dry_run_on();
// Whether name in the directory dir would have been removed.
bool would_be_gone(const FileId &dir, const char *name, size_t length);
// DosDelete's and DosDeleteDir's answers for name in dirfd, the directory
// dir; the directory's own identity id is checked before it is read.
APIRET would_delete(int dirfd, const FileId &dir, const char *name);
APIRET would_remove_directory(int dirfd, const FileId &dir, const char *name, const FileId &id);
// Whether a value could be written to the file that fd holds (O_PATH).
bool could_set_value(int fd, bool user_attribute);
void reset_dry_run_state();

}  // namespace host

#endif
