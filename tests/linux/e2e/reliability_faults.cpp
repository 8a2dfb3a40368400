// Runs that meet what they may not change: permissions, immutable files,
// a file system mounted read-only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "reliability.h"

namespace e2e {
namespace {

using Listing = std::vector<std::string>;

const uid_t kSomeoneElse = 12345;

// Run as nobody on a tree nobody owns: what nobody may delete goes, the
// rest and every directory above it stays, and nothing is said about it.
TEST(reliability_faults, WhatMayGoGoesAndTheRestStaysSilently) {
    const bool root = running_as_root();
    TempDir t, bin;
    struct Item {
        std::string rel;
        bool goes;
        bool needs_root = false;
    };
    std::vector<Item> items = {
        {"OLD/", false},
        {"OLD/A.TXT", true},
        {"OLD/ZEROFILE", true},          // mode 0: only the directory's mode counts
        {"OLD/THEIRS.TXT", true, true},  // another user's, in our directory
        {"OLD/UP/", false},
        {"OLD/UP/LOCKED/", false},  // 0555
        {"OLD/UP/LOCKED/F.TXT", false},
        {"OLD/LOCKED_EMPTY/", true},  // 0555, removed from its writable parent
        {"OLD/ZERO/", true},          // 0, empty: cannot be listed, can be removed
        {"OLD/NOSEARCH/", false},     // 0444: listed, but nothing in it reached
        {"OLD/NOSEARCH/F.TXT", false},
        {"OLD/NOSEARCH/SUB/", false},
        {"OLD/STICKY/", false, true},  // root's, 1777
        {"OLD/STICKY/MINE.TXT", true, true},
        {"OLD/STICKY/THEIRS.TXT", false, true},
        {"OLD/FROZEN/", false, true},
        {"OLD/FROZEN/I.TXT", false, true},  // immutable
        {"OLD/FROZEN/F.TXT", true, true},
        {"OLD/DEEP/", true},
        {"OLD/DEEP/SUB/", true},
        {"OLD/DEEP/SUB/G.TXT", true},
    };
    if (!root)
        items.erase(
            std::remove_if(items.begin(), items.end(), [](const Item &i) { return i.needs_root; }),
            items.end());
    std::vector<std::string> made;
    for (const Item &i : items)
        made.push_back(i.rel);
    t.make(made);
    RunOptions o = unprivileged(t, bin);
    if (root) {
        for (const char *rel : {"OLD/THEIRS.TXT", "OLD/STICKY/THEIRS.TXT"})
            ASSERT_EQ(lchown(t.host(rel).c_str(), kSomeoneElse, kSomeoneElse), 0);
        ASSERT_EQ(lchown(t.host("OLD/STICKY").c_str(), 0, 0), 0);
        t.chmod("OLD/STICKY", 01777);
    }
    InodeFlag frozen(t.host("OLD/FROZEN/I.TXT"), FS_IMMUTABLE_FL);
    if (root && !frozen.ok())
        GTEST_SKIP() << "no immutable files on " << t.path();
    t.chmod("OLD/ZEROFILE", 0);
    t.chmod("OLD/UP/LOCKED", 0555);
    t.chmod("OLD/LOCKED_EMPTY", 0555);
    t.chmod("OLD/ZERO", 0);
    t.chmod("OLD/NOSEARCH", 0444);
    const std::string old = "C:\\" + t.dos() + "\\OLD";
    std::vector<std::string> entries;
    Listing kept;
    unsigned files = 0, dirs = 0;
    for (const Item &i : items) {
        std::string shown = "C:\\" + t.dos() + "\\" + i.rel;
        std::replace(shown.begin(), shown.end(), '/', '\\');
        const bool is_dir = i.rel.back() == '/';
        if (is_dir)
            shown.pop_back();
        if (!i.goes)
            kept.push_back(i.rel);
        else if (is_dir)
            entries.push_back(removed(shown)), ++dirs;
        else
            entries.push_back(deleted(shown)), ++files;
    }
    std::sort(kept.begin(), kept.end());

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o, entries, files, dirs));
    t.chmod("OLD/NOSEARCH", 0755);
    EXPECT_EQ(t.listing(), kept);
}

