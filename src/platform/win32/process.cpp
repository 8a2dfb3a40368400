// Process exit, the console, and what the run could not see.
#include <string.h>

#include "platform/win32/win32.h"
#include "platform/reason.h"

using namespace win32;

void DosExit(ULONG action, int32_t result)
{
    (void)action;  // one thread: the process ends either way
    PendingClear guard;
    // Windows keeps all 32 bits: -1 is -1 to the command interpreter.
    ExitProcess(static_cast<UINT>(result));
}

// Lines go out with CR LF, each in one WriteFile call.
static APIRET write_handle(DWORD which, const char *data, size_t length)
{
    if (data == nullptr && length != 0)
        return ERROR_INVALID_PARAMETER;
    HANDLE out = GetStdHandle(which);
    if (out == INVALID_HANDLE_VALUE || out == nullptr)
        return ERROR_INVALID_HANDLE;
    char buffer[2048];
    while (length > 0) {
        size_t n = 0;
        size_t used = 0;
        while (used < length && n + 2 <= sizeof(buffer)) {
            if (data[used] == '\n')
                buffer[n++] = '\r';
            buffer[n++] = data[used++];
        }
        for (size_t at = 0; at < n;) {
            DWORD written;
            if (!WriteFile(out, buffer + at, static_cast<DWORD>(n - at), &written, nullptr))
                return map_error(GetLastError());
            if (written == 0)
                return ERROR_ACCESS_DENIED;
            at += written;
        }
        data += used;
        length -= used;
    }
    return NO_ERROR;
}

APIRET write_stdout(const char *data, size_t length)
{
    PendingClear guard;
    return write_handle(STD_OUTPUT_HANDLE, data, length);
}

APIRET write_stderr(const char *data, size_t length)
{
    PendingClear guard;
    return write_handle(STD_ERROR_HANDLE, data, length);
}

// What is in use is what Windows itself refuses to delete: the host never
// keeps anything for want of seeing it.
APIRET query_kept_unseen(char *why, ULONG length)
{
    PendingClear guard;
    return give_reason("", why, length);
}

ConsoleCharset console_charset()
{
    PendingClear guard;
    switch (GetConsoleOutputCP()) {
    case 437:
        return CONSOLE_CP437;
    case CP_UTF8:
        return CONSOLE_UTF8;
    default:
        return CONSOLE_ASCII;
    }
}
