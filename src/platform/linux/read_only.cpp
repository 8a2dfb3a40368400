// clear_read_only and the request it leaves (see read_only.h).
//
//   request   the one pending directory, by identity and by pattern
//   settle    clearing the marks of its plain files now
//   guard     PendingClear, at the entry of every platform call
//   clear_read_only
#include <string.h>
#include <unistd.h>

#include "platform/linux/in_use.h"
#include "platform/linux/listing.h"
#include "platform/linux/read_only.h"

namespace host {

static struct ReadOnlyRequest {
    bool pending;
    FileId id;
    char pattern[CCHMAXPATH + 2];  // the directory followed by "\*"
    // The records of the directory being settled.
    alignas(8) char buffer[DIRENT_BUFFER];
} request;

void reset_read_only_state()
{
    request = ReadOnlyRequest{};
}

static void settle()
{
    if (!request.pending)
        return;
    request.pending = false;
    int fd;
    FileId id;
    bool guarded;
    if (open_listed_directory(request.pattern, &fd, &id, &guarded) != NO_ERROR)
        return;
    if (same_file(id, request.id) && keeps_xattrs(id.dev)) {
        // A listing of its own, outside the table, read to its end: each
        // entry is classified, and cleared, as DosFindNext would.
        Listing l{};
        l.fd = fd;
        l.id = id;
        l.clearing = true;
        l.guarded = guarded;
        l.buffer = request.buffer;
        while (next_entry(l) == NO_ERROR)
            ;
    }
    close(fd);
}

PendingClear::PendingClear() : held_(false)
{
    settle();
}

PendingClear::PendingClear(Claimable) : held_(true) {}

PendingClear::~PendingClear()
{
    if (held_)
        settle();
}

bool PendingClear::claim(const FileId &directory)
{
    held_ = false;
    if (request.pending && same_file(request.id, directory)) {
        request.pending = false;
        return true;
    }
    settle();
    return false;
}

}  // namespace host

using namespace host;

APIRET clear_read_only(const char *directory)
{
    PendingClear guard;
    if (directory == nullptr)
        return ERROR_INVALID_PARAMETER;
    // Without a whole in-use snapshot nothing goes, and no mark changes.
    in_use_snapshot();
    if (!in_use_complete())
        return ERROR_SHARING_VIOLATION;
    size_t length = strnlen(directory, MAX_PATH_CHARS + 1);
    if (length > MAX_PATH_CHARS)
        return ERROR_FILENAME_EXCED_RANGE;
    memcpy(request.pattern, directory, length);
    memcpy(request.pattern + length, "\\*", 3);

    // A subdirectory being walked is known by the listing that reported it.
    EntryStat st;
    const Listing *l = listing_for_entry(directory, length);
    if (l != nullptr && listing_entry_stat(l, &st)) {
        request.id = st.id;
    } else {
        int fd;
        bool guarded;
        APIRET rc = open_listed_directory(request.pattern, &fd, &request.id, &guarded);
        if (rc != NO_ERROR)
            return rc;
        close(fd);
    }
    request.pending = true;
    return NO_ERROR;
}
