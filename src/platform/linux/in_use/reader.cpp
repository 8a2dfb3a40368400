// Who reads /proc for the in-use snapshot, and which of the refusals /proc
// gives that reader explain themselves (the task is another user's, or
// not to be traced) and which hide what the run must see.
//
//   reader_of        the reader's user, namespace and power to trace
//   refusal          what a refused table means for this reader
//   another_users    whether a task is known to be another user's
#include <linux/capability.h>
#include <stdlib.h>
#include <sys/syscall.h>

#include "platform/linux/in_use/snapshot.h"

namespace host {
namespace snapshot {

// The initial user namespace's inode (PROC_USER_INIT_INO, include/linux/proc_ns.h).
const ino_t INITIAL_USER_NS = 0xEFFFFFFDu;

// An id this namespace cannot map shows as the overflow id, 65534 unless
// /proc/sys/kernel/overflowuid says otherwise (DEFAULT_OVERFLOWUID,
// include/linux/highuid.h).
Reader reader_of(int proc_fd)
{
    Reader r{geteuid(), 65534, true, false};
    struct statx ns;
    if (calls::stat_at(proc_fd, "self/ns/user", 0, STATX_INO, &ns) == 0)
        r.nested = ns.stx_ino != INITIAL_USER_NS;
    r.may_trace_all = r.euid == 0 && !r.nested && calls::has_capability(CAP_SYS_PTRACE);
    char text[16];
    if (read_text(proc_fd, "sys/kernel/overflowuid", text) == SEEN)
        r.overflow_uid = static_cast<uid_t>(strtoul(text, nullptr, 10));
    return r;
}

// A table /proc refused. It answers to a user only for processes of the
// same ids that are dumpable, and to root with CAP_SYS_PTRACE over the
// initial user namespace for every process (ptrace_may_access,
// kernel/ptrace.c); each task's tables are owned by root or its user
// accordingly (task_dump_owner, fs/proc/base.c). A table of another owner
// is another user's process, one not dumpable, a task whose address space
// is gone (a main thread that has ended) or a kernel thread: passed over.
// So is whatever a security module hides from full root. Refused to this
// very owner (once it stays refused), to a root short of that power, or
// owned by an id a nested user namespace cannot map (a process of an
// enclosing one), it holds what this run cannot see. A table whose owner
// cannot be told is another user's where hidepid is the cause
// (proc_pid_permission, fs/proc/base.c: EPERM); else it too holds what this
// run cannot see.
Outcome refusal(const Reader &r, int proc_fd, const char *table)
{
    if (r.may_trace_all)
        return HIDDEN;
    if (r.euid == 0)
        return FAILED;
    struct statx sx;
    if (calls::stat_at(proc_fd, table, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_UID, &sx) !=
        0)
        return outcome_of(errno);
    if (!(sx.stx_mask & STATX_UID))
        return FAILED;
    if (r.nested && sx.stx_uid == r.overflow_uid)
        return FAILED;
    // The owner is looked at after the refusal: a task an exec replaced
    // meanwhile refused as the one it replaced, so the process is read
    // again before its refusal counts.
    if (sx.stx_uid == r.euid)
        return UNSETTLED;
    return HIDDEN;
}

// Whether the task is known to be another user's: its directory in /proc
// shows the task's effective user whether or not its tables are open to
// this one. A task whose directory is gone by then (one ended, or renamed
// by an exec that took its pid) is not known to be.
bool another_users(const Reader &r, int proc_fd, ProcPath &p)
{
    struct statx sx;
    return calls::stat_at(proc_fd, p.with("."), AT_STATX_DONT_SYNC, STATX_UID, &sx) == 0 &&
           (sx.stx_mask & STATX_UID) && sx.stx_uid != r.euid;
}

}  // namespace snapshot
}  // namespace host
