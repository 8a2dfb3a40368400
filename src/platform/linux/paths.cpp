// DOS path parsing and case-insensitive resolution against the host tree.
// A component is only ever compared with names read from its directory;
// the text a caller passes never reaches the kernel as a path.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/linux/host.h"

namespace host {

// What the kernel was found to lack, and the root's identity once taken.
static struct PathsState {
    bool no_statx;
    bool root_known;
    FileId root;
} paths;

void reset_paths_state()
{
    paths = PathsState{};
}

APIRET map_errno(int error)
{
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:  // a link where none may be followed
        return ERROR_PATH_NOT_FOUND;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:  // EACCES, EPERM, ENOTEMPTY, EEXIST, EBUSY, EISDIR...
        return ERROR_ACCESS_DENIED;
    }
}

// The kernel's view of a missing directory on the way.
static APIRET map_dir_errno(int error)
{
    return error == ENOENT ? ERROR_PATH_NOT_FOUND : map_errno(error);
}

long read_dirents(int fd, char *buffer, size_t size)
{
    return syscall(SYS_getdents64, fd, buffer, size);
}

bool next_dirent(const char *buffer, size_t filled, size_t *position, Dirent *out)
{
    // struct linux_dirent64: ino 8, off 8, reclen 2, type 1, name.
    const size_t header = 19;
    size_t at = *position;
    if (at + header > filled)
        return false;
    uint16_t reclen;
    memcpy(&reclen, buffer + at + 16, sizeof(reclen));
    if (reclen <= header || reclen > filled - at)
        return false;
    uint64_t ino;
    memcpy(&ino, buffer + at, sizeof(ino));
    out->ino = static_cast<ino_t>(ino);
    memcpy(&out->offset, buffer + at + 8, sizeof(out->offset));
    out->type = static_cast<unsigned char>(buffer[at + 18]);
    out->name = buffer + at + header;
    out->name_length = strnlen(out->name, reclen - header);
    if (out->name_length == reclen - header)
        return false;
    *position = at + reclen;
    return true;
}

bool is_dot_name(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x2000
#endif

// Without a sync: the identity, the type and the mount never change, and a
// file system asked for fresh attributes may never answer (FUSE asks its
// server unless told not to: fuse_update_get_attr, fs/fuse/dir.c).
int stat_entry(int dirfd, dev_t parent_dev, const char *name, EntryStat *out)
{
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);

    if (!paths.no_statx) {
        struct statx sx;
        if (statx(dirfd, name, flags | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO | STATX_MNT_ID,
                  &sx) == 0) {
            out->id.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
            out->id.ino = sx.stx_ino;
            out->mount_id = (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : 0;
            out->directory = S_ISDIR(sx.stx_mode);
            out->mount_root = (sx.stx_attributes_mask & sx.stx_attributes &
                               STATX_ATTR_MOUNT_ROOT) != 0 ||
                              out->id.dev != parent_dev;
            return 0;
        }
        // ENOSYS, or EPERM from a sandbox that filters statx out.
        if (errno != ENOSYS && errno != EPERM)
            return -1;
        paths.no_statx = true;
    }
    struct stat st;
    if (fstatat(dirfd, name, &st, flags) != 0)
        return -1;
    out->id.dev = st.st_dev;
    out->id.ino = st.st_ino;
    out->mount_id = 0;
    out->directory = S_ISDIR(st.st_mode);
    out->mount_root = st.st_dev != parent_dev;
    return 0;
}

const FileId &root_id()
{
    EntryStat st;
    if (!paths.root_known && stat_entry(AT_FDCWD, 0, "/", &st) == 0) {
        paths.root = st.id;
        paths.root_known = true;
    }
    return paths.root;
}

// The descriptor, not the name ".": a working directory this user may not
// search, or one removed, is still known.
APIRET cwd_id(FileId *out)
{
    EntryStat st;
    if (stat_entry(AT_FDCWD, 0, "", &st) != 0)
        return map_dir_errno(errno);
    *out = st.id;
    return NO_ERROR;
}

APIRET parse_path(const char *path, PathParts *out)
{
    if (path == nullptr)
        return ERROR_INVALID_PARAMETER;
    size_t length = strnlen(path, MAX_PATH_CHARS + 1);
    if (length > MAX_PATH_CHARS)
        return ERROR_FILENAME_EXCED_RANGE;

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
    for (;;) {
        const char *end = static_cast<const char *>(memchr(path + at, '\\', length - at));
        size_t stop = end != nullptr ? static_cast<size_t>(end - path) : length;
        if (stop == at || out->count == MAX_COMPONENTS)
            return ERROR_PATH_NOT_FOUND;
        out->offset[out->count] = static_cast<uint8_t>(at);
        out->length[out->count] = static_cast<uint8_t>(stop - at);
        out->count++;
        if (stop == length)
            return NO_ERROR;
        at = stop + 1;
        if (at == length)  // a trailing "\" leaves an empty last component
            return ERROR_PATH_NOT_FOUND;
    }
}

bool is_dot(const PathParts &parts, size_t index)
{
    return parts.length[index] == 1 && parts.text[parts.offset[index]] == '.';
}

bool is_dotdot(const PathParts &parts, size_t index)
{
    const char *c = parts.text + parts.offset[index];
    return parts.length[index] == 2 && c[0] == '.' && c[1] == '.';
}

static char fold(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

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
    alignas(8) static char buffer[DIRENT_BUFFER];
    size_t matches = 0;

    for (;;) {
        long filled = read_dirents(dirfd, buffer, sizeof(buffer));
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
    int at = open(parts.absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
            // The kernel keeps ".." of the root at the root.
            next = openat(at, "..", flags);
        } else {
            char name[NAME_BUFFER];
            unsigned char type;
            APIRET rc = match_component(at, parts.text + parts.offset[i], parts.length[i],
                                        name, &type);
            if (rc != NO_ERROR) {
                close(at);
                return rc == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : rc;
            }
            next = openat(at, name, flags);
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
