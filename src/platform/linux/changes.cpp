// The host's changes to a file system, carried out or, in a dry run,
// foreseen (dry_run.cpp); see changes.h.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "platform/linux/dry_run.h"
#include "platform/linux/changes.h"
#include "platform/linux/xattrs.h"

namespace host {

APIRET unlink_entry(int dirfd, const FileId &dir, const char *name)
{
    if (dry_run_on())
        return would_delete(dirfd, dir, name);
    return unlinkat(dirfd, name, 0) == 0 ? NO_ERROR : map_errno(errno);
}

APIRET rmdir_entry(int dirfd, const FileId &dir, const char *name, const FileId &id)
{
    if (dry_run_on())
        return would_remove_directory(dirfd, dir, name, id);
    return unlinkat(dirfd, name, AT_REMOVEDIR) == 0 ? NO_ERROR : map_errno(errno);
}

bool write_value(int fd, const char *attribute, const uint8_t *value, size_t size)
{
    if (dry_run_on())
        return could_set_value(fd, strncmp(attribute, "user.", 5) == 0);
    return set_value(fd, attribute, value, size) == 0;
}

uint32_t links_now(dev_t dev, ino_t ino, uint32_t nlink)
{
    return dry_run_on() ? links_left(dev, ino, nlink) : nlink;
}

void reading_directory(int fd)
{
    if (dry_run_on())
        keep_access_time(fd);
}

}  // namespace host
