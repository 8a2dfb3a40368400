// The one drive, C: DosQueryCurrentDisk, DosQueryCurrentDir, and
// DosQueryFSInfo with the free space (free_space.cpp) scaled to fit.
//
//   fill_alloc_info  statvfs figures as an AllocInfo of 32-bit counts
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include "platform/linux/host.h"
#include "platform/read_only_request.h"

using listing_core::PendingClear;

namespace host {

void fill_alloc_info(uint64_t fragment_size, uint64_t blocks, uint64_t available, AllocInfo *out)
{
    const uint64_t max = UINT32_MAX;
    uint64_t sector, per_unit;
    if (fragment_size == 0) {
        sector = 512;
        per_unit = 1;
    } else if (fragment_size % 512 == 0) {
        sector = 512;
        per_unit = fragment_size / 512;
    } else if (fragment_size <= UINT16_MAX) {
        sector = fragment_size;
        per_unit = 1;
    } else {
        sector = 1;
        per_unit = fragment_size;
    }
    // Bigger units until the counts fit; only the remainder is lost.
    while ((blocks > max || available > max) && per_unit <= max / 2) {
        per_unit *= 2;
        blocks /= 2;
        available /= 2;
    }
    memset(out, 0, sizeof(*out));
    out->sectors_per_unit = static_cast<ULONG>(per_unit > max ? max : per_unit);
    out->total_units = static_cast<ULONG>(blocks > max ? max : blocks);
    out->available_units = static_cast<ULONG>(available > max ? max : available);
    out->bytes_per_sector = static_cast<USHORT>(sector);
}

}  // namespace host

using namespace host;

APIRET DosQueryCurrentDisk(ULONG *drive, ULONG *drive_map)
{
    PendingClear guard;
    if (drive == nullptr)
        return ERROR_INVALID_PARAMETER;
    *drive = DRIVE_C;
    if (drive_map != nullptr)
        *drive_map = 1u << (DRIVE_C - 1);
    return NO_ERROR;
}

APIRET DosQueryCurrentDir(ULONG drive, char *buffer, ULONG *length)
{
    PendingClear guard;
    if (drive != DRIVE_C)
        return ERROR_INVALID_DRIVE;
    if (buffer == nullptr || length == nullptr)
        return ERROR_INVALID_PARAMETER;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof(cwd)) == nullptr)
        return errno == ERANGE ? ERROR_BUFFER_OVERFLOW : ERROR_PATH_NOT_FOUND;
    if (cwd[0] != '/')
        return ERROR_PATH_NOT_FOUND;
    char *shown = cwd + 1;
    // A name holding "\" could not be told from two names, and one holding
    // ":" names nothing: the path shown would not lead back here.
    if (strpbrk(shown, "\\:") != nullptr)
        return ERROR_PATH_NOT_FOUND;
    size_t size = strlen(shown) + 1;
    if (size > *length) {
        *length = static_cast<ULONG>(size);
        return ERROR_BUFFER_OVERFLOW;
    }
    for (char *p = shown; *p != '\0'; p++)
        if (*p == '/')
            *p = '\\';
    memcpy(buffer, shown, size);
    return NO_ERROR;
}

APIRET DosQueryFSInfo(ULONG drive, ULONG level, void *buffer, ULONG length)
{
    PendingClear guard;
    if (drive != DRIVE_C)
        return ERROR_INVALID_DRIVE;
    if (level != FSIL_ALLOC || buffer == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (length < ALLOC_INFO_SIZE)
        return ERROR_BUFFER_OVERFLOW;
    FreeSpace r;
    if (APIRET rc = read_free_space(&r))
        return rc;
    if (r.error != 0)
        return map_errno(r.error);
    AllocInfo info;
    fill_alloc_info(r.fragment_size, r.blocks, r.available, &info);
    memcpy(buffer, &info, sizeof(info));
    return NO_ERROR;
}
