// DosDelete and DosDeleteDir. Each opens the entry relative to the handle
// of the directory that lists it (its listing's, or its directory read
// afresh), never following a reparse point, and checks through that handle
// that it is the file listed and what the call may remove; the deletion
// through the same handle, or in a dry run its foresight, is changes.cpp's.

#include "platform/win32/win32.h"
#include "platform/reason.h"

using namespace win32;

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
    // DELETE alone lets the file go; the right to write its attributes,
    // which the system may refuse where it grants DELETE, is asked only
    // where a mark must be cleared first (changes.cpp).
    if ((rc = open_listed(e, DELETE | FILE_READ_ATTRIBUTES, SHARE_ALL, 0, &h)) != NO_ERROR)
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
    if (rc != NO_ERROR) {
        CloseHandle(h);
        return rc;
    }
    return delete_listed_file(e, h, a);
}

// Whether the entry is the process's current directory: the same file on
// the same volume, whatever either path's spelling ("Sub" beside "sub" is
// another directory). Where the current directory is there and cannot be
// told, it may be this one, and stays.
static bool is_current_directory(const ListedEntry &e)
{
    wchar_t cwd[WIDE_PATH];
    DWORD n = GetCurrentDirectoryW(WIDE_PATH, cwd);
    if (n == 0 || n >= WIDE_PATH)
        return true;
    HANDLE h = CreateFileW(cwd, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    }
    // The index first: the volume's serial costs Wine far more (handle_index).
    uint64_t index;
    FileId id;
    bool same = !handle_index(h, &index) ||
                (index == e.id.index && (!handle_id(h, &id) || id.volume == e.id.volume));
    CloseHandle(h);
    return same;
}

APIRET DosDeleteDir(const char *path)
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
    if (is_current_directory(e))
        return ERROR_CURRENT_DIRECTORY;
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
    if (rc != NO_ERROR) {
        CloseHandle(h);
        return rc;
    }
    return delete_listed_directory(e, h);
}

// What Windows keeps for its own reasons is listed as a system entry.
APIRET query_keep_reason(const char *path, char *why, ULONG length)
{
    PendingClear guard;
    if (path == nullptr)
        return ERROR_INVALID_PARAMETER;
    return give_reason("", why, length);
}
