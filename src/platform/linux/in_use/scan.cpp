// The scan that takes the in-use snapshot: the overlays' layers first (the
// mounts module's), then the loop devices' files, binfmt_misc's
// interpreters and every process of /proc, shared out among a few
// threads, each into its own batch.
//
//   list_processes  the pids /proc lists, less this one
//   worker_count    how many threads read them
//   scan_processes  one thread's share, taken a process at a time
//   scan_all        the threads started, joined, their batches handed over
//   take_snapshot   the order of the reads; false unless all were whole
#include <errno.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/statfs.h>

#include <atomic>

#include "platform/linux/in_use/snapshot.h"

namespace host {
namespace snapshot {

// What the threads share of a scan: the processes, read only, and the
// next one to take and whether any thread failed, atomic.
struct Scan {
    int proc_fd;
    const pid_t *pids;
    size_t count;
    std::atomic<size_t> next;
    std::atomic<bool> failed;
};

// One thread: its batch is its own until it has been joined.
struct Worker {
    Scan *scan;
    Batch batch;
    pthread_t thread;
    bool started;
};

static void *scan_processes(void *arg)
{
    Worker &w = *static_cast<Worker *>(arg);
    Scan &s = *w.scan;
    for (;;) {
        if (s.failed.load(std::memory_order_relaxed))
            break;
        size_t i = s.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= s.count)
            break;
        if (note_process(s.proc_fd, s.pids[i], w.batch) == FAILED)
            w.batch.failed = true;
        if (w.batch.failed)
            s.failed.store(true, std::memory_order_relaxed);
    }
    settle(w.batch);
    return nullptr;
}

const size_t PROCESSES_PER_WORKER = 64;

// As many threads as there are CPUs to run them, up to MAX_WORKERS, while
// each has a few descriptors to spare and enough processes to read.
static size_t worker_count(size_t processes)
{
    cpu_set_t cpus;
    size_t n = sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        size_t spare = files.rlim_cur > 32 ? (files.rlim_cur - 32) / 4 : 1;
        n = n < spare ? n : spare;
    }
    size_t wanted = processes / PROCESSES_PER_WORKER + 1;
    n = n < wanted ? n : wanted;
    n = n < MAX_WORKERS ? n : MAX_WORKERS;
    return n == 0 ? 1 : n;
}

// The pids /proc lists, less the one it calls self.
static bool list_processes(int proc_fd, pid_t **pids, size_t *count)
{
    char self[24];
    ssize_t n = calls::read_link(proc_fd, "self", self, sizeof(self) - 1);
    if (n <= 0)
        return false;  // a /proc of another pid namespace
    self[n] = '\0';
    size_t capacity = 0;
    return each_numbered(proc_fd, [&](const Dirent &d) {
               if (strcmp(d.name, self) == 0)
                   return SEEN;
               if (*count == capacity) {
                   capacity = capacity == 0 ? 1024 : capacity * 2;
                   pid_t *grown = static_cast<pid_t *>(realloc(*pids, capacity * sizeof(pid_t)));
                   if (grown == nullptr)
                       return FAILED;
                   *pids = grown;
               }
               (*pids)[(*count)++] = static_cast<pid_t>(strtol(d.name, nullptr, 10));
               return SEEN;
           }) == SEEN;
}

// Phase 4: the threads, each reading processes into its own batch, this
// one the loop devices' files and binfmt_misc's interpreters first; then each batch, settled by its
// thread, handed to the snapshot once that thread has been joined. False
// unless every batch was whole.
static bool scan_all(int proc_fd, const pid_t *pids, size_t count, Worker *workers, Snapshot &s)
{
    Scan scan{proc_fd, pids, count, {0}, {false}};
    size_t n = worker_count(count);
    for (size_t i = 0; i < n; i++)
        workers[i].scan = &scan;
    // A thread that cannot start leaves its share to the others. Each
    // needs some 40 KiB of stack, not the default's megabytes.
    pthread_attr_t attr;
    bool sized = pthread_attr_init(&attr) == 0;
    if (sized)
        pthread_attr_setstacksize(&attr, 256 * 1024);
    for (size_t i = 1; i < n; i++)
        workers[i].started = pthread_create(&workers[i].thread, sized ? &attr : nullptr,
                                            scan_processes, &workers[i]) == 0;
    if (sized)
        pthread_attr_destroy(&attr);
    if (note_loop_backing_files(workers[0].batch) == FAILED) {
        workers[0].batch.failed = true;
        s.gap = "the files behind the loop devices could not be read";
    } else if (note_interpreters(workers[0].batch) == FAILED) {
        workers[0].batch.failed = true;
        s.gap = "the interpreters binfmt_misc holds could not be read";
    }
    scan_processes(&workers[0]);
    bool whole = true;
    for (size_t i = 0; i < n; i++) {
        if (i > 0 && workers[i].started)
            pthread_join(workers[i].thread, nullptr);
        whole = whole && !workers[i].batch.failed;
        s.found[s.found_count++] = workers[i].batch;
    }
    return whole && !scan.failed.load();
}

// Why a scan of the processes was not whole, as far as the reader tells:
// /proc refuses root short of CAP_SYS_PTRACE, and the root of a nested user
// namespace, what other users' processes hold (reader.cpp).
static const char *scan_gap(const Reader &r)
{
    if (r.euid == 0 && r.nested)
        return "the root of a user namespace may not read the processes outside it";
    if (r.euid == 0 && !r.may_trace_all)
        return "root lacks CAP_SYS_PTRACE, which reading every process needs";
    return "/proc refused what a process holds";
}

// Phases 1 to 4 of snapshot.h, in order. Only a proc file system
// (PROC_SUPER_MAGIC, include/uapi/linux/magic.h) is read as one.
bool take_snapshot(const char *proc, Snapshot &s)
{
    // 1. The filter, and /proc.
    s.bloom = static_cast<uint64_t *>(calloc(BLOOM_BITS / 64, sizeof(uint64_t)));
    if (s.bloom == nullptr) {
        s.gap = "no memory for the snapshot";
        return false;
    }
    int proc_fd = calls::open_at(AT_FDCWD, proc, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_fd < 0) {
        s.gap = errno == ENOENT || errno == ENOTDIR ? "/proc is not mounted"
                                                    : "/proc could not be opened";
        return false;
    }
    Worker workers[MAX_WORKERS] = {};
    for (Worker &w : workers)
        w.batch = Batch{nullptr, 0, 0, false, &s.reader, s.bloom};
    // 2. The layers, which no process holds, and the processes to read.
    struct statfs sf;
    pid_t *pids = nullptr;
    size_t count = 0;
    bool whole = false;
    if (calls::stat_fs(proc_fd, &sf) != 0 || sf.f_type != PROC_SUPER_MAGIC)
        s.gap = "/proc is not mounted";
    else if (!note_overlay_layers(workers[0].batch))
        s.gap = "the layers of a mounted overlay could not be read";
    else if (!list_processes(proc_fd, &pids, &count))
        s.gap = "the processes in /proc could not be listed";
    else
        whole = true;
    if (whole) {
        // 3. The reader, before any thread that shares it starts.
        s.reader = reader_of(proc_fd);
        whole = scan_all(proc_fd, pids, count, workers, s);
        if (!whole && s.gap == nullptr)
            s.gap = scan_gap(s.reader);
    } else {
        free(workers[0].batch.items);  // the layers noted before the failure
    }
    free(pids);
    close(proc_fd);
    return whole;
}

}  // namespace snapshot
}  // namespace host
