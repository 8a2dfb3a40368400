// Under Wine, what the host kernel says of a name in a directory held open,
// asked relative to that directory so that no path is spelt again: Wine
// gives the handle's Unix descriptor (wine_server_handle_to_fd, an ntdll
// export), and statx (unix_stat_at), fstatfs and faccessat answer whether
// the name is a Unix link or a mount's root, whether Wine's unlink or rmdir
// of it would be refused, whether its mode may change, and whether Wine's
// server holds it open (its /proc/PID/fd); a file's own descriptor, held
// past its handle's close, whether that close took a name.
// Whether this is Wine at all is looked up here, once.
#include <string.h>

#include "platform/unlink_rules.h"
#include "platform/win32/win32.h"

namespace win32 {

typedef LONG(CDECL *HandleToFd)(HANDLE, unsigned int, int *, unsigned int *);

// Whether this is Wine, and its handle-to-descriptor export; looked up once.
static struct {
    bool looked, wine;
    HandleToFd to_fd;
} wine_calls;

bool under_wine()
{
    if (!wine_calls.looked) {
        wine_calls.looked = true;
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        wine_calls.wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
        if (wine_calls.wine)
            wine_calls.to_fd = reinterpret_cast<HandleToFd>(
                reinterpret_cast<void *>(GetProcAddress(ntdll, "wine_server_handle_to_fd")));
    }
    return wine_calls.wine;
}

DWORD attributes_write_right() { return under_wine() ? 0 : FILE_WRITE_ATTRIBUTES; }

#if defined(__x86_64__)
static long long unix_call(long long number, long long a, long long b, long long c, long long d = 0,
                           long long e = 0)
{
    long long rc;
    register long long r10 asm("r10") = d;
    register long long r8 asm("r8") = e;
    asm volatile("syscall"
                 : "=a"(rc)
                 : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                 : "rcx", "r11", "memory");
    return rc;
}

static void unix_close(int fd) { (void)unix_call(3, fd, 0, 0); }

// What the host kernel tells of a name relative to a descriptor (of the
// descriptor's own file for ""), never following it: 0, or the negated
// errno. statx, or newfstatat where statx is refused (ENOSYS: a kernel
// before 4.11; EPERM: a sandbox), decided at the first refusal for the
// process; newfstatat knows neither the inode flags nor the mount root.
struct UnixStat {
    uint64_t dev, ino;
    uint32_t nlink, uid;
    uint16_t mode;
    bool flags_known;   // statx answered: the three below are its
    bool mount_root;    // STATX_ATTR_MOUNT_ROOT (include/uapi/linux/stat.h, since 5.8)
    bool unchangeable;  // immutable or append-only
    bool append;
};

static long long unix_stat_at(int fd, const char *name, UnixStat *out)
{
    static bool statx_refused;
    // AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, AT_EMPTY_PATH for "".
    long long at_flags = 0x100 | 0x800 | (name[0] == '\0' ? 0x1000 : 0);
    if (!statx_refused) {
        alignas(8) unsigned char sx[256];
        // AT_STATX_DONT_SYNC; STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_INO.
        long long rc = unix_call(332, fd, reinterpret_cast<long long>(name), at_flags | 0x4000,
                                 0x001 | 0x002 | 0x004 | 0x008 | 0x100,
                                 reinterpret_cast<long long>(sx));
        if (rc == 0) {
            uint64_t attributes, attributes_mask;
            uint32_t major, minor;
            memcpy(&attributes, sx + 8, sizeof(attributes));
            memcpy(&out->nlink, sx + 16, sizeof(out->nlink));
            memcpy(&out->uid, sx + 20, sizeof(out->uid));
            memcpy(&out->mode, sx + 28, sizeof(out->mode));
            memcpy(&out->ino, sx + 32, sizeof(out->ino));
            memcpy(&attributes_mask, sx + 56, sizeof(attributes_mask));
            memcpy(&major, sx + 136, sizeof(major));
            memcpy(&minor, sx + 140, sizeof(minor));
            out->dev = static_cast<uint64_t>(major) << 32 | minor;
            out->flags_known = true;
            out->mount_root = (attributes & attributes_mask & 0x2000) != 0;
            out->append = (attributes & 0x20) != 0;
            out->unchangeable = (attributes & (0x10 | 0x20)) != 0;
            return 0;
        }
        if (rc != -38 && rc != -1)
            return rc;
        statx_refused = true;
    }
    alignas(8) unsigned char st[144];
    long long rc = unix_call(262, fd, reinterpret_cast<long long>(name),
                             reinterpret_cast<long long>(st), at_flags);
    if (rc != 0)
        return rc;
    uint64_t dev, nlink;
    uint32_t mode;
    memcpy(&dev, st, sizeof(dev));
    // The device as statx gives it, major above minor (new_encode_dev's
    // split, include/linux/kdev_t.h), so that either call's answers compare.
    out->dev = (((dev >> 8) & 0xfff) | ((dev >> 32) & ~0xfffULL)) << 32 |
               ((dev & 0xff) | ((dev >> 12) & 0xffffff00ULL));
    memcpy(&out->ino, st + 8, sizeof(out->ino));
    memcpy(&nlink, st + 16, sizeof(nlink));
    memcpy(&mode, st + 24, sizeof(mode));
    memcpy(&out->uid, st + 28, sizeof(out->uid));
    out->nlink = static_cast<uint32_t>(nlink);
    out->mode = static_cast<uint16_t>(mode);
    out->flags_known = false;
    out->mount_root = out->unchangeable = out->append = false;
    return 0;
}

// fstatfs: whether the mount is read-only (ST_RDONLY in f_flags).
static bool unix_read_only_mount(int fd)
{
    alignas(8) unsigned char st[120];
    uint64_t flags;
    if (unix_call(138, fd, reinterpret_cast<long long>(st), 0) != 0)
        return false;
    memcpy(&flags, st + 80, sizeof(flags));
    return (flags & 1) != 0;
}

static uint32_t unix_euid() { return static_cast<uint32_t>(unix_call(107, 0, 0, 0)); }

// Whether CAP_FOWNER is in the effective set (capget, version 3).
static bool unix_fowner()
{
    uint32_t header[2] = {0x20080522, 0};
    uint32_t data[6] = {};
    return unix_call(125, reinterpret_cast<long long>(header), reinterpret_cast<long long>(data),
                     0) == 0 &&
           (data[0] >> 3 & 1) != 0;
}

// The rules of unlink_rules.h, from the host kernel's answers.
static int unix_removal_refusal(int fd, const char *name)
{
    UnixStat victim, parent;
    long long rc;
    if ((rc = unix_stat_at(fd, name, &victim)) != 0 || (rc = unix_stat_at(fd, "", &parent)) != 0)
        return static_cast<int>(-rc);
    if (!victim.flags_known || !parent.flags_known)
        return 38;  // ENOSYS: the inode flags cannot be read
    // faccessat2 with AT_EACCESS, faccessat where the kernel lacks it.
    rc = unix_call(439, fd, reinterpret_cast<long long>("."), 2 | 1, 0x200);
    if (rc == -38)
        rc = unix_call(269, fd, reinterpret_cast<long long>("."), 2 | 1);
    unlink_rules::Facts facts;
    facts.read_only_mount = unix_read_only_mount(fd);
    facts.access_error = static_cast<int>(-rc);
    facts.directory_append_only = parent.append;
    facts.directory_sticky = (parent.mode & 01000) != 0;
    facts.directory_uid = parent.uid;
    facts.victim_uid = victim.uid;
    facts.euid = unix_euid();
    facts.victim_unchangeable = victim.unchangeable;
    return unlink_rules::refusal(facts, unix_fowner);
}

// fchmod's rules: the owner or CAP_FOWNER, neither immutable nor
// append-only, a writable mount.
static bool unix_mode_changeable(int fd, const char *name)
{
    UnixStat file;
    return !unix_read_only_mount(fd) && unix_stat_at(fd, name, &file) == 0 && file.flags_known &&
           !file.unchangeable && (file.uid == unix_euid() || unix_fowner());
}

// The device and inode of what a name relative to fd names, followed or
// not (flags 0 or AT_SYMLINK_NOFOLLOW), by newfstatat.
static bool unix_identity_at(int fd, const char *name, long long flags, uint64_t *dev,
                             uint64_t *ino)
{
    alignas(8) unsigned char st[144];
    if (unix_call(262, fd, reinterpret_cast<long long>(name), reinterpret_cast<long long>(st),
                  flags) != 0)
        return false;
    memcpy(dev, st, sizeof(*dev));
    memcpy(ino, st + 8, sizeof(*ino));
    return true;
}

// "/proc/PID/" and the rest ("fd", "comm"), into a buffer of 64 bytes: a
// pid of 19 digits at most and a rest of 8 bytes fit.
static void proc_path(long long pid, const char *rest, char (&out)[64])
{
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + pid % 10);
        pid /= 10;
    } while (pid > 0 && n < sizeof(digits));
    memcpy(out, "/proc/", 6);
    size_t at = 6;
    while (n > 0)
        out[at++] = digits[--n];
    out[at++] = '/';
    size_t rest_length = strlen(rest);
    if (rest_length + 1 <= sizeof(out) - at)
        memcpy(out + at, rest, rest_length + 1);
    else
        out[0] = '\0';  // opens nothing
}

