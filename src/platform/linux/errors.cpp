// How the kernel's errno values map onto OS/2's error codes.
//
//   map_errno      for the call's own object
//   map_dir_errno  for a directory on the way to it
#include <errno.h>

#include "platform/linux/host.h"

namespace host {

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
APIRET map_dir_errno(int error)
{
    return error == ENOENT ? ERROR_PATH_NOT_FOUND : map_errno(error);
}

}  // namespace host
