// Drive letters, each drive's current directory, and free space.
#include <string.h>

#include "platform/win32/win32.h"

using namespace win32;

// The range test comes first because it keeps the shift count within 0 to 25; drive 0 would wrap
// to a huge count, which is undefined. Drive 3 tests bit 2, the one for C.
static bool drive_exists(ULONG drive)
{
    return drive >= 1 && drive <= 26 && (GetLogicalDrives() >> (drive - 1) & 1) != 0;
}

APIRET DosQueryCurrentDisk(ULONG *drive, ULONG *drive_map)
{
    // Declared before the argument checks, so a pending read-only request is carried out even when
    // the call then fails.
    PendingClear guard;
    if (drive == nullptr)
        return ERROR_INVALID_PARAMETER;
    wchar_t cwd[WIDE_PATH];
    DWORD n = current_directory(cwd, WIDE_PATH);
    if (n == 0)
        return ERROR_PATH_NOT_FOUND;
    wchar_t letter = cwd[0];
    if (letter >= L'a' && letter <= L'z')
        letter = static_cast<wchar_t>(letter - L'a' + L'A');
    // A UNC current directory is on no drive.
    if (n < 2 || cwd[1] != L':' || letter < L'A' || letter > L'Z')
        return ERROR_INVALID_DRIVE;
    *drive = static_cast<ULONG>(letter - L'A' + 1);
    if (drive_map != nullptr)
        *drive_map = GetLogicalDrives();
    return NO_ERROR;
}

APIRET DosQueryCurrentDir(ULONG drive, char *buffer, ULONG *length)
{
    PendingClear guard;
    if (!drive_exists(drive))
        return ERROR_INVALID_DRIVE;
    if (buffer == nullptr || length == nullptr)
        return ERROR_INVALID_PARAMETER;
    // "X:" alone is the drive's own current directory, which Windows keeps
    // for every drive.
    wchar_t letter = static_cast<wchar_t>(L'A' + drive - 1);
    wchar_t drive_name[3] = {letter, L':', L'\0'};
    wchar_t full[WIDE_PATH];
    DWORD n = current_directory(full, WIDE_PATH);
    // Clearing bit 0x20 folds a lower-case letter, 'c' (0x63) to 'C' (0x43). When the process's
    // directory lies on another drive or on none, the system is asked for this drive's own.
    if (n == 0 || (full[0] & ~0x20) != letter || full[1] != L':') {
        n = GetFullPathNameW(drive_name, WIDE_PATH, full, nullptr);
        if (n == 0)
            return map_error(GetLastError());
        // GetFullPathNameW returns the size it needs when the buffer is too small, so full holds
        // no usable path here.
        if (n >= WIDE_PATH)
            return ERROR_BUFFER_OVERFLOW;
    }
    if (n < 3 || (full[0] & ~0x20) != letter || full[1] != L':' || full[2] != L'\\')
        return ERROR_PATH_NOT_FOUND;
    // Drops "X:\": "C:\A\B" has n = 6 and leaves the 3 units of "A\B", while a root leaves 0 and
    // so an empty string.
    size_t rest = n - 3;
    if (rest > 0 && full[3 + rest - 1] == L'\\')
        rest--;
    char text[3 * WIDE_PATH];
    size_t bytes;
    if (!to_utf8(full + 3, rest, text, sizeof(text), &bytes))
        return ERROR_PATH_NOT_FOUND;
    // bytes leaves out the NUL, so "A\B" needs a buffer of 4.
    if (bytes + 1 > *length) {
        *length = static_cast<ULONG>(bytes + 1);
        return ERROR_BUFFER_OVERFLOW;
    }
    memcpy(buffer, text, bytes + 1);
    return NO_ERROR;
}

APIRET DosQueryFSInfo(ULONG drive, ULONG level, void *buffer, ULONG length)
{
    PendingClear guard;
    if (!drive_exists(drive))
        return ERROR_INVALID_DRIVE;
    if (level != FSIL_ALLOC || buffer == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (length < ALLOC_INFO_SIZE)
        return ERROR_BUFFER_OVERFLOW;
    wchar_t root[4] = {static_cast<wchar_t>(L'A' + drive - 1), L':', L'\\', L'\0'};
    DWORD per_unit, sector, available, total;
    if (!GetDiskFreeSpaceW(root, &per_unit, &sector, &available, &total))
        return map_error(GetLastError());
    AllocInfo info;
    memset(&info, 0, sizeof(info));
    // A sector too large for 16 bits is counted in units of 512 bytes.
    if (sector > UINT16_MAX && sector % 512 == 0) {
        // The bytes per unit stay the same: one sector of 131072 bytes becomes 256 of 512.
        per_unit *= sector / 512;
        sector = 512;
    }
    if (per_unit == 0 || sector == 0)
        return ERROR_NOT_READY;
    info.sectors_per_unit = per_unit;
    info.total_units = total;
    // Capped to keep available_units <= total_units, as platform.h promises.
    info.available_units = available < total ? available : total;
    info.bytes_per_sector = static_cast<USHORT>(sector);
    memcpy(buffer, &info, sizeof(info));
    return NO_ERROR;
}
