// A dry run: the host's changes answer what the kernel would, and change
// nothing (changes.cpp asks here).
//
//   would-go set   every name a removal would have taken (would_go.h), by
//                  its directory's identity and its name, so that listings
//                  pass it over (listing_core::would_be_gone) and a
//                  directory counts as empty when all it holds would go
//   links taken    of each file of several links a name of which would go,
//                  how many would, counted in the would-go set: what a
//                  later listing tells of its links
//   refusals       what unlink and rmdir would answer, from the rules the
//                  kernel applies before it asks the file system
//   quiet reads    directories read without touching their access times
//   begin_dry_run  the would-go set started, read-only requests foreseen
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/linux/calls/calls.h"
#include "platform/linux/dry_run.h"
#include "platform/read_only_request.h"
#include "platform/unlink_rules.h"
#include "platform/would_go.h"

namespace host {

// What the rules ask of a directory, the same for each of its entries:
// taken for the directory met last.
static struct DirectoryFacts {
    bool known;
    FileId id;
    bool read_only_mount;
    int access_error;
    bool append_only, sticky;
    uid_t uid;
} directory;

void reset_dry_run_state()
{
    would_go::reset();
    directory = DirectoryFacts{};
}

bool dry_run_on() { return would_go::on(); }

static uint64_t key(const FileId &dir, const char *name, size_t length)
{
    return would_go::key(dir.dev, dir.ino, name, length);
}

static bool read_only_fs(int fd)
{
    struct statvfs vfs;
    return fstatvfs(fd, &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
}

// Mode, owner and inode flags of name in dirfd ("" for dirfd itself), not
// following; no inode flags where statx is refused (calls::stat_at). 0, or
// the errno.
struct Owned {
    mode_t mode;
    uid_t uid;
    uint64_t attributes;  // STATX_ATTR_*
    FileId id;
    uint32_t nlink;
};

static int owned_at(int dirfd, const char *name, Owned *out)
{
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    struct statx sx;
    if (calls::stat_at(dirfd, name, flags | AT_STATX_DONT_SYNC,
                       STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_NLINK, &sx) != 0)
        return errno;
    *out = Owned{sx.stx_mode, sx.stx_uid, sx.stx_attributes,
                 FileId{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino}, sx.stx_nlink};
    return 0;
}

// The names of a file of several links that would go are counted in the
// would-go set itself: its k-th such name as the file's identity and "/"
// followed by k, which no name can spell (no name holds "/").
static uint64_t link_key(const FileId &id, uint32_t k)
{
    char text[1 + sizeof k];
    text[0] = '/';
    memcpy(text + 1, &k, sizeof k);
    return would_go::key(id.dev, id.ino, text, sizeof text);
}

// How many of the file's nlink names would go.
static uint32_t links_taken(const FileId &id, uint32_t nlink)
{
    uint32_t k = 0;
    while (k < nlink && would_go::contains(link_key(id, k + 1)))
        k++;
    return k;
}

uint32_t links_left(dev_t dev, ino_t ino, uint32_t nlink)
{
    if (would_go::empty())
        return nlink;
    uint32_t taken = links_taken(FileId{dev, ino}, nlink);
    // All taken: a link went meanwhile; the name listed is one.
    return taken < nlink ? nlink - taken : 1;
}

static bool unchangeable(const Owned &o)
{
    return (o.attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0;
}

static bool has_fowner() { return calls::has_capability(CAP_FOWNER); }

static int know_directory(int dirfd, const FileId &dir)
{
    if (directory.known && same_file(directory.id, dir))
        return 0;
    Owned parent;
    if (int error = owned_at(dirfd, "", &parent))
        return error;
    directory.known = true;
    directory.id = dir;
    directory.read_only_mount = read_only_fs(dirfd);
    directory.access_error = faccessat(dirfd, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
    directory.append_only = (parent.attributes & STATX_ATTR_APPEND) != 0;
    directory.sticky = (parent.mode & S_ISVTX) != 0;
    directory.uid = parent.uid;
    return 0;
}

// The errno unlinkat(dirfd, name) would give (rmdir with directory), 0 when
// it would go: the rules of unlink_rules.h, then the victim's type and a
// mount on it. What a file system refuses of its own (FUSE, a network's)
// and what a security module refuses are not foreseen.
static int refusal(int dirfd, const FileId &dir, const char *name, bool directory_wanted,
                   Owned &victim)
{
    if (int error = owned_at(dirfd, name, &victim))
        return error;
    if (int error = know_directory(dirfd, dir))
        return error;
    unlink_rules::Facts facts;
    facts.read_only_mount = directory.read_only_mount;
    facts.access_error = directory.access_error;
    facts.directory_append_only = directory.append_only;
    facts.directory_sticky = directory.sticky;
    facts.directory_uid = directory.uid;
    facts.victim_uid = victim.uid;
    facts.euid = geteuid();
    facts.victim_unchangeable = unchangeable(victim);
    if (int error = unlink_rules::refusal(facts, has_fowner))
        return error;
    if (S_ISDIR(victim.mode) != directory_wanted)
        return directory_wanted ? ENOTDIR : EISDIR;
    if ((victim.attributes & STATX_ATTR_MOUNT_ROOT) != 0)
        return EBUSY;
    return 0;
}

// DosDelete's answer (id null) or DosDeleteDir's (id the directory's own)
// for name in dirfd, the directory dir; what would go is remembered, and
// of a file of several links, that one of them would. Not remembered for
// want of memory, it is reported refused.
static APIRET foresee(int dirfd, const FileId &dir, const char *name, const FileId *id)
{
    uint64_t k = key(dir, name, strlen(name));
    if (would_go::contains(k))
        return ERROR_FILE_NOT_FOUND;
    Owned victim;
    if (int error = refusal(dirfd, dir, name, id != nullptr, victim))
        return map_errno(error);
    // Read afresh, to its end: empty when every entry it holds would go.
    if (id != nullptr && holds_entries(dirfd, name, *id, false) != 0)
        return ERROR_ACCESS_DENIED;  // ENOTEMPTY
    bool linked = id == nullptr && victim.nlink > 1;
    if (!would_go::reserve(linked ? 2 : 1))
        return ERROR_NOT_ENOUGH_MEMORY;
    would_go::remember(k);
    if (linked)
        would_go::remember(link_key(victim.id, links_taken(victim.id, victim.nlink) + 1));
    return NO_ERROR;
}
APIRET would_delete(int dirfd, const FileId &dir, const char *name)
{
    return foresee(dirfd, dir, name, nullptr);
}

APIRET would_remove_directory(int dirfd, const FileId &dir, const char *name, const FileId &id)
{
    return foresee(dirfd, dir, name, &id);
}

// setxattr's rules (xattr_permission, fs/xattr.c): no write to an immutable
// or append-only file, nor on a read-only mount; a user attribute asks for
// write permission on the file, a system one is the file system's to judge.
bool could_set_value(int fd, bool user_attribute)
{
    Owned o;
    if (read_only_fs(fd) || owned_at(fd, "", &o) != 0 || unchangeable(o))
        return false;
    return !user_attribute || faccessat(fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0;
}

// setfl (fs/fcntl.c) gives O_NOATIME to the file's owner or a holder of
// CAP_FOWNER and refuses anyone else with EPERM. Refused, by the kernel or
// a sandbox, the directory's reads touch its access time as any listing's
// do, and nothing else changes. The host opens its directories with none
// of the other flags F_SETFL sets (O_APPEND, O_NONBLOCK, O_ASYNC,
// O_DIRECT), so they are not read first.
void keep_access_time(int fd) { (void)fcntl(fd, F_SETFL, O_NOATIME); }

}  // namespace host

using namespace host;
using listing_core::PendingClear;

APIRET begin_dry_run()
{
    PendingClear guard;
    would_go::start();
    listing_core::foresee_read_only_requests();
    return NO_ERROR;
}
