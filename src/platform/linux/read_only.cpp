// clear_read_only and the request it leaves: the directory by identity,
// kept with the request itself (platform/read_only_request.h), and the
// pattern that lists it, kept here. A request is carried out either way
// the guard decides:
//
//   claimed   the listing of the directory that DosFindFirst opens next
//             clears each plain file's mark as it reads that file's marks
//   settled   any other platform call carries it out at its entry, listing
//             the directory afresh (if it is still the same directory),
//             when the guard calls carry_out_read_only
#include <string.h>
#include <unistd.h>

#include "platform/linux/listing.h"
#include "platform/read_only_request.h"

using listing_core::PendingClear;

namespace host {

static struct ReadOnlyRequest {
    char pattern[CCHMAXPATH + 2];  // the directory followed by "\*"
    // The records of the directory being settled.
    alignas(8) char buffer[DIRENT_BUFFER];
} request;

void reset_read_only_state()
{
    listing_core::forget_read_only_request();
    request.pattern[0] = '\0';
}

}  // namespace host

using namespace host;

void listing_core::carry_out_read_only()
{
    int fd;
    FileId id;
    bool guarded;
    InLayer layer;
    if (open_listed_directory(request.pattern, &fd, &id, &guarded, nullptr, nullptr, &layer) !=
        NO_ERROR)
        return;
    if (read_only_request_names(id.dev, id.ino) && keeps_xattrs(id.dev) && !layer_held(layer)) {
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
    size_t length;
    if (APIRET rc = listing_core::path_length(directory, &length))
        return rc;
    memcpy(request.pattern, directory, length);
    memcpy(request.pattern + length, "\\*", 3);

    // A subdirectory being walked is known by the listing that reported it.
    FileId id;
    const ListedEntry *e = listed_entry(directory, length);
    if (e != nullptr && knows_id(*e)) {
        id = entry_id(*e);
    } else {
        int fd;
        bool guarded;
        APIRET rc = open_listed_directory(request.pattern, &fd, &id, &guarded);
        if (rc != NO_ERROR)
            return rc;
        close(fd);
    }
    listing_core::record_read_only_request(id.dev, id.ino);
    listing_core::mark_read_only_pending();
    return NO_ERROR;
}
