// Temporary trees under /tmp for the host layer tests, and small helpers
// that drive the layer the way the program does.
#ifndef SKRUB_TESTS_HOST_FIXTURE_H
#define SKRUB_TESTS_HOST_FIXTURE_H

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/host.h"
#include "platform/platform.h"

// Each test starts and ends with the host layer's state as at start, so the
// suite passes in any order within one process.
class HostTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::reset_host_state();
        char name[] = "/tmp/skrub-host-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        ASSERT_NE(getcwd(saved_cwd_, sizeof(saved_cwd_)), nullptr);
    }

    void TearDown() override
    {
        host::reset_host_state();
        if (chdir(saved_cwd_) != 0)
            ADD_FAILURE() << "cannot return to " << saved_cwd_;
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
            umount2(it->c_str(), MNT_DETACH);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Host path of a name in the tree ("a/b").
    std::string host(const std::string &relative = "") const
    {
        return relative.empty() ? root_ : root_ + "/" + relative;
    }

    // DOS path of a name in the tree, "\" separated ("a\\b").
    std::string dos(const std::string &relative = "") const
    {
        std::string out = "C:";
        for (char c : root_)
            out += c == '/' ? '\\' : c;
        return relative.empty() ? out : out + "\\" + relative;
    }

    void file(const std::string &relative) const
    {
        int fd = open(host(relative).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << relative;
        close(fd);
    }

    void dir(const std::string &relative) const
    {
        ASSERT_EQ(mkdir(host(relative).c_str(), 0755), 0) << relative;
    }

    void link(const std::string &target, const std::string &relative) const
    {
        ASSERT_EQ(symlink(target.c_str(), host(relative).c_str()), 0) << relative;
    }

    bool exists(const std::string &relative) const
    {
        struct stat st;
        return lstat(host(relative).c_str(), &st) == 0;
    }

    void enter(const std::string &relative) const
    {
        ASSERT_EQ(chdir(host(relative).c_str()), 0) << relative;
    }

    // Mounts a tmpfs, or a bind of source when given; false when not allowed.
    bool mount_at(const std::string &relative, const std::string &bind_source = "")
    {
        std::string target = host(relative);
        int rc = bind_source.empty()
                     ? mount("skrub-test", target.c_str(), "tmpfs", 0, "size=1m")
                     : mount(host(bind_source).c_str(), target.c_str(), nullptr, MS_BIND, nullptr);
        if (rc != 0)
            return false;
        mounts_.push_back(target);
        return true;
    }

    std::string root_;
    char saved_cwd_[PATH_MAX];
    std::vector<std::string> mounts_;
};

// Name to attribute word of every entry a listing returns, with the code
// that ended it; a name seen twice is a failure.
inline std::map<std::string, ULONG> list_all(const std::string &pattern, APIRET *end,
                                             ULONG mask = 0x37)
{
    std::map<std::string, ULONG> seen;
    FindEntry entry;
    HDIR handle = HDIR_CREATE;
    ULONG count = 1;
    APIRET rc = DosFindFirst(pattern.c_str(), &handle, mask, &entry, sizeof(entry), &count,
                             FIL_STANDARD);
    while (rc == NO_ERROR) {
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(entry.name_length, strlen(entry.name));
        EXPECT_TRUE(seen.emplace(entry.name, entry.attributes).second) << entry.name;
        rc = DosFindNext(handle, &entry, sizeof(entry), &count);
    }
    *end = rc;
    return seen;
}

inline int open_descriptors()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    while (readdir(d) != nullptr)
        n++;
    closedir(d);
    return n;
}

struct WalkCount {
    int files = 0;
    int dirs = 0;
};

// The program's walk: files (0) deleted, directories (0x10, no dot name)
// walked then removed, every other entry left.
inline void walk(const std::string &directory, WalkCount *count)
{
    std::string prefix = directory + "\\";
    FindEntry entry;
    HDIR handle = HDIR_CREATE;
    ULONG n = 1;
    APIRET rc = DosFindFirst((prefix + "*.*").c_str(), &handle, 0x37, &entry, sizeof(entry), &n,
                             FIL_STANDARD);
    while (rc == NO_ERROR) {
        std::string path = prefix + entry.name;
        if (entry.attributes == FILE_NORMAL || entry.attributes == FILE_ARCHIVED) {
            if (DosDelete(path.c_str()) == NO_ERROR)
                count->files++;
        } else if (entry.attributes == FILE_DIRECTORY &&
                   !(entry.name[0] == '.' && strlen(entry.name) < 3)) {
            walk(path, count);
            if (DosDeleteDir(path.c_str()) == NO_ERROR)
                count->dirs++;
        }
        n = 1;
        rc = DosFindNext(handle, &entry, sizeof(entry), &n);
    }
}

#endif
