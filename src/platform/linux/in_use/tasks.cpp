// One task of a process in /proc: its descriptor table and its working and
// root directories, each table read once however many tasks share it, and
// a task in doubt looked at again.
//
//   Seen         tasks already read, told apart from later ones by kcmp
//   task_status  state and flags from a task's stat
//   note_task    one task's table and directories
//   settle_task  a task whose table read empty or refused, looked at again
#include <linux/kcmp.h>
#include <stdlib.h>
#include <sys/syscall.h>

#include <initializer_list>

#include "platform/linux/in_use/snapshot.h"

namespace host {
namespace snapshot {

// kcmp(2) of two tasks' descriptor tables or fs (working and root
// directory), include/uapi/linux/kcmp.h; false when they differ or it
// cannot tell (a kernel without CONFIG_KCMP): the table is read again.
const int KCMP_FILES_TYPE = KCMP_FILES;
const int KCMP_FS_TYPE = KCMP_FS;

static bool shared(pid_t a, pid_t b, int type) { return syscall(SYS_kcmp, a, b, type, 0, 0) == 0; }

bool Seen::covers(pid_t tid, int type) const
{
    for (size_t i = 0; i < count; i++)
        if (shared(tids[i], tid, type))
            return true;
    return false;
}

void Seen::add_tid(pid_t tid)
{
    if (count < sizeof(tids) / sizeof(tids[0]))
        tids[count++] = tid;
}

Outcome task_status(int proc_fd, ProcPath &p, TaskStatus *out)
{
    char text[1024];
    Outcome o = read_text(proc_fd, p.with("stat"), text);
    if (o != SEEN)
        return o;
    // "pid (comm) state ppid pgrp session tty_nr tpgid flags ..." (do_task_stat,
    // fs/proc/array.c): comm may hold anything, the last ")" ends it.
    const char *s = strrchr(text, ')');
    if (s == nullptr || s[1] != ' ')
        return FAILED;
    out->state = s[2];
    s += 3;
    unsigned long field = 0;
    for (int i = 0; i < 6; i++) {
        char *end;
        field = strtoul(s, &end, 10);
        if (end == s)
            return FAILED;
        s = end;
    }
    out->flags = field;
    return SEEN;
}

// The descriptor table comes first: a task whose table /proc refuses this
// user for a reason it gives is passed over, the others of its process not.
// *doubt is set when the table read empty or refused: the task may have
// ended under the read (a main thread, or one that an exec by another
// thread replaces) and is looked at again.
Outcome note_task(int proc_fd, ProcPath &p, pid_t tid, Seen &files, Seen &fs, Batch &b, bool *doubt)
{
    *doubt = false;
    if (files.count == 0 || !files.covers(tid, KCMP_FILES_TYPE)) {
        size_t listed;
        bool vanished;
        Outcome o = note_descriptors(proc_fd, p, b, &listed, &vanished);
        if (o == FAILED || o == GONE || o == UNSETTLED)
            return o;
        // What a security module hides from full root it hides for good.
        *doubt = o == HIDDEN ? !b.reader->may_trace_all && !another_users(*b.reader, proc_fd, p)
                             : listed == 0 || vanished;
        if (o == HIDDEN)
            return o;
        if (!*doubt)
            files.add_tid(tid);
    }
    if (fs.count == 0 || !fs.covers(tid, KCMP_FS_TYPE)) {
        // A directory whose file system refuses this user its attributes
        // (FUSE without allow_other) holds nothing this user can remove.
        for (const char *link : {"cwd", "root"})
            if (note_link(proc_fd, p.with(link), OWN_DIRECTORY, b) == FAILED)
                return FAILED;
        fs.add_tid(tid);
    }
    return SEEN;
}

const unsigned long PF_EXITING = 0x00000004;  // include/linux/sched.h

// Whether a task is ending: do_exit (kernel/exit.c) sets PF_EXITING
// (exit_signals) before it gives up the address space (exit_mm) and the
// descriptor table (exit_files), and the task shows 'X' once it is being
// released. An ending task's table reads empty, or, where the kernel ties a
// task's owner in /proc to its address space (task_dump_owner,
// fs/proc/base.c), is refused to its own user as root's.
static bool ending(const TaskStatus &st) { return st.state == 'X' || (st.flags & PF_EXITING) != 0; }

// A task in doubt. A zombie main thread leaves its table to the threads
// that live on, which the caller must then be sure it saw every one of
// (*zombie is set). A main thread ending is passed over where the
// process's other tasks were listed and are read after it (the main
// thread lists first), and read again later where it was read alone: the
// thread whose exec ends it holds the table, and its tid names the ending
// main thread once the exec has taken the pid (exchange_tids,
// kernel/pid.c). So any other task that is ending, or a zombie (one
// traced, or the main thread so renamed), is read again later. One alive
// is read again, and a table that reads whole then stands; one still in
// doubt stands only if the task is seen alive and not ending after it.
// What is passed over or stands in doubt sets *believed: the pid may have
// passed between two looks to a thread that exec'd, which the caller rules
// out by the tasks created meanwhile.
Outcome settle_task(int proc_fd, ProcPath &p, bool main, bool listed_all, Batch &b, bool *zombie,
                    bool *believed)
{
    TaskStatus st;
    Outcome o = task_status(proc_fd, p, &st);
    if (o != SEEN)
        return o == GONE ? UNSETTLED : o;
    if (!main && (st.state == 'Z' || ending(st)))
        return UNSETTLED;
    if (st.state == 'Z') {
        *zombie = true;
        return SEEN;
    }
    if (ending(st)) {
        if (st.state == 'X' || !listed_all)
            return UNSETTLED;
        *believed = true;
        return HIDDEN;
    }
    size_t listed;
    bool vanished;
    o = note_descriptors(proc_fd, p, b, &listed, &vanished);
    if (o == GONE)
        return UNSETTLED;
    if (o == FAILED || o == UNSETTLED || (o == SEEN && listed > 0 && !vanished))
        return o;
    Outcome after = task_status(proc_fd, p, &st);
    if (after != SEEN || st.state == 'Z' || ending(st))
        return after == FAILED ? FAILED : UNSETTLED;
    *believed = true;
    return o;
}

}  // namespace snapshot
}  // namespace host
