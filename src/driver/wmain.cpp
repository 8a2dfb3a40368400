// The Windows process entry: the wide-character arguments, in UTF-8 as the
// core reads them (the Windows host converts them).
#include <wchar.h>

#include "driver/driver.h"
#include "platform/win32/arguments.h"

// No wildcard expansion of the arguments by the runtime: kill patterns
// reach the program as typed.
extern "C" {
int _dowildcard = 0;
}

int wmain(int argc, wchar_t **wargv) { run_command(argc, win32::utf8_arguments(argc, wargv)); }
