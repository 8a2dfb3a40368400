// The process's arguments for the Windows entry (src/driver/wmain.cpp),
// apart from win32.h so that the entry needs no Windows header.
#ifndef SKRUB_PLATFORM_WIN32_ARGUMENTS_H
#define SKRUB_PLATFORM_WIN32_ARGUMENTS_H

#include <wchar.h>

namespace win32 {

/// The arguments wmain received, in UTF-8 and null-terminated; the process
/// ends with -1 when one cannot be converted or memory runs out.
char **utf8_arguments(int argc, wchar_t **wargv);

}  // namespace win32

#endif
