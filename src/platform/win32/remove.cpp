// DosDelete and DosDeleteDir. Each opens the entry relative to the handle
// of the directory that lists it (its listing's, or its directory read
// afresh: entries.cpp), never following a reparse point, checks through
// that handle that it is the file listed and what the call may remove,
// deletes it through the same handle, and then sees the name gone. In a
// dry run the same open and checks, and the deletion foreseen (dry_run.cpp).
#include <string.h>

#include "platform/win32/win32.h"

using namespace win32;

// FileDispositionInfoEx, which the headers declare only for Windows 10 RS2.
const FILE_INFO_BY_HANDLE_CLASS DISPOSITION_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// The name goes at once where the system can (POSIX semantics, Windows 10
// and later), so a file some other program holds open with
// FILE_SHARE_DELETE does not keep its directory from being removed next;
// there the read-only mark is ignored, not cleared (Windows 10 1809 and
// later). The classic disposition refuses a read-only file.
static APIRET delete_by_handle(HANDLE h)
{
    static bool classic_only;
    if (!classic_only) {
        FILE_DISPOSITION_INFO_EX ex;
        ex.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                   FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
        if (SetFileInformationByHandle(h, DISPOSITION_INFO_EX, &ex, sizeof(ex)))
            return NO_ERROR;
        DWORD error = GetLastError();
        if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
            error != ERROR_INVALID_FUNCTION)
            return map_error(error);
        classic_only = true;  // an older system, or a file system without it
    }
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    if (SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof(disposition)))
        return NO_ERROR;
    return map_error(GetLastError());
}

// Whatever its marks: the walk has already decided. Where the classic
// disposition refuses a read-only file, the mark goes first, and is put
// back when the deletion fails or other links share it.
static APIRET delete_file(HANDLE h, DWORD attributes)
{
    APIRET rc = delete_by_handle(h);
    if (rc != ERROR_ACCESS_DENIED || (attributes & FILE_ATTRIBUTE_READONLY) == 0)
        return rc;
    FILE_BASIC_INFO change;
    memset(&change, 0, sizeof(change));
    change.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
    if (change.FileAttributes == 0)
        change.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    FILE_STANDARD_INFO standard;
    bool other_links = !GetFileInformationByHandleEx(h, FileStandardInfo, &standard,
                                                     sizeof(standard)) ||
                       standard.NumberOfLinks > 1;
    if (!SetFileInformationByHandle(h, FileBasicInfo, &change, sizeof(change)))
        return map_error(GetLastError());
    rc = delete_by_handle(h);
    if (rc != NO_ERROR || other_links) {
        change.FileAttributes = attributes;
        (void)SetFileInformationByHandle(h, FileBasicInfo, &change, sizeof(change));
    }
    return rc;
}

// The entry of a removal; what a dry run would have removed is no longer
// there.
static APIRET target_of(const Resolved &r, Target *t)
{
    APIRET rc = entry_of(r, t);
    if (rc == NO_ERROR && would_be_gone(t->entry))
        rc = ERROR_FILE_NOT_FOUND;
    return rc;
}

APIRET DosDelete(const char *path)
{
    PendingClear guard;
    Resolved r;
    APIRET rc = resolve_below_root(path, &r);
    if (rc != NO_ERROR)
        return rc;
    Target t;
    if ((rc = target_of(r, &t)) != NO_ERROR)
        return rc;
    const ListedEntry &e = t.entry;
    HANDLE h;
    if ((rc = open_listed(e, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, SHARE_ALL, 0,
                          &h)) != NO_ERROR)
        return rc;
    DWORD a;
    if (!handle_attributes(h, &a))
        rc = map_error(GetLastError());
    else if ((a & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && (a & FILE_ATTRIBUTE_DIRECTORY) != 0)
        rc = ERROR_ACCESS_DENIED;  // a directory is not a file
    else if ((attribute_word(e.attributes) & FILE_DIRECTORY) != 0)
        rc = ERROR_ACCESS_DENIED;  // nor one its directory lists as a directory
    else if ((e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
             (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        rc = ERROR_ACCESS_DENIED;  // the system followed the link it listed
    else if ((a & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
             may_be_unix_link_at(e.handle, e.name, e.name_length))
        rc = ERROR_ACCESS_DENIED;
    else if (!dry_run_on())
        rc = delete_file(h, a);
    CloseHandle(h);
    if (rc != NO_ERROR)
        return rc;
    return dry_run_on() ? would_delete(e) : confirm_gone(e);
}

// Whether the path is the process's current directory.
static bool is_current_directory(const Resolved &r)
{
    wchar_t cwd[WIDE_PATH];
    DWORD n = current_directory(cwd, WIDE_PATH);
    if (n == 0)
        return false;
    const wchar_t *p = r.path + 4;  // past "\\?\"
    size_t length = r.length - 4;
    if (length >= 4 && memcmp(p, L"UNC\\", 4 * sizeof(wchar_t)) == 0) {
        if (n < 2 || cwd[0] != L'\\' || cwd[1] != L'\\')
            return false;
        p += 4;
        length -= 4;
        memmove(cwd, cwd + 2, (n - 1) * sizeof(wchar_t));
        n -= 2;
    }
    if (n > 1 && cwd[n - 1] == L'\\' && !(n == 3 && cwd[1] == L':'))
        n--;
    return n == length && CompareStringOrdinal(p, static_cast<int>(length), cwd,
                                               static_cast<int>(n), TRUE) == CSTR_EQUAL;
}

APIRET DosDeleteDir(const char *path)
{
    PendingClear guard;
    Resolved r;
    APIRET rc = resolve_below_root(path, &r);
    if (rc != NO_ERROR)
        return rc;
    if (is_current_directory(r))
        return ERROR_CURRENT_DIRECTORY;
    Target t;
    if ((rc = target_of(r, &t)) != NO_ERROR)
        return rc;
    const ListedEntry &e = t.entry;
    HANDLE h;
    if ((rc = open_listed(e, DELETE | FILE_READ_ATTRIBUTES, SHARE_ALL, 0, &h)) != NO_ERROR)
        // Held by a process that has it as its current directory.
        return rc == ERROR_SHARING_VIOLATION ? ERROR_CURRENT_DIRECTORY : rc;
    DWORD a;
    if (!handle_attributes(h, &a))
        rc = map_error(GetLastError());
    else if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0 || (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        rc = ERROR_PATH_NOT_FOUND;  // a file, or a link to a directory
    else if ((e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
             may_be_unix_link_at(e.handle, e.name, e.name_length))
        rc = ERROR_PATH_NOT_FOUND;
    else if (!dry_run_on() && (rc = delete_by_handle(h)) == ERROR_SHARING_VIOLATION)
        rc = ERROR_CURRENT_DIRECTORY;
    CloseHandle(h);
    if (rc != NO_ERROR)
        return rc;
    return dry_run_on() ? would_remove_directory(e) : confirm_gone(e);
}
