// Under Wine a Unix symbolic link to a file is listed, opened and deleted
// as its target, and nothing on the Windows side tells the two apart. The
// Unix side can: Wine gives the entry's Unix name, and lstat answers.
#include <string.h>

#include "platform/win32/win32.h"

namespace win32 {

typedef char *(CDECL *UnixName)(const wchar_t *);

static UnixName wine_unix_name()
{
    static bool looked;
    static UnixName found;
    if (!looked) {
        looked = true;
        HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
        if (kernel32 != nullptr)
            found = reinterpret_cast<UnixName>(
                reinterpret_cast<void *>(GetProcAddress(kernel32, "wine_get_unix_file_name")));
    }
    return found;
}

#if defined(__x86_64__)
// newfstatat(AT_FDCWD, name, &st, AT_SYMLINK_NOFOLLOW), straight to the
// host kernel; the mode of its struct stat, or false.
static bool unix_lstat_mode(const char *name, uint32_t *mode)
{
    alignas(8) unsigned char st[144];
    long long rc;
    register long long flags asm("r10") = 0x100;
    asm volatile("syscall"
                 : "=a"(rc)
                 : "a"(262LL), "D"(-100LL), "S"(name), "d"(st), "r"(flags)
                 : "rcx", "r11", "memory");
    if (rc != 0)
        return false;
    memcpy(mode, st + 24, sizeof(*mode));
    return true;
}
#else
static bool unix_lstat_mode(const char *, uint32_t *) { return false; }
#endif

bool may_be_unix_link(const wchar_t *path)
{
    UnixName unix_name = wine_unix_name();
    if (unix_name == nullptr)
        return false;  // Windows itself: reparse points show
    char *name = unix_name(path);
    if (name == nullptr)
        return true;
    uint32_t mode;
    bool known = unix_lstat_mode(name, &mode);
    HeapFree(GetProcessHeap(), 0, name);
    // Not known to be anything but a link: it stays.
    return !known || (mode & 0170000) == 0120000;
}

}  // namespace win32
