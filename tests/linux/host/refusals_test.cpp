// The host under a seccomp filter that refuses one family of its system
// calls, as a sandbox does: each case runs in a child that installs the
// filter and reports through a pipe. What is found refused is that family
// alone, and the in-use snapshot never passes a held file over: where a
// stand-in serves it is whole, else it says it is not.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "in_use_probe.h"
#include "platform/linux/calls/calls.h"
#include "platform/linux/host.h"
#include "seccomp.h"

namespace {

using host::calls::Family;
namespace calls = host::calls;

struct Case {
    const seccomp_test::Family *filtered;
    int error;
    std::vector<Family> families;  // the host's families that filter refuses
    bool stand_in;                 // the snapshot is whole all the same
};

std::string name_of(const Case &c)
{
    return std::string(c.filtered->name) + " " + strerrorname_np(c.error);
}

const std::vector<Case> &cases()
{
    using namespace seccomp_test;
    static const std::vector<Case> all = {
        {&STATX, EPERM, {calls::STATX}, true},
        {&STATX, ENOSYS, {calls::STATX}, true},
        {&STATX, ENOENT, {calls::STATX}, true},
        {&STAT_BOTH, EPERM, {calls::STATX, calls::FSTATAT}, false},
        {&STAT_BOTH, ENOSYS, {calls::STATX, calls::FSTATAT}, false},
        {&GETDENTS, EPERM, {calls::GETDENTS}, false},
        {&GETDENTS, ENOSYS, {calls::GETDENTS}, false},
        {&READLINK, EPERM, {calls::READLINK}, false},
        {&READLINK, ENOSYS, {calls::READLINK}, false},
        {&FSTATFS, EPERM, {calls::FSTATFS}, false},
        {&FSTATFS, ENOSYS, {calls::FSTATFS}, false},
        {&READ, EPERM, {calls::READ}, false},
        {&READ, ENOSYS, {calls::READ}, false},
        {&XATTR_READS, EPERM, {calls::XATTRAT, calls::XATTR}, true},
        {&XATTR_READS, EOPNOTSUPP, {calls::XATTRAT, calls::XATTR}, true},
    };
    return all;
}

// What check gives in a child under the case's filter, with the host's
// state as at start; "no filter" where one cannot be installed here.
std::string under_filter(const Case &c, const std::function<std::string()> &check)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::string report = "no filter";
        if (seccomp_test::refuse(*c.filtered, c.error)) {
            host::reset_host_state();
            report = check();
        }
        (void)!write(fds[1], report.data(), report.size());
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
        report.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child ended with status " + std::to_string(status);
    return report;
}

class Refusals : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::reset_host_state();
        char pattern[] = "/tmp/skrub-refusals-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        for (const char *name : {"/held", "/free"})
            close(open((dir + name).c_str(), O_CREAT | O_WRONLY, 0644));
    }
    void TearDown() override
    {
        host::reset_host_state();
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
        }
        for (const char *name : {"/held", "/free"})
            unlink((dir + name).c_str());
        rmdir(dir.c_str());
    }
    std::string dir;
    pid_t holder = 0;
};

// Only the families the filter refuses are found refused, and their calls
// fail with REFUSED whatever errno the filter gave; the others keep the
// kernel's answer (a missing file's ENOENT). getxattrat is not looked at
// where it is not filtered: a kernel before 6.13 lacks it.
TEST_F(Refusals, OnlyTheFilteredFamiliesAreFoundRefused)
{
    for (const Case &c : cases()) {
        std::string report = under_filter(c, [&] {
            std::string found;
            for (unsigned f = 0; f < calls::FAMILIES; f++) {
                bool filtered = false;
                for (Family g : c.families)
                    filtered = filtered || g == f;
                if ((filtered || f != calls::XATTRAT) &&
                    calls::refused(static_cast<Family>(f)) != filtered)
                    found += " family " + std::to_string(f) + (filtered ? " answered" : " refused");
            }
            std::string missing = dir + "/missing";
            if (calls::open_at(AT_FDCWD, missing.c_str(), O_RDONLY) >= 0 || errno != ENOENT)
                found += " open_at of a missing file";
            int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
            char buffer[4096];
            if (calls::read_dirents(fd, buffer, sizeof(buffer)) < 0 &&
                errno != (calls::refused(calls::GETDENTS) ? calls::REFUSED : 0))
                found += " read_dirents errno " + std::to_string(errno);
            close(fd);
            return found.empty() ? "as filtered" : found;
        });
        EXPECT_EQ(report, "as filtered") << name_of(c);
    }
}

// Another process holds a file open. Under every filter the snapshot sees
// it held; where a stand-in serves, the snapshot is whole and a file nobody
// holds is free.
TEST_F(Refusals, TheSnapshotNeverPassesAHeldFileOver)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        int fd = open((dir + "/held").c_str(), O_RDONLY);
        char state = fd >= 0 ? 'r' : 'x';
        (void)!write(ready[1], &state, 1);
        pause();
        _exit(0);
    }
    char state = 0;
    ASSERT_EQ(read(ready[0], &state, 1), 1);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(state, 'r');

    for (const Case &c : cases()) {
        std::string report = under_filter(c, [&] {
            host::in_use_snapshot("/proc", true);
            bool whole = host::in_use_complete();
            return std::string(whole ? "whole" : "not whole") +
                   (probe::file_held(dir + "/held") ? " held" : " HELD FILE FREE") +
                   (probe::file_held(dir + "/free") ? " free held" : " free free");
        });
        EXPECT_EQ(report, c.stand_in ? "whole held free free" : "not whole held free held")
            << name_of(c);
    }
}

}  // namespace
