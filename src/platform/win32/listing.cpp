// DosFindFirst/DosFindNext over a fixed table of open listings (its rules,
// handles and the spelling rule are listing_core's). Each holds its
// directory open without FILE_SHARE_DELETE, so that while the walk is
// inside it nothing can rename it or put a link in its place, and reads
// the entries through that handle with their file indexes, so that a
// subdirectory is entered only if it is the one listed.
//
//   records            FILE_ID_BOTH_DIR_INFO read through the directory handle
//   next_entry         a record's word, its read-only mark cleared in a
//                      listing that claimed the request, and the entry
//                      filled once
//   read-only request  the directory by its spelling, and its settling
#include <string.h>

#include "platform/win32/win32.h"

using namespace listing_core;

namespace win32 {

// The head holds the last entry's name in UTF-8 and its word.
struct Listing {
    ListingHead head;
    Records records;
    FileId id;                // the directory's
    bool clearing;            // read-only marks go as the entries are read
    wchar_t path[WIDE_PATH];  // the directory, "\\?\" form
    size_t path_length;
    // The entry returned last, as Windows names and marks it; its name is
    // wide_name.
    ListedEntry entry;
    wchar_t wide_name[WIDE_NAME];
};

static_assert(MAX_LISTINGS <= MAX_SLOTS, "slot index must fit its handle bits");
static_assert(sizeof(ListingHead::name) == NAME_BUFFER, "a name in UTF-8 fits the head");

static Listing slots[MAX_LISTINGS];

static void let_go(size_t slot)
{
    Listing &l = slots[slot];
    if (l.records.directory != INVALID_HANDLE_VALUE)
        CloseHandle(l.records.directory);
    l.records.directory = INVALID_HANDLE_VALUE;
}

static APIRET next_entry(size_t slot);
static SlotTable table = {&slots[0].head, sizeof(Listing), MAX_LISTINGS, next_entry, let_go, {}, 0};

APIRET next_record(Records &r, const FILE_ID_BOTH_DIR_INFO **out)
{
    const size_t header = offsetof(FILE_ID_BOTH_DIR_INFO, FileName);
    for (;;) {
        if (r.next == NO_RECORD) {
            FILE_INFO_BY_HANDLE_CLASS what = r.started ? FileIdBothDirectoryInfo
                                                       : FileIdBothDirectoryRestartInfo;
            r.started = true;
            if (!GetFileInformationByHandleEx(r.directory, what, r.buffer,
                                              static_cast<DWORD>(RECORD_BUFFER))) {
                DWORD error = GetLastError();
                return error == ERROR_NO_MORE_FILES ? ERROR_NO_MORE_FILES : map_error(error);
            }
            r.next = 0;
        }
        size_t at = r.next;
        const FILE_ID_BOTH_DIR_INFO *record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(
            r.buffer + at);
        DWORD step = record->NextEntryOffset;
        r.next = step == 0 || at + step + header > RECORD_BUFFER ? NO_RECORD : at + step;
        if (at + header + record->FileNameLength > RECORD_BUFFER)
            continue;  // not a whole record
        *out = record;
        return NO_ERROR;
    }
}

bool listed_entry(const char *path, size_t length, ListedEntry *out)
{
    size_t slot = slot_for_entry(table, path, length);
    if (slot == NO_SLOT)
        return false;
    *out = slots[slot].entry;
    return true;
}

// A record of the listing as an entry to act on, relative to its handle.
static ListedEntry record_entry(const Listing &l, const FILE_ID_BOTH_DIR_INFO *record, DWORD a)
{
    ListedEntry e;
    e.directory = l.path;
    e.directory_length = l.path_length;
    e.handle = l.records.directory;
    e.directory_index = l.id.index;
    e.name = record->FileName;
    e.name_length = record->FileNameLength / sizeof(wchar_t);
    e.attributes = a;
    e.id = FileId{l.id.volume, static_cast<uint64_t>(record->FileId.QuadPart)};
    return e;
}

static APIRET next_entry(size_t slot)
{
    Listing &l = slots[slot];
    for (;;) {
        const FILE_ID_BOTH_DIR_INFO *record = nullptr;
        if (APIRET rc = next_record(l.records, &record))
            return rc;
        size_t wide_length = record->FileNameLength / sizeof(wchar_t);
        if (wide_length == 0 || wide_length >= WIDE_NAME)
            continue;
        wchar_t wide[WIDE_NAME];
        memcpy(wide, record->FileName, wide_length * sizeof(wchar_t));
        wide[wide_length] = L'\0';
        if (would_be_gone(l.id.volume, l.id.index, wide, wide_length))
            continue;
        // The entry, filled once; for a reparse point EaSize holds its tag.
        ListedEntry e = record_entry(l, record,
                                     listed_attributes(record->FileAttributes, record->EaSize));
        e.name = wide;
        DWORD &a = e.attributes;
        // A name that does not open as itself is left where it is.
        if (!name_round_trips(wide, wide_length))
            a |= FILE_ATTRIBUTE_SYSTEM;
        ULONG word;
        if (is_dot_name(wide, wide_length)) {
            word = FILE_DIRECTORY;
        } else {
            if (l.clearing && (a & FILE_ATTRIBUTE_READONLY) != 0 &&
                (a & FILE_ATTRIBUTE_SYSTEM) == 0) {
                bool shared;
                // A mark shared with other links stays, but the walk may
                // take the file: its deletion leaves the other names.
                if (clear_file_read_only(e, &shared) || shared)
                    a &= ~FILE_ATTRIBUTE_READONLY;
            }
            // A Unix mount inside the tree is no directory of the tree's.
            if ((a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                    FILE_ATTRIBUTE_DIRECTORY &&
                is_unix_mount_at(l.records.directory, wide, wide_length))
                a |= FILE_ATTRIBUTE_SYSTEM;
            word = attribute_word(a);
        }
        if (!mask_admits(l.head.mask, word))
            continue;
        char name[NAME_BUFFER];
        size_t n;
        // A name past 255 bytes of UTF-8 could not be given back whole.
        if (!to_utf8(wide, wide_length, name, NAME_BUFFER, &n) ||
            !set_last_entry(l.head, name, n, word))
            continue;
        memcpy(l.wide_name, wide, (wide_length + 1) * sizeof(wchar_t));
        l.entry = e;
        l.entry.name = l.wide_name;
        return NO_ERROR;
    }
}

// The directory whose read-only marks are to go, by its spelling, until a
// listing of it takes the request up or another call settles it (whether
// one is pending is listing_core's).
static struct {
    char directory[CCHMAXPATH];
    size_t length;
} read_only_request;

static bool read_only_request_is(const char *directory, size_t length)
{
    return length == read_only_request.length &&
           memcmp(directory, read_only_request.directory, length) == 0;
}

}  // namespace win32

using namespace win32;

void listing_core::carry_out_read_only()
{
    char pattern[CCHMAXPATH + 2];
    size_t n = read_only_request.length;
    memcpy(pattern, read_only_request.directory, n);
    memcpy(pattern + n, "\\*", 3);
    Resolved r;
    static Listing l;
    if (open_listed_directory(pattern, n + 1, &r, &l.records.directory, &l.id) != NO_ERROR)
        return;
    alignas(8) static unsigned char buffer[RECORD_BUFFER];
    l.records.buffer = buffer;
    l.records.next = NO_RECORD;
    l.records.started = false;
    memcpy(l.path, r.path, (r.length + 1) * sizeof(wchar_t));
    l.path_length = r.length;
    const FILE_ID_BOTH_DIR_INFO *record = nullptr;
    while (next_record(l.records, &record) == NO_ERROR) {
        size_t length = record->FileNameLength / sizeof(wchar_t);
        bool shared;
        if ((record->FileAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
            name_round_trips(record->FileName, length))
            (void)clear_file_read_only(record_entry(l, record, record->FileAttributes), &shared);
    }
    CloseHandle(l.records.directory);
}

APIRET clear_read_only(const char *directory)
{
    PendingClear guard;
    Resolved r;
    if (APIRET rc = resolve_below_root(directory, &r))
        return rc;
    // A directory that is not there is 3, as a listing of it would say;
    // what its directory lists for it tells (not the path spelt again,
    // which Win32 may open another entry by, such as one whose short name
    // it is).
    if (!r.described || (r.listed_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return ERROR_PATH_NOT_FOUND;
    size_t length = strlen(directory);  // at most 255: resolve() refuses longer
    memcpy(read_only_request.directory, directory, length);
    read_only_request.length = length;
    listing_core::mark_read_only_pending();
    return NO_ERROR;
}

APIRET DosFindFirst(const char *pattern, HDIR *handle, ULONG attribute_mask, void *buffer,
                    ULONG length, ULONG *count, ULONG level)
{
    PendingClear guard(PendingClear::CLAIMABLE);
    if (APIRET rc = check_find_first(pattern, handle, buffer, length, count, level))
        return rc;
    size_t pattern_length;
    size_t prefix_length;
    bool separated;
    if (APIRET rc = path_length(pattern, &pattern_length))
        return rc;
    if (!pattern_prefix(pattern, pattern_length, &prefix_length, &separated))
        return ERROR_FILE_NOT_FOUND;

    size_t index = free_slot(table);
    if (index == NO_SLOT)
        return ERROR_TOO_MANY_OPEN_FILES;
    Listing *slot = &slots[index];
    if (slot->records.buffer == nullptr) {
        slot->records.buffer = static_cast<unsigned char *>(_aligned_malloc(RECORD_BUFFER, 8));
        if (slot->records.buffer == nullptr)
            return ERROR_NOT_ENOUGH_MEMORY;
    }
    Resolved r;
    APIRET rc = open_listed_directory(pattern, prefix_length, &r, &slot->records.directory,
                                      &slot->id);
    if (rc != NO_ERROR)
        return rc;
    // "D\*.*" takes up a request made for "D".
    size_t directory_length = separated ? prefix_length - 1 : prefix_length;
    slot->clearing = guard.claim(read_only_request_is(pattern, directory_length));
    slot->records.next = NO_RECORD;
    slot->records.started = false;
    memcpy(slot->path, r.path, (r.length + 1) * sizeof(wchar_t));
    slot->path_length = r.length;
    start_listing(slot->head, pattern, prefix_length, attribute_mask);
    return first_of_search(table, index, buffer, handle, count);
}

APIRET DosFindNext(HDIR handle, void *buffer, ULONG length, ULONG *count)
{
    PendingClear guard;
    return continue_search(table, handle, buffer, length, count);
}
