// Under Wine a Unix mount point is listed and entered as a plain directory,
// and nothing on the Windows side tells it apart. The Unix side can: Wine
// gives a path's Unix name, and statx answers (wine_at.cpp asks the same,
// and whether a name is a Unix link, relative to a directory held open).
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
// newfstatat(AT_FDCWD, name, st, AT_SYMLINK_NOFOLLOW), straight to the
// host kernel: 0, or the negated errno.
static long long unix_lstat(const char *name, unsigned char (&st)[144])
{
    long long rc;
    register long long flags asm("r10") = 0x100;
    asm volatile("syscall"
                 : "=a"(rc)
                 : "a"(262LL), "D"(-100LL), "S"(name), "d"(st), "r"(flags)
                 : "rcx", "r11", "memory");
    return rc;
}

// What statx tells of a name (unix_statx_at); an older kernel without it
// answers the device through newfstatat. -2 for a name that is not there,
// -1 for any other failure.
static int unix_mount_facts(const char *name, UnixMountFacts *out)
{
    long long rc = unix_statx_at(-100, name, out);  // AT_FDCWD
    if (rc == 0)
        return 0;
    if (rc == -2)
        return -2;
    if (rc != -38)  // ENOSYS
        return -1;
    alignas(8) unsigned char st[144];
    if ((rc = unix_lstat(name, st)) != 0)
        return rc == -2 ? -2 : -1;
    memcpy(&out->dev, st, sizeof(out->dev));
    out->mount_root = false;
    return 0;
}
#else
static int unix_mount_facts(const char *, UnixMountFacts *) { return -1; }
#endif

// A mount's root, as the Linux host tells it: the kernel says so, or its
// device is not its directory's. A name that is not there is none; one the
// Unix side does not answer for is kept as if it were.
bool is_unix_mount(const wchar_t *path)
{
    UnixName unix_name = wine_unix_name();
    if (unix_name == nullptr)
        return false;  // Windows itself: mounted folders are reparse points
    char *name = unix_name(path);
    if (name == nullptr)
        return true;
    char parent[4096];
    size_t length = strlen(name);
    const char *slash = strrchr(name, '/');
    UnixMountFacts entry, above;
    int rc = unix_mount_facts(name, &entry);
    bool mount = rc != -2;
    if (rc == 0 && !entry.mount_root && slash != nullptr && length < sizeof(parent)) {
        size_t cut = slash == name ? 1 : static_cast<size_t>(slash - name);
        memcpy(parent, name, cut);
        parent[cut] = '\0';
        mount = unix_mount_facts(parent, &above) != 0 || above.dev != entry.dev;
    }
    HeapFree(GetProcessHeap(), 0, name);
    return mount;
}

}  // namespace win32
