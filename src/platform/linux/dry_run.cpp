// A dry run: removals answer what the kernel would, and change nothing.
//
//   would-go set   every name a removal would have taken, by its directory's
//                  identity and its name, so that listings pass it over and
//                  a directory counts as empty when all it holds would go
//   refusals       what unlink and rmdir would answer, from the rules the
//                  kernel applies before it asks the file system
//   begin_dry_run
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/linux/dry_run.h"
#include "platform/linux/listing.h"
#include "platform/linux/read_only.h"

namespace host {

static struct DryRunState {
    bool on;
    // Open addressing over 64-bit digests, 0 for a free slot; at most half full.
    uint64_t *slots;
    size_t capacity;  // a power of two
    size_t used;
    alignas(8) char buffer[DIRENT_BUFFER];  // the records of a directory asked to go
} dry;

void reset_dry_run_state()
{
    free(dry.slots);
    dry.on = false;
    dry.slots = nullptr;
    dry.capacity = 0;
    dry.used = 0;
}

bool dry_run_on() { return dry.on; }

// FNV-1a over the directory's identity and the name. Two names of one run
// that met in all 64 bits would only make the report leave one out.
static uint64_t digest(const FileId &dir, const char *name, size_t length)
{
    uint64_t h = 0xcbf29ce484222325ULL;
    auto mix = [&h](const void *data, size_t n) {
        const unsigned char *p = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < n; i++)
            h = (h ^ p[i]) * 0x100000001b3ULL;
    };
    uint64_t dev = dir.dev, ino = dir.ino;
    mix(&dev, sizeof(dev));
    mix(&ino, sizeof(ino));
    mix(name, length);
    return h != 0 ? h : 1;
}

static size_t probe(const uint64_t *slots, size_t capacity, uint64_t key)
{
    size_t i = static_cast<size_t>(key) & (capacity - 1);
    while (slots[i] != 0 && slots[i] != key)
        i = (i + 1) & (capacity - 1);
    return i;
}

bool would_be_gone(const FileId &dir, const char *name, size_t length)
{
    if (dry.used == 0)
        return false;
    uint64_t key = digest(dir, name, length);
    return dry.slots[probe(dry.slots, dry.capacity, key)] == key;
}

static bool grow()
{
    size_t capacity = dry.capacity == 0 ? 1024 : dry.capacity * 2;
    uint64_t *slots = static_cast<uint64_t *>(calloc(capacity, sizeof(uint64_t)));
    if (slots == nullptr)
        return false;
    for (size_t i = 0; i < dry.capacity; i++)
        if (dry.slots[i] != 0)
            slots[probe(slots, capacity, dry.slots[i])] = dry.slots[i];
    free(dry.slots);
    dry.slots = slots;
    dry.capacity = capacity;
    return true;
}

// False when it cannot be remembered: the removal is then reported refused.
static bool remember_gone(const FileId &dir, const char *name)
{
    if ((dry.used + 1) * 2 > dry.capacity && !grow())
        return false;
    uint64_t key = digest(dir, name, strlen(name));
    size_t i = probe(dry.slots, dry.capacity, key);
    if (dry.slots[i] == 0) {
        dry.slots[i] = key;
        dry.used++;
    }
    return true;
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

// The errno unlinkat(dirfd, name) would give (rmdir with directory), 0 when
// it would go: a read-only mount first (mnt_want_write), then may_delete in
// fs/namei.c: write and search on the directory (an immutable one is
// refused there too), an append-only directory, the sticky bit, an
// append-only or immutable victim, its type, and a mount on it. What a file
// system refuses of its own (FUSE, a network's) and what a security module
// refuses are not foreseen.
static int refusal(int dirfd, const char *name, bool directory)
{
    if (read_only_fs(dirfd))
        return EROFS;
    struct statx victim, parent;
    if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
              STATX_TYPE | STATX_UID, &victim) != 0)
        return errno;
    if (faccessat(dirfd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return errno;
    if (statx(dirfd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MODE | STATX_UID, &parent) != 0)
        return errno;
    if ((parent.stx_attributes & STATX_ATTR_APPEND) != 0)
        return EPERM;
    uid_t me = geteuid();
    if ((parent.stx_mode & S_ISVTX) != 0 && victim.stx_uid != me && parent.stx_uid != me &&
        !has_capability(CAP_FOWNER))
        return EPERM;
    if (unchangeable(victim))
        return EPERM;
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
        long n = read_dirents(fd, dry.buffer, sizeof(dry.buffer));
        if (n <= 0) {
            empty = n == 0;
            break;
        }
        size_t position = 0;
        Dirent d;
        while (empty && next_dirent(dry.buffer, static_cast<size_t>(n), &position, &d))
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
    dry.on = true;
    return NO_ERROR;
}
