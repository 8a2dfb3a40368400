#include "platform/linux/in_use.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace host {
namespace {

enum Kind : uint8_t { EMPTY = 0, FILE_HELD = 1, DIRECTORY_HELD = 2 };

struct Slot {
    dev_t dev;
    ino_t ino;
    uint8_t kinds;
};

// Open addressing, grown by doubling; a few thousand identities at most on
// a busy machine.
struct InUseState {
    Slot *slots;
    size_t capacity;
    size_t used;
    bool taken;
} state;

Slot *&slots = state.slots;
size_t &capacity = state.capacity;
size_t &used = state.used;
bool &taken = state.taken;

size_t hash(dev_t dev, ino_t ino)
{
    uint64_t h = static_cast<uint64_t>(ino) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(dev);
    return static_cast<size_t>(h ^ h >> 29);
}

Slot *find(Slot *table, size_t size, dev_t dev, ino_t ino)
{
    for (size_t i = hash(dev, ino) & (size - 1);; i = (i + 1) & (size - 1))
        if (table[i].kinds == EMPTY || (table[i].dev == dev && table[i].ino == ino))
            return &table[i];
}

void add(dev_t dev, ino_t ino, Kind kind)
{
    if ((used + 1) * 2 > capacity) {
        size_t grown = capacity == 0 ? 256 : capacity * 2;
        Slot *table = static_cast<Slot *>(calloc(grown, sizeof(Slot)));
        if (table == nullptr)
            return;
        for (size_t i = 0; i < capacity; i++)
            if (slots[i].kinds != EMPTY)
                *find(table, grown, slots[i].dev, slots[i].ino) = slots[i];
        free(slots);
        slots = table;
        capacity = grown;
    }
    Slot *s = find(slots, capacity, dev, ino);
    if (s->kinds == EMPTY) {
        s->dev = dev;
        s->ino = ino;
        used++;
    }
    s->kinds = static_cast<uint8_t>(s->kinds | kind);
}

bool held(dev_t dev, ino_t ino, Kind kind)
{
    if (capacity == 0)
        return false;
    const Slot *s = find(slots, capacity, dev, ino);
    return (s->kinds & kind) != 0;
}

bool add_link(int pid_fd, const char *name, Kind kind)
{
    struct stat st;
    if (fstatat(pid_fd, name, &st, 0) != 0)
        return false;
    // Directories held open are no obstacle: only a working or root
    // directory keeps one in place.
    if (kind == FILE_HELD && S_ISDIR(st.st_mode))
        return true;
    add(st.st_dev, st.st_ino, kind);
    return true;
}

void add_open_files(int pid_fd)
{
    int fd = openat(pid_fd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return;
    }
    while (struct dirent *e = readdir(dir))
        if (e->d_name[0] != '.')
            add_link(fd, e->d_name, FILE_HELD);
    closedir(dir);
}

// maps lines: "start-end perms offset major:minor inode path"
void add_mapped_files(int pid_fd)
{
    int fd = openat(pid_fd, "maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char buffer[16384];
    size_t kept = 0;
    for (;;) {
        ssize_t n = read(fd, buffer + kept, sizeof(buffer) - 1 - kept);
        if (n <= 0)
            break;
        size_t filled = kept + static_cast<size_t>(n);
        buffer[filled] = '\0';
        char *line = buffer;
        char *end;
        while ((end = strchr(line, '\n')) != nullptr) {
            *end = '\0';
            unsigned major, minor;
            unsigned long long inode;
            if (sscanf(line, "%*s %*s %*s %x:%x %llu", &major, &minor, &inode) == 3 && inode != 0)
                add(makedev(major, minor), static_cast<ino_t>(inode), FILE_HELD);
            line = end + 1;
        }
        kept = filled - static_cast<size_t>(line - buffer);
        if (kept == sizeof(buffer) - 1)
            kept = 0;  // a line longer than the buffer: drop it
        memmove(buffer, line, kept);
    }
    close(fd);
}

}  // namespace

void reset_in_use_state()
{
    free(state.slots);
    state = InUseState{};
}

void in_use_snapshot(const char *proc, bool force)
{
    if (taken && !force)
        return;
    taken = true;
    used = 0;
    if (capacity != 0)
        memset(slots, 0, capacity * sizeof(Slot));

    int proc_fd = open(proc, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_fd < 0)
        return;
    DIR *dir = fdopendir(proc_fd);
    if (dir == nullptr) {
        close(proc_fd);
        return;
    }
    char self[24];
    snprintf(self, sizeof(self), "%d", static_cast<int>(getpid()));
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9' || strcmp(e->d_name, self) == 0)
            continue;
        int pid_fd = openat(proc_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (pid_fd < 0)
            continue;
        // No executable to see: a kernel thread, a zombie, or a process we
        // may not read; none holds anything we could see.
        if (add_link(pid_fd, "exe", FILE_HELD)) {
            add_link(pid_fd, "cwd", DIRECTORY_HELD);
            add_link(pid_fd, "root", DIRECTORY_HELD);
            add_open_files(pid_fd);
            add_mapped_files(pid_fd);
        }
        close(pid_fd);
    }
    closedir(dir);
}

bool file_in_use(dev_t dev, ino_t ino)
{
    return held(dev, ino, FILE_HELD);
}

bool directory_in_use(dev_t dev, ino_t ino)
{
    return held(dev, ino, DIRECTORY_HELD);
}

size_t in_use_count()
{
    return used;
}

}  // namespace host
