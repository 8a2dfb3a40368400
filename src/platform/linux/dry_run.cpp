// A dry run: removals answer what the kernel would, and change nothing.
//
//   would-go set   every name a removal would have taken (would_go.h), by
//                  its directory's identity and its name, so that listings
//                  pass it over and a directory counts as empty when all it
//                  holds would go
//   refusals       what unlink and rmdir would answer, from the rules the
//                  kernel applies before it asks the file system
//   begin_dry_run
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/linux/dry_run.h"
#include "platform/linux/listing.h"
#include "platform/linux/read_only.h"
#include "platform/unlink_rules.h"
#include "platform/would_go.h"

namespace host {

alignas(8) static char records[DIRENT_BUFFER];  // a directory asked to go, read afresh

void reset_dry_run_state() { would_go::reset(); }

bool dry_run_on() { return would_go::on(); }

static uint64_t key(const FileId &dir, const char *name, size_t length)
{
    return would_go::key(dir.dev, dir.ino, name, length);
}

bool would_be_gone(const FileId &dir, const char *name, size_t length)
{
    return would_go::contains(key(dir, name, length));
}

// False when it cannot be remembered: the removal is then reported refused.
static bool remember_gone(const FileId &dir, const char *name)
{
    return would_go::remember(key(dir, name, strlen(name)));
}

static bool has_capability(unsigned capability)
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[capability / 32].effective >> (capability % 32) & 1) != 0;
}

static bool read_only_fs(int fd)
{
    struct statvfs vfs;
    return fstatvfs(fd, &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
}

static bool unchangeable(const struct statx &sx)
{
    return (sx.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0;
}

static bool has_fowner() { return has_capability(CAP_FOWNER); }

// The errno unlinkat(dirfd, name) would give (rmdir with directory), 0 when
// it would go: the rules of unlink_rules.h, then the victim's type and a
// mount on it. What a file system refuses of its own (FUSE, a network's)
// and what a security module refuses are not foreseen.
static int refusal(int dirfd, const char *name, bool directory)
{
    struct statx victim, parent;
    if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
              STATX_TYPE | STATX_UID, &victim) != 0 ||
        statx(dirfd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MODE | STATX_UID, &parent) != 0)
        return errno;
    unlink_rules::Facts facts;
    facts.read_only_mount = read_only_fs(dirfd);
    facts.access_error = faccessat(dirfd, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
    facts.directory_append_only = (parent.stx_attributes & STATX_ATTR_APPEND) != 0;
    facts.directory_sticky = (parent.stx_mode & S_ISVTX) != 0;
    facts.directory_uid = parent.stx_uid;
    facts.victim_uid = victim.stx_uid;
    facts.euid = geteuid();
    facts.victim_unchangeable = unchangeable(victim);
    if (int error = unlink_rules::refusal(facts, has_fowner))
        return error;
    if (S_ISDIR(victim.stx_mode) != directory)
        return directory ? ENOTDIR : EISDIR;
    if ((victim.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
        return EBUSY;
    return 0;
}

APIRET would_delete(int dirfd, const FileId &dir, const char *name)
{
    if (would_be_gone(dir, name, strlen(name)))
        return ERROR_FILE_NOT_FOUND;
    if (int error = refusal(dirfd, name, false))
        return map_errno(error);
    return remember_gone(dir, name) ? NO_ERROR : ERROR_NOT_ENOUGH_MEMORY;
}

// Whether every entry of the directory, name in dirfd, would go; false where
// it cannot be read. Its descriptor is the one its own listing, released
// by now, held.
static bool would_be_empty(int dirfd, const char *name, const FileId &id)
{
    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool empty = fstat(fd, &st) == 0 && same_file(FileId{st.st_dev, st.st_ino}, id);
    while (empty) {
        long n = read_dirents(fd, records, sizeof(records));
        if (n <= 0) {
            empty = n == 0;
            break;
        }
        size_t position = 0;
        Dirent d;
        while (empty && next_dirent(records, static_cast<size_t>(n), &position, &d))
            empty = is_dot_name(d.name) || would_be_gone(id, d.name, d.name_length);
    }
    close(fd);
    return empty;
}

APIRET would_remove_directory(int dirfd, const FileId &dir, const char *name, const FileId &id)
{
    if (would_be_gone(dir, name, strlen(name)))
        return ERROR_FILE_NOT_FOUND;
    if (int error = refusal(dirfd, name, true))
        return map_errno(error);
    if (!would_be_empty(dirfd, name, id))
        return ERROR_ACCESS_DENIED;  // ENOTEMPTY
    return remember_gone(dir, name) ? NO_ERROR : ERROR_NOT_ENOUGH_MEMORY;
}

// setxattr's rules (xattr_permission, fs/xattr.c): no write to an immutable
// or append-only file, nor on a read-only mount; a user attribute asks for
// write permission on the file, a system one is the file system's to judge.
bool could_set_value(int fd, bool user_attribute)
{
    struct statx sx;
    if (read_only_fs(fd) ||
        statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE, &sx) != 0 ||
        unchangeable(sx))
        return false;
    return !user_attribute || faccessat(fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0;
}

}  // namespace host

using namespace host;

APIRET begin_dry_run()
{
    PendingClear guard;
    would_go::start();
    return NO_ERROR;
}
