// What a handle tells of the file it is open on: its identity (the
// volume's serial and the file's index, or the index alone) and its
// attributes. Nothing here opens a file.
#include "platform/win32/win32.h"

#include <winternl.h>

namespace win32 {

// On failure *out is left unset, so callers must test the result before reading it.
bool handle_id(HANDLE h, FileId *out)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return false;
    out->volume = info.dwVolumeSerialNumber;
    // Widened before the shift, which a 32-bit value could not take: high 1, low 2 gives
    // 0x100000002.
    out->index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
}

// The index without its volume: it identifies a file only among those of one volume.
bool handle_index(HANDLE h, uint64_t *index)
{
    IO_STATUS_BLOCK io;
    FILE_INTERNAL_INFORMATION internal;
    if (!NT_SUCCESS(
            NtQueryInformationFile(h, &io, &internal, sizeof(internal), FileInternalInformation)))
        return false;
    *index = static_cast<uint64_t>(internal.IndexNumber.QuadPart);
    return true;
}

// The attributes come unadjusted, the reparse bit included, unlike those from listed_attributes.
bool handle_attributes(HANDLE h, DWORD *attributes)
{
    FILE_BASIC_INFO info;
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof(info)))
        return false;
    *attributes = info.FileAttributes;
    return true;
}

}  // namespace win32
