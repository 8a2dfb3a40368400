// clear_read_only and the request it leaves (see read_only.h).
//
//   request   the one directory, by identity and by pattern; whether it is
//             pending is listing_core's
//   settle    clearing the marks of its plain files now, when the guard
//             calls carry_out_read_only
//   clear_read_only
#include <string.h>
#include <unistd.h>

#include "platform/linux/dry_run.h"
#include "platform/linux/in_use.h"
#include "platform/linux/listing.h"
#include "platform/linux/read_only.h"

namespace host {

static struct ReadOnlyRequest {
    FileId id;
    char pattern[CCHMAXPATH + 2];  // the directory followed by "\*"
    // The records of the directory being settled.
    alignas(8) char buffer[DIRENT_BUFFER];
} request;

void reset_read_only_state()
{
    listing_core::forget_read_only_request();
    request = ReadOnlyRequest{};
}

bool read_only_request_is(const FileId &directory) { return same_file(request.id, directory); }

}  // namespace host

using namespace host;

void listing_core::carry_out_read_only()
{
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

APIRET clear_read_only(const char *directory)
{
    PendingClear guard;
    if (directory == nullptr)
        return ERROR_INVALID_PARAMETER;
    // Without a whole in-use snapshot nothing goes, and no mark changes.
    in_use_snapshot();
    if (!in_use_complete())
        return ERROR_SHARING_VIOLATION;
    size_t length;
    if (APIRET rc = listing_core::path_length(directory, &length))
        return rc;
    memcpy(request.pattern, directory, length);
    memcpy(request.pattern + length, "\\*", 3);

    // A subdirectory being walked is known by the listing that reported it.
    ListedEntry e;
    if (listed_entry(directory, length, &e) && e.known_id) {
        request.id = e.id;
    } else {
        int fd;
        bool guarded;
        APIRET rc = open_listed_directory(request.pattern, &fd, &request.id, &guarded);
        if (rc != NO_ERROR)
            return rc;
        close(fd);
    }
    // A dry run's request is never carried out: each listing of its
    // directory foresees it.
    if (!dry_run_on())
        listing_core::mark_read_only_pending();
    return NO_ERROR;
}
