// Entries reached where a listing saw them: opened relative to the handle
// of the directory that lists them, by the exact name listed as a counted
// string, and checked to be the file listed. An entry no listing holds is
// read afresh from its own directory and then checked the same way.
//
//   name_round_trips       names that open as themselves alone
//   open_at                NtOpenFile with RootDirectory
//   open_listed            open_at and the identity check
//   confirm_gone           a deletion the system carried out, seen through
//                          the handle that was deleted
//   find_entry, entry_of   the record of a path's own entry, through its
//                          directory, or the listed one
//   open_listed_directory  the directory a listing pattern names, if it is
//                          one of its own
#include <string.h>

#include "platform/win32/win32.h"

#include <winternl.h>

// Not in mingw's winternl.h.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK,
                                               PVOID, ULONG, FILE_INFORMATION_CLASS, BOOLEAN,
                                               PUNICODE_STRING, BOOLEAN);

namespace win32 {

const NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND_ = static_cast<NTSTATUS>(0xC0000034);
const NTSTATUS STATUS_DELETE_PENDING_ = static_cast<NTSTATUS>(0xC0000056);

bool is_dot_name(const wchar_t *name, size_t length)
{
    return (length == 1 && name[0] == L'.') || (length == 2 && name[0] == L'.' && name[1] == L'.');
}

bool name_round_trips(const wchar_t *name, size_t length)
{
    if (length == 0)
        return false;
    for (size_t i = 0; i < length; i++)
        if (name[i] == L'\\' || name[i] == L'/' || name[i] == L':' || name[i] == L'\0')
            return false;
    return true;
}

LONG open_at(HANDLE directory, const wchar_t *name, size_t length, DWORD access, DWORD share,
             DWORD options, HANDLE *out)
{
    UNICODE_STRING counted;
    counted.Buffer = const_cast<wchar_t *>(name);
    counted.Length = static_cast<USHORT>(length * sizeof(wchar_t));
    counted.MaximumLength = counted.Length;
    // No OBJ_CASE_INSENSITIVE: the name as listed, not one differing in case
    // (Wine then matches exactly; Windows folds case unless the directory
    // is case-sensitive, and the identity check stands either way).
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &counted, 0, directory, nullptr);
    IO_STATUS_BLOCK io;
    NTSTATUS status = NtOpenFile(out, access | SYNCHRONIZE, &attributes, &io, share,
                                 options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT |
                                     FILE_OPEN_FOR_BACKUP_INTENT);
    if (!NT_SUCCESS(status))
        *out = INVALID_HANDLE_VALUE;
    return status;
}

APIRET map_status(LONG status) { return map_error(RtlNtStatusToDosError(status)); }

APIRET open_listed(const ListedEntry &e, DWORD access, DWORD share, DWORD options, HANDLE *out)
{
    *out = INVALID_HANDLE_VALUE;
    if (!name_round_trips(e.name, e.name_length) || e.name_length > MAX_PATH)
        return ERROR_PATH_NOT_FOUND;
    HANDLE h;
    NTSTATUS status = open_at(e.handle, e.name, e.name_length, access, share, options, &h);
    if (!NT_SUCCESS(status))
        return map_status(status);
    // Opened relative to its directory without following a reparse point,
    // the file lies on the directory's volume (a Windows mount point is a
    // reparse point and opens as itself), so the index tells it. Wine
    // crosses a Unix mount point: the index is then the mounted root's,
    // which matches the one listed only by chance.
    uint64_t index;
    if (!handle_index(h, &index) || index != e.id.index) {
        CloseHandle(h);
        return ERROR_PATH_NOT_FOUND;  // not the file listed: replaced, or another name's
    }
    *out = h;
    return NO_ERROR;
}

// When the file was made, as a handle tells it; 0 where it cannot.
static int64_t creation_time(HANDLE h)
{
    FILE_BASIC_INFO basic;
    return GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof(basic))
               ? basic.CreationTime.QuadPart
               : 0;
}

