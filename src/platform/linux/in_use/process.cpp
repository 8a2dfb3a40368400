// One process in /proc, task by task, read again while an exec by a thread
// other than the main one moves it under the reading.
//
//   TaskList      the tasks a process lists, to tell one listing from another
//   read_process  one reading of a process; UNSETTLED when it must be made again
//   fork_count    the tasks the kernel has created, to bracket a reading
//   note_process  readings until one settles
#include <errno.h>
#include <signal.h>
#include <stdlib.h>

#include "platform/linux/in_use/snapshot.h"

namespace host {
namespace snapshot {

const unsigned long PF_KTHREAD = 0x00200000;  // include/linux/sched.h

// The tasks a process lists, as a count and a sum and mix of their ids, to
// tell one listing from another.
struct TaskList {
    long count;
    uint64_t sum;
    uint64_t mixed;
    bool operator==(const TaskList &other) const
    {
        return count == other.count && sum == other.sum && mixed == other.mixed;
    }
    void add(pid_t tid)
    {
        count++;
        sum += static_cast<uint64_t>(tid);
        mixed ^= mix(static_cast<ino_t>(tid));
    }
};

static Outcome list_tasks(int proc_fd, ProcPath &p, TaskList *out)
{
    *out = TaskList{};
    int fd = calls::open_at(proc_fd, p.with("task"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return outcome_of(errno);
    Outcome o = each_numbered(fd, [&](const Dirent &d) {
        out->add(static_cast<pid_t>(strtol(d.name, nullptr, 10)));
        return SEEN;
    });
    close(fd);
    return o;
}

// One reading of a process: its executable and mappings (one address space
// for all its threads) and each task's descriptor table and directories,
// which threads may keep apart (clone without CLONE_FILES or CLONE_FS,
// unshare). A main thread that has ended shows nothing, and to a user other
// than root refuses its tables, while the other threads run on.
//
// While a thread other than the main one execs (de_thread, fs/exec.c), the
// main thread ends and the exec'ing one takes its pid: /proc may then show
// the process with no executable, no task, tasks that go under the reading,
// tables that read empty or refused, a main thread that is a zombie, or
// dead, and counts of threads that do not add up. Such a reading is
// UNSETTLED and made again. A zombie main thread is trusted only where a
// second listing of the tasks, made after it, is the first one again and
// the main thread still is a zombie: a zombie never lives again, and a pid
// passed on would show the exec'ing task alive. Only a kernel thread, by
// its flags, is passed over without a listing. *believed is set where a
// task in doubt was believed (settle_task).
static Outcome read_process(int proc_fd, pid_t pid, Batch &b, bool *believed)
{
    ProcPath p;
    p.base = put_number(p.text, static_cast<unsigned long>(pid));
    p.text[p.base++] = '/';
    Outcome exe = note_link(proc_fd, p.with("exe"), OWN_FILE, b);
    if (exe == FAILED)
        return exe;
    struct statx tasks;
    if (calls::stat_at(proc_fd, p.with("task"), 0, STATX_NLINK, &tasks) != 0) {
        Outcome o = outcome_of(errno);
        return o == HIDDEN ? refusal(*b.reader, proc_fd, p.text) : o;
    }
    // One task is read alone; more, or a process without an executable, by
    // the listing of its tasks. task/ has two links and one per thread
    // (proc_task_getattr, fs/proc/base.c).
    bool alone = tasks.stx_nlink <= 3;
    if (exe == GONE) {
        TaskStatus st;
        Outcome o = task_status(proc_fd, p, &st);
        if (o != SEEN)
            return o;
        if ((st.flags & PF_KTHREAD) != 0)
            return SEEN;  // holds nothing of any tree
        if (st.state == 'X')
            return UNSETTLED;  // being released: gone, or its pid passed on
        alone = false;
    }
    Seen files{}, fs{};
    bool zombie = false;
    if (alone) {
        bool doubt;
        Outcome o = note_task(proc_fd, p, pid, files, fs, b, &doubt);
        if (o == FAILED)
            return o;
        if (doubt)
            o = settle_task(proc_fd, p, true, false, b, &zombie, believed);
        if (o == SEEN && zombie)
            return UNSETTLED;  // its tasks tell
        if (o != SEEN)
            return o;
        return note_mappings(proc_fd, p, b);
    }

    int task_fd = calls::open_at(proc_fd, p.with("task"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (task_fd < 0)
        return outcome_of(errno);
    bool have_exe = exe == SEEN;
    bool mapped = false;
    bool unsettled = false;
    TaskList listed{};
    size_t process_base = p.base;
    Outcome result = each_numbered(task_fd, [&](const Dirent &d) {
        if (d.name_length > 20)
            return SEEN;
        pid_t tid = static_cast<pid_t>(strtol(d.name, nullptr, 10));
        listed.add(tid);
        p.base = process_base;
        p.base += strlen(strcpy(p.text + p.base, "task/"));
        memcpy(p.text + p.base, d.name, d.name_length);
        p.base += d.name_length;
        p.text[p.base++] = '/';
        bool doubt;
        Outcome o = note_task(proc_fd, p, tid, files, fs, b, &doubt);
        if (o == FAILED || (o == HIDDEN && b.reader->may_trace_all))
            return o;  // the second, a security module's: the whole process
        if (o == GONE || o == UNSETTLED)
            unsettled = true;
        if (doubt) {
            o = settle_task(proc_fd, p, tid == pid, true, b, &zombie, believed);
            if (o == FAILED)
                return o;
            unsettled = unsettled || o == UNSETTLED;
        }
        if (o != SEEN)
            return SEEN;
        // Any thread that still has the address space shows it.
        if (!have_exe) {
            o = note_link(proc_fd, p.with("exe"), OWN_FILE, b);
            have_exe = o == SEEN;
            if (o == FAILED)
                return o;
        }
        if (!mapped) {
            size_t before = b.count;
            o = note_mappings(proc_fd, p, b);
            mapped = b.count > before;
            if (o == FAILED)
                return o;
        }
        return SEEN;
    });
    close(task_fd);
    p.base = process_base;
    if (result == FAILED || result == HIDDEN)
        return result;
    // A process whose tasks list as none is passing its pid on.
    if (unsettled || listed.count == 0)
        return UNSETTLED;
    if (zombie) {
        TaskList again;
        TaskStatus st;
        if (list_tasks(proc_fd, p, &again) != SEEN || !(again == listed) ||
            task_status(proc_fd, p, &st) != SEEN || st.state != 'Z')
            return UNSETTLED;
    }
    return SEEN;
}

// A process whose reading did not settle is read again; one that never
// settles leaves the snapshot not whole.
const int MAX_READINGS = 16;

// /proc answers ENOENT for a moment while an exec hands the pid from the
// old main thread to the exec'ing one (de_thread, fs/exec.c: the pid's
// links are exchanged under the tasklist lock, which /proc's lookups do not
// take), so a reading that finds the process gone is believed only when
// kill(pid, 0) finds no process either: it looks the pid up as a thread
// group, whose link passes from one task to the other in one store
// (transfer_pid, kernel/pid.c), and a zombie answers until it is reaped.
static bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// "processes N" of /proc/stat: the tasks created since boot (total_forks,
// fs/proc/stat.c), which copy_process (kernel/fork.c) raises under the
// same hold of the tasklist lock that joins a new thread to its group.
static Outcome fork_count(int proc_fd, unsigned long *out)
{
    int fd = calls::open_at(proc_fd, "stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return FAILED;
    const char key[] = "processes ";
    const size_t key_length = sizeof(key) - 1;
    bool found = false;
    char buffer[4096];
    Outcome o = each_line(fd, buffer, [&](char *line, char *end, bool) {
        if (static_cast<size_t>(end - line) > key_length && memcmp(line, key, key_length) == 0) {
            *out = strtoul(line + key_length, nullptr, 10);
            found = true;
        }
        return SEEN;
    });
    close(fd);
    return o == SEEN && found ? SEEN : FAILED;
}

// A reading that believed a task in doubt is made again between two counts
// of the tasks created, and stands only where none was created meanwhile:
// then no thread joined the process while it was read, so none could exec
// and take the pid of the task that was believed, and every task it had
// was listed or counted.
Outcome note_process(int proc_fd, pid_t pid, Batch &b)
{
    bool bracketed = false;
    for (int i = 0; i < MAX_READINGS; i++) {
        unsigned long before = 0, after = 0;
        if (bracketed && fork_count(proc_fd, &before) != SEEN)
            return FAILED;
        bool believed = false;
        Outcome o = read_process(proc_fd, pid, b, &believed);
        if (o == GONE && !gone(pid))
            continue;
        if (o == UNSETTLED)
            continue;
        if (believed && (o == SEEN || o == HIDDEN)) {
            if (!bracketed) {
                bracketed = true;
                continue;
            }
            if (fork_count(proc_fd, &after) != SEEN)
                return FAILED;
            if (after != before)
                continue;
        }
        return o;
    }
    return FAILED;
}

}  // namespace snapshot
}  // namespace host
