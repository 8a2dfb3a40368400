// Windows error codes as the OS/2 codes the core is given.
#include "platform/win32/win32.h"

namespace win32 {

APIRET map_error(DWORD error)
{
    switch (error) {
    case ERROR_DIR_NOT_EMPTY:  // 145: OS/2 refuses a full directory with 5
        return ERROR_ACCESS_DENIED;
    case ERROR_DIRECTORY:     // 267: a file where a directory was named
    case ERROR_INVALID_NAME:  // 123: a character no name holds
    case ERROR_BAD_PATHNAME:  // 161
        return ERROR_PATH_NOT_FOUND;
    case 0:
        return ERROR_ACCESS_DENIED;  // a failure that left no code
    default:
        // The codes both systems share: 2, 3, 5, 15, 18, 19, 21, 32, 111...
        return error <= 0xFFFF ? static_cast<APIRET>(error) : ERROR_ACCESS_DENIED;
    }
}

}  // namespace win32