APIRET confirm_gone(const ListedEntry &e, HANDLE h)
{
    // Windows: the handle's link is marked deleted (MS-FSA 2.1.5.15.3), and
    // goes as the handle closes, or the last one with it.
    FILE_STANDARD_INFO standard;
    bool pending = !under_wine() &&
                   GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof(standard)) &&
                   standard.DeletePending;
    UnixHold hold;
    bool held = unix_hold(h, &hold);
    int64_t born = held ? 0 : creation_time(h);
    CloseHandle(h);
    if (pending)
        return NO_ERROR;
    if (held) {
        // Under Wine the close unlinks, or fails to and says nothing.
        bool unlinked;
        bool known = unix_release(hold, &unlinked);
        return known && unlinked ? NO_ERROR : ERROR_ACCESS_DENIED;
    }
    HANDLE again;
    NTSTATUS status = open_at(e.handle, e.name, e.name_length, FILE_READ_ATTRIBUTES, SHARE_ALL, 0,
                              &again);
    if (status == STATUS_OBJECT_NAME_NOT_FOUND_ || status == STATUS_DELETE_PENDING_)
        return NO_ERROR;
    if (!NT_SUCCESS(status))
        return map_status(status);  // neither gone nor seen
    uint64_t index;
    bool same = handle_index(again, &index) && index == e.id.index && creation_time(again) == born;
    CloseHandle(again);
    return same ? ERROR_ACCESS_DENIED : NO_ERROR;  // still there, or another file since
}

// The path's last component: where it starts in r.path.
static size_t last_component(const Resolved &r)
{
    size_t at = r.length;
    while (at > r.root_length && r.path[at - 1] != L'\\')
        at--;
    return at;
}

