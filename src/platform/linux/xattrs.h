// Extended attributes of a name relative to a directory descriptor, as the
// DOS marks (marks.cpp) read and write them; see xattrs.cpp.
#ifndef SKRUB_PLATFORM_LINUX_XATTRS_H
#define SKRUB_PLATFORM_LINUX_XATTRS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

namespace host {

// The value of attribute of name in dirfd, never following a link; with
// name "", of the file that dirfd holds (opened O_PATH). The length, or -1
// and errno.
ssize_t get_value(int dirfd, const char *name, const char *attribute, uint8_t *value, size_t size);
// Replaces the value of the file that fd holds (O_PATH).
int set_value(int fd, const char *attribute, const uint8_t *value, size_t size);
// The names of name's attributes, NUL-separated, as get_value finds name.
ssize_t list_xattrs(int dirfd, const char *name, char *list, size_t size);
// After ENOTSUP for name in dirfd, on dev: the file system keeps none, so
// keeps_xattrs(dev) answers false from then on, where that can be told.
void note_without_xattrs(int dirfd, dev_t dev, const char *name);

}  // namespace host

#endif
