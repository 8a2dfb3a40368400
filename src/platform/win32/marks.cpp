// The attribute word, and read-only marks cleared through a handle, opened
// relative to the listing's directory, that shows the file is still the
// plain one listed.
#include "platform/win32/win32.h"

namespace win32 {

ULONG attribute_word(DWORD a)
{
    ULONG word = a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                      FILE_ATTRIBUTE_ARCHIVE);
    // A link, junction or mount point is never entered: it goes as a file.
    if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0 && (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        word |= FILE_DIRECTORY;
    return word;
}

DWORD listed_attributes(DWORD a, DWORD tag)
{
    const DWORD directory_point = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    // Wine lists a Unix link to a directory with the bit and no tag.
    if ((a & directory_point) == directory_point && tag != 0 && !IsReparseTagNameSurrogate(tag))
        return (a & ~FILE_ATTRIBUTE_REPARSE_POINT) | FILE_ATTRIBUTE_SYSTEM;
    return a;
}

static bool clearable(DWORD a)
{
    return (a & FILE_ATTRIBUTE_READONLY) != 0 &&
           (a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                 FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool clear_file_read_only(const ListedEntry &e, bool *shared)
{
    *shared = false;
    HANDLE h;
    // What the listing shows is not to be cleared is not opened; what it
    // shows may be is looked at again through the handle.
    if (!clearable(e.attributes) || open_listed(e, FILE_READ_ATTRIBUTES | attributes_write_right(),
                                                SHARE_ALL, FILE_NON_DIRECTORY_FILE, &h) != NO_ERROR)
        return false;
    FILE_BASIC_INFO info;
    FILE_STANDARD_INFO standard;
    bool cleared = false;
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof(info)) &&
        GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof(standard)) &&
        clearable(info.FileAttributes) && !may_be_unix_link_at(e.handle, e.name, e.name_length)) {
        // The mark of a file with other names is theirs too: it stays.
        if (standard.NumberOfLinks > 1) {
            *shared = true;
        } else {
            cleared = write_marks(e, h, info.FileAttributes & ~FILE_ATTRIBUTE_READONLY);
        }
    }
    CloseHandle(h);
    return cleared;
}

}  // namespace win32
