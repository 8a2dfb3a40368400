// The resolution of the core's paths, and the current directory they
// start from.
#include <string.h>

#include "platform/win32/win32.h"

namespace win32 {

DWORD current_directory(wchar_t *out, DWORD capacity)
{
    DWORD n = GetCurrentDirectoryW(capacity, out);
    if (n == 0 || n >= capacity)
        return 0;
    // Set through a "\\?\" path, it may keep that form.
    if (n >= 8 && memcmp(out, L"\\\\?\\UNC\\", 8 * sizeof(wchar_t)) == 0) {
        memmove(out + 2, out + 8, (n - 7) * sizeof(wchar_t));
        n -= 6;
    } else if (n >= 6 && memcmp(out, L"\\\\?\\", 4 * sizeof(wchar_t)) == 0 && out[5] == L':') {
        memmove(out, out + 4, (n - 3) * sizeof(wchar_t));
        n -= 4;
    }
    return n;
}

bool is_root(const Resolved &r) { return r.length == r.root_length; }

APIRET resolve_below_root(const char *path, Resolved *out)
{
    if (APIRET rc = resolve(path, out))
        return rc;
    if (is_root(*out))
        return ERROR_ACCESS_DENIED;
    // Only a directory its directory lists can be a mount's root to the
    // walk: a file's is listed as a file, and what is not listed is not
    // there.
    bool directory = out->described && (out->listed_attributes & (FILE_ATTRIBUTE_DIRECTORY |
                                                                  FILE_ATTRIBUTE_REPARSE_POINT)) ==
                                           FILE_ATTRIBUTE_DIRECTORY;
    return directory && is_unix_mount(*out) ? ERROR_ACCESS_DENIED : NO_ERROR;
}

static bool is_drive_letter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// Where the share ends in "\\server\share\...": the index past its "\", or
// 0 when the form is not that of a share.
static size_t unc_root_length(const wchar_t *p, size_t length)
{
    size_t at = 2;
    size_t server = at;
    while (at < length && p[at] != L'\\')
        at++;
    if (at == server || at == length)
        return 0;
    size_t share = ++at;
    while (at < length && p[at] != L'\\')
        at++;
    if (at == share)
        return 0;
    return at + 1;
}

static bool is_separator(char c) { return c == '\\' || c == '/'; }

// "A\\B" and "A\" name nothing: Windows would drop the empty component and
// name "A\B" or "A", so that "" joined to a current directory could walk it.
// A share's leading pair and a root's own "\" ("\", "C:\") are no such
// component.
static bool has_empty_component(const char *path, size_t length)
{
    size_t at = length >= 2 && is_separator(path[0]) && is_separator(path[1]) ? 2 : 1;
    for (; at < length; at++)
        if (is_separator(path[at]) && is_separator(path[at - 1]))
            return true;
    bool root = length == 1 || (length == 3 && path[1] == ':');
    return is_separator(path[length - 1]) && !root;
}

// "keep." and "keep " would reach "keep", "keep\\..." the directory
// "keep" itself: Win32 drops a component's trailing dots and blanks, and
// the path would name another entry than the one typed. Only "." and ".."
// end in a dot and keep their meaning.
static bool has_rewritten_component(const char *path, size_t length)
{
    size_t start = length >= 2 && path[1] == ':' ? 2 : 0;
    for (size_t at = start; at <= length; at++) {
        if (at < length && !is_separator(path[at]))
            continue;
        size_t n = at - start;
        if (n > 0 && (path[at - 1] == '.' || path[at - 1] == ' ')) {
            bool dots = (n == 1 && path[start] == '.') ||
                        (n == 2 && path[start] == '.' && path[start + 1] == '.');
            if (!dots)
                return true;
        }
        start = at + 1;
    }
    return false;
}

// A colon anywhere but after the drive letter names a stream, and NTFS
// opens "D:$I30:$INDEX_ALLOCATION" as the directory D itself: "C:\\:$I30..."
// would be the drive's root, spelt so that it does not look like one.
static bool has_stream_colon(const char *path, size_t length)
{
    for (size_t at = 0; at < length; at++)
        if (path[at] == ':' && at != 1)
            return true;
    return false;
}

// Whether a component below the root holds a wildcard: no name Windows
// lists, and an open refuses it (123), so none is looked up.
static bool has_wildcard(const Resolved &r)
{
    for (size_t i = r.root_length; i < r.length; i++)
        if (wcschr(L"*?<>\"", r.path[i]) != nullptr)
            return true;
    return false;
}

// Every component below the root, typed or of the current directory, is
// the one entry of its directory whose own name it is (match_name): a
// short name of another, twins, or a directory that cannot be read to
// tell name nothing. The last one's record describes the path.
static APIRET check_components(Resolved &r)
{
    if (is_root(r) || has_wildcard(r))
        return NO_ERROR;
    HANDLE directory;
    NameMatch last;
    APIRET rc = walk_to_parent(r, &directory, &last);
    if (directory != INVALID_HANDLE_VALUE)
        CloseHandle(directory);
    if (rc == NO_ERROR) {
        r.described = true;
        r.listed_attributes = last.attributes;
    }
    return rc == ERROR_FILE_NOT_FOUND ? NO_ERROR : rc;
}

APIRET resolve(const char *path, Resolved *out)
{
    size_t length;
    if (APIRET rc = listing_core::path_length(path, &length))
        return rc;
    out->listed = false;
    out->described = false;
    out->listed_attributes = 0;

    ListedEntry &e = out->entry;
    if (length > 0 && listed_entry(path, length, &e)) {
        size_t separator = e.directory[e.directory_length - 1] == L'\\' ? 0 : 1;
        size_t total = e.directory_length + separator + e.name_length;
        if (total >= WIDE_PATH)
            return ERROR_FILENAME_EXCED_RANGE;
        memcpy(out->path, e.directory, e.directory_length * sizeof(wchar_t));
        if (separator)
            out->path[e.directory_length] = L'\\';
        memcpy(out->path + e.directory_length + separator, e.name, e.name_length * sizeof(wchar_t));
        out->path[total] = L'\0';
        out->length = total;
        out->root_length = 0;  // an entry is never a root
        out->listed = true;
        out->described = true;
        out->listed_attributes = e.attributes;
        return NO_ERROR;
    }

    wchar_t wide[CCHMAXPATH];
    size_t n;
    if (length == 0 || has_empty_component(path, length) || has_rewritten_component(path, length) ||
        has_stream_colon(path, length))
        return ERROR_PATH_NOT_FOUND;
    if (!to_wide(path, length, wide, CCHMAXPATH, &n))
        return ERROR_PATH_NOT_FOUND;
    if (n >= 2 && wide[1] == L':') {
        wchar_t letter = static_cast<wchar_t>(wide[0] & ~0x20);
        if (letter < L'A' || letter > L'Z' || (GetLogicalDrives() >> (letter - L'A') & 1) == 0)
            return ERROR_INVALID_DRIVE;
    }
    // "C:" alone is the drive's root, as the driver means it; to Windows it
    // would be the drive's current directory.
    if (n == 2 && wide[1] == L':') {
        wide[n++] = L'\\';
        wide[n] = L'\0';
    }
    // "\\?\" and "\\.\" reach devices and volumes by name; not a tree to walk.
    if (n >= 4 && wide[0] == L'\\' && wide[1] == L'\\' && (wide[2] == L'?' || wide[2] == L'.') &&
        wide[3] == L'\\')
        return ERROR_PATH_NOT_FOUND;

    const size_t unc_prefix = 8;  // "\\?\UNC\" takes the place of "\\"
    wchar_t *full = out->path + unc_prefix;
    DWORD got = GetFullPathNameW(wide, static_cast<DWORD>(WIDE_PATH - unc_prefix), full, nullptr);
    if (got == 0)
        return map_error(GetLastError());
    if (got >= WIDE_PATH - unc_prefix)
        return ERROR_FILENAME_EXCED_RANGE;

    size_t root;
    size_t prefix;
    if (got >= 3 && is_drive_letter(full[0]) && full[1] == L':' && full[2] == L'\\') {
        root = 3;
        prefix = 4;
        memmove(out->path + prefix, full, (got + 1) * sizeof(wchar_t));
        memcpy(out->path, L"\\\\?\\", 4 * sizeof(wchar_t));
    } else if (got >= 2 && full[0] == L'\\' && full[1] == L'\\' && full[2] != L'.' &&
               full[2] != L'?' && (root = unc_root_length(full, got)) != 0) {
        // "\\server\share\x" becomes "\\?\UNC\server\share\x".
        prefix = unc_prefix;
        memmove(out->path + prefix, full + 2, (got - 1) * sizeof(wchar_t));
        memcpy(out->path, L"\\\\?\\UNC\\", unc_prefix * sizeof(wchar_t));
        got -= 2;
        root -= 2;
    } else {
        return ERROR_PATH_NOT_FOUND;  // a device name such as NUL or CON
    }
    size_t total = prefix + got;
    // A root keeps its "\"; any other path loses a trailing one.
    if (total > prefix + root && out->path[total - 1] == L'\\')
        out->path[--total] = L'\0';
    if (total < prefix + root) {  // "\\server\share" without the "\"
        if (total + 1 >= WIDE_PATH)
            return ERROR_FILENAME_EXCED_RANGE;
        out->path[total++] = L'\\';
        out->path[total] = L'\0';
    }
    out->length = total;
    out->root_length = prefix + root;
    return check_components(*out);
}

}  // namespace win32
