#include "platform/linux/in_use.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/limits.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>

#include "platform/linux/host.h"

namespace host {
namespace {

// How a held thing is known. A descriptor, executable or directory is
// stat'ed through its /proc link without asking its file system for fresh
// attributes, which gives the identity a stat of its name gives. A mapping
// shows its superblock's device instead (not a btrfs subvolume's, for one),
// and a descriptor that cannot be stat'ed only its inode number.
enum Form : uint8_t {
    OWN_FILE = 1,
    OWN_DIRECTORY = 2,
    MAPPED = 4,       // device as the mount table shows it
    ANY_DEVICE = 8,   // inode number alone
    LAYER = 16,       // a directory of a mounted overlay's: never entered
    WHOLE_DEVICE = 32,  // every file of the device, one of which is held
};

struct Record {
    dev_t dev;
    ino_t ino;
    uint8_t forms;
};

// What one scanning thread found, sorted once it has finished; lookups
// search every batch.
struct Batch {
    Record *items;
    size_t count;
    size_t capacity;
    bool failed;  // the snapshot is not whole
};

const size_t MAX_WORKERS = 16;

// A mount as the mount table shows it, read with the snapshot.
struct Mount {
    uint64_t id, parent;
    dev_t dev;
    const char *point;  // as seen from this process's root
    bool may_not_answer;
    char *overlay_options;
};

const size_t TRUST_CACHE = 8;
const size_t MAX_WHOLE = 16;

// What a candidate's file system tells of its records and files.
struct Trust {
    bool own_inodes;  // directory records carry the files' own numbers
    bool one_device;  // a file reports its directory's device
};

// Who reads /proc, for telling a refusal /proc explains from one it does
// not.
struct Reader {
    uid_t euid;
    uid_t overflow_uid;  // how an id this user namespace cannot map shows
    bool nested;         // a user namespace other than the initial one
    bool may_trace_all;  // root of the initial one, with CAP_SYS_PTRACE
};

struct State {
    bool taken;
    bool complete;
    Reader reader;
    char proc[CCHMAXPATH];
    Batch found[MAX_WORKERS];  // each scanning thread's, settled
    size_t found_count;
    Mount *mounts;
    size_t mount_count;
    char *mount_text;  // what the mounts' names point into
    struct {
        dev_t dev;
        Trust trust;
    } trust[TRUST_CACHE];
    size_t trust_count;
    // The devices that records of files name, sorted; whether any is known
    // by inode number alone.
    dev_t *devices;
    size_t device_count;
    bool any_device;
    // Devices all of whose files count as held, with the forms held.
    Record whole[MAX_WHOLE];
    size_t whole_count;
    // Every inode number held, two bits each, set by the scanning threads
    // as they go: most candidates are cleared by it without a stat.
    uint64_t *bloom;
} state;

const size_t BLOOM_BITS = size_t{1} << 24;

uint64_t mix(ino_t ino)
{
    uint64_t h = static_cast<uint64_t>(ino) * 0x9E3779B97F4A7C15ull;
    return h ^ h >> 31;
}

void bloom_add(ino_t ino)
{
    uint64_t h = mix(ino);
    for (uint64_t bit : {h % BLOOM_BITS, (h >> 32) % BLOOM_BITS})
        __atomic_fetch_or(&state.bloom[bit / 64], uint64_t{1} << bit % 64, __ATOMIC_RELAXED);
}

bool bloom_has(ino_t ino)
{
    uint64_t h = mix(ino);
    for (uint64_t bit : {h % BLOOM_BITS, (h >> 32) % BLOOM_BITS})
        if (!(state.bloom[bit / 64] >> bit % 64 & 1))
            return false;
    return true;
}

void note(Batch &b, dev_t dev, ino_t ino, uint8_t form)
{
    if (b.count > 0) {
        const Record &last = b.items[b.count - 1];
        if (last.dev == dev && last.ino == ino && last.forms == form)
            return;  // the segments of one mapping, a descriptor dup'ed
    }
    if (b.count == b.capacity) {
        size_t grown = b.capacity == 0 ? 1024 : b.capacity * 2;
        Record *items = static_cast<Record *>(realloc(b.items, grown * sizeof(Record)));
        if (items == nullptr) {
            b.failed = true;
            return;
        }
        b.items = items;
        b.capacity = grown;
    }
    b.items[b.count++] = Record{dev, ino, form};
    bloom_add(ino);
}

bool by_inode(const Record &a, const Record &b)
{
    if (a.ino != b.ino)
        return a.ino < b.ino;
    if (a.dev != b.dev)
        return a.dev < b.dev;
    return a.forms < b.forms;
}

// Sorted by inode, duplicates dropped, for the lookups after the scan.
void settle(Batch &b)
{
    std::sort(b.items, b.items + b.count, by_inode);
    size_t kept = 0;
    for (size_t i = 0; i < b.count; i++)
        if (kept == 0 || by_inode(b.items[kept - 1], b.items[i]))
            b.items[kept++] = b.items[i];
    b.count = kept;
}

const int SNAPSHOT_FLAGS = AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT;

// A task or descriptor that went away while it was read is no failure;
// nor is one /proc will not show this user.
enum Outcome { SEEN, GONE, HIDDEN, FAILED, UNSETTLED };

Outcome outcome_of(int error)
{
    switch (error) {
    case ENOENT:
    case ESRCH:
        return GONE;
    case EACCES:
    case EPERM:
        return HIDDEN;
    default:
        return FAILED;
    }
}

// statx without a sync where the kernel has it; where it has not, a plain
// stat, which may wait on the file system.
int identity_at(int dirfd, const char *path, int flags, struct statx *out)
{
    static std::atomic<bool> no_statx;
    if (!no_statx.load(std::memory_order_relaxed)) {
        if (statx(dirfd, path, flags, STATX_TYPE | STATX_INO | STATX_MNT_ID, out) == 0)
            return 0;
        if (errno != ENOSYS)
            return -1;
        no_statx.store(true, std::memory_order_relaxed);
    }
    struct stat st;
    if (fstatat(dirfd, path, &st, flags & (AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT)) != 0)
        return -1;
    memset(out, 0, sizeof(*out));
    out->stx_mask = STATX_TYPE | STATX_INO;
    out->stx_mode = static_cast<uint16_t>(st.st_mode);
    out->stx_ino = st.st_ino;
    out->stx_dev_major = major(st.st_dev);
    out->stx_dev_minor = minor(st.st_dev);
    return 0;
}

dev_t dev_of(const struct statx &sx)
{
    return makedev(sx.stx_dev_major, sx.stx_dev_minor);
}

// A path under /proc, built in place: "PID/" or "PID/task/TID/" and a name.
struct ProcPath {
    char text[96];
    size_t base;
    const char *with(const char *name)
    {
        size_t n = strnlen(name, sizeof(text) - base - 1);
        memcpy(text + base, name, n);
        text[base + n] = '\0';
        return text;
    }
};

size_t put_number(char *out, unsigned long value)
{
    char digits[24];
    size_t n = 0;
    do
        digits[n++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    for (size_t i = 0; i < n; i++)
        out[i] = digits[n - 1 - i];
    return n;
}

bool is_number(const char *s)
{
    if (*s < '0' || *s > '9')
        return false;
    while (*s >= '0' && *s <= '9')
        s++;
    return *s == '\0';
}

// A table /proc refused. It answers to a user only for processes of the
// same ids that are dumpable, and to root with CAP_SYS_PTRACE over the
// initial user namespace for every process (ptrace_may_access,
// kernel/ptrace.c); each task's tables are owned by root or its user
// accordingly (task_dump_owner, fs/proc/base.c). A table of another owner
// is another user's process, one not dumpable, a task whose address space
// is gone (a main thread that has ended) or a kernel thread: passed over.
// So is whatever a security module hides from full root. Refused to this
// very owner (once it stays refused), to a root short of that power, or
// owned by an id a nested user namespace cannot map (a process of an
// enclosing one), it holds what this run cannot see.
Outcome refusal(int proc_fd, const char *table)
{
    const Reader &r = state.reader;
    if (r.may_trace_all)
        return HIDDEN;
    if (r.euid == 0)
        return FAILED;
    struct statx sx;
    if (statx(proc_fd, table, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_UID, &sx) != 0 ||
        !(sx.stx_mask & STATX_UID))
        return outcome_of(errno) == GONE ? GONE : HIDDEN;  // hidepid
    if (r.nested && sx.stx_uid == r.overflow_uid)
        return FAILED;
    // The owner is looked at after the refusal: a task an exec replaced
    // meanwhile refused as the one it replaced, so the process is read
    // again before its refusal counts.
    if (sx.stx_uid == r.euid)
        return UNSETTLED;
    return HIDDEN;
}

Outcome note_link(int proc_fd, const char *path, uint8_t form, Batch &b)
{
    struct statx sx;
    if (identity_at(proc_fd, path, SNAPSHOT_FLAGS, &sx) != 0)
        return outcome_of(errno);
    note(b, dev_of(sx), sx.stx_ino, form);
    return SEEN;
}

// visit(entry) for each numbered entry of the directory fd, until it gives
// other than SEEN; then that, or how the reading ended.
template <class Visit>
Outcome each_numbered(int fd, Visit visit)
{
    alignas(8) char buffer[8192];
    long filled;
    while ((filled = read_dirents(fd, buffer, sizeof(buffer))) > 0) {
        size_t position = 0;
        Dirent d;
        while (next_dirent(buffer, static_cast<size_t>(filled), &position, &d)) {
            if (!is_number(d.name))
                continue;
            Outcome o = visit(d);
            if (o != SEEN)
                return o;
        }
    }
    return filled < 0 ? outcome_of(errno) : SEEN;
}

// The start of a small file of /proc, NUL-terminated; GONE for one empty.
template <size_t N>
Outcome read_text(int proc_fd, const char *path, char (&text)[N])
{
    int fd = openat(proc_fd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return outcome_of(errno);
    ssize_t n = read(fd, text, N - 1);
    int error = errno;
    close(fd);
    if (n <= 0)
        return n < 0 ? outcome_of(error) : GONE;
    text[n] = '\0';
    return SEEN;
}

// "ino:\t123" of an fdinfo file.
Outcome note_fdinfo(int proc_fd, const char *path, Batch &b)
{
    char text[512];
    Outcome o = read_text(proc_fd, path, text);
    if (o != SEEN)
        return o == GONE ? FAILED : o;
    const char *at = strstr(text, "\nino:");
    if (at == nullptr)
        return FAILED;
    note(b, 0, static_cast<ino_t>(strtoull(at + 5, nullptr, 10)), ANY_DEVICE);
    return SEEN;
}

// A name /proc gives a file, its \ooo escapes undone, in place.
void unescape(char *text)
{
    char *out = text;
    for (const char *in = text; *in != '\0'; in++) {
        if (in[0] == '\\' && in[1] >= '0' && in[1] <= '3' && in[2] >= '0' && in[2] <= '7' &&
            in[3] >= '0' && in[3] <= '7') {
            *out++ = static_cast<char>((in[1] - '0') * 64 + (in[2] - '0') * 8 + (in[3] - '0'));
            in += 3;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
}

// The mount a path lies on: the one with the longest mount point that is
// the path or one of its parents, the last mounted where two share one.
const Mount *mount_under(const char *path)
{
    const Mount *best = nullptr;
    size_t best_length = 0;
    for (size_t i = 0; i < state.mount_count; i++) {
        const Mount &m = state.mounts[i];
        size_t n = strlen(m.point);
        while (n > 0 && m.point[n - 1] == '/')
            n--;  // "/" itself
        if (strncmp(path, m.point, n) != 0 || (path[n] != '/' && path[n] != '\0'))
            continue;
        if (best == nullptr || n >= best_length) {
            best = &m;
            best_length = n;
        }
    }
    return best;
}

// What the kernel holds by a name (a loop device's backing file, a ring's
// fixed file, an overlay's layer), as seen from this process's root,
// stat'ed without a sync. A name unlinked (" (deleted)"), not absolute,
// that no longer leads anywhere from here, or that this user may not
// follow, names nothing in a tree this run walks by that name.
Outcome note_named(const char *path, uint8_t form, Batch &b)
{
    const char DELETED[] = " (deleted)";
    const size_t tail = sizeof(DELETED) - 1;
    size_t length = strlen(path);
    if (path[0] != '/' || (length > tail && strcmp(path + length - tail, DELETED) == 0))
        return SEEN;
    // Looking a name up asks every directory on the way, which no flag
    // spares: on a file system that may not answer, the name is not looked
    // up and all of its files count as held.
    if (const Mount *m = mount_under(path)) {
        if (m->may_not_answer) {
            note(b, m->dev, 0, static_cast<uint8_t>(form | WHOLE_DEVICE));
            return SEEN;
        }
    }
    struct statx sx;
    if (identity_at(AT_FDCWD, path, SNAPSHOT_FLAGS, &sx) == 0)
        note(b, dev_of(sx), sx.stx_ino, form);
    else if (errno != ENOENT && errno != ENOTDIR && errno != EACCES)
        return FAILED;
    return SEEN;
}

// visit(line, end, whole) for each line of fd, read through buffer, until
// it gives other than SEEN; then that, or how the reading ended. A line
// longer than the buffer is given once, cut short (whole false), and the
// rest of it passed over.
template <size_t N, class Visit>
Outcome each_line(int fd, char (&buffer)[N], Visit visit)
{
    size_t kept = 0;
    bool skipping = false;
    for (;;) {
        ssize_t n = read(fd, buffer + kept, N - kept);
        if (n <= 0)
            return n < 0 ? outcome_of(errno) : SEEN;
        char *end = buffer + kept + n;
        char *line = buffer;
        for (char *nl; (nl = static_cast<char *>(memchr(line, '\n', end - line))); line = nl + 1) {
            Outcome o = skipping ? SEEN : visit(line, nl, true);
            if (o != SEEN)
                return o;
            skipping = false;
        }
        kept = static_cast<size_t>(end - line);
        if (kept == N) {
            Outcome o = skipping ? SEEN : visit(buffer, end, false);
            if (o != SEEN)
                return o;
            skipping = true;
            kept = 0;
        }
        memmove(buffer, line, kept);
    }
}

// The fixed files of an io_uring, which it goes on reading with no
// descriptor of its own: its fdinfo lists each after "UserFiles:" as
// "%5u: path" (io_uring_show_fdinfo, io_uring/fdinfo.c). The kernel shows
// nothing of a ring whose lock it could not take at once, which is read
// again. Each name is stat'ed without a sync, as a loop device's is.
Outcome note_ring_files(int proc_fd, const char *info_path, Batch &b)
{
    int fd = openat(proc_fd, info_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return outcome_of(errno);
    char buffer[16384];
    bool listing = false, listed = false;
    Outcome result = each_line(fd, buffer, [&](char *line, char *end, bool whole) {
        if (!whole)
            return FAILED;  // a name longer than any path
        *end = '\0';
        if (strncmp(line, "UserFiles:", 10) == 0) {
            listing = listed = true;
            return SEEN;
        }
        char *digit = line + strspn(line, " ");
        char *colon = digit + strspn(digit, "0123456789");
        listing = listing && colon != digit && colon[0] == ':' && colon[1] == ' ';
        if (!listing)
            return SEEN;
        unescape(colon + 2);
        return note_named(colon + 2, OWN_FILE, b);
    });
    close(fd);
    return result == SEEN && !listed ? UNSETTLED : result;
}

// Whether descriptor name of the table dirfd is an io_uring; only a file of
// no type (an anonymous inode) is asked.
bool is_ring(int dirfd, const char *name)
{
    char target[32];
    ssize_t n = readlinkat(dirfd, name, target, sizeof(target) - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    return strcmp(target, "anon_inode:[io_uring]") == 0;
}

Outcome note_descriptors(int proc_fd, ProcPath &p, Batch &b, size_t *listed, bool *vanished)
{
    *listed = 0;
    *vanished = false;
    int fd = openat(proc_fd, p.with("fd"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        Outcome o = outcome_of(errno);
        return o == HIDDEN ? refusal(proc_fd, p.text) : o;
    }
    // "fdinfo/N" of the task, for descriptor N.
    char info[sizeof(p.text)];
    auto fdinfo_of = [&](const Dirent &d) {
        size_t n = strlen(p.with("fdinfo/"));
        if (n + d.name_length >= sizeof(info))
            return false;
        memcpy(info, p.text, n);
        memcpy(info + n, d.name, d.name_length + 1);
        return true;
    };
    Outcome result = each_numbered(fd, [&](const Dirent &d) {
        ++*listed;
        struct statx sx;
        if (identity_at(fd, d.name, SNAPSHOT_FLAGS, &sx) == 0) {
            if (!S_ISDIR(sx.stx_mode))
                note(b, dev_of(sx), sx.stx_ino, OWN_FILE);
            if ((sx.stx_mode & S_IFMT) != 0 || !is_ring(fd, d.name))
                return SEEN;
            if (!fdinfo_of(d))
                return FAILED;
            Outcome o = note_ring_files(proc_fd, info, b);
            return o == GONE ? SEEN : o;
        }
        // Closed meanwhile, or its task has ended. A file system that
        // refuses this user its attributes (FUSE without allow_other) still
        // lets /proc tell the inode.
        if (errno == ENOENT) {
            *vanished = true;
            return SEEN;
        }
        if (errno == ENOMEM || !fdinfo_of(d))
            return FAILED;
        Outcome o = note_fdinfo(proc_fd, info, b);
        return o == GONE ? SEEN : o;
    });
    close(fd);
    // The table's owner may open it and still be refused its links.
    return result == HIDDEN ? refusal(proc_fd, p.with("fd")) : result;
}

unsigned hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    return 16;
}

// "start-end perms offset major:minor inode path"; false for a line not of
// that form.
bool parse_map_line(const char *line, const char *end, dev_t *dev, ino_t *ino)
{
    const char *s = line;
    for (int field = 0; field < 3; field++) {
        while (s < end && *s != ' ')
            s++;
        while (s < end && *s == ' ')
            s++;
    }
    unsigned long parts[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        const char *start = s;
        unsigned v;
        while (s < end && (v = hex_value(*s)) < 16) {
            parts[i] = parts[i] * 16 + v;
            s++;
        }
        if (s == start || s == end || *s != (i == 0 ? ':' : ' '))
            return false;
        s++;
    }
    unsigned long long inode = 0;
    const char *start = s;
    while (s < end && *s >= '0' && *s <= '9')
        inode = inode * 10 + static_cast<unsigned>(*s++ - '0');
    if (s == start)
        return false;
    *dev = makedev(static_cast<unsigned>(parts[0]), static_cast<unsigned>(parts[1]));
    *ino = static_cast<ino_t>(inode);
    return true;
}

Outcome note_mappings(int proc_fd, ProcPath &p, Batch &b)
{
    int fd = openat(proc_fd, p.with("maps"), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return outcome_of(errno);
    char buffer[16384];
    // Only a path can make a line longer than the buffer; its identity
    // comes first.
    Outcome result = each_line(fd, buffer, [&](char *line, char *end, bool) {
        dev_t dev;
        ino_t ino;
        if (parse_map_line(line, end, &dev, &ino) && ino != 0)
            note(b, dev, ino, MAPPED);
        return SEEN;
    });
    close(fd);
    return result;
}

// kcmp(2) of two tasks' descriptor tables or fs (working and root
// directory); false when they differ or it cannot tell.
const int KCMP_FILES_TYPE = 2;
const int KCMP_FS_TYPE = 3;

bool shared(pid_t a, pid_t b, int type)
{
    return syscall(SYS_kcmp, a, b, type, 0, 0) == 0;
}

// Tasks whose table or fs was already read, for kcmp against later ones.
struct Seen {
    pid_t tids[8];
    size_t count;
    bool covers(pid_t tid, int type) const
    {
        for (size_t i = 0; i < count; i++)
            if (shared(tids[i], tid, type))
                return true;
        return false;
    }
    void add_tid(pid_t tid)
    {
        if (count < sizeof(tids) / sizeof(tids[0]))
            tids[count++] = tid;
    }
};

// The state and flags /proc gives a task in its stat, which every user may
// read.
struct TaskStatus {
    char state;
    unsigned long flags;
};

const unsigned long PF_KTHREAD = 0x00200000;  // include/linux/sched.h

Outcome task_status(int proc_fd, ProcPath &p, TaskStatus *out)
{
    char text[1024];
    Outcome o = read_text(proc_fd, p.with("stat"), text);
    if (o != SEEN)
        return o;
    // "pid (comm) state ppid pgrp session tty_nr tpgid flags ...": comm may
    // hold anything, the last ")" ends it.
    const char *s = strrchr(text, ')');
    if (s == nullptr || s[1] != ' ')
        return FAILED;
    out->state = s[2];
    s += 3;
    unsigned long field = 0;
    for (int i = 0; i < 6; i++) {
        char *end;
        field = strtoul(s, &end, 10);
        if (end == s)
            return FAILED;
        s = end;
    }
    out->flags = field;
    return SEEN;
}

// Whether the task is this user's: its directory in /proc shows the task's
// effective user whether or not its tables are open to this one.
bool owned_by_reader(int proc_fd, ProcPath &p)
{
    struct statx sx;
    return statx(proc_fd, p.with("."), AT_STATX_DONT_SYNC, STATX_UID, &sx) == 0 &&
           (sx.stx_mask & STATX_UID) && sx.stx_uid == state.reader.euid;
}

// The descriptor table comes first: a task whose table /proc refuses this
// user for a reason it gives is passed over, the others of its process not.
// *doubt is set when the table read empty or refused: the task may have
// ended under the read (a main thread, or one that an exec by another
// thread replaces) and is looked at again.
Outcome note_task(int proc_fd, ProcPath &p, pid_t tid, Seen &files, Seen &fs, Batch &b,
                  bool *doubt)
{
    *doubt = false;
    if (files.count == 0 || !files.covers(tid, KCMP_FILES_TYPE)) {
        size_t listed;
        bool vanished;
        Outcome o = note_descriptors(proc_fd, p, b, &listed, &vanished);
        if (o == FAILED || o == GONE || o == UNSETTLED)
            return o;
        // What a security module hides from full root it hides for good.
        *doubt = o == HIDDEN ? !state.reader.may_trace_all && owned_by_reader(proc_fd, p)
                             : listed == 0 || vanished;
        if (o == HIDDEN)
            return o;
        if (!*doubt)
            files.add_tid(tid);
    }
    if (fs.count == 0 || !fs.covers(tid, KCMP_FS_TYPE)) {
        // A directory whose file system refuses this user its attributes
        // (FUSE without allow_other) holds nothing this user can remove.
        for (const char *link : {"cwd", "root"})
            if (note_link(proc_fd, p.with(link), OWN_DIRECTORY, b) == FAILED)
                return FAILED;
        fs.add_tid(tid);
    }
    return SEEN;
}

// A task in doubt: a zombie leaves its table to the threads that live on,
// which the caller must then be sure it saw every one of (*zombie is set);
// one alive is read again, and what it shows then stands.
Outcome settle_task(int proc_fd, ProcPath &p, Batch &b, bool *zombie)
{
    TaskStatus st;
    Outcome o = task_status(proc_fd, p, &st);
    if (o != SEEN)
        return o == GONE ? UNSETTLED : o;
    if (st.state == 'Z') {
        *zombie = true;
        return SEEN;
    }
    if (st.state == 'X')
        return UNSETTLED;  // being released, as an exec's old main thread is
    size_t listed;
    bool vanished;
    o = note_descriptors(proc_fd, p, b, &listed, &vanished);
    return o == GONE ? UNSETTLED : o;
}

// The tasks a process lists, as a count and a sum and mix of their ids, to
// tell one listing from another.
struct TaskList {
    long count;
    uint64_t sum;
    uint64_t mixed;
    bool operator==(const TaskList &other) const
    {
        return count == other.count && sum == other.sum && mixed == other.mixed;
    }
    void add(pid_t tid)
    {
        count++;
        sum += static_cast<uint64_t>(tid);
        mixed ^= mix(static_cast<ino_t>(tid));
    }
};

Outcome list_tasks(int proc_fd, ProcPath &p, TaskList *out)
{
    *out = TaskList{};
    int fd = openat(proc_fd, p.with("task"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return outcome_of(errno);
    Outcome o = each_numbered(fd, [&](const Dirent &d) {
        out->add(static_cast<pid_t>(strtol(d.name, nullptr, 10)));
        return SEEN;
    });
    close(fd);
    return o;
}

// One reading of a process: its executable and mappings (one address space
// for all its threads) and each task's descriptor table and directories,
// which threads may keep apart (clone without CLONE_FILES or CLONE_FS,
// unshare). A main thread that has ended shows nothing, and to a user other
// than root refuses its tables, while the other threads run on.
//
// While a thread other than the main one execs (de_thread, fs/exec.c), the
// main thread ends and the exec'ing one takes its pid: /proc may then show
// the process with no executable, no task, tasks that go under the reading,
// tables that read empty or refused, a main thread that is a zombie, or
// dead, and counts of threads that do not add up. Such a reading is
// UNSETTLED and made again. A zombie main thread is trusted only where a
// second listing of the tasks, made after it, is the first one again and
// the main thread still is a zombie: a zombie never lives again, and a pid
// passed on would show the exec'ing task alive. Only a kernel thread, by
// its flags, is passed over without a listing.
Outcome read_process(int proc_fd, pid_t pid, Batch &b)
{
    ProcPath p;
    p.base = put_number(p.text, static_cast<unsigned long>(pid));
    p.text[p.base++] = '/';
    Outcome exe = note_link(proc_fd, p.with("exe"), OWN_FILE, b);
    if (exe == FAILED)
        return exe;
    struct statx tasks;
    if (statx(proc_fd, p.with("task"), 0, STATX_NLINK, &tasks) != 0) {
        Outcome o = outcome_of(errno);
        return o == HIDDEN ? refusal(proc_fd, p.text) : o;
    }
    // One task is read alone; more, or a process without an executable, by
    // the listing of its tasks.
    bool alone = tasks.stx_nlink <= 3;
    if (exe == GONE) {
        TaskStatus st;
        Outcome o = task_status(proc_fd, p, &st);
        if (o != SEEN)
            return o;
        if ((st.flags & PF_KTHREAD) != 0)
            return GONE;
        if (st.state == 'X')
            return UNSETTLED;  // being released: gone, or its pid passed on
        alone = false;
    }
    Seen files{}, fs{};
    bool zombie = false;
    if (alone) {
        bool doubt;
        Outcome o = note_task(proc_fd, p, pid, files, fs, b, &doubt);
        if (o == FAILED)
            return o;
        if (doubt)
            o = settle_task(proc_fd, p, b, &zombie);
        if (o == SEEN && zombie)
            return UNSETTLED;  // its tasks tell
        if (o != SEEN)
            return o;
        return note_mappings(proc_fd, p, b);
    }

    int task_fd = openat(proc_fd, p.with("task"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (task_fd < 0)
        return outcome_of(errno);
    bool have_exe = exe == SEEN;
    bool mapped = false;
    bool unsettled = false;
    TaskList listed{};
    size_t process_base = p.base;
    Outcome result = each_numbered(task_fd, [&](const Dirent &d) {
        if (d.name_length > 20)
            return SEEN;
        pid_t tid = static_cast<pid_t>(strtol(d.name, nullptr, 10));
        listed.add(tid);
        p.base = process_base;
        p.base += strlen(strcpy(p.text + p.base, "task/"));
        memcpy(p.text + p.base, d.name, d.name_length);
        p.base += d.name_length;
        p.text[p.base++] = '/';
        bool doubt;
        Outcome o = note_task(proc_fd, p, tid, files, fs, b, &doubt);
        if (o == FAILED || (o == HIDDEN && state.reader.may_trace_all))
            return o;  // the second, a security module's: the whole process
        if (o == GONE || o == UNSETTLED)
            unsettled = true;
        if (doubt) {
            bool ended = false;
            o = settle_task(proc_fd, p, b, &ended);
            if (o == FAILED)
                return o;
            unsettled = unsettled || o == UNSETTLED;
            zombie = zombie || (ended && tid == pid);
        }
        if (o != SEEN)
            return SEEN;
        // Any thread that still has the address space shows it.
        if (!have_exe) {
            o = note_link(proc_fd, p.with("exe"), OWN_FILE, b);
            have_exe = o == SEEN;
            if (o == FAILED)
                return o;
        }
        if (!mapped) {
            size_t before = b.count;
            o = note_mappings(proc_fd, p, b);
            mapped = b.count > before;
            if (o == FAILED)
                return o;
        }
        return SEEN;
    });
    close(task_fd);
    p.base = process_base;
    if (result == FAILED || result == HIDDEN)
        return result;
    // A process whose tasks list as none is passing its pid on.
    if (unsettled || listed.count == 0)
        return UNSETTLED;
    if (zombie) {
        TaskList again;
        TaskStatus st;
        if (list_tasks(proc_fd, p, &again) != SEEN || !(again == listed) ||
            task_status(proc_fd, p, &st) != SEEN || st.state != 'Z')
            return UNSETTLED;
    }
    return SEEN;
}

// A process whose reading did not settle is read again; one that never
// settles leaves the snapshot not whole.
const int MAX_READINGS = 16;

Outcome note_process(int proc_fd, pid_t pid, Batch &b)
{
    for (int i = 0; i < MAX_READINGS; i++) {
        Outcome o = read_process(proc_fd, pid, b);
        if (o != UNSETTLED)
            return o;
    }
    return FAILED;
}

struct Scan {
    int proc_fd;
    const pid_t *pids;
    size_t count;
    std::atomic<size_t> next;
    std::atomic<bool> failed;
};

struct Worker {
    Scan *scan;
    Batch batch;
    pthread_t thread;
    bool started;
};

void *scan_processes(void *arg)
{
    Worker &w = *static_cast<Worker *>(arg);
    Scan &s = *w.scan;
    for (;;) {
        if (s.failed.load(std::memory_order_relaxed))
            break;
        size_t i = s.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= s.count)
            break;
        if (note_process(s.proc_fd, s.pids[i], w.batch) == FAILED)
            w.batch.failed = true;
        if (w.batch.failed)
            s.failed.store(true, std::memory_order_relaxed);
    }
    settle(w.batch);
    return nullptr;
}

const size_t PROCESSES_PER_WORKER = 64;

// As many threads as there are CPUs to run them, up to MAX_WORKERS, while
// each has a few descriptors to spare and enough processes to read.
size_t worker_count(size_t processes)
{
    cpu_set_t cpus;
    size_t n = sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        size_t spare = files.rlim_cur > 32 ? (files.rlim_cur - 32) / 4 : 1;
        n = n < spare ? n : spare;
    }
    size_t wanted = processes / PROCESSES_PER_WORKER + 1;
    n = n < wanted ? n : wanted;
    n = n < MAX_WORKERS ? n : MAX_WORKERS;
    return n == 0 ? 1 : n;
}

// The forms held under this inode number: all of them, or only those
// recorded with this device.
uint8_t forms_held(ino_t ino, bool any_device, dev_t dev = 0)
{
    uint8_t forms = 0;
    for (size_t k = 0; k < state.found_count; k++) {
        const Batch &b = state.found[k];
        const Record key{0, ino, 0};
        for (const Record *r = std::lower_bound(b.items, b.items + b.count, key, by_inode);
             r < b.items + b.count && r->ino == ino; r++)
            if (any_device || r->dev == dev)
                forms = static_cast<uint8_t>(forms | r->forms);
    }
    return forms;
}

const long PROC_MAGIC = 0x9fa0;
// The initial user namespace's inode (PROC_USER_INIT_INO, include/linux/proc_ns.h).
const ino_t INITIAL_USER_NS = 0xEFFFFFFDu;

bool has_sys_ptrace()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    return syscall(SYS_capget, &header, data) == 0 &&
           (data[CAP_SYS_PTRACE / 32].effective >> CAP_SYS_PTRACE % 32 & 1) != 0;
}

Reader reader_of(int proc_fd)
{
    Reader r{geteuid(), 65534, true, false};
    struct stat ns;
    if (fstatat(proc_fd, "self/ns/user", &ns, 0) == 0)
        r.nested = ns.st_ino != INITIAL_USER_NS;
    r.may_trace_all = r.euid == 0 && !r.nested && has_sys_ptrace();
    int fd = openat(proc_fd, "sys/kernel/overflowuid", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[16];
        ssize_t n = read(fd, text, sizeof(text) - 1);
        if (n > 0) {
            text[n] = '\0';
            r.overflow_uid = static_cast<uid_t>(strtoul(text, nullptr, 10));
        }
        close(fd);
    }
    return r;
}

// The pids /proc lists, less the one it calls self.
bool list_processes(int proc_fd, pid_t **pids, size_t *count)
{
    char self[24];
    ssize_t n = readlinkat(proc_fd, "self", self, sizeof(self) - 1);
    if (n <= 0)
        return false;  // a /proc of another pid namespace
    self[n] = '\0';
    size_t capacity = 0;
    return each_numbered(proc_fd, [&](const Dirent &d) {
        if (strcmp(d.name, self) == 0)
            return SEEN;
        if (*count == capacity) {
            capacity = capacity == 0 ? 1024 : capacity * 2;
            pid_t *grown = static_cast<pid_t *>(realloc(*pids, capacity * sizeof(pid_t)));
            if (grown == nullptr)
                return FAILED;
            *pids = grown;
        }
        (*pids)[(*count)++] = static_cast<pid_t>(strtol(d.name, nullptr, 10));
        return SEEN;
    }) == SEEN;
}

// The whole of this process's mountinfo, NUL-terminated, in memory the
// caller frees; null when it cannot be read.
char *read_mountinfo(size_t *filled)
{
    char path[CCHMAXPATH + 32];
    memcpy(path, state.proc, strlen(state.proc) + 1);
    strcat(path, "/self/mountinfo");
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    size_t size = 0;
    *filled = 0;
    char *text = nullptr;
    bool whole = false;
    for (;;) {
        if (*filled + 4096 > size) {
            size = size == 0 ? 65536 : size * 2;
            char *grown = static_cast<char *>(realloc(text, size));
            if (grown == nullptr)
                break;
            text = grown;
        }
        ssize_t n = read(fd, text + *filled, size - *filled - 1);
        if (n <= 0) {
            whole = n == 0;
            break;
        }
        *filled += static_cast<size_t>(n);
    }
    close(fd);
    if (!whole) {
        free(text);
        return nullptr;
    }
    text[*filled] = '\0';
    return text;
}

// File systems whose every answer comes from a server or a daemon, which
// may never come: FUSE (fs/fuse), network and cluster file systems, and
// the automounter's. Known by the type the mount table shows.
bool may_not_answer(const char *type, size_t length)
{
    static const char *const TYPES[] = {"fuse",   "fuseblk", "nfs",  "nfs4",   "cifs",
                                        "smb3",   "smbfs",   "9p",   "ceph",   "afs",
                                        "coda",   "virtiofs", "autofs", "gfs2", "ocfs2",
                                        "lustre", "orangefs", "glusterfs"};
    if (length > 5 && memcmp(type, "fuse.", 5) == 0)
        return true;  // a FUSE server that names itself (sshfs: "fuse.sshfs")
    for (const char *t : TYPES)
        if (strlen(t) == length && memcmp(t, type, length) == 0)
            return true;
    return false;
}

// The field after the one at s, its end made a NUL; null past the line's end.
char *next_field(char **s)
{
    char *field = *s;
    if (*field == '\0')
        return nullptr;
    char *space = strchr(field, ' ');
    if (space != nullptr)
        *space++ = '\0';
    *s = space != nullptr ? space : field + strlen(field);
    return field;
}

// Each mount's ids, device, mount point and type ("36 35 98:0 /mnt1 /mnt2
// rw master:1 - ext3 /dev/root rw", proc_pid_mountinfo(5)), and the lower,
// upper, work and data directories of every overlay, from the super
// options that follow " - overlay overlay" (ovl_show_options,
// fs/overlayfs/params.c): what is opened, mapped or copied up through an
// overlay /proc shows by the overlay's identity, never by the layer's.
// Only the mounts of this mount namespace are seen. The table is read
// before anything is stat'ed by name, so that no name on a file system
// that may not answer is. False when it cannot be read.
bool read_mount_table(Batch &b)
{
    size_t filled;
    char *text = read_mountinfo(&filled);
    if (text == nullptr)
        return false;
    state.mount_text = text;
    size_t lines = 0;
    for (size_t i = 0; i < filled; i++)
        lines += text[i] == '\n';
    state.mounts = static_cast<Mount *>(calloc(lines + 1, sizeof(Mount)));
    if (state.mounts == nullptr)
        return false;
    for (char *line = text; *line != '\0';) {
        char *nl = strchr(line, '\n');
        if (nl != nullptr)
            *nl = '\0';
        char *s = line;
        char *id = next_field(&s), *parent = next_field(&s), *numbers = next_field(&s);
        char *point = (next_field(&s), next_field(&s));
        char *dash = strstr(s, "- ");
        if (id == nullptr || point == nullptr || dash == nullptr || (dash != s && dash[-1] != ' '))
            return false;
        Mount &m = state.mounts[state.mount_count++];
        m.id = strtoull(id, nullptr, 10);
        m.parent = strtoull(parent, nullptr, 10);
        char *minor;
        unsigned long major_number = strtoul(numbers, &minor, 10);
        m.dev = makedev(static_cast<unsigned>(major_number),
                        static_cast<unsigned>(*minor == ':' ? strtoul(minor + 1, nullptr, 10) : 0));
        unescape(point);
        m.point = point;
        s = dash + 2;
        char *type = next_field(&s);
        m.may_not_answer = type != nullptr && may_not_answer(type, strlen(type));
        if (type != nullptr && strcmp(type, "overlay") == 0) {
            next_field(&s);
            m.overlay_options = next_field(&s);
        }
        if (nl == nullptr)
            break;
        line = nl + 1;
    }
    for (size_t i = 0; i < state.mount_count; i++) {
        char *options = state.mounts[i].overlay_options;
        if (options == nullptr)
            continue;
        for (char *option = strtok_r(options, ",", &options); option != nullptr;
             option = strtok_r(nullptr, ",", &options)) {
            char *value = strchr(option, '=');
            if (value == nullptr)
                continue;
            *value++ = '\0';
            bool one = strcmp(option, "upperdir") == 0 || strcmp(option, "workdir") == 0;
            bool list = strncmp(option, "lowerdir", 8) == 0 || strncmp(option, "datadir", 7) == 0;
            if (!one && !list)
                continue;
            char *rest;
            for (char *dir = list ? strtok_r(value, ":", &rest) : value; dir != nullptr;
                 dir = list ? strtok_r(nullptr, ":", &rest) : nullptr) {
                unescape(dir);
                if (note_named(dir, LAYER, b) != SEEN)
                    return false;
            }
        }
    }
    return true;
}

// The backing file of each attached loop device (a mounted disk image),
// which the kernel holds with no process's descriptor: sysfs names it in
// /sys/block/loopN/loop/backing_file (loop_attr_backing_file_show,
// drivers/block/loop.c).
Outcome note_loop_backing_files(Batch &b)
{
    int block = open("/sys/block", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (block < 0)
        return errno == ENOENT ? SEEN : FAILED;
    alignas(8) char buffer[4096];
    long filled;
    Outcome result = SEEN;
    while (result == SEEN && (filled = read_dirents(block, buffer, sizeof(buffer))) > 0) {
        size_t position = 0;
        Dirent d;
        while (result == SEEN && next_dirent(buffer, static_cast<size_t>(filled), &position, &d)) {
            if (strncmp(d.name, "loop", 4) != 0 || d.name_length > 32)
                continue;
            char name[64];
            memcpy(name, d.name, d.name_length);
            strcpy(name + d.name_length, "/loop/backing_file");
            char path[PATH_MAX + 1];
            int fd = openat(block, name, O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                if (errno != ENOENT)
                    result = FAILED;
                continue;  // not attached
            }
            ssize_t n = read(fd, path, sizeof(path) - 1);
            close(fd);
            if (n <= 0) {
                if (n < 0 && errno != ENXIO)
                    result = FAILED;
                continue;
            }
            path[n] = '\0';
            if (path[n - 1] == '\n')
                path[n - 1] = '\0';
            result = note_named(path, OWN_FILE, b);
        }
    }
    if (filled < 0)
        result = FAILED;
    close(block);
    return result;
}

bool take_snapshot(const char *proc)
{
    state.bloom = static_cast<uint64_t *>(calloc(BLOOM_BITS / 64, sizeof(uint64_t)));
    int proc_fd = state.bloom == nullptr ? -1 : open(proc, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_fd < 0)
        return false;
    struct statfs sf;
    pid_t *pids = nullptr;
    size_t count = 0;
    Worker workers[MAX_WORKERS] = {};
    bool whole = fstatfs(proc_fd, &sf) == 0 && sf.f_type == PROC_MAGIC &&
                 read_mount_table(workers[0].batch) && list_processes(proc_fd, &pids, &count);
    if (whole) {
        state.reader = reader_of(proc_fd);
        Scan scan{proc_fd, pids, count, {0}, {false}};
        size_t n = worker_count(count);
        for (size_t i = 0; i < n; i++)
            workers[i].scan = &scan;
        // A thread that cannot start leaves its share to the others. Each
        // needs some 40 KiB of stack, not the default's megabytes.
        pthread_attr_t attr;
        bool sized = pthread_attr_init(&attr) == 0;
        if (sized)
            pthread_attr_setstacksize(&attr, 256 * 1024);
        for (size_t i = 1; i < n; i++)
            workers[i].started = pthread_create(&workers[i].thread, sized ? &attr : nullptr,
                                                scan_processes, &workers[i]) == 0;
        if (sized)
            pthread_attr_destroy(&attr);
        if (note_loop_backing_files(workers[0].batch) == FAILED)
            workers[0].batch.failed = true;
        scan_processes(&workers[0]);
        for (size_t i = 0; i < n; i++) {
            if (i > 0 && workers[i].started)
                pthread_join(workers[i].thread, nullptr);
            whole = whole && !workers[i].batch.failed;
            state.found[state.found_count++] = workers[i].batch;
        }
        whole = whole && !scan.failed.load();
    }
    free(pids);
    close(proc_fd);
    return whole;
}

bool mount_device(uint64_t mount_id, dev_t *dev)
{
    for (size_t i = 0; i < state.mount_count; i++)
        if (state.mounts[i].id == mount_id) {
            *dev = state.mounts[i].dev;
            return true;
        }
    return false;
}

// Where a directory record's inode number is the file's own. Elsewhere
// (overlayfs, whose copied-up files keep their lower inode, FUSE, network
// file systems) a candidate is stat'ed when something held may lie on its
// file system. On a union a file reports its layer's device, not the
// directory's.
Trust trust_of(int dirfd, dev_t dev)
{
    for (size_t i = 0; i < state.trust_count; i++)
        if (state.trust[i].dev == dev)
            return state.trust[i].trust;
    struct statfs sf;
    Trust t{false, false};
    if (fstatfs(dirfd, &sf) == 0) {
        switch (static_cast<unsigned long>(sf.f_type)) {
        case 0xEF53:      // ext2, ext3, ext4
        case 0x58465342:  // xfs
        case 0x9123683E:  // btrfs
        case 0x01021994:  // tmpfs
        case 0x858458F6:  // ramfs
        case 0xF2F52010:  // f2fs
            t.own_inodes = true;
            break;
        case 0x794C7630:  // overlayfs
        case 0x61756673:  // aufs
            break;
        default:
            t.one_device = true;
        }
    }
    size_t slot = state.trust_count < TRUST_CACHE ? state.trust_count++ : TRUST_CACHE - 1;
    state.trust[slot].dev = dev;
    state.trust[slot].trust = t;
    return t;
}

// Every device a record of a file names, once the batches are settled;
// false when memory ran out. Working and root directories hold no file.
bool gather_devices()
{
    size_t total = 0;
    for (size_t k = 0; k < state.found_count; k++)
        total += state.found[k].count;
    state.devices = static_cast<dev_t *>(malloc((total + 1) * sizeof(dev_t)));
    if (state.devices == nullptr)
        return false;
    for (size_t k = 0; k < state.found_count; k++)
        for (size_t i = 0; i < state.found[k].count; i++) {
            const Record &r = state.found[k].items[i];
            if (r.forms & WHOLE_DEVICE) {
                if (state.whole_count == MAX_WHOLE)
                    return false;
                state.whole[state.whole_count++] = r;
            } else if (r.forms & ANY_DEVICE)
                state.any_device = true;
            else if (r.forms & (OWN_FILE | MAPPED))
                state.devices[state.device_count++] = r.dev;
        }
    std::sort(state.devices, state.devices + state.device_count);
    state.device_count =
        static_cast<size_t>(std::unique(state.devices, state.devices + state.device_count) -
                            state.devices);
    return true;
}

uint8_t forms_of_device(dev_t dev)
{
    uint8_t forms = 0;
    for (size_t i = 0; i < state.whole_count; i++)
        if (state.whole[i].dev == dev)
            forms = static_cast<uint8_t>(forms | state.whole[i].forms);
    return forms;
}

bool may_hold_on(dev_t dev)
{
    return state.any_device || std::binary_search(state.devices, state.devices + state.device_count, dev);
}

}  // namespace

void in_use_snapshot(const char *proc, bool force)
{
    if (state.taken && !force)
        return;
    reset_in_use_state();
    state.taken = true;
    size_t length = strnlen(proc, sizeof(state.proc));
    if (length == sizeof(state.proc))
        return;
    memcpy(state.proc, proc, length + 1);
    state.complete = take_snapshot(proc) && gather_devices();
}

bool in_use_complete()
{
    return state.complete;
}

bool file_in_use(const Candidate &file)
{
    if (!state.complete)
        return true;
    if (forms_of_device(file.dir_dev) != 0)
        return true;
    Trust trust = file.stated ? Trust{true, false} : trust_of(file.dirfd, file.dir_dev);
    if (trust.own_inodes && !bloom_has(file.ino))
        return false;
    if (trust.one_device && !may_hold_on(file.dir_dev))
        return false;
    struct statx sx;
    if (identity_at(file.dirfd, file.name, AT_SYMLINK_NOFOLLOW | SNAPSHOT_FLAGS, &sx) != 0)
        return true;  // cannot tell; and a file gone cannot be deleted
    if (forms_of_device(dev_of(sx)) != 0)
        return true;
    if (!bloom_has(sx.stx_ino))
        return false;
    uint8_t forms = forms_held(sx.stx_ino, true);
    if (forms & ANY_DEVICE)
        return true;
    if (forms_held(sx.stx_ino, false, dev_of(sx)) & OWN_FILE)
        return true;
    if (forms & MAPPED) {
        dev_t dev;
        if (!(sx.stx_mask & STATX_MNT_ID) || !mount_device(sx.stx_mnt_id, &dev))
            return true;
        return (forms_held(sx.stx_ino, false, dev) & MAPPED) != 0;
    }
    return false;
}

bool directory_is_layer(dev_t dev, ino_t ino)
{
    if (!state.complete || (forms_of_device(dev) & LAYER) != 0)
        return true;
    return bloom_has(ino) && (forms_held(ino, false, dev) & LAYER) != 0;
}

bool directory_in_use(dev_t dev, ino_t ino)
{
    if (!state.complete || (forms_of_device(dev) & (OWN_DIRECTORY | LAYER)) != 0)
        return true;
    return bloom_has(ino) && (forms_held(ino, false, dev) & (OWN_DIRECTORY | LAYER)) != 0;
}

bool may_not_answer_at(uint64_t mount_id)
{
    if (!state.complete || mount_id == 0)
        return true;
    for (size_t i = 0; i < state.mount_count; i++)
        if (state.mounts[i].id == mount_id)
            return state.mounts[i].may_not_answer;
    return true;
}

bool may_not_answer_below(uint64_t mount_id)
{
    if (!state.complete)
        return true;
    for (size_t i = 0; i < state.mount_count; i++) {
        const Mount &m = state.mounts[i];
        if (m.may_not_answer && (m.parent == mount_id || mount_id == 0))
            return true;
    }
    return false;
}

void reset_in_use_state()
{
    for (size_t k = 0; k < state.found_count; k++)
        free(state.found[k].items);
    free(state.mounts);
    free(state.mount_text);
    free(state.bloom);
    free(state.devices);
    state = State{};
}

}  // namespace host