APIRET find_entry(const Resolved &r, FoundEntry *out)
{
    out->entry.handle = INVALID_HANDLE_VALUE;
    if (is_root(r))
        return ERROR_ACCESS_DENIED;
    size_t name_at = last_component(r);
    size_t name_length = r.length - name_at;
    if (name_length == 0 || name_length >= WIDE_NAME)
        return ERROR_PATH_NOT_FOUND;
    // The name is the directory read's pattern: a wildcard in it would pick
    // some other entry (no Windows name holds one: 123, as CreateFileW says).
    for (size_t i = name_at; i < r.length; i++)
        if (wcschr(L"*?<>\"", r.path[i]) != nullptr)
            return ERROR_PATH_NOT_FOUND;
    // The directory above, by its path: "\\?\C:\" keeps its "\".
    wchar_t parent[WIDE_PATH];
    size_t parent_length = name_at > r.root_length ? name_at - 1 : name_at;
    memcpy(parent, r.path, parent_length * sizeof(wchar_t));
    parent[parent_length] = L'\0';
    HANDLE directory = CreateFileW(parent, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                   SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                   nullptr);
    if (directory == INVALID_HANDLE_VALUE) {
        APIRET rc = map_error(GetLastError());
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : rc;
    }
    DWORD directory_attributes;
    if (!handle_attributes(directory, &directory_attributes) ||
        (directory_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(directory);
        return ERROR_PATH_NOT_FOUND;  // a file on the way
    }
    FileId directory_id;
    alignas(8) unsigned char buffer[sizeof(FILE_ID_BOTH_DIR_INFO) + WIDE_NAME * sizeof(wchar_t)];
    UNICODE_STRING pattern;
    pattern.Buffer = const_cast<wchar_t *>(r.path + name_at);
    pattern.Length = static_cast<USHORT>(name_length * sizeof(wchar_t));
    pattern.MaximumLength = pattern.Length;
    IO_STATUS_BLOCK io;
    NTSTATUS status = handle_id(directory, &directory_id)
                          ? NtQueryDirectoryFile(directory, nullptr, nullptr, nullptr, &io, buffer,
                                                 sizeof(buffer), FileIdBothDirectoryInformation,
                                                 TRUE, &pattern, TRUE)
                          : STATUS_OBJECT_NAME_NOT_FOUND_;
    const FILE_ID_BOTH_DIR_INFO *record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(buffer);
    size_t found_length = NT_SUCCESS(status) ? record->FileNameLength / sizeof(wchar_t) : 0;
    if (!NT_SUCCESS(status) || found_length == 0 || found_length >= WIDE_NAME) {
        CloseHandle(directory);
        // No entry matches (STATUS_NO_MORE_FILES, STATUS_NO_SUCH_FILE): the
        // name names nothing.
        return NT_SUCCESS(status) || status == static_cast<NTSTATUS>(0x80000006) ||
                       status == static_cast<NTSTATUS>(0xC000000F)
                   ? ERROR_FILE_NOT_FOUND
                   : map_status(status);
    }
    memcpy(out->name, record->FileName, found_length * sizeof(wchar_t));
    out->name[found_length] = L'\0';
    ListedEntry &e = out->entry;
    e.directory = r.path;
    e.directory_length = parent_length;
    e.handle = directory;
    e.directory_index = directory_id.index;
    e.name = out->name;
    e.name_length = found_length;
    // For a reparse point EaSize holds its tag.
    e.attributes = listed_attributes(record->FileAttributes, record->EaSize);
    e.id = FileId{directory_id.volume, static_cast<uint64_t>(record->FileId.QuadPart)};
    return NO_ERROR;
}

void release(FoundEntry &found)
{
    if (found.entry.handle != INVALID_HANDLE_VALUE)
        CloseHandle(found.entry.handle);
    found.entry.handle = INVALID_HANDLE_VALUE;
}

APIRET entry_of(const Resolved &r, Target *out)
{
    out->is_found = false;
    out->found.entry.handle = INVALID_HANDLE_VALUE;
    if (r.listed) {
        out->entry = r.entry;
        return NO_ERROR;
    }
    if (APIRET rc = find_entry(r, &out->found))
        return rc;
    out->is_found = true;
    out->entry = out->found.entry;
    return NO_ERROR;
}

APIRET open_listed_directory(const char *pattern, size_t prefix_length, Resolved *r,
                             HANDLE *directory, FileId *id)
{
    // The directory of "D\*.*" is "D"; of "\*.*", "C:\*.*" and "C:*.*" the
    // root or the drive itself; of "*.*" the current one.
    char text[CCHMAXPATH];
    size_t n = prefix_length;
    if (n > 1 && pattern[n - 1] == '\\' && !(n == 3 && pattern[1] == ':'))
        n--;
    if (n == 0) {
        memcpy(text, ".", 2);
    } else if (n == 2 && pattern[1] == ':') {
        memcpy(text, pattern, 2);
        memcpy(text + 2, ".", 2);
    } else {
        memcpy(text, pattern, n);
        text[n] = '\0';
    }
    // A drive's root (under Wine, Z: is the host's) or a share's is never
    // walked, however it is spelt, nor a Unix mount.
    APIRET rc = resolve_below_root(text, r);
    if (rc != NO_ERROR)
        return rc;
    // Entered only as a directory its own directory lists as one, opened
    // relative to that directory and checked to be the one listed, as the
    // Linux host does with openat and fstat.
    Target t;
    if ((rc = entry_of(*r, &t)) != NO_ERROR)
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : rc;
    const ListedEntry &e = t.entry;
    HANDLE h = INVALID_HANDLE_VALUE;
    if ((attribute_word(e.attributes) & FILE_DIRECTORY) == 0)
        rc = ERROR_PATH_NOT_FOUND;
    else
        rc = open_listed(e, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_DIRECTORY_FILE, &h);
    DWORD a;
    if (rc == NO_ERROR && (!handle_attributes(h, &a) || (a & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
                           (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
                           may_be_unix_link_at(e.handle, e.name, e.name_length)))
        rc = ERROR_PATH_NOT_FOUND;
    if (rc != NO_ERROR) {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : rc;
    }
    // Opened relative to its directory, without following: on its volume,
    // and the index listed is the handle's (open_listed).
    *directory = h;
    *id = e.id;
    return NO_ERROR;
}

}  // namespace win32
