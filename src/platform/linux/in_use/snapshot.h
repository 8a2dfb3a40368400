// What the files of the in-use snapshot share, and no file outside this
// folder includes (the rest of the host asks in_use.h): the forms a held
// thing is known by, the records and batches the scan fills, the reader of
// /proc, and the Snapshot that holds all of it. in_use.cpp keeps the one
// the queries read; the scan builds it, in this order, each phase reading
// only what the ones before it wrote:
//
//   1. the inode filter allocated and /proc opened (scan.cpp)
//   2. the overlays' layers noted and the processes listed (scan.cpp)
//   3. the reader learnt (reader.cpp), then shared read-only by the workers
//   4. the workers, each writing its own batch and setting bits of the
//      shared filter atomically (tables.cpp, tasks.cpp, process.cpp,
//      kernel.cpp), each batch settled by its worker (records.cpp)
//   5. the batches joined into the snapshot, then its devices gathered
//      (records.cpp); from here on it is only read, by the queries
//
// Then the calls each file gives the others, by file.
#ifndef SKRUB_PLATFORM_LINUX_IN_USE_SNAPSHOT_H
#define SKRUB_PLATFORM_LINUX_IN_USE_SNAPSHOT_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "platform/linux/in_use/proc.h"
#include "platform/linux/mounts/mounts.h"
#include "platform/platform.h"

namespace host {
namespace snapshot {

// How a held thing is known. A descriptor, executable or directory is
// stat'ed through its /proc link without asking its file system for fresh
// attributes, which gives the identity a stat of its name gives. A mapping
// shows its superblock's device instead (not a btrfs subvolume's, for one),
// and a descriptor that cannot be stat'ed only its inode number.
enum Form : uint8_t {
    OWN_FILE = 1,
    OWN_DIRECTORY = 2,
    MAPPED = 4,         // device as the mount table shows it
    ANY_DEVICE = 8,     // inode number alone
    LAYER = 16,         // a directory of a mounted overlay's: never entered
    WHOLE_DEVICE = 32,  // every file of the device, one of which is held
};

struct Record {
    dev_t dev;
    ino_t ino;
    uint8_t forms;
};

// Who reads /proc, for telling a refusal /proc explains from one it does
// not.
struct Reader {
    uid_t euid;
    uid_t overflow_uid;  // how an id this user namespace cannot map shows
    bool nested;         // a user namespace other than the initial one
    bool may_trace_all;  // root of the initial one, with CAP_SYS_PTRACE
};

// What one scanning thread found, sorted once it has finished; lookups
// search every batch. The thread writes its items, count and failed alone;
// what it reads of the snapshot comes with it: the reader, never written
// once the threads start, and the filter, whose bits every thread sets
// atomically.
struct Batch {
    Record *items;
    size_t count;
    size_t capacity;
    bool failed;  // the snapshot is not whole
    const Reader *reader;
    uint64_t *bloom;
};

const size_t MAX_WORKERS = 16;

// The mount table and what each kind of file system tells are the mounts
// module's.
using mounts::Mount;
using mounts::mount_of;
using mounts::mount_under;
using mounts::names_a_file;
using mounts::Trust;
using mounts::trust_of;

const size_t MAX_WHOLE = 16;

// What the scan builds and the queries read.
struct Snapshot {
    bool taken;           // since the last reset
    bool complete;        // taken whole: the queries trust it
    const char *gap;      // when not, why: plain text, the host's own
    bool answered_blind;  // when not, a query has answered "held" for want of it
    Reader reader;
    Batch found[MAX_WORKERS];  // each scanning thread's, settled
    size_t found_count;
    // The devices that records of files name, sorted; whether any is known
    // by inode number alone.
    dev_t *devices;
    size_t device_count;
    bool any_device;
    // The devices of working and root directories, sorted, in the same
    // allocation as devices.
    dev_t *directory_devices;
    size_t directory_device_count;
    // Devices all of whose files count as held, with the forms held.
    Record whole[MAX_WHOLE];
    size_t whole_count;
    // Every inode number held, two bits each, set by the scanning threads
    // as they go: most candidates are cleared by it without a stat.
    uint64_t *bloom;
};

const size_t BLOOM_BITS = size_t{1} << 24;

// records.cpp
uint64_t mix(ino_t ino);
bool bloom_has(const Snapshot &s, ino_t ino);
void note(Batch &b, dev_t dev, ino_t ino, uint8_t form);
bool by_inode(const Record &a, const Record &b);
void settle(Batch &b);
// The forms held under this inode number: all of them, or only those
// recorded with this device.
uint8_t forms_held(const Snapshot &s, ino_t ino, bool any_device, dev_t dev = 0);
bool gather_devices(Snapshot &s);
uint8_t forms_of_device(const Snapshot &s, dev_t dev);
bool may_hold_on(const Snapshot &s, dev_t dev);
bool directory_on(const Snapshot &s, dev_t dev);

// reader.cpp
Reader reader_of(int proc_fd);
Outcome refusal(const Reader &r, int proc_fd, const char *table);
bool another_users(const Reader &r, int proc_fd, ProcPath &p);

// tables.cpp
Outcome note_link(int proc_fd, const char *path, uint8_t form, Batch &b);
Outcome note_descriptors(int proc_fd, ProcPath &p, Batch &b, size_t *listed, bool *vanished);
Outcome note_mappings(int proc_fd, ProcPath &p, Batch &b);

// tasks.cpp
// Tasks whose table or fs was already read, for kcmp against later ones.
struct Seen {
    pid_t tids[8];
    size_t count;
    bool covers(pid_t tid, int type) const;
    void add_tid(pid_t tid);
};
// The state and flags /proc gives a task in its stat, which every user may
// read.
struct TaskStatus {
    char state;
    unsigned long flags;
};
Outcome task_status(int proc_fd, ProcPath &p, TaskStatus *out);
Outcome note_task(int proc_fd, ProcPath &p, pid_t tid, Seen &files, Seen &fs, Batch &b,
                  bool *doubt);
Outcome settle_task(int proc_fd, ProcPath &p, bool main, bool listed_all, Batch &b, bool *zombie,
                    bool *believed);

// process.cpp
Outcome note_process(int proc_fd, pid_t pid, Batch &b);

// kernel.cpp
Outcome note_named(const char *path, uint8_t form, Batch &b);
int is_ring(int dirfd, const char *name);
Outcome note_ring_files(int proc_fd, const char *info_path, Batch &b);
Outcome note_loop_backing_files(Batch &b);
Outcome note_interpreters(Batch &b);
bool note_overlay_layers(Batch &b);

// scan.cpp
// Phases 1 to 4, and the batches handed over; false unless all were
// whole, and then why in s.gap.
bool take_snapshot(const char *proc, Snapshot &s);

}  // namespace snapshot
}  // namespace host

#endif
