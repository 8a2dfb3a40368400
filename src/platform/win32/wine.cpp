// Under Wine a Unix symbolic link to a file is listed, opened and deleted
// as its target, and a Unix mount point as a plain directory, and nothing
// on the Windows side tells them apart. The Unix side can: Wine gives the
// entry's Unix name, and lstat and statx answer.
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

// The mode of the name's struct stat, or false.
static bool unix_lstat_mode(const char *name, uint32_t *mode)
{
    alignas(8) unsigned char st[144];
    if (unix_lstat(name, st) != 0)
        return false;
    memcpy(mode, st + 24, sizeof(*mode));
    return true;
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
static bool unix_lstat_mode(const char *, uint32_t *) { return false; }
static int unix_mount_facts(const char *, UnixMountFacts *) { return -1; }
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