// A FIFO with no writer, a socket and a device node are plain files: they
// go without being opened, so nothing waits on them.
TEST(reliability_faults, FifosSocketsAndDevicesGoWithoutBeingOpened) {
    TempDir t;
    t.make({"OLD/", "OLD/SUB/"});
    ASSERT_EQ(mkfifo(t.host("OLD/FIFO").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(t.host("OLD/SUB/FIFO").c_str(), 0), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = t.host("OLD/SOCK");
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    sock_path.copy(addr.sun_path, sock_path.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    close(sock);
    const std::string old = "C:\\" + t.dos() + "\\OLD";
    std::vector<std::string> entries{deleted(old + "\\FIFO"), deleted(old + "\\SUB\\FIFO"),
                                     removed(old + "\\SUB"), deleted(old + "\\SOCK"), removed(old)};
    unsigned files = 3;
    if (mknod(t.host("OLD/NULL").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        entries.push_back(deleted(old + "\\NULL"));
        ++files;
    }
    RunOptions o;
    o.cwd = t.path();
    o.timeout_seconds = 10;

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o, entries, files, 2));
    EXPECT_EQ(t.listing(), Listing{});
}

// Output that cannot be written is lost, and the run goes on to its end:
// standard output a pipe nobody reads, a full device, or closed.
TEST(reliability_faults, OutputRefusedDoesNotEndTheRun) {
    enum Out { NoReader, Full, Closed };
    for (Out out : {NoReader, Full, Closed}) {
        SCOPED_TRACE(out == NoReader ? "no reader" : out == Full ? "full" : "closed");
        TempDir t;
        std::vector<std::string> items{"OLD/", "OLD/SUB/"};
        for (int i = 0; i < 50; ++i)
            items.push_back("OLD/SUB/F" + std::to_string(i));
        t.make(items);
        int pipe_fds[2];
        ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
        close(pipe_fds[0]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (out == NoReader)
            posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        else if (out == Full)
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        else
            posix_spawn_file_actions_addclose(&actions, 1);
        const std::string err = t.host("ERR");
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, t.path().c_str());
        // As a shell would start it, whatever this process ignores.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &pipe_signal);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        const std::string program = SKRUB_BINARY;
        std::vector<char *> argv{const_cast<char *>(program.c_str()), const_cast<char *>("old"),
                                 nullptr};
        pid_t pid;
        const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        close(pipe_fds[1]);
        ASSERT_EQ(rc, 0);
        int status = 0;
        for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
            if (waited == 2000)
                kill(pid, SIGKILL);
            usleep(10000);
        }

        EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
        std::ifstream f(err);
        std::stringstream text;
        text << f.rdbuf();
        EXPECT_EQ(text.str(), "");
        EXPECT_EQ(t.listing(), Listing{"ERR"});
    }
}

// A pipe shared with O_NONBLOCK and read slower than the walk: the program
// waits for room, and every line arrives.
TEST(reliability_faults, NonBlockingOutputLosesNoLine) {
    TempDir t;
    std::vector<std::string> items{"OLD/"};
    for (int i = 0; i < 3000; ++i)
        items.push_back("OLD/F" + std::to_string(i));
    t.make(items);
    RunOptions o;
    o.cwd = t.path();
    o.nonblocking_out = true;
    o.read_pause_us = 5000;
    o.timeout_seconds = 120;
    const std::string old = "C:\\" + t.dos() + "\\OLD";
    std::vector<std::string> entries;
    for (int i = 0; i < 3000; ++i)
        entries.push_back(deleted(old + "\\F" + std::to_string(i)));
    entries.push_back(removed(old));

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o, entries, 3000, 1));
    EXPECT_EQ(t.listing(), Listing{});
}

