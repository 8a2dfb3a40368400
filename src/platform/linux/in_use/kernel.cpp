// What the kernel holds by a name, with no process's descriptor: the
// backing file of a loop device, the fixed files of an io_uring, the
// interpreters binfmt_misc opened at registration, the layers of a mounted
// overlay. A name on a file system that may not answer is not looked up:
// every file of its device counts as held.
//
//   note_named                a held name stat'ed, or its whole device held
//   is_ring, note_ring_files  an io_uring's fixed files, from its fdinfo
//   note_loop_backing_files   each attached loop device's file, from sysfs
//   note_interpreters         binfmt_misc's opened interpreters, from its entries
//   note_overlay_layers       each overlay's layers, from the mounts module
#include <dirent.h>
#include <linux/limits.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>

#include "platform/linux/in_use/snapshot.h"

namespace host {
namespace snapshot {

static Outcome note_path(const char *path, uint8_t form, Batch &b);

// What the kernel holds by a name (a loop device's backing file, a ring's
// fixed file, an overlay's layer), as seen from this process's root,
// stat'ed without a sync. A name that names no file (mounts::names_a_file),
// that no longer leads anywhere from here, or that this user may not
// follow, names nothing in a tree this run walks by that name.
Outcome note_named(const char *path, uint8_t form, Batch &b)
{
    return names_a_file(path) ? note_path(path, form, b) : SEEN;
}

// An absolute name, as note_named looks it up.
static Outcome note_path(const char *path, uint8_t form, Batch &b)
{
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

// Whether descriptor name of the table dirfd is an io_uring (1) or not (0);
// only a file of no type (an anonymous inode) is asked. Its link reads as
// the anonymous inode's name (io_uring_get_file, io_uring/io_uring.c). -1
// where links cannot be read here.
int is_ring(int dirfd, const char *name)
{
    char target[32];
    ssize_t n = calls::read_link(dirfd, name, target, sizeof(target) - 1);
    if (n <= 0)
        return n < 0 && errno == calls::REFUSED ? -1 : 0;
    target[n] = '\0';
    return strcmp(target, "anon_inode:[io_uring]") == 0 ? 1 : 0;
}

// The fixed files of an io_uring, which it goes on reading with no
// descriptor of its own: its fdinfo gives "UserFiles:\t%u", the table's
// size, then a line "%5u: path" for each slot that holds a file
// (io_uring_show_fdinfo, io_uring/fdinfo.c). Where the kernel could not
// take the ring's uring_lock at once (mutex_trylock) it shows nothing of
// the ring (a kernel that takes it around the whole of it), or the size
// and no slots, as an empty sparse table shows; so the first is read
// again, and the second a few times more in case a slot shows. Before
// the path, kernels (fs/io_uring.c) showed each file's last name, and
// "<none>" for an empty slot: such a name leaves the snapshot not whole.
// A name that is no path ("socket:[N]", "anon_inode:[...]") names nothing
// in a tree. Each path is stat'ed without a sync, as a loop device's is.
Outcome read_ring_files(int proc_fd, const char *info_path, Batch &b, bool *slots_unshown)
{
    int fd = calls::open_at(proc_fd, info_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return outcome_of(errno);
    char buffer[16384];
    bool listing = false, listed = false;
    unsigned long slots = 0, shown = 0;
    Outcome result = each_line(fd, buffer, [&](char *line, char *end, bool whole) {
        if (!whole)
            return FAILED;  // a name longer than any path
        *end = '\0';
        if (strncmp(line, "UserFiles:", 10) == 0) {
            listing = listed = true;
            slots = strtoul(line + 10, nullptr, 10);
            return SEEN;
        }
        char *digit = line + strspn(line, " ");
        char *colon = digit + strspn(digit, "0123456789");
        listing = listing && colon != digit && colon[0] == ':' && colon[1] == ' ';
        if (!listing)
            return SEEN;
        shown++;
        const char *name = colon + 2;
        if (name[0] == '/') {
            unescape(colon + 2);
            return note_named(colon + 2, OWN_FILE, b);
        }
        bool pseudo = strstr(name, ":[") != nullptr && name[strlen(name) - 1] == ']';
        return pseudo || strcmp(name, "<none>") == 0 ? SEEN : FAILED;
    });
    close(fd);
    *slots_unshown = listed && slots > 0 && shown == 0;
    return result == SEEN && !listed ? UNSETTLED : result;
}

const int RING_READINGS = 4;

Outcome note_ring_files(int proc_fd, const char *info_path, Batch &b)
{
    for (int i = 0;; i++) {
        bool slots_unshown;
        Outcome o = read_ring_files(proc_fd, info_path, b, &slots_unshown);
        if (o != SEEN || !slots_unshown || i + 1 == RING_READINGS)
            return o;
        sched_yield();
    }
}

// The backing file of each attached loop device (a mounted disk image),
// which the kernel holds with no process's descriptor: sysfs names it in
// /sys/block/loopN/loop/backing_file (loop_attr_backing_file_show,
// drivers/block/loop.c), a device not attached has no loop/ there.
Outcome note_loop_backing_files(Batch &b)
{
    int block = calls::open_at(AT_FDCWD, "/sys/block", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (block < 0)
        return errno == ENOENT ? SEEN : FAILED;
    Outcome result = each_entry(block, [&](const Dirent &d) {
        if (strncmp(d.name, "loop", 4) != 0 || d.name_length > 32)
            return SEEN;
        char name[64];
        memcpy(name, d.name, d.name_length);
        strcpy(name + d.name_length, "/loop/backing_file");
        char path[PATH_MAX + 1];
        int fd = calls::open_at(block, name, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT ? SEEN : FAILED;  // ENOENT: not attached
        ssize_t n = calls::read_from(fd, path, sizeof(path) - 1);
        int error = errno;
        close(fd);
        if (n <= 0)
            return n < 0 && error != ENXIO ? FAILED : SEEN;
        path[n] = '\0';
        if (path[n - 1] == '\n')
            path[n - 1] = '\0';
        return note_named(path, OWN_FILE, b);
    });
    close(block);
    return result == SEEN ? SEEN : FAILED;
}

// The interpreter an entry of binfmt_misc holds open, as entry_status
// shows the entry (fs/binfmt_misc.c): "enabled" or "disabled",
// "interpreter NAME", "flags: " and its letters, then "extension .EXT", or
// "offset N", "magic HEX" and perhaps "mask HEX", a line each. With flag F
// the kernel opened the interpreter at registration and holds it until the
// entry goes (bm_register_write, open_exec); otherwise it opens it at each
// exec. The name is the text given at registration, which may hold any
// byte but its delimiter: an entry of any other shape leaves the snapshot
// not whole, and so does a held interpreter named relative to the
// registering process's working directory. Disabled, an entry still holds
// its file. *interpreter is null where nothing is held.
static bool read_entry(char *text, const char **interpreter)
{
    const size_t MOST = 6;
    char *lines[MOST + 1];
    size_t count = 0;
    for (char *line = text; *line != '\0'; count++) {
        char *nl = strchr(line, '\n');
        if (nl == nullptr || count == MOST + 1)
            return false;
        *nl = '\0';
        lines[count] = line;
        line = nl + 1;
    }
    auto starts = [&](size_t i, const char *word) {
        return i < count && strncmp(lines[i], word, strlen(word)) == 0;
    };
    if (count < 4 || (strcmp(lines[0], "enabled") != 0 && strcmp(lines[0], "disabled") != 0) ||
        !starts(1, "interpreter ") || !starts(2, "flags: "))
        return false;
    const char *flags = lines[2] + 7;
    for (const char *f = flags; *f != '\0'; f++)
        if (*f < 'A' || *f > 'Z')
            return false;
    bool shaped = starts(3, "extension .") ? count == 4
                  : starts(3, "offset ") ? starts(4, "magic ") && (count == 5 || starts(5, "mask "))
                                         : false;
    if (!shaped)
        return false;
    *interpreter = strchr(flags, 'F') != nullptr ? lines[1] + 12 : nullptr;
    return *interpreter == nullptr || **interpreter == '/';
}

// The entries of one mount of binfmt_misc, its directory open as dirfd:
// each file but "register" and "status" (bm_fill_super), read whole (one
// page at most). An entry removed before it is opened holds nothing; one
// that opens and reads as nothing cannot be told.
static Outcome note_entries(int dirfd, Batch &b)
{
    Outcome result = each_entry(dirfd, [&](const Dirent &d) {
        if (d.type == DT_DIR || strcmp(d.name, "register") == 0 || strcmp(d.name, "status") == 0)
            return SEEN;
        int fd = calls::open_at(dirfd, d.name, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT ? SEEN : FAILED;
        char text[4097];
        ssize_t n = calls::read_from(fd, text, sizeof(text) - 1);
        close(fd);
        text[n > 0 ? n : 0] = '\0';
        const char *interpreter = nullptr;
        if (n <= 0 || !read_entry(text, &interpreter))
            return FAILED;
        return interpreter != nullptr ? note_path(interpreter, OWN_FILE, b) : SEEN;
    });
    return result == SEEN ? SEEN : FAILED;
}

// Each instance of binfmt_misc mounted here, read once by one of its
// mounts (one device each). Its mount point is looked up as any name is,
// so one that lies below a file system that may not answer, or that this
// user may not reach, or that leads elsewhere now, leaves the snapshot not
// whole.
Outcome note_interpreters(Batch &b)
{
    size_t count;
    const Mount *mounts = mounts::all(&count);
    if (!mounts::known())
        return FAILED;
    for (size_t i = 0; i < count; i++) {
        const Mount &m = mounts[i];
        bool seen = false;
        for (size_t j = 0; j < i && !seen; j++)
            seen = mounts[j].binfmt_misc && mounts[j].dev == m.dev;
        if (!m.binfmt_misc || seen)
            continue;
        const Mount *up = &m;
        for (size_t depth = 0; up != nullptr && depth < count; depth++) {
            if (up->may_not_answer)
                return FAILED;
            up = up->parent == up->id ? nullptr : mount_of(up->parent);
        }
        int fd = calls::open_at(AT_FDCWD, m.point, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return FAILED;
        struct statx sx;
        Outcome o = identity_at(fd, "", SNAPSHOT_FLAGS | AT_EMPTY_PATH, &sx) == 0 &&
                            dev_of(sx) == m.dev
                        ? note_entries(fd, b)
                        : FAILED;
        close(fd);
        if (o != SEEN)
            return o;
    }
    return SEEN;
}

// The layers of every mounted overlay, as the mounts module found them:
// what is opened, mapped or copied up through an overlay /proc shows by
// the overlay's identity, never by the layer's, so each layer's directory
// counts as held; on a file system that may not answer, its whole device.
// False when the layers are not known.
bool note_overlay_layers(Batch &b)
{
    if (!mounts::known())
        return false;
    size_t count;
    const mounts::Layer *layers = mounts::layers(&count);
    for (size_t i = 0; i < count; i++) {
        uint8_t form = layers[i].whole_device ? LAYER | WHOLE_DEVICE : LAYER;
        note(b, layers[i].dev, layers[i].ino, form);
    }
    return true;
}

}  // namespace snapshot
}  // namespace host