// A directory of /proc read whole with getdents64, its descriptor and each
// entry named by a number handed to each; false when it could not be
// opened or read to its end.
template <typename Each> static bool each_numbered_entry(const char *path, Each each)
{
    // O_RDONLY | O_DIRECTORY | O_CLOEXEC
    long long dir = unix_call(257, -100, reinterpret_cast<long long>(path), 0200000 | 02000000);
    if (dir < 0)
        return false;
    alignas(8) unsigned char buffer[4096];
    long long n;
    while ((n = unix_call(217, dir, reinterpret_cast<long long>(buffer), sizeof(buffer))) > 0) {
        for (long long at = 0; at < n;) {
            uint16_t record;
            memcpy(&record, buffer + at + 16, sizeof(record));
            const char *name = reinterpret_cast<const char *>(buffer + at + 19);
            at += record;
            long long number = name[0] != '\0' ? 0 : -1;
            for (const char *c = name; *c != '\0' && number >= 0; c++)
                number = *c >= '0' && *c <= '9' ? number * 10 + (*c - '0') : -1;
            if (number >= 0)
                each(static_cast<int>(dir), number, name);
        }
    }
    unix_close(static_cast<int>(dir));
    return n == 0;
}

// Whether the process is a Wine server ("wineserver..." its comm) with a
// descriptor of its own on that device and inode.
static bool server_holds(long long pid, uint64_t dev, uint64_t ino)
{
    char path[64];
    proc_path(pid, "comm", path);
    long long comm = unix_call(257, -100, reinterpret_cast<long long>(path), 02000000);
    if (comm < 0)
        return false;
    char name[16] = {};
    long long n = unix_call(0, comm, reinterpret_cast<long long>(name), sizeof(name) - 1);
    unix_close(static_cast<int>(comm));
    if (n < 10 || memcmp(name, "wineserver", 10) != 0)
        return false;
    proc_path(pid, "fd", path);
    bool held = false;
    (void)each_numbered_entry(path, [&](int dir, long long, const char *entry) {
        uint64_t d, i;
        if (!held && unix_identity_at(dir, entry, 0, &d, &i) && d == dev && i == ino)
            held = true;
    });
    return held;
}

