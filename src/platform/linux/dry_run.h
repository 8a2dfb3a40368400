// The dry run's side of the host's changes, for changes.cpp alone: from
// begin_dry_run on, each change answers what the kernel would have answered
// and changes nothing, and what a removal would have taken is remembered.
// Read-only requests are foreseen the same way: a listing that would clear
// a mark reports it cleared.
#ifndef SKRUB_PLATFORM_LINUX_DRY_RUN_H
#define SKRUB_PLATFORM_LINUX_DRY_RUN_H

#include "platform/linux/host.h"

namespace host {

bool dry_run_on();
// DosDelete's and DosDeleteDir's answers for name in dirfd, the directory
// dir; the directory's own identity id is checked before it is read.
APIRET would_delete(int dirfd, const FileId &dir, const char *name);
APIRET would_remove_directory(int dirfd, const FileId &dir, const char *name, const FileId &id);
// Whether a value could be written to the file that fd holds (O_PATH).
bool could_set_value(int fd, bool user_attribute);
// The links of the file dev and ino name, nlink as the kernel tells them,
// less the names of it that would have gone.
uint32_t links_left(dev_t dev, ino_t ino, uint32_t nlink);
// The directory that fd holds read from now on without touching its
// access time, where the kernel lets this process.
void keep_access_time(int fd);

}  // namespace host

#endif
