// A dry run: removals answer what the system would, and change nothing.
//
//   would-go set   every name a removal would have taken (would_go.h), by
//                  its volume, its directory's index and the name as
//                  listed, so that listings pass it over and a directory
//                  counts as empty when all it holds would go
//   would_delete, would_remove_directory
//                  the last step of DosDelete and DosDeleteDir foreseen: the
//                  entry was opened as the real call opens it (access and
//                  sharing checked), no disposition is set; under Wine, what
//                  the Unix side would refuse as Wine unlinks at the close,
//                  and what another handle keeps past it
//   begin_dry_run
#include <string.h>

#include "platform/win32/win32.h"
#include "platform/would_go.h"

namespace win32 {

alignas(8) static unsigned char record_buffer[RECORD_BUFFER];  // a directory asked to go

void reset_dry_run() { would_go::reset(); }

bool dry_run_on() { return would_go::on(); }

static uint64_t key(DWORD volume, uint64_t directory, const wchar_t *name, size_t length)
{
    return would_go::key(volume, directory, name, length * sizeof(wchar_t));
}

bool would_be_gone(DWORD volume, uint64_t directory, const wchar_t *name, size_t length)
{
    return would_go::contains(key(volume, directory, name, length));
}

// False when it cannot be remembered: the removal is then reported refused.
static bool remember_gone(DWORD volume, uint64_t directory, const wchar_t *name, size_t length)
{
    return would_go::remember(key(volume, directory, name, length));
}

bool would_be_gone(const ListedEntry &e)
{
    return would_go::on() && would_be_gone(e.id.volume, e.directory_index, e.name, e.name_length);
}

// Under Wine an entry another handle holds open, even one that shares
// deletion, goes only at the last close of all: the call's own close
// leaves it, and confirm_gone finds it. Windows takes the name at once,
// or leaves it pending, which confirm_gone counts as gone. Asked with an
// open that shares nothing, closed at once.
static bool held_elsewhere(const ListedEntry &e)
{
    if (!under_wine())
        return false;
    HANDLE h;
    APIRET rc = open_listed(e, DELETE | FILE_READ_ATTRIBUTES, 0, 0, &h);
    if (rc == NO_ERROR)
        CloseHandle(h);
    return rc == ERROR_SHARING_VIOLATION;
}

// The entry passed every check of the real call and opened as it does.
// What Wine would leave at the last close is refused now, as confirm_gone
// would then find it still there. A read-only file goes too: the
// disposition that ignores the mark succeeds, or the classic one once the
// mark is cleared through the handle already opened for that.
APIRET would_delete(const ListedEntry &e)
{
    if (held_elsewhere(e) || unix_removal_refusal_at(e.handle, e.name, e.name_length) != 0)
        return ERROR_ACCESS_DENIED;
    return remember_gone(e.id.volume, e.directory_index, e.name, e.name_length)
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

APIRET would_remove_directory(const ListedEntry &e)
{
    if (!would_be_empty(e))
        return ERROR_ACCESS_DENIED;  // ERROR_DIR_NOT_EMPTY
    return would_delete(e);
}

}  // namespace win32

using namespace win32;

APIRET begin_dry_run()
{
    PendingClear guard;
    would_go::start();
    return NO_ERROR;
}