// The Wine server of this process: the one that holds the directory this
// process has open as fd (every handle is a descriptor of the server's).
// Found once, among the processes /proc lists; 0 when none is.
static long long wine_server_pid(int fd)
{
    static bool looked;
    static long long server;
    uint64_t dev, ino;
    if (looked)
        return server;
    looked = true;
    if (!unix_identity_at(fd, "", 0x1000, &dev, &ino))  // AT_EMPTY_PATH
        return 0;
    (void)each_numbered_entry("/proc", [&](int, long long pid, const char *) {
        if (server == 0 && server_holds(pid, dev, ino))
            server = pid;
    });
    return server;
}

// What Wine's server holds open, by device and inode, read for the
// entries of one directory (a stat per descriptor of the server's, every
// handle of every process one, is too dear to repeat for each entry) and
// read again for another directory's, or after forget_held_snapshot. What
// this process holds at a call about an entry is the directories above
// it, never the entry. Complete false where the server's descriptors were
// not all read, or more than fit.
static struct HeldSnapshot {
    bool taken, complete;
    uint64_t directory_dev, directory_ino;
    size_t count;
    struct Key {
        uint64_t dev, ino;
    } keys[16384];
} held_snapshot;

static void take_held_snapshot(int fd, uint64_t directory_dev, uint64_t directory_ino)
{
    HeldSnapshot &s = held_snapshot;
    s.taken = true;
    s.directory_dev = directory_dev;
    s.directory_ino = directory_ino;
    s.count = 0;
    s.complete = false;
    long long server = wine_server_pid(fd);
    if (server == 0)
        return;
    char path[64];
    proc_path(server, "fd", path);
    bool fits = true;
    bool read = each_numbered_entry(path, [&](int dir, long long, const char *entry) {
        uint64_t dev, ino;
        if (!unix_identity_at(dir, entry, 0, &dev, &ino))
            return;  // closed since it was listed
        if (s.count == sizeof(s.keys) / sizeof(s.keys[0]))
            fits = false;
        else
            s.keys[s.count++] = HeldSnapshot::Key{dev, ino};
    });
    s.complete = read && fits;
}

