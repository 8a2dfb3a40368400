// The open listings of DosFindFirst/DosFindNext, shared by the files that
// keep them. Each listing holds its directory's descriptor, so that calls
// on the entry it returned last act relative to it. What every
// implementation's listing does alike (the head, the slot table and its
// handles, the spelling rule) is platform/listing_core.h's.
//
//   listing.cpp        DosFindFirst, DosFindNext, the table, release, and
//                      what removals ask of the listing a path names
//   parking.cpp        descriptors given up when they run out, and taken back
//   entries.cpp        reading records and classifying them (marks, and the
//                      read-only clear of a listing that claimed it)
//   open_dir.cpp       opening a listed directory and checking its identity
//   read_only.cpp      the deferred read-only clear
#ifndef SKRUB_PLATFORM_LINUX_LISTING_H
#define SKRUB_PLATFORM_LINUX_LISTING_H

#include "platform/linux/host.h"
#include "platform/listing_core.h"

namespace host {

// What the host keeps of the entry returned last, beside its name and word
// in the head.
struct Entry {
    ino_t ino;
    bool has_stat;
    EntryStat stat;
    // A directory of a listing that lists its subdirectories whole, not
    // stat'ed: its identity is the listing's device and ino until it is
    // entered, when the stat of what opened is kept in stat.
    bool listed_directory;
};

struct Listing {
    listing_core::ListingHead head;
    int fd;  // -1 while parked
    FileId id;
    bool clearing;  // claimed a read-only request: marks go as entries are read
    bool guarded;   // an entry may be a mount point of a file system that may
                    // not answer, a file's too: each is stat'ed before its marks
    bool whole;     // subdirectories_listed_whole: a subdirectory is not
                    // stat'ed until it is entered
    uint64_t mount_id;  // of the directory, 0 where the kernel does not tell
    char *buffer;   // kept for the slot's next listing
    size_t filled;
    size_t position;
    int64_t resume_offset;  // lseek position after the records consumed so far
    Entry last;
    // The listing this directory was entered from, for parking.
    Listing *parent;
    uint32_t parent_generation;
};

static_assert(MAX_LISTINGS <= listing_core::MAX_SLOTS, "slot index must fit its handle bits");
static_assert(sizeof(listing_core::ListingHead::name) == NAME_BUFFER, "a host name fits the head");

struct ListingTable {
    Listing slots[MAX_LISTINGS];
    listing_core::SlotTable table;
    FileId cwd_at_start;  // the working directory when the outermost listing began
};
extern ListingTable listings;

// listing.cpp
void reset_listing_state();

// parking.cpp
bool park_oldest(const Listing *keep);
void unpark_parent(const Listing &child);

// entries.cpp
// The next entry the mask lets through, its name and word in the head.
APIRET next_entry(Listing &l);

// open_dir.cpp
// Opens the directory that a listing pattern names and takes its identity;
// refuses the host's root. *entered_from is the listing whose last entry
// the pattern's directory is, when there is one.
APIRET open_listed_directory(const char *pattern, int *fd, FileId *id, bool *guarded,
                             Listing **entered_from = nullptr, uint64_t *mount_id = nullptr);

}  // namespace host

#endif
