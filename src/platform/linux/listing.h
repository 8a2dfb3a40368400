// What the listing's files share: the Listing of each open search, which
// holds its directory's descriptor so that calls on the entry it returned
// last act relative to it, and what each of those files does for the
// others. What every implementation's listing does alike (the head, the
// slot table and its handles, the spelling rule) is
// platform/listing_core.h's. The table of listings is listing.cpp's alone.
#ifndef SKRUB_PLATFORM_LINUX_LISTING_H
#define SKRUB_PLATFORM_LINUX_LISTING_H

#include "platform/linux/host.h"
#include "platform/listing_core.h"

namespace host {

struct Listing {
    listing_core::ListingHead head;
    int fd;  // -1 while parked
    FileId id;
    bool clearing;      // claimed a read-only request: marks go as entries are read
    bool guarded;       // an entry may be a mount point of a file system that may
                        // not answer, a file's too: each is stat'ed before its marks
    bool whole;         // subdirectories_listed_whole: a subdirectory is not
                        // stat'ed until it is entered
    uint64_t mount_id;  // of the directory, 0 where the kernel does not tell
    char *buffer;       // kept for the slot's next listing
    size_t filled;
    size_t position;
    int64_t resume_offset;  // lseek position after the records consumed so far
    // The entry returned last, beside its name and word in the head.
    ListedEntry last;
    // The listing this directory was entered from, for parking.
    Listing *parent;
    uint32_t parent_generation;
};

static_assert(MAX_LISTINGS <= listing_core::MAX_SLOTS, "slot index must fit its handle bits");
static_assert(sizeof(listing_core::ListingHead::name) == NAME_BUFFER, "a host name fits the head");

// listing.cpp
// The open listing whose last entry the path names exactly, newest first;
// null when none does (the spelling rule).
Listing *listing_for_entry(const char *path, size_t length);
// One descriptor given up by the oldest listing entered from another, not
// keep; false when none can give one up.
bool park_oldest(const Listing *keep);

// listing_entries.cpp
// The next entry the mask lets through, its name and word in the head.
APIRET next_entry(Listing &l);

// open_listed.cpp
// Opens the directory that a listing pattern names and takes its identity;
// refuses the host's root. *entered_from is the listing whose last entry
// the pattern's directory is, when there is one; *layer whether the
// directory lies in a layer of an overlay, inherited from that listing.
APIRET open_listed_directory(const char *pattern, int *fd, FileId *id, bool *guarded,
                             Listing **entered_from = nullptr, uint64_t *mount_id = nullptr,
                             InLayer *layer = nullptr);

}  // namespace host

#endif
