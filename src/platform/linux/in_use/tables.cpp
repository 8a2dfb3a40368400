// What one task holds by its tables in /proc: the files its descriptors
// name, and the files its address space maps.
//
//   note_link         a /proc link (exe, cwd, root, fd/N) stat'ed
//   note_descriptors  fd/ of a task, fdinfo/ where a link cannot be stat'ed
//   note_mappings     maps of a process
#include <stdlib.h>

#include "platform/linux/in_use/snapshot.h"

namespace host {
namespace snapshot {

Outcome note_link(int proc_fd, const char *path, uint8_t form, Batch &b)
{
    struct statx sx;
    if (identity_at(proc_fd, path, SNAPSHOT_FLAGS, &sx) != 0)
        return outcome_of(errno);
    note(b, dev_of(sx), sx.stx_ino, form);
    return SEEN;
}

// "ino:\t123" of an fdinfo file (seq_show, fs/proc/fd.c; the field since
// 5.14): no ino, no snapshot.
static Outcome note_fdinfo(int proc_fd, const char *path, Batch &b)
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

Outcome note_descriptors(int proc_fd, ProcPath &p, Batch &b, size_t *listed, bool *vanished)
{
    *listed = 0;
    *vanished = false;
    int fd = calls::open_at(proc_fd, p.with("fd"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        Outcome o = outcome_of(errno);
        return o == HIDDEN ? refusal(*b.reader, proc_fd, p.text) : o;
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
            int ring = (sx.stx_mode & S_IFMT) != 0 ? 0 : is_ring(fd, d.name);
            if (ring <= 0)
                return ring == 0 ? SEEN : FAILED;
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
    return result == HIDDEN ? refusal(*b.reader, proc_fd, p.with("fd")) : result;
}

static unsigned hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    return 16;
}

// "start-end perms offset major:minor inode path", the device in hex and
// the inode in decimal (show_vma_header_prefix, fs/proc/task_mmu.c); false
// for a line not of that form.
static bool parse_map_line(const char *line, const char *end, dev_t *dev, ino_t *ino)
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

// A refused maps counts as a refused table does: by who owns it.
Outcome note_mappings(int proc_fd, ProcPath &p, Batch &b)
{
    int fd = calls::open_at(proc_fd, p.with("maps"), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Outcome o = outcome_of(errno);
        return o == HIDDEN ? refusal(*b.reader, proc_fd, p.text) : o;
    }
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
    return result == HIDDEN ? refusal(*b.reader, proc_fd, p.with("maps")) : result;
}

}  // namespace snapshot
}  // namespace host
