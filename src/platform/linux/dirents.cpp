// Directory records as getdents64 gives them (calls::read_dirents), taken
// apart without trusting their lengths.
//
//   next_dirent   the record at a position, checked against the buffer
//   is_dot_name   "." or ".."
#include <string.h>

#include "platform/linux/host.h"

namespace host {

bool next_dirent(const char *buffer, size_t filled, size_t *position, Dirent *out)
{
    // struct linux_dirent64 (include/linux/dirent.h, filled by filldir64,
    // fs/readdir.c): ino 8, off 8, reclen 2, type 1, name.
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

}  // namespace host