// A bind mount, detached again when it goes.
class Bind {
public:
    Bind(const std::string &from, const std::string &to) : to_(to) {
        ok_ = mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~Bind() {
        if (ok_)
            umount2(to_.c_str(), MNT_DETACH);
    }
    bool ok() const { return ok_; }

private:
    std::string to_;
    bool ok_ = false;
};

// Bind mounts of a directory and a file from outside, on the same device:
// neither is entered, removed or deleted, and what they show stays, the
// file's read-only mark included.
TEST(reliability_faults, BindMountsOnTheSameDeviceAreLeftAlone) {
    PrivateMounts ns;
    if (!ns.failure().empty())
        GTEST_SKIP() << ns.failure();
    TempDir t;
    t.make({"OUT/", "OUT/K.TXT", "OUT/IN/", "OUT/F.TXT", "OLD/", "OLD/A.TXT", "OLD/DIR/",
            "OLD/SUB/", "OLD/SUB/FILE.TXT", "OLD/SUB/B.TXT"});
    (void)t.set_dos_attributes("OUT/F.TXT", "0x21");
    Bind dir(t.host("OUT"), t.host("OLD/DIR"));
    Bind file(t.host("OUT/F.TXT"), t.host("OLD/SUB/FILE.TXT"));
    if (!dir.ok() || !file.ok())
        GTEST_SKIP() << "bind mounts failed";
    const Fingerprint out = fingerprint(t.host("OUT"));
    const std::string old = "C:\\" + t.dos() + "\\OLD";
    RunOptions o;
    o.cwd = t.path();

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o, {deleted(old + "\\A.TXT"), deleted(old + "\\SUB\\B.TXT")}, 2, 0));
    EXPECT_EQ(fingerprint(t.host("OUT")), out);
    EXPECT_EQ(t.listing(), (Listing{"OLD/", "OLD/DIR/", "OLD/DIR/F.TXT", "OLD/DIR/IN/",
                                    "OLD/DIR/K.TXT", "OLD/SUB/", "OLD/SUB/FILE.TXT", "OUT/",
                                    "OUT/F.TXT", "OUT/IN/", "OUT/K.TXT"}));
}

// A tmpfs remounted read-only under the target: nothing changes and the
// run ends as one that found nothing it could remove.
TEST(reliability_faults, ReadOnlyFileSystemIsLeftAsItIs) {
    PrivateMounts ns;
    if (!ns.failure().empty())
        GTEST_SKIP() << ns.failure();
    TempDir t;
    t.make({"RO/"});
    if (!t.mount_tmpfs("RO"))
        GTEST_SKIP() << "tmpfs could not be mounted";
    t.make({"RO/OLD/", "RO/OLD/A.TXT", "RO/OLD/R.TXT", "RO/OLD/SUB/", "RO/OLD/SUB/B.TXT",
            "RO/OLD/EMPTY/"});
    (void)t.set_dos_attributes("RO/OLD/R.TXT", "0x21");
    ASSERT_EQ(mount("skrub-e2e", t.host("RO").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"),
              0);
    const Fingerprint before = fingerprint(t.host("RO"));
    struct Case {
        std::string cwd;  // relative to t
        std::vector<std::string> args;
        std::string root;  // the target as shown
    };
    const std::string ro = "C:\\" + t.dos() + "\\RO";
    const Case cases[] = {
        {"RO", {"old"}, ro + "\\OLD"},
        {"RO", {"old", "*.txt", "*"}, ro + "\\OLD"},
        {".", {"ro\\old"}, "RO\\OLD"},
        {"RO/OLD/SUB", {"\\" + t.dos() + "\\ro\\old"}, upper("\\" + t.dos() + "\\RO\\OLD")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        RunOptions o;
        o.cwd = t.host(c.cwd);

        Outcome r = run_skrub(c.args, o);

        EXPECT_TRUE(completed(r, o, {}, 0, 0));
        EXPECT_EQ(fingerprint(t.host("RO")), before);
    }
}

}  // namespace
}  // namespace e2e
