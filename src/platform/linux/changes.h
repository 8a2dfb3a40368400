// Every change the host makes to a file system: a name unlinked, a
// directory removed, a mark's value written. Each is asked of an entry the
// caller has checked and found, relative to the descriptor of its
// directory. In a dry run (from begin_dry_run on) each answers as the
// kernel would and changes nothing; what would go is remembered, so that
// listings pass it over (listing_core::would_be_gone) and see the links a
// file would have left. A dry run reads directories without touching their
// access times where it may. Nothing else in the host asks whether a run
// is dry.
#ifndef SKRUB_PLATFORM_LINUX_CHANGES_H
#define SKRUB_PLATFORM_LINUX_CHANGES_H

#include "platform/linux/host.h"

namespace host {

// unlinkat(dirfd, name) of a file in dirfd, the directory dir: DosDelete's
// answer (EISDIR for a directory).
APIRET unlink_entry(int dirfd, const FileId &dir, const char *name);
// rmdir of the directory id, name in dirfd, the directory dir: DosDeleteDir's answer.
APIRET rmdir_entry(int dirfd, const FileId &dir, const char *name, const FileId &id);
// The value of attribute replaced in the file that fd holds (O_PATH);
// false when it is not, or in a dry run could not be.
bool write_value(int fd, const char *attribute, const uint8_t *value, size_t size);
// The links of the file dev and ino name, of which the kernel tells nlink:
// in a dry run, less those its removals would have taken.
uint32_t links_now(dev_t dev, ino_t ino, uint32_t nlink);
// For every directory descriptor opened to be read: in a dry run, its reads
// leave the access time alone where the kernel allows it (O_NOATIME).
void reading_directory(int fd);

}  // namespace host

#endif
