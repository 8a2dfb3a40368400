// Under Wine, whether a name in a directory held open is a Unix symbolic
// link (see wine.cpp), asked relative to that directory: Wine gives the
// handle's Unix descriptor (wine_server_handle_to_fd, an ntdll export),
// and newfstatat(fd, name, AT_SYMLINK_NOFOLLOW) answers, so that no path
// is spelt again.
#include <string.h>

#include "platform/win32/win32.h"

namespace win32 {

typedef LONG(CDECL *HandleToFd)(HANDLE, unsigned int, int *, unsigned int *);

static HandleToFd wine_handle_to_fd()
{
    static bool looked;
    static HandleToFd found;
    if (!looked) {
        looked = true;
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr)
            found = reinterpret_cast<HandleToFd>(
                reinterpret_cast<void *>(GetProcAddress(ntdll, "wine_server_handle_to_fd")));
    }
    return found;
}

static bool under_wine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

#if defined(__x86_64__)
// newfstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) and close(fd), straight
// to the host kernel.
static bool unix_lstat_at_mode(int fd, const char *name, uint32_t *mode)
{
    alignas(8) unsigned char st[144];
    long long rc;
    register long long flags asm("r10") = 0x100;
    asm volatile("syscall"
                 : "=a"(rc)
                 : "a"(262LL), "D"(static_cast<long long>(fd)), "S"(name), "d"(st), "r"(flags)
                 : "rcx", "r11", "memory");
    if (rc != 0)
        return false;
    memcpy(mode, st + 24, sizeof(*mode));
    return true;
}

static void unix_close(int fd)
{
    long long rc;
    asm volatile("syscall"
                 : "=a"(rc)
                 : "a"(3LL), "D"(static_cast<long long>(fd))
                 : "rcx", "r11", "memory");
    (void)rc;
}
// statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC
// (| AT_EMPTY_PATH for ""), STATX_TYPE | STATX_INO): the device and whether
// the kernel says it is a mount's root (STATX_ATTR_MOUNT_ROOT,
// include/uapi/linux/stat.h, since 5.8); false when it fails.
static bool unix_statx_at(int fd, const char *name, uint64_t *dev, bool *mount_root)
{
    alignas(8) unsigned char sx[256];
    long long rc;
    long long flags = 0x100 | 0x800 | 0x4000 | (name[0] == '\0' ? 0x1000 : 0);
    register long long mask asm("r10") = 0x001 | 0x100;
    register unsigned char *buffer asm("r8") = sx;
    asm volatile("syscall"
                 : "=a"(rc)
                 : "a"(332LL), "D"(static_cast<long long>(fd)), "S"(name), "d"(flags), "r"(mask),
                   "r"(buffer)
                 : "rcx", "r11", "memory");
    if (rc != 0)
        return false;
    uint64_t attributes, attributes_mask;
    uint32_t major, minor;
    memcpy(&attributes, sx + 8, sizeof(attributes));
    memcpy(&attributes_mask, sx + 56, sizeof(attributes_mask));
    memcpy(&major, sx + 136, sizeof(major));
    memcpy(&minor, sx + 140, sizeof(minor));
    *dev = static_cast<uint64_t>(major) << 32 | minor;
    *mount_root = (attributes & attributes_mask & 0x2000) != 0;
    return true;
}
#else
static bool unix_lstat_at_mode(int, const char *, uint32_t *) { return false; }
static void unix_close(int) {}
static bool unix_statx_at(int, const char *, uint64_t *, bool *) { return false; }
#endif

bool may_be_unix_link_at(HANDLE directory, const wchar_t *name, size_t length)
{
    if (!under_wine())
        return false;  // Windows itself: reparse points show
    HandleToFd to_fd = wine_handle_to_fd();
    int fd = -1;
    unsigned int options = 0;
    if (to_fd == nullptr || to_fd(directory, 0, &fd, &options) != 0 || fd < 0)
        return true;
    // Wine's Unix names are the UTF-8 of its Windows ones; a name it had
    // to rewrite is not found so, and stays.
    char unix_name[NAME_BUFFER * 3];
    size_t n;
    uint32_t mode = 0;
    bool known = to_utf8(name, length, unix_name, sizeof(unix_name), &n) &&
                 unix_lstat_at_mode(fd, unix_name, &mode);
    unix_close(fd);
    return !known || (mode & 0170000) == 0120000;
}

bool is_unix_mount_at(HANDLE directory, const wchar_t *name, size_t length)
{
    if (!under_wine())
        return false;  // Windows itself: a mounted folder is a reparse point
    HandleToFd to_fd = wine_handle_to_fd();
    int fd = -1;
    unsigned int options = 0;
    if (to_fd == nullptr || to_fd(directory, 0, &fd, &options) != 0 || fd < 0)
        return true;
    char unix_name[NAME_BUFFER * 3];
    size_t n;
    uint64_t dev, parent_dev;
    bool root, parent_root;
    bool known = to_utf8(name, length, unix_name, sizeof(unix_name), &n) &&
                 unix_statx_at(fd, unix_name, &dev, &root) &&
                 unix_statx_at(fd, "", &parent_dev, &parent_root);
    unix_close(fd);
    return !known || root || dev != parent_dev;
}

}  // namespace win32
