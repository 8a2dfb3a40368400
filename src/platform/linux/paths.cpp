// DOS paths: parsed into components, and resolved against the host tree
// without regard to the case of a-z. A component is only ever compared
// with names read from its directory; the text a caller passes never
// reaches the kernel as a path.
//
// "." and ".." are read by their text, as OS/2 and Windows read them,
// before any directory is looked at: "A\B\..\C" is "A\C", however B is
// found (or not) when the path is used, and a ".." after a link leads back
// to the link's directory, never to the parent of the link's target. A ".."
// at the root stays there. Only a relative path keeps ".." components, at
// its start, where they climb from the working directory as the kernel's
// ".." does; one shortened to nothing is ".", the working directory.
//
//   parse_path         "C:\A\B" into components, without copying, "." and ".."
//                      shortened
//   same_name_folded   names equal but for the case of a-z
//   match_component    the one name in a directory a component names
//   open_components    the directory a path's first components name
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "platform/linux/calls/calls.h"
#include "platform/linux/host.h"
#include "platform/listing_core.h"

namespace host {

static struct PathsState {
    // The records of the directory a component is matched in.
    alignas(8) char dirents[DIRENT_BUFFER];
} paths;

// Scratch only: nothing in it outlives a call.
void reset_paths_state() { paths = PathsState{}; }

static bool is_dot_text(const char *c, size_t length) { return length == 1 && c[0] == '.'; }

static bool is_dotdot_text(const char *c, size_t length)
{
    return length == 2 && c[0] == '.' && c[1] == '.';
}

APIRET parse_path(const char *path, PathParts *out)
{
    size_t length;
    if (APIRET rc = listing_core::path_length(path, &length))
        return rc;

    size_t at = 0;
    if (length >= 2 && path[1] == ':') {
        if ((path[0] | 0x20) != 'c')
            return ERROR_INVALID_DRIVE;
        at = 2;
    }
    // No OS/2 name holds a colon.
    if (memchr(path + at, ':', length - at) != nullptr)
        return ERROR_PATH_NOT_FOUND;

    out->text = path;
    out->count = 0;
    if (at == length) {
        // "C:" is the drive's root; "" names nothing.
        out->absolute = true;
        return at == 2 ? NO_ERROR : ERROR_PATH_NOT_FOUND;
    }
    out->absolute = path[at] == '\\';
    if (out->absolute && ++at == length)
        return NO_ERROR;
    size_t last_dots = 0;  // where the last "." or ".." starts
    for (;;) {
        const char *end = static_cast<const char *>(memchr(path + at, '\\', length - at));
        size_t stop = end != nullptr ? static_cast<size_t>(end - path) : length;
        if (stop == at || out->count == MAX_COMPONENTS)
            return ERROR_PATH_NOT_FOUND;
        const char *c = path + at;
        size_t n = stop - at;
        bool dot = is_dot_text(c, n), dotdot = is_dotdot_text(c, n);
        if (dot || dotdot)
            last_dots = at;
        if (dotdot && out->count > 0 && !is_dotdot(*out, out->count - 1)) {
            out->count--;
        } else if (!dot && !(dotdot && out->absolute)) {
            out->offset[out->count] = static_cast<uint8_t>(at);
            out->length[out->count] = static_cast<uint8_t>(n);
            out->count++;
        }
        if (stop == length)
            break;
        at = stop + 1;
        if (at == length)  // a trailing "\" leaves an empty last component
            return ERROR_PATH_NOT_FOUND;
    }
    // A relative path shortened to nothing is the working directory, ".".
    if (!out->absolute && out->count == 0) {
        out->offset[0] = static_cast<uint8_t>(last_dots);
        out->length[0] = 1;
        out->count = 1;
    }
    return NO_ERROR;
}

bool is_dot(const PathParts &parts, size_t index)
{
    return is_dot_text(parts.text + parts.offset[index], parts.length[index]);
}

bool is_dotdot(const PathParts &parts, size_t index)
{
    return is_dotdot_text(parts.text + parts.offset[index], parts.length[index]);
}

static char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name_folded(const char *a, size_t alength, const char *b, size_t blength)
{
    if (alength != blength)
        return false;
    for (size_t i = 0; i < alength; i++)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

APIRET match_component(int dirfd, const char *component, size_t length, char *name,
                       unsigned char *type)
{
    char *buffer = paths.dirents;
    size_t matches = 0;

    for (;;) {
        long filled = calls::read_dirents(dirfd, buffer, sizeof(paths.dirents));
        if (filled < 0)
            return map_errno(errno);
        if (filled == 0)
            break;
        size_t position = 0;
        Dirent d;
        while (next_dirent(buffer, static_cast<size_t>(filled), &position, &d)) {
            if (is_dot_name(d.name) || d.name_length >= NAME_BUFFER ||
                !same_name_folded(component, length, d.name, d.name_length))
                continue;
            // Names that differ only in case: never guess which was meant.
            if (++matches > 1)
                return ERROR_PATH_NOT_FOUND;
            memcpy(name, d.name, d.name_length + 1);
            *type = d.type;
        }
    }
    return matches == 1 ? NO_ERROR : ERROR_FILE_NOT_FOUND;
}

APIRET open_components(const PathParts &parts, size_t upto, bool nofollow_last, int *fd)
{
    int at = calls::open_at(AT_FDCWD, parts.absolute ? "/" : ".",
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0)
        return map_dir_errno(errno);

    for (size_t i = 0; i < upto; i++) {
        if (is_dot(parts, i))
            continue;
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        if (nofollow_last && i + 1 == upto)
            flags |= O_NOFOLLOW;
        int next;
        if (is_dotdot(parts, i)) {
            // Leading a relative path: the working directory's parent, or
            // the root itself, where the kernel keeps ".." of the root.
            next = calls::open_at(at, "..", flags);
        } else {
            char name[NAME_BUFFER];
            unsigned char type;
            APIRET rc = match_component(at, parts.text + parts.offset[i], parts.length[i], name,
                                        &type);
            if (rc != NO_ERROR) {
                close(at);
                return rc == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : rc;
            }
            next = calls::open_at(at, name, flags);
        }
        int error = errno;
        close(at);
        if (next < 0)
            return map_dir_errno(error);
        at = next;
    }
    *fd = at;
    return NO_ERROR;
}

}  // namespace host
