// The free space of the working directory's file system, read where a
// file system that stopped answering cannot hold the run: by a child, with
// a deadline, on a file system that may not answer.
//
//   read_here        statfs of the working directory
//   read_free_space  here, or by a child given two seconds, or not at all
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/linux/host.h"
#include "platform/linux/mounts/mounts.h"

namespace host {

static struct FreeSpaceState {
    pid_t waiting;  // the child of a reading that did not come back
} free_space;

// The file system of the working directory is the one the run frees. One
// this user may not search refuses even "." (fs/namei.c, may_lookup);
// its path needs only its parents searched.
static FreeSpace read_here()
{
    FreeSpace r{};
    struct statfs fs;
    if (statfs(".", &fs) != 0) {
        char cwd[PATH_MAX];
        if (errno != EACCES || getcwd(cwd, sizeof(cwd)) == nullptr || cwd[0] != '/' ||
            statfs(cwd, &fs) != 0) {
            r.error = errno;
            return r;
        }
    }
    r.fragment_size = static_cast<uint64_t>(fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize);
    r.blocks = fs.f_blocks;
    r.available = fs.f_bavail;
    return r;
}

// close_range where the kernel has it (5.9), else each descriptor below
// the limit.
static void close_all_but(int keep)
{
    if (syscall(SYS_close_range, 0u, static_cast<unsigned>(keep) - 1, 0u) == 0 &&
        syscall(SYS_close_range, static_cast<unsigned>(keep) + 1, ~0u, 0u) == 0)
        return;
    struct rlimit limit;
    int last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                   ? static_cast<int>(limit.rlim_cur)
                   : 65536;
    for (int fd = 0; fd < last; fd++)
        if (fd != keep)
            close(fd);
}

static long long now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

const int READING_TIMEOUT_MS = 2000;

// statfs asks the file system and waits as long as it takes: on a FUSE or
// network server that stopped answering, forever, in a sleep that not even
// SIGKILL ends once the server has taken the request (request_wait_answer,
// fs/fuse/dev.c). On such a file system (by the mount table's type, or
// where the table does not tell) a child reads, and a reading not back in
// time has failed; the child, all its descriptors closed so that whoever
// reads this program's output still sees it end, is left to the server.
// While it waits the drive is not asked again. Where no child can be had
// (no descriptor for the pipe, a limit on processes, fork refused by a
// sandbox) the reading is not made here, where nothing could bound it: it
// has failed, as one not back in time has.
APIRET read_free_space(FreeSpace *out)
{
    EntryStat cwd;
    if (stat_entry(AT_FDCWD, 0, "", &cwd) == 0 && !may_not_answer_at(cwd.mount_id)) {
        *out = read_here();
        return NO_ERROR;
    }
    if (free_space.waiting > 0) {
        if (waitpid(free_space.waiting, nullptr, WNOHANG) == 0)
            return ERROR_NOT_READY;
        free_space.waiting = 0;
    }
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return ERROR_NOT_READY;
    pid_t child = fork();
    if (child < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return ERROR_NOT_READY;
    }
    if (child == 0) {
        close_all_but(pipe_fds[1]);
        FreeSpace r = read_here();
        ssize_t written = write(pipe_fds[1], &r, sizeof(r));
        _exit(written == sizeof(r) ? 0 : 1);
    }
    close(pipe_fds[1]);
    ssize_t got = -1;
    long long deadline = now_ms() + READING_TIMEOUT_MS;
    for (;;) {
        struct pollfd p {
            pipe_fds[0], POLLIN, 0
        };
        long long left = deadline - now_ms();
        int n = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0)
            got = read(pipe_fds[0], out, sizeof(*out));
        break;
    }
    close(pipe_fds[0]);
    if (got == static_cast<ssize_t>(sizeof(*out))) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR)
            ;
        return NO_ERROR;
    }
    kill(child, SIGKILL);
    if (waitpid(child, nullptr, WNOHANG) == 0)
        free_space.waiting = child;
    return ERROR_NOT_READY;
}

void reset_free_space_state()
{
    if (free_space.waiting > 0)
        waitpid(free_space.waiting, nullptr, WNOHANG);
    free_space = FreeSpaceState{};
}

}  // namespace host
