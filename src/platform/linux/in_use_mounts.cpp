// The mount table of the in-use snapshot, read once with it from this
// process's mountinfo: each mount's ids, device, mount point, whether its
// file system may not answer, and an overlay's options.
//
//   read_mount_table  mountinfo into state.mounts
//   mount_under       the mount a path lies on
//   mount_of          the mount of an id
#include <stdlib.h>
#include <string.h>

#include "platform/linux/in_use_state.h"

namespace host {
namespace snapshot {

// The whole of this process's mountinfo, NUL-terminated, in memory the
// caller frees; null when it cannot be read.
static char *read_mountinfo(size_t *filled)
{
    char path[CCHMAXPATH + 32];
    memcpy(path, state.proc, strlen(state.proc) + 1);
    strcat(path, "/self/mountinfo");
    int fd = calls::open_at(AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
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
bool read_mount_table()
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
        state.any_may_not_answer = state.any_may_not_answer || m.may_not_answer;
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

const Mount *mount_of(uint64_t mount_id)
{
    for (size_t i = 0; i < state.mount_count; i++)
        if (state.mounts[i].id == mount_id)
            return &state.mounts[i];
    return nullptr;
}

}  // namespace snapshot
}  // namespace host
