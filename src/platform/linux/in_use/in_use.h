// What other processes hold, taken once from /proc: the files every task
// has open, maps or executes, and its working and root directories. OS/2
// does not delete such files nor remove such directories. A snapshot that
// could not be taken whole holds everything: nothing is deleted then.
//
// The one header of in_use/ that the rest of the host includes. The
// snapshot is taken at the first question, which the host asks once a
// removal has found what it names or a read-only mark is about to be
// cleared; processes /proc hides from this user are not seen.
#ifndef SKRUB_PLATFORM_LINUX_IN_USE_IN_USE_H
#define SKRUB_PLATFORM_LINUX_IN_USE_IN_USE_H

#include <sys/types.h>

namespace host {

/// A file as its directory shows it. Unless stated, ino is the directory
/// record's, which some file systems number apart from the file itself.
struct Candidate {
    int dirfd;
    const char *name;
    dev_t dir_dev;
    ino_t ino;
    bool stated;  // ino comes from a stat of the name
};

/// True when the file is open, mapped or executed elsewhere, or cannot be
/// told apart from one that is.
bool file_in_use(const Candidate &file);

/// True when a directory with this device and inode is some task's working
/// or root directory, or a layer of a mounted overlay (always, after an
/// incomplete snapshot).
bool directory_in_use(dev_t dev, ino_t ino);

/// True when anything is held on the device of this overlay (0: on any
/// device), a working or root directory among them, or the snapshot could
/// not be taken whole. /proc shows what is
/// held through an overlay by the overlay's device and inode, never by the
/// layer file's: what lies in a layer of an overlay so held stays.
bool overlay_holds(dev_t overlay);

/// False when the snapshot could not be taken whole.
bool in_use_complete();

/// Why the snapshot is not whole, once a query above has answered for want
/// of it (something then stayed that might have gone); else null.
const char *in_use_kept_unseen();

/// Whether the snapshot has been taken (since the last reset), for an answer
/// that needs it only when it is.
bool in_use_taken();

/// Forgets the snapshot, as at start.
void reset_in_use_state();

/// For tests: the snapshot taken now from the given /proc unless one is
/// (afresh when forced).
void in_use_snapshot(const char *proc = "/proc", bool force = false);

}  // namespace host

#endif
