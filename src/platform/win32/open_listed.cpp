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
//   match_name             the one entry whose own name a typed one is
//   walk_to_parent         a path's directories, one component at a time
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

static LONG open_relative(HANDLE directory, const wchar_t *name, size_t length, DWORD access,
                          DWORD share, DWORD options, HANDLE *out)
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
                                 options | FILE_SYNCHRONOUS_IO_NONALERT |
                                     FILE_OPEN_FOR_BACKUP_INTENT);
    if (!NT_SUCCESS(status))
        *out = INVALID_HANDLE_VALUE;
    return status;
}

LONG open_at(HANDLE directory, const wchar_t *name, size_t length, DWORD access, DWORD share,
             DWORD options, HANDLE *out)
{
    return open_relative(directory, name, length, access, share, options | FILE_OPEN_REPARSE_POINT,
                         out);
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
    bool held = !pending && unix_hold(h, &hold);
    // Read only where the name must answer for the deletion.
    int64_t born = pending || held ? 0 : creation_time(h);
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

// Whether the directory compares names with their case (a case-sensitive
// NTFS directory, FileCaseSensitiveInfo since Windows 10 1803); a system or
// file system that cannot say compares without it, as Wine always does.
static bool is_case_sensitive(HANDLE directory)
{
    const ULONG CASE_SENSITIVE_DIR = 0x1;  // FILE_CS_FLAG_CASE_SENSITIVE_DIR
    FILE_CASE_SENSITIVE_INFO info;
    return GetFileInformationByHandleEx(directory, FileCaseSensitiveInfo, &info, sizeof(info)) &&
           (info.Flags & CASE_SENSITIVE_DIR) != 0;
}

APIRET match_name(HANDLE directory, const wchar_t *name, size_t length, NameMatch *out)
{
    if (length == 0 || length >= WIDE_NAME)
        return ERROR_PATH_NOT_FOUND;
    // No Windows name holds a wildcard (CreateFileW: 123); as a pattern it
    // would match others.
    for (size_t i = 0; i < length; i++)
        if (wcschr(L"*?<>\"", name[i]) != nullptr)
            return ERROR_PATH_NOT_FOUND;
    // The pattern ends in "?": a name without a wildcard makes Wine answer
    // the first entry it finds, where this reads every candidate (under a
    // case-sensitive Unix directory, "old" and "OLD" both). A search
    // matches short names as well as long ones (Wine its hashed ones), and
    // only an entry's own name counts here.
    wchar_t text[WIDE_NAME];
    memcpy(text, name, length * sizeof(wchar_t));
    text[length - 1] = L'?';
    UNICODE_STRING pattern;
    pattern.Buffer = text;
    pattern.Length = static_cast<USHORT>(length * sizeof(wchar_t));
    pattern.MaximumLength = pattern.Length;
    bool with_case = is_case_sensitive(directory);
    alignas(8) unsigned char buffer[8 * 1024];
    size_t matches = 0;
    for (BOOLEAN restart = TRUE;; restart = FALSE) {
        IO_STATUS_BLOCK io;
        NTSTATUS status = NtQueryDirectoryFile(directory, nullptr, nullptr, nullptr, &io, buffer,
                                               sizeof(buffer), FileIdBothDirectoryInformation,
                                               FALSE, &pattern, restart);
        // STATUS_NO_SUCH_FILE, STATUS_NO_MORE_FILES: every candidate read.
        if (status == static_cast<NTSTATUS>(0xC000000F) ||
            status == static_cast<NTSTATUS>(0x80000006))
            break;
        // A directory that cannot be read cannot say which entry is meant.
        if (!NT_SUCCESS(status) || io.Information == 0)
            return ERROR_PATH_NOT_FOUND;
        for (size_t at = 0;;) {
            const FILE_ID_BOTH_DIR_INFO *record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(
                buffer + at);
            size_t n = record->FileNameLength / sizeof(wchar_t);
            bool same = n == length &&
                        (with_case
                             ? memcmp(record->FileName, name, n * sizeof(wchar_t)) == 0
                             : CompareStringOrdinal(record->FileName, static_cast<int>(n), name,
                                                    static_cast<int>(length), TRUE) == CSTR_EQUAL);
            if (same && ++matches == 1) {
                memcpy(out->name, record->FileName, n * sizeof(wchar_t));
                out->name[n] = L'\0';
                out->length = n;
                // For a reparse point EaSize holds its tag.
                out->attributes = listed_attributes(record->FileAttributes, record->EaSize);
                out->index = static_cast<uint64_t>(record->FileId.QuadPart);
            }
            if (matches > 1)
                return ERROR_PATH_NOT_FOUND;  // never guess which was meant
            if (record->NextEntryOffset == 0)
                break;
            at += record->NextEntryOffset;
        }
    }
    return matches == 1 ? NO_ERROR : ERROR_FILE_NOT_FOUND;
}

APIRET walk_to_parent(const Resolved &r, HANDLE *directory, NameMatch *last)
{
    *directory = INVALID_HANDLE_VALUE;
    if (is_root(r))
        return ERROR_ACCESS_DENIED;
    wchar_t root[WIDE_PATH];
    memcpy(root, r.path, r.root_length * sizeof(wchar_t));
    root[r.root_length] = L'\0';
    const DWORD list = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
    HANDLE h = CreateFileW(root, list | SYNCHRONIZE, SHARE_ALL, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return ERROR_PATH_NOT_FOUND;
    size_t start = r.root_length;
    for (size_t at = start;; at++) {
        if (at < r.length && r.path[at] != L'\\')
            continue;
        APIRET rc = match_name(h, r.path + start, at - start, last);
        if (at == r.length) {
            *directory = h;
            return rc;
        }
        HANDLE next = INVALID_HANDLE_VALUE;
        if (rc == NO_ERROR) {
            // By the name listed, relative to the directory that lists it,
            // and checked to be the entry listed; a link or junction there
            // is followed, as a path through it is.
            if ((last->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                if (!NT_SUCCESS(open_relative(h, last->name, last->length, list, SHARE_ALL,
                                              FILE_DIRECTORY_FILE, &next)))
                    next = INVALID_HANDLE_VALUE;
            } else if (NT_SUCCESS(open_at(h, last->name, last->length, list, SHARE_ALL,
                                          FILE_DIRECTORY_FILE, &next))) {
                uint64_t index;
                if (!handle_index(next, &index) || index != last->index) {
                    CloseHandle(next);
                    next = INVALID_HANDLE_VALUE;
                }
            }
        }
        CloseHandle(h);
        if (next == INVALID_HANDLE_VALUE)
            return ERROR_PATH_NOT_FOUND;  // a component on the way names nothing
        h = next;
        start = at + 1;
    }
}

APIRET find_entry(const Resolved &r, FoundEntry *out)
{
    out->entry.handle = INVALID_HANDLE_VALUE;
    if (is_root(r))
        return ERROR_ACCESS_DENIED;
    size_t name_at = last_component(r);
    // The directory above: "\\?\C:\" keeps its "\".
    size_t parent_length = name_at > r.root_length ? name_at - 1 : name_at;
    HANDLE directory;
    NameMatch found;
    APIRET rc = walk_to_parent(r, &directory, &found);
    FileId directory_id;
    if (rc == NO_ERROR && !handle_id(directory, &directory_id))
        rc = ERROR_PATH_NOT_FOUND;
    if (rc != NO_ERROR) {
        if (directory != INVALID_HANDLE_VALUE)
            CloseHandle(directory);
        return rc;
    }
    memcpy(out->name, found.name, (found.length + 1) * sizeof(wchar_t));
    ListedEntry &e = out->entry;
    e.directory = r.path;
    e.directory_length = parent_length;
    e.handle = directory;
    e.directory_index = directory_id.index;
    e.name = out->name;
    e.name_length = found.length;
    e.attributes = found.attributes;
    e.id = FileId{directory_id.volume, found.index};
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
