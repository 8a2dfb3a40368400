// What other processes hold, taken once from /proc: the files they have
// open, map or execute, and their working and root directories. OS/2 does
// not delete such files nor remove such directories.
#ifndef SKRUB_HOST_IN_USE_H
#define SKRUB_HOST_IN_USE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

namespace host {

/// Takes the snapshot from the given /proc (once per process unless forced); processes it may not read are not seen.
void in_use_snapshot(const char *proc = "/proc", bool force = false);

/// True when a file with this device and inode is open, mapped or executed elsewhere.
bool file_in_use(dev_t dev, ino_t ino);

/// True when a directory with this device and inode is some process's working or root directory.
bool directory_in_use(dev_t dev, ino_t ino);

/// The number of identities held, for tests.
size_t in_use_count();

/// Forgets the snapshot, so that the next call takes a new one.
void reset_in_use_state();

}  // namespace host

#endif
