// The mount table, read once a run from this process's mountinfo when first
// asked: each mount's ids, device, mount point, whether its file system may
// not answer, and the layers of each overlay, looked up once. Read whole
// or not at all: until it is, or where it cannot be, every question gets
// the answer that keeps most.
//
//   read_mount_table     mountinfo into the table
//   read_layers          each overlay's layers, from its options
//   mount_under          the mount a path lies on
//   may_not_answer_*, subdirectories_listed_whole, directory_is_layer
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>

#include "platform/linux/calls/calls.h"
#include "platform/linux/mounts/mounts.h"

namespace host {
namespace mounts {

static struct Table {
    bool read;   // asked for since the last reset
    bool whole;  // the table and every layer were read
    Mount *mounts;
    size_t count;
    char *text;               // what the mounts' names point into
    bool any_may_not_answer;  // a mount of a file system that may not answer
    Layer *layers;            // sorted by inode, the whole devices (0) first
    size_t layer_count;
    const char *gap;      // when not whole, why: plain text, the host's own
    bool answered_blind;  // a layer question answered "a layer" for want of it
} table;

// The whole of this process's mountinfo, NUL-terminated, in memory the
// caller frees; null when it cannot be read.
static char *read_mountinfo(size_t *filled)
{
    int fd = calls::open_at(AT_FDCWD, "/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        table.gap = errno == ENOENT || errno == ENOTDIR
                        ? "/proc is not mounted"
                        : "/proc/self/mountinfo could not be opened";
        return nullptr;
    }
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
        ssize_t n = calls::read_from(fd, text + *filled, size - *filled - 1);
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

// The field after the one at s, its end made a NUL; null past the line's end.
static char *next_field(char **s)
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
// rw master:1 - ext3 /dev/root rw", proc_pid_mountinfo(5); show_mountinfo,
// fs/proc_namespace.c), the device in decimal, the point escaped as
// mangle_path does; the super options of an overlay kept for its layers.
// Only the mounts of this mount namespace are seen. The table is read
// before anything is stat'ed by name, so that no name on a file system
// that may not answer is. False when it cannot be read.
static bool read_mount_table()
{
    size_t filled;
    char *text = read_mountinfo(&filled);
    if (text == nullptr)
        return false;
    table.text = text;
    size_t lines = 0;
    for (size_t i = 0; i < filled; i++)
        lines += text[i] == '\n';
    table.mounts = static_cast<Mount *>(calloc(lines + 1, sizeof(Mount)));
    if (table.mounts == nullptr)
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
        Mount &m = table.mounts[table.count++];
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
        table.any_may_not_answer = table.any_may_not_answer || m.may_not_answer;
        m.binfmt_misc = type != nullptr && strcmp(type, "binfmt_misc") == 0;
        if (type != nullptr && strcmp(type, "overlay") == 0) {
            next_field(&s);
            m.overlay_options = next_field(&s);
        }
        if (nl == nullptr)
            break;
        line = nl + 1;
    }
    return true;
}

static const Mount *mount_under_path(const char *path)
{
    const Mount *best = nullptr;
    size_t best_length = 0;
    for (size_t i = 0; i < table.count; i++) {
        const Mount &m = table.mounts[i];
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

static bool add_layer(const Layer &layer, size_t *capacity)
{
    if (table.layer_count == *capacity) {
        *capacity = *capacity == 0 ? 16 : *capacity * 2;
        Layer *grown = static_cast<Layer *>(realloc(table.layers, *capacity * sizeof(Layer)));
        if (grown == nullptr)
            return false;
        table.layers = grown;
    }
    table.layers[table.layer_count++] = layer;
    return true;
}

// A layer's directory, as seen from this process's root, stat'ed without a
// sync and without mounting anything on the way (AT_STATX_DONT_SYNC,
// include/uapi/linux/fcntl.h); where statx is refused, a plain stat.
// Looking a name up asks every directory on the way, which no flag
// spares: on a file system that may not answer, the name is not looked up
// and its whole device counts. A name that names no file, that no longer
// leads anywhere from here, or that this user may not follow, names
// nothing in a tree this run walks by that name. False when the layer
// cannot be told.
static bool note_layer(const char *path, dev_t overlay, size_t *capacity)
{
    if (!names_a_file(path))
        return true;
    if (const Mount *m = mount_under_path(path)) {
        if (m->may_not_answer)
            return add_layer(Layer{m->dev, 0, true, overlay}, capacity);
    }
    const int flags = AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT;
    struct statx sx;
    if (calls::stat_at(AT_FDCWD, path, flags, STATX_TYPE | STATX_INO, &sx) == 0)
        return add_layer(
            Layer{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino, false, overlay},
            capacity);
    return errno == ENOENT || errno == ENOTDIR || errno == EACCES;
}

// The lower, upper, work and data directories of every overlay, from the
// super options the mount table shows after " - overlay overlay"
// (ovl_show_options, fs/overlayfs/params.c since 6.5, super.c before):
// "lowerdir=" as it was given, its layers split by ":", data-only layers
// after "::" (6.5); or since 6.8 one "lowerdir+=" or "datadir+=" per layer;
// then "upperdir=" and "workdir=". What is opened, mapped or copied up
// through an overlay /proc shows by the overlay's identity, never by the
// layer's: each layer's directory counts as held, and is never entered.
// False when a layer cannot be told.
static bool read_layers()
{
    size_t capacity = 0;
    for (size_t i = 0; i < table.count; i++) {
        char *options = table.mounts[i].overlay_options;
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
                if (!note_layer(dir, table.mounts[i].dev, &capacity))
                    return false;
            }
        }
    }
    std::sort(table.layers, table.layers + table.layer_count, [](const Layer &a, const Layer &b) {
        return a.ino != b.ino ? a.ino < b.ino : a.dev < b.dev;
    });
    return true;
}

// Out of line, once a run, so that the listing that asks first does not
// carry the reading in its own frame.
__attribute__((noinline)) static void read_table()
{
    table.read = true;
    if (!read_mount_table()) {
        if (table.gap == nullptr)
            table.gap = "the mount table could not be read";
    } else if (!read_layers()) {
        table.gap = "the layers of a mounted overlay could not be told";
    } else {
        table.whole = true;
    }
}

// What a layer question answers without the table, noted: a directory then
// stays that might have gone.
static bool blind()
{
    table.answered_blind = true;
    return true;
}

// Inline: every directory listed asks, and almost always finds it read.
static inline bool read_whole()
{
    if (!table.read)
        read_table();
    return table.whole;
}

bool known() { return read_whole(); }

const Mount *mount_under(const char *path)
{
    return read_whole() ? mount_under_path(path) : nullptr;
}

const Mount *mount_of(uint64_t mount_id)
{
    if (!read_whole())
        return nullptr;
    for (size_t i = 0; i < table.count; i++)
        if (table.mounts[i].id == mount_id)
            return &table.mounts[i];
    return nullptr;
}

const Mount *all(size_t *count)
{
    *count = read_whole() ? table.count : 0;
    return table.mounts;
}

const Layer *layers(size_t *count)
{
    *count = read_whole() ? table.layer_count : 0;
    return table.layers;
}

bool names_a_file(const char *path)
{
    const char DELETED[] = " (deleted)";
    const size_t tail = sizeof(DELETED) - 1;
    size_t length = strlen(path);
    return path[0] == '/' && !(length > tail && strcmp(path + length - tail, DELETED) == 0);
}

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

}  // namespace mounts

using namespace mounts;

bool may_not_answer_at(uint64_t mount_id)
{
    if (!read_whole() || mount_id == 0)
        return true;
    const Mount *m = mount_of(mount_id);
    return m == nullptr || m->may_not_answer;
}

bool may_not_answer_below(uint64_t mount_id)
{
    if (!read_whole())
        return true;
    if (!table.any_may_not_answer)
        return false;
    for (size_t i = 0; i < table.count; i++) {
        const Mount &m = table.mounts[i];
        if (m.may_not_answer && (m.parent == mount_id || mount_id == 0))
            return true;
    }
    return false;
}

// A mount's root on its parent's device is a second mount of that device:
// where dev is mounted once, that one mount holds every name on it.
bool bind_mounts_possible(dev_t dev)
{
    if (!read_whole())
        return true;
    size_t mounts = 0;
    for (size_t i = 0; i < table.count; i++)
        mounts += table.mounts[i].dev == dev;
    return mounts != 1;
}

bool subdirectories_listed_whole(int dirfd, dev_t dev, uint64_t mount_id)
{
    if (!read_whole() || mount_id == 0 || mount_of(mount_id) == nullptr ||
        !trust_of(dirfd, dev).own_directories)
        return false;
    for (size_t i = 0; i < table.count; i++) {
        const Mount &m = table.mounts[i];
        if (m.parent == mount_id && m.id != mount_id)
            return false;
    }
    return true;
}

// The first layer that is the directory dev, ino or its whole device.
static const Layer *find_layer(dev_t dev, ino_t ino)
{
    const Layer *end = table.layers + table.layer_count;
    const Layer *l = table.layers;
    for (; l < end && l->whole_device; l++)
        if (l->dev == dev)
            return l;
    l = std::lower_bound(l, end, ino, [](const Layer &a, ino_t i) { return a.ino < i; });
    for (; l < end && l->ino == ino; l++)
        if (l->dev == dev)
            return l;
    return nullptr;
}

bool directory_is_layer(dev_t dev, ino_t ino)
{
    return read_whole() ? find_layer(dev, ino) != nullptr : blind();
}

bool any_layer() { return read_whole() ? table.layer_count != 0 : blind(); }

bool layer_of_overlay(dev_t dev, ino_t ino, dev_t *overlay)
{
    if (!read_whole()) {
        *overlay = 0;
        return blind();
    }
    const Layer *l = find_layer(dev, ino);
    if (l != nullptr)
        *overlay = l->overlay;
    return l != nullptr;
}

const char *mounts_kept_unseen() { return table.answered_blind ? table.gap : nullptr; }

void reset_mounts_state()
{
    free(table.mounts);
    free(table.text);
    free(table.layers);
    table = Table{};
    forget_device_facts();
}

}  // namespace host
