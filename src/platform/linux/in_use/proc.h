// Reading /proc's files for the in-use snapshot: how a read ended, the
// identity of a link stat'ed without a sync, paths under /proc built in
// place, and the walks over a directory's numbered entries and a file's
// lines, each in a fixed buffer.
//
//   Outcome, outcome_of   how a read ended, from errno
//   identity_at           a stat without a sync (calls::stat_at)
//   ProcPath              "PID/" or "PID/task/TID/" and a name
//   each_numbered         the numbered entries of a directory
//   read_text             the start of a small file
//   each_line             the lines of a file, one too long cut short
//   unescape              a name as /proc escapes it, undone (mounts.h)
#ifndef SKRUB_PLATFORM_LINUX_IN_USE_PROC_H
#define SKRUB_PLATFORM_LINUX_IN_USE_PROC_H

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/linux/calls/calls.h"
#include "platform/linux/host.h"
#include "platform/linux/mounts/mounts.h"

namespace host {
namespace snapshot {

// Nothing is asked of a file system for fresh attributes, and nothing is
// mounted on the way (AT_STATX_DONT_SYNC, include/uapi/linux/fcntl.h).
const int SNAPSHOT_FLAGS = AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT;

// A task or descriptor that went away while it was read is no failure;
// nor is one /proc will not show this user. A call refused here
// (calls::REFUSED) is a failure: it hides what the run must see.
enum Outcome { SEEN, GONE, HIDDEN, FAILED, UNSETTLED };

Outcome outcome_of(int error);

// The identity and mount of a /proc link or a name, stat'ed without a sync
// where statx serves (statx since 4.11, stx_mnt_id since 5.8:
// include/uapi/linux/stat.h); where it is refused, a plain stat, which may
// wait on the file system.
inline int identity_at(int dirfd, const char *path, int flags, struct statx *out)
{
    return calls::stat_at(dirfd, path, flags, STATX_TYPE | STATX_INO | STATX_MNT_ID, out);
}

inline dev_t dev_of(const struct statx &sx) { return makedev(sx.stx_dev_major, sx.stx_dev_minor); }

// A path under /proc, built in place: "PID/" or "PID/task/TID/" and a name.
struct ProcPath {
    char text[96];
    size_t base;
    const char *with(const char *name)
    {
        size_t n = strnlen(name, sizeof(text) - base - 1);
        memcpy(text + base, name, n);
        text[base + n] = '\0';
        return text;
    }
};

size_t put_number(char *out, unsigned long value);
bool is_number(const char *s);

// visit(entry) for each entry of the directory fd, until it gives other
// than SEEN; then that, or how the reading ended.
template <class Visit> Outcome each_entry(int fd, Visit visit)
{
    alignas(8) char buffer[8192];
    long filled;
    while ((filled = calls::read_dirents(fd, buffer, sizeof(buffer))) > 0) {
        size_t position = 0;
        Dirent d;
        while (next_dirent(buffer, static_cast<size_t>(filled), &position, &d)) {
            Outcome o = visit(d);
            if (o != SEEN)
                return o;
        }
    }
    return filled < 0 ? outcome_of(errno) : SEEN;
}

// The same for the numbered entries alone (processes, tasks, descriptors).
template <class Visit> Outcome each_numbered(int fd, Visit visit)
{
    return each_entry(fd, [&](const Dirent &d) { return is_number(d.name) ? visit(d) : SEEN; });
}

// The start of a small file of /proc, NUL-terminated; GONE for one empty.
template <size_t N> Outcome read_text(int proc_fd, const char *path, char (&text)[N])
{
    int fd = calls::open_at(proc_fd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return outcome_of(errno);
    ssize_t n = calls::read_from(fd, text, N - 1);
    int error = errno;
    close(fd);
    if (n <= 0)
        return n < 0 ? outcome_of(error) : GONE;
    text[n] = '\0';
    return SEEN;
}

// visit(line, end, whole) for each line of fd, read through buffer, until
// it gives other than SEEN; then that, or how the reading ended. A line
// longer than the buffer is given once, cut short (whole false), and the
// rest of it passed over.
template <size_t N, class Visit> Outcome each_line(int fd, char (&buffer)[N], Visit visit)
{
    size_t kept = 0;
    bool skipping = false;
    for (;;) {
        ssize_t n = calls::read_from(fd, buffer + kept, N - kept);
        if (n <= 0)
            return n < 0 ? outcome_of(errno) : SEEN;
        char *end = buffer + kept + n;
        char *line = buffer;
        for (char *nl; (nl = static_cast<char *>(memchr(line, '\n', end - line))); line = nl + 1) {
            Outcome o = skipping ? SEEN : visit(line, nl, true);
            if (o != SEEN)
                return o;
            skipping = false;
        }
        kept = static_cast<size_t>(end - line);
        if (kept == N) {
            Outcome o = skipping ? SEEN : visit(buffer, end, false);
            if (o != SEEN)
                return o;
            skipping = true;
            kept = 0;
        }
        memmove(buffer, line, kept);
    }
}

// A name /proc gives a file, its escapes undone (mounts.h).
using mounts::unescape;

}  // namespace snapshot
}  // namespace host

#endif