// Whether the Wine server has the file a name names open, by the snapshot
// for the directory fd is open on; true where that cannot be told.
static bool unix_held_by_server(int fd, const char *name)
{
    uint64_t dev, ino, directory_dev, directory_ino;
    if (!unix_identity_at(fd, name, 0x100, &dev, &ino) ||
        !unix_identity_at(fd, "", 0x1000, &directory_dev, &directory_ino))
        return true;
    const HeldSnapshot &s = held_snapshot;
    if (!s.taken || s.directory_dev != directory_dev || s.directory_ino != directory_ino)
        take_held_snapshot(fd, directory_dev, directory_ino);
    if (!s.complete)
        return true;
    for (size_t i = 0; i < s.count; i++)
        if (s.keys[i].dev == dev && s.keys[i].ino == ino)
            return true;
    return false;
}
#else
struct UnixStat {
    uint64_t dev, ino;
    uint32_t nlink;
    uint16_t mode;
    bool mount_root;
};
static long long unix_stat_at(int, const char *, UnixStat *) { return -38; }
static void unix_close(int) {}
static int unix_removal_refusal(int, const char *) { return 38; }
static bool unix_mode_changeable(int, const char *) { return false; }
static bool unix_held_by_server(int, const char *) { return true; }
#endif

// The Unix descriptor Wine holds for the directory, and the name in UTF-8:
// Wine's Unix names are the UTF-8 of its Windows ones, so a name it had to
// rewrite is not found so. False when either cannot be had.
static bool unix_side_of(HANDLE directory, const wchar_t *name, size_t length, int *fd,
                         char (&unix_name)[NAME_BUFFER * 3])
{
    HandleToFd to_fd = wine_calls.to_fd;
    unsigned int options = 0;
    size_t n;
    *fd = -1;
    if (!to_utf8(name, length, unix_name, sizeof(unix_name), &n) || to_fd == nullptr ||
        to_fd(directory, 0, fd, &options) != 0 || *fd < 0)
        return false;
    return true;
}

bool may_be_unix_link_at(HANDLE directory, const wchar_t *name, size_t length)
{
    if (!under_wine())
        return false;  // Windows itself: reparse points show
    int fd;
    char unix_name[NAME_BUFFER * 3];
    if (!unix_side_of(directory, name, length, &fd, unix_name))
        return true;
    UnixStat entry;
    bool known = unix_stat_at(fd, unix_name, &entry) == 0;
    unix_close(fd);
    return !known || (entry.mode & 0170000) == 0120000;
}

bool is_unix_mount_at(HANDLE directory, const wchar_t *name, size_t length)
{
    if (!under_wine())
        return false;  // Windows itself: a mounted folder is a reparse point
    int fd;
    char unix_name[NAME_BUFFER * 3];
    if (!unix_side_of(directory, name, length, &fd, unix_name))
        return true;
    UnixStat entry, parent;
    bool known = unix_stat_at(fd, unix_name, &entry) == 0 && unix_stat_at(fd, "", &parent) == 0;
    unix_close(fd);
    return !known || entry.mount_root || entry.dev != parent.dev;
}

int unix_removal_refusal_at(HANDLE directory, const wchar_t *name, size_t length)
{
    if (!under_wine())
        return 0;  // Windows itself removes what it let be opened for deletion
    int fd;
    char unix_name[NAME_BUFFER * 3];
    if (!unix_side_of(directory, name, length, &fd, unix_name))
        return 13;  // EACCES: nothing tells that it would go
    int error = unix_removal_refusal(fd, unix_name);
    unix_close(fd);
    return error;
}

#if defined(__x86_64__)
void forget_held_snapshot() { held_snapshot.taken = false; }
#else
void forget_held_snapshot() {}
#endif

bool held_by_wine_server_at(HANDLE directory, const wchar_t *name, size_t length)
{
    if (!under_wine())
        return false;
    int fd;
    char unix_name[NAME_BUFFER * 3];
    if (!unix_side_of(directory, name, length, &fd, unix_name))
        return true;
    bool held = unix_held_by_server(fd, unix_name);
    unix_close(fd);
    return held;
}

bool unix_mode_changeable_at(HANDLE directory, const wchar_t *name, size_t length)
{
    if (!under_wine())
        return true;  // the handle was opened to write the attributes
    int fd;
    char unix_name[NAME_BUFFER * 3];
    if (!unix_side_of(directory, name, length, &fd, unix_name))
        return false;
    bool changeable = unix_mode_changeable(fd, unix_name);
    unix_close(fd);
    return changeable;
}

bool unix_hold(HANDLE h, UnixHold *out)
{
    out->fd = -1;
    HandleToFd to_fd = wine_calls.to_fd;
    unsigned int options = 0;
    if (!under_wine() || to_fd == nullptr || to_fd(h, 0, &out->fd, &options) != 0 || out->fd < 0)
        return false;
    UnixStat st;
    if (unix_stat_at(out->fd, "", &st) != 0) {
        unix_close(out->fd);
        out->fd = -1;
        return false;
    }
    out->links = st.nlink;
    return true;
}

bool unix_release(UnixHold &hold, bool *unlinked)
{
    UnixStat st;
    bool known = unix_stat_at(hold.fd, "", &st) == 0;
    unix_close(hold.fd);
    hold.fd = -1;
    *unlinked = known && st.nlink < hold.links;
    return known;
}

}  // namespace win32
