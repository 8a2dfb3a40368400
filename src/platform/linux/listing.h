// The open listings of DosFindFirst/DosFindNext, shared by the files that
// keep them. Each listing holds its directory's descriptor, so that calls
// on the entry it returned last act relative to it.
//
//   listing.cpp        DosFindFirst, DosFindNext
//   listing_table.cpp  the fixed table, handles and their generations
//   parking.cpp        descriptors given up when they run out, and taken back
//   entries.cpp        reading records and classifying them (marks, and the
//                      read-only clear of a listing that claimed it)
//   lookup.cpp         the listing whose last entry a path names
//   open_dir.cpp       opening a listed directory and checking its identity
//   read_only.cpp      the deferred read-only clear
#ifndef SKRUB_PLATFORM_LINUX_LISTING_H
#define SKRUB_PLATFORM_LINUX_LISTING_H

#include "platform/linux/host.h"

namespace host {

struct Entry {
    char name[NAME_BUFFER];
    size_t name_length;
    ULONG attributes;
    ino_t ino;
    bool has_stat;
    EntryStat stat;
};

struct Listing {
    bool open;
    uint32_t generation;  // high bits of the handle, so a stale one is refused
    int fd;               // -1 while parked
    FileId id;
    ULONG mask;
    bool clearing;  // claimed a read-only request: marks go as entries are read
    bool guarded;   // an entry may be a mount point of a file system that may
                    // not answer, a file's too: each is stat'ed before its marks
    char prefix[CCHMAXPATH];  // the pattern without its "*.*" or "*"
    size_t prefix_length;
    char *buffer;  // kept for the slot's next listing
    size_t filled;
    size_t position;
    int64_t resume_offset;  // lseek position after the records consumed so far
    Entry last;
    // The listing this directory was entered from, for parking.
    Listing *parent;
    uint32_t parent_generation;
};

// A handle is the slot's generation above SLOT_BITS bits of slot index.
const unsigned SLOT_BITS = 8;
static_assert(MAX_LISTINGS <= (size_t{1} << SLOT_BITS), "slot index must fit its handle bits");
// Keeps every handle off HDIR_CREATE, whatever the slot.
const uint32_t MAX_GENERATION = (HDIR_CREATE >> SLOT_BITS) - 1;

struct ListingTable {
    Listing slots[MAX_LISTINGS];
    uint16_t order[MAX_LISTINGS];  // open slots, oldest first
    size_t open_count;
    FileId cwd_at_start;  // the working directory when the outermost listing began
};
extern ListingTable listings;

// listing_table.cpp
Listing *free_slot();
HDIR handle_of(const Listing &l);
Listing *listing_of(HDIR handle);
void add_open(Listing &l);
void release(Listing &l);
void reset_listing_state();

// parking.cpp
bool park_oldest(const Listing *keep);
void unpark_parent(const Listing &child);

// entries.cpp
APIRET next_entry(Listing &l);
void fill(const Listing &l, void *buffer);

// open_dir.cpp
// Where "*.*" or "*" starts in a listing pattern "D\*.*", "D\*", "*.*" or
// "X:*.*"; false for any other pattern.
bool pattern_prefix(const char *pattern, size_t length, size_t *prefix_length, bool *separated);
// Opens the directory that a listing pattern names and takes its identity;
// refuses the host's root. *entered_from is the listing whose last entry
// the pattern's directory is, when there is one.
APIRET open_listed_directory(const char *pattern, int *fd, FileId *id, bool *guarded,
                             Listing **entered_from = nullptr);

}  // namespace host

#endif
