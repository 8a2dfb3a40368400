// Process exit, console output, and what the run could not see.
#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/linux/host.h"
#include "platform/linux/in_use/in_use.h"
#include "platform/linux/mounts/mounts.h"
#include "platform/read_only_request.h"
#include "platform/reason.h"

using namespace host;
using listing_core::PendingClear;

void DosExit(ULONG action, int32_t result)
{
    PendingClear guard;
    (void)action;  // one thread: the process ends either way
    fflush(stdout);
    // The status keeps the low 8 bits: -1 is 255, -10 is 246.
    exit(static_cast<int>(static_cast<uint32_t>(result) & 0xFF));
}

namespace host {

static struct ProcessState {
    bool pipe_signal_ignored;
} process;

void reset_process_state()
{
    if (process.pipe_signal_ignored)
        signal(SIGPIPE, SIG_DFL);
    process = ProcessState{};
}

}  // namespace host

// Out of write_all, which runs for every line.
__attribute__((noinline)) static APIRET wait_for_reader(int fd)
{
    pollfd out = {fd, POLLOUT, 0};
    if (poll(&out, 1, -1) < 0 && errno != EINTR)
        return map_errno(errno);
    return NO_ERROR;
}

// The whole of data to fd, waiting for a reader that shares it nonblocking.
static APIRET write_all(int fd, const char *data, size_t length)
{
    if (data == nullptr && length != 0)
        return ERROR_INVALID_PARAMETER;
    // A reader that went away refuses output, as a full disk does; the
    // run goes on.
    if (!process.pipe_signal_ignored) {
        signal(SIGPIPE, SIG_IGN);
        process.pipe_signal_ignored = true;
    }
    while (length > 0) {
        // The call itself: write() would make every line a cancellation
        // point, asked around the call once the snapshot's threads have run.
        ssize_t n = syscall(SYS_write, fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A descriptor shared with O_NONBLOCK: wait for the reader.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (APIRET rc = wait_for_reader(fd))
                    return rc;
                continue;
            }
            return map_errno(errno);
        }
        if (n == 0)
            return ERROR_ACCESS_DENIED;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return NO_ERROR;
}

APIRET write_stdout(const char *data, size_t length)
{
    PendingClear guard;
    return write_all(STDOUT_FILENO, data, length);
}

APIRET write_stderr(const char *data, size_t length)
{
    PendingClear guard;
    return write_all(STDERR_FILENO, data, length);
}

// What is in use is seen in the snapshot (in_use/) and, for what is held
// through an overlay, in the mount table's layers (mounts/); the snapshot's
// reason first.
APIRET query_kept_unseen(char *why, ULONG length)
{
    PendingClear guard;
    const char *gap = in_use_kept_unseen();
    if (gap == nullptr)
        gap = mounts_kept_unseen();
    return give_reason(gap == nullptr ? "" : gap, why, length);
}

ConsoleCharset console_charset()
{
    PendingClear guard;
    setlocale(LC_CTYPE, "");
    const char *codeset = nl_langinfo(CODESET);
    if (codeset == nullptr)
        return CONSOLE_ASCII;
    if (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0)
        return CONSOLE_UTF8;
    if (strcasecmp(codeset, "CP437") == 0 || strcasecmp(codeset, "IBM437") == 0)
        return CONSOLE_CP437;
    return CONSOLE_ASCII;
}
