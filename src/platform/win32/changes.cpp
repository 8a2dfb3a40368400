// Every change this host makes to a file system goes through here: a
// file's deletion, a directory's removal, a mark's write. From
// begin_dry_run on, each answers what the system would and
// changes nothing, and this is the one file that asks whether it is a dry
// run.
//
//   deletion       the disposition set through the entry's own handle, then
//                  seen carried out through that handle as it closes
//                  (confirm_gone)
//   would-go set   every name a dry run's removal would have taken
//                  (would_go.h), by its volume, its directory's index and
//                  the name as listed, so that listings pass it over and a
//                  directory counts as empty when all it holds would go
//   foreseen       the last step of DosDelete and DosDeleteDir in a dry
//                  run: the entry was opened as the real call opens it
//                  (access and sharing checked), no disposition is set;
//                  under Wine, what the Unix side would refuse as Wine
//                  unlinks at the close, and what another handle keeps past
//                  it
//   marks          attributes written through a handle, or in a dry run
//                  asked whether they could be
//   begin_dry_run  the would-go set started, read-only requests foreseen
#include <string.h>

#include "platform/win32/win32.h"
#include "platform/would_go.h"

namespace win32 {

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

// Zero times are left as they are; no attribute at all is written as
// FILE_ATTRIBUTE_NORMAL.
static bool set_attributes(HANDLE h, DWORD attributes)
{
    FILE_BASIC_INFO change;
    memset(&change, 0, sizeof(change));
    change.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(h, FileBasicInfo, &change, sizeof(change)) != 0;
}

// Whatever its marks: the walk has already decided. Where the classic
// disposition refuses a read-only file, the mark goes first, through a
// second handle opened with the right to write it (h has DELETE alone,
// which may be all the system grants), and is put back when the deletion
// fails or other links share it.
static APIRET delete_file(const ListedEntry &e, HANDLE h, DWORD attributes)
{
    APIRET rc = delete_by_handle(h);
    if (rc != ERROR_ACCESS_DENIED || (attributes & FILE_ATTRIBUTE_READONLY) == 0)
        return rc;
    HANDLE marks;
    if ((rc = open_listed(e, FILE_READ_ATTRIBUTES | attributes_write_right(), SHARE_ALL,
                          FILE_NON_DIRECTORY_FILE, &marks)) != NO_ERROR)
        return rc;
    FILE_STANDARD_INFO standard;
    bool other_links = !GetFileInformationByHandleEx(marks, FileStandardInfo, &standard,
                                                     sizeof(standard)) ||
                       standard.NumberOfLinks > 1;
    if (!set_attributes(marks, attributes & ~FILE_ATTRIBUTE_READONLY)) {
        rc = map_error(GetLastError());
    } else {
        rc = delete_by_handle(h);
        if (rc != NO_ERROR || other_links)
            (void)set_attributes(marks, attributes);
    }
    CloseHandle(marks);
    return rc;
}

alignas(8) static unsigned char record_buffer[RECORD_BUFFER];  // a directory asked to go

void reset_dry_run()
{
    forget_held_snapshot();
    would_go::reset();
    listing_core::forget_read_only_request();
}

static uint64_t key(DWORD volume, uint64_t directory, const wchar_t *name, size_t length)
{
    return would_go::key(volume, directory, name, length * sizeof(wchar_t));
}

bool would_be_gone(DWORD volume, uint64_t directory, const wchar_t *name, size_t length)
{
    return listing_core::would_be_gone(volume, directory, name, length * sizeof(wchar_t));
}

bool would_be_gone(const ListedEntry &e)
{
    return would_be_gone(e.id.volume, e.directory_index, e.name, e.name_length);
}

// Under Wine an entry another handle holds open, whatever its access and
// sharing, goes only at the last close of all: the call's own close
// leaves it, and confirm_gone finds it. An open that shares nothing does
// not see a holder without data access, so Wine's server is asked
// (held_by_wine_server_at), once the call's own handle is closed. Windows
// takes the name at once, or leaves it pending, which confirm_gone counts
// as gone.
static bool held_elsewhere(const ListedEntry &e)
{
    return held_by_wine_server_at(e.handle, e.name, e.name_length);
}

// The entry passed every check of the real call and opened as it does.
// What Wine would leave at the last close is refused now, as confirm_gone
// would then find it still there. A read-only file goes too: the
// disposition that ignores the mark succeeds, or the classic one once the
// mark is cleared through the handle already opened for that. A name the
// set has no room to remember is refused. A held entry answers held: a file
// is in use (32); a directory, which has no such answer, is refused (5).
static APIRET would_delete(const ListedEntry &e, APIRET held)
{
    if (held_elsewhere(e))
        return held;
    if (unix_removal_refusal_at(e.handle, e.name, e.name_length) != 0)
        return ERROR_ACCESS_DENIED;
    return would_go::remember(key(e.id.volume, e.directory_index, e.name, e.name_length))
               ? NO_ERROR
               : ERROR_NOT_ENOUGH_MEMORY;
}

// Whether every entry of the directory would go, read afresh through a
// handle of its own; false where it cannot be read, as a real run could
// not have emptied it either.
static bool would_be_empty(const ListedEntry &e)
{
    HANDLE h;
    if (open_listed(e, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, SHARE_ALL, FILE_DIRECTORY_FILE,
                    &h) != NO_ERROR)
        return false;
    Records records{h, record_buffer, NO_RECORD, false};
    const FILE_ID_BOTH_DIR_INFO *r;
    APIRET rc;
    while ((rc = next_record(records, &r)) == NO_ERROR) {
        size_t length = r->FileNameLength / sizeof(wchar_t);
        if (!is_dot_name(r->FileName, length) &&
            !would_be_gone(e.id.volume, e.id.index, r->FileName, length))
            break;
    }
    CloseHandle(h);
    return rc == ERROR_NO_MORE_FILES;
}

APIRET delete_listed_file(const ListedEntry &e, HANDLE h, DWORD attributes)
{
    bool dry = would_go::on();
    APIRET rc = dry ? NO_ERROR : delete_file(e, h, attributes);
    if (rc == NO_ERROR && !dry)
        return confirm_gone(e, h);
    CloseHandle(h);
    return rc != NO_ERROR ? rc : would_delete(e, ERROR_SHARING_VIOLATION);
}

APIRET delete_listed_directory(const ListedEntry &e, HANDLE h)
{
    bool dry = would_go::on();
    APIRET rc = dry ? NO_ERROR : delete_by_handle(h);
    if (rc == NO_ERROR && !dry)
        return confirm_gone(e, h);
    CloseHandle(h);
    if (rc == ERROR_SHARING_VIOLATION)
        return ERROR_CURRENT_DIRECTORY;
    if (rc != NO_ERROR)
        return rc;
    if (!would_be_empty(e))
        return ERROR_ACCESS_DENIED;  // ERROR_DIR_NOT_EMPTY
    return would_delete(e, ERROR_ACCESS_DENIED);
}

bool write_marks(const ListedEntry &e, HANDLE h, DWORD attributes)
{
    if (would_go::on())
        return unix_mode_changeable_at(e.handle, e.name, e.name_length);
    return set_attributes(h, attributes);
}

}  // namespace win32

using namespace win32;

APIRET begin_dry_run()
{
    PendingClear guard;
    would_go::start();
    forget_held_snapshot();
    listing_core::foresee_read_only_requests();
    return NO_ERROR;
}
