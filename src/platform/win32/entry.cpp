// The process entry: wide-character arguments, handed to the core in UTF-8.
#include <stdlib.h>
#include <wchar.h>

#include "driver/driver.h"
#include "platform/win32/win32.h"

using namespace win32;

// No wildcard expansion of the arguments by the runtime: kill patterns
// reach the program as typed.
extern "C" {
int _dowildcard = 0;
}

// The arguments in UTF-8, as the core reads them.
int wmain(int argc, wchar_t **wargv)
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
    run_command(argc, argv);
}
