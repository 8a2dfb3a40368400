// The wide-character arguments of the process, handed to the core in UTF-8.
#include <stdlib.h>
#include <wchar.h>

#include "platform/win32/arguments.h"
#include "platform/win32/win32.h"

namespace win32 {

char **utf8_arguments(int argc, wchar_t **wargv)
{
    char **argv = static_cast<char **>(calloc(static_cast<size_t>(argc) + 1, sizeof(char *)));
    if (argv == nullptr)
        DosExit(EXIT_PROCESS, -1);
    for (int i = 0; i < argc; i++) {
        size_t n = wcslen(wargv[i]);
        size_t capacity = 3 * n + 1;
        size_t written;
        argv[i] = static_cast<char *>(malloc(capacity));
        // Three bytes for every unit always suffice.
        if (argv[i] == nullptr || !to_utf8(wargv[i], n, argv[i], capacity, &written))
            DosExit(EXIT_PROCESS, -1);
    }
    return argv;
}

}  // namespace win32
