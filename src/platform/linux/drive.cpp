// The one drive, C, and its current directory and free space.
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
#include "platform/linux/in_use.h"
#include "platform/linux/read_only.h"

namespace host {

struct DriveState {
    pid_t waiting;  // the child of a reading that did not come back
} drive;

void fill_alloc_info(uint64_t fragment_size, uint64_t blocks, uint64_t available,
                     AllocInfo *out)
{
    const uint64_t max = UINT32_MAX;
    uint64_t sector, per_unit;
    if (fragment_size == 0) {
        sector = 512;
        per_unit = 1;
    } else if (fragment_size % 512 == 0) {
        sector = 512;
        per_unit = fragment_size / 512;
    } else if (fragment_size <= UINT16_MAX) {
        sector = fragment_size;
        per_unit = 1;
    } else {
        sector = 1;
        per_unit = fragment_size;
    }
    // Bigger units until the counts fit; only the remainder is lost.
    while ((blocks > max || available > max) && per_unit <= max / 2) {
        per_unit *= 2;
        blocks /= 2;
        available /= 2;
    }
    memset(out, 0, sizeof(*out));
    out->sectors_per_unit = static_cast<ULONG>(per_unit > max ? max : per_unit);
    out->total_units = static_cast<ULONG>(blocks > max ? max : blocks);
    out->available_units = static_cast<ULONG>(available > max ? max : available);
    out->bytes_per_sector = static_cast<USHORT>(sector);
}

namespace {

struct Reading {
    int error;  // errno of the failed call, or 0
    uint64_t fragment_size, blocks, available;
};

// The file system of the working directory is the one the run frees. One
// this user may not search refuses even "." (fs/namei.c, may_lookup);
// its path needs only its parents searched.
Reading read_free_space()
{
    Reading r{};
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

void close_all_but(int keep)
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

long long now_ms()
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
// (a limit on processes or descriptors) the reading is made here.
APIRET bounded_reading(Reading *out)
{
    in_use_snapshot();
    EntryStat cwd;
    if (stat_entry(AT_FDCWD, 0, "", &cwd) == 0 && !may_not_answer_at(cwd.mount_id)) {
        *out = read_free_space();
        return NO_ERROR;
    }
    if (drive.waiting > 0) {
        if (waitpid(drive.waiting, nullptr, WNOHANG) == 0)
            return ERROR_NOT_READY;
        drive.waiting = 0;
    }
    int pipe_fds[2];
    pid_t child = -1;
    if (pipe2(pipe_fds, O_CLOEXEC) == 0 && (child = fork()) < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
    }
    if (child < 0) {
        *out = read_free_space();
        return NO_ERROR;
    }
    if (child == 0) {
        close_all_but(pipe_fds[1]);
        Reading r = read_free_space();
        ssize_t written = write(pipe_fds[1], &r, sizeof(r));
        _exit(written == sizeof(r) ? 0 : 1);
    }
    close(pipe_fds[1]);
    ssize_t got = -1;
    long long deadline = now_ms() + READING_TIMEOUT_MS;
    for (;;) {
        struct pollfd p{pipe_fds[0], POLLIN, 0};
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
        drive.waiting = child;
    return ERROR_NOT_READY;
}

}  // namespace

void reset_drive_state()
{
    if (drive.waiting > 0)
        waitpid(drive.waiting, nullptr, WNOHANG);
    drive = DriveState{};
}

}  // namespace host

using namespace host;

APIRET DosQueryCurrentDisk(ULONG *drive, ULONG *drive_map)
{
    PendingClear guard;
    if (drive == nullptr)
        return ERROR_INVALID_PARAMETER;
    *drive = DRIVE_C;
    if (drive_map != nullptr)
        *drive_map = 1u << (DRIVE_C - 1);
    return NO_ERROR;
}

APIRET DosQueryCurrentDir(ULONG drive, char *buffer, ULONG *length)
{
    PendingClear guard;
    if (drive != DRIVE_C)
        return ERROR_INVALID_DRIVE;
    if (buffer == nullptr || length == nullptr)
        return ERROR_INVALID_PARAMETER;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof(cwd)) == nullptr)
        return errno == ERANGE ? ERROR_BUFFER_OVERFLOW : ERROR_PATH_NOT_FOUND;
    if (cwd[0] != '/')
        return ERROR_PATH_NOT_FOUND;
    char *shown = cwd + 1;
    // A name holding "\" could not be told from two names, and one holding
    // ":" names nothing: the path shown would not lead back here.
    if (strpbrk(shown, "\\:") != nullptr)
        return ERROR_PATH_NOT_FOUND;
    size_t size = strlen(shown) + 1;
    if (size > *length) {
        *length = static_cast<ULONG>(size);
        return ERROR_BUFFER_OVERFLOW;
    }
    for (char *p = shown; *p != '\0'; p++)
        if (*p == '/')
            *p = '\\';
    memcpy(buffer, shown, size);
    return NO_ERROR;
}

APIRET DosQueryFSInfo(ULONG drive, ULONG level, void *buffer, ULONG length)
{
    PendingClear guard;
    if (drive != DRIVE_C)
        return ERROR_INVALID_DRIVE;
    if (level != FSIL_ALLOC || buffer == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (length < ALLOC_INFO_SIZE)
        return ERROR_BUFFER_OVERFLOW;
    Reading r;
    if (APIRET rc = bounded_reading(&r))
        return rc;
    if (r.error != 0)
        return map_errno(r.error);
    AllocInfo info;
    fill_alloc_info(r.fragment_size, r.blocks, r.available, &info);
    memcpy(buffer, &info, sizeof(info));
    return NO_ERROR;
}
