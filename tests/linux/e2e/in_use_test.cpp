// Files held by other processes in the ways a run must still see: from any
// thread, on each kind of file system (file_systems.h), on overlayfs layers
// and btrfs subvolumes, for root and for an unprivileged run, without /proc
// or descriptors to read it, and beside a file system that has stopped
// answering.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_systems.h"
#include "harness.h"

#ifdef HAVE_LIBURING
#include <liburing.h>
#endif

namespace e2e {
namespace {

using Listing = std::vector<std::string>;

void say(int ready, bool ok) { Holder::report(ready, ok); }

// Opens path (and maps it, closing the descriptor, when map is set).
bool hold(const std::string &path, int flags = O_RDONLY, bool map = false) {
    int fd = open(path.c_str(), flags);
    if (fd < 0 || !map)
        return fd >= 0;
    void *m = mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    return m != MAP_FAILED;
}

struct Unmount {
    std::string path;
    ~Unmount() {
        if (!path.empty())
            umount2(path.c_str(), MNT_DETACH);
    }
};

bool run_command(const std::string &command) {
    return system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

// The third field of /proc/PID/stat.
char task_state(pid_t pid, pid_t tid) {
    char path[64], text[512];
    snprintf(path, sizeof(path), "/proc/%d/task/%d/stat", pid, tid);
    FILE *f = fopen(path, "r");
    if (f == nullptr)
        return '?';
    size_t n = fread(text, 1, sizeof(text) - 1, f);
    fclose(f);
    text[n] = '\0';
    const char *close_paren = strrchr(text, ')');
    return close_paren != nullptr && close_paren[1] == ' ' ? close_paren[2] : '?';
}

struct ThreadHold {
    int ready;
    pid_t leader;
    std::string file, cwd;
};
ThreadHold thread_hold;

// The main thread ends; a second thread keeps the process and its
// descriptor table alive.
void *outlive_main_thread(void *) {
    for (int i = 0; i < 5000 && task_state(thread_hold.leader, thread_hold.leader) != 'Z'; i++)
        usleep(1000);
    say(thread_hold.ready, task_state(thread_hold.leader, thread_hold.leader) == 'Z');
    for (;;)
        pause();
}

// A thread with a descriptor table and working directory of its own.
void *unshare_and_hold(void *) {
    bool ok = unshare(CLONE_FILES | CLONE_FS) == 0 && hold(thread_hold.file) &&
              chdir(thread_hold.cwd.c_str()) == 0;
    say(thread_hold.ready, ok);
    for (;;)
        pause();
}

TEST(e2e_in_use, FilesHeldOpenAndDirectoriesSatInStay) {
    TempDir t;
    t.make({"OLD/", "OLD/A.TXT", "OLD/OPEN/", "OLD/OPEN/HELD.TXT", "OLD/OPEN/B.TXT", "OLD/CWD/",
            "OLD/CWD/C.TXT", "OLD/SUB/", "OLD/SUB/D.TXT"});
    const int held = open(t.host("OLD/OPEN/HELD.TXT").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    Holder sitter(t.host("OLD/CWD"));
    ASSERT_TRUE(sitter.ok());
    const std::string old = "C:\\" + t.dos() + "\\OLD";
    RunOptions o;
    o.cwd = t.path();

    Outcome r = run_skrub({"old"}, o);
    close(held);

    EXPECT_TRUE(completed(r, o,
                          {deleted(old + "\\A.TXT"), deleted(old + "\\OPEN\\B.TXT"),
                           deleted(old + "\\CWD\\C.TXT"), deleted(old + "\\SUB\\D.TXT"),
                           removed(old + "\\SUB")},
                          4, 1));
    EXPECT_EQ(t.listing(), (Listing{"OLD/", "OLD/CWD/", "OLD/OPEN/", "OLD/OPEN/HELD.TXT"}));
}

// Files held open in either layer of the overlay, and directories that are
// another process's working directory, stay; the rest goes.
class e2e_fs_in_use : public OnFileSystem {
protected:
    void held_files_stay(bool mapped) {
        NEED(private_mounts());
        NEED(on_.mount(GetParam(), t_));
        make({"OLD/", "OLD/A.TXT", "OLD/HELD.TXT", "OLD/CWD/", "OLD/CWD/C.TXT", "OLD/SUB/",
              "OLD/SUB/D.TXT"});
        mnt_ = on_.ready();
        ASSERT_FALSE(mnt_.empty()) << "overlay could not be mounted";
        // Made through the mount, beside those of the overlay's lower layer.
        ASSERT_TRUE(write_file(mnt_ + "/OLD/UPHELD.TXT"));
        ASSERT_TRUE(write_file(mnt_ + "/OLD/UPPER.TXT"));
        Holder holder(mnt_ + "/OLD/CWD", mnt_ + "/OLD/HELD.TXT", mapped);
        ASSERT_TRUE(holder.ok());
        Holder upper_holder(mnt_, mnt_ + "/OLD/UPHELD.TXT", mapped);
        ASSERT_TRUE(upper_holder.ok());
        RunOptions o;
        o.cwd = mnt_;

        Outcome r = run_skrub({"old"}, o);

        EXPECT_TRUE(completed(r, o,
                              {deleted(shown("OLD/A.TXT")), deleted(shown("OLD/UPPER.TXT")),
                               deleted(shown("OLD/CWD/C.TXT")), deleted(shown("OLD/SUB/D.TXT")),
                               removed(shown("OLD/SUB"))},
                              4, 1));
        EXPECT_EQ(entries_under(mnt_, "OLD"),
                  (Listing{"OLD/CWD/", "OLD/HELD.TXT", "OLD/UPHELD.TXT"}));
    }
};

class e2e_fs_mapped : public e2e_fs_in_use {};

TEST_P(e2e_fs_in_use, FilesHeldOpenAndDirectoriesSatInStay) { held_files_stay(false); }

TEST_P(e2e_fs_mapped, FilesMappedAndDirectoriesSatInStay) { held_files_stay(true); }

INSTANTIATE_TEST_SUITE_P(FileSystems, e2e_fs_in_use, EVERY_FS, param_name);
INSTANTIATE_TEST_SUITE_P(FileSystems, e2e_fs_mapped, EVERY_FS, param_name);

TEST(e2e_in_use, FilesAndDirectoriesOfEveryThreadStay) {
    TempDir t;
    t.make({"OLD/", "OLD/A.TXT", "OLD/ORPHAN.TXT", "OLD/OWN.TXT", "OLD/CWD/", "OLD/CWD/B.TXT",
            "OLD/SUB/", "OLD/SUB/C.TXT"});
    Holder orphaned([&](int ready) {
        thread_hold = ThreadHold{ready, getpid(), "", ""};
        pthread_t th;
        if (!hold(t.host("OLD/ORPHAN.TXT")) ||
            pthread_create(&th, nullptr, outlive_main_thread, nullptr) != 0) {
            say(ready, false);
            return;
        }
        syscall(SYS_exit, 0);  // this thread only, without unwinding
    });
    ASSERT_TRUE(orphaned.ok());
    Holder unshared([&](int ready) {
        thread_hold = ThreadHold{ready, getpid(), t.host("OLD/OWN.TXT"), t.host("OLD/CWD")};
        pthread_t th;
        if (pthread_create(&th, nullptr, unshare_and_hold, nullptr) != 0)
            say(ready, false);
    });
    ASSERT_TRUE(unshared.ok());
    const std::string old = "C:\\" + t.dos() + "\\OLD";
    RunOptions o;
    o.cwd = t.path();

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o,
                          {deleted(old + "\\A.TXT"), deleted(old + "\\CWD\\B.TXT"),
                           deleted(old + "\\SUB\\C.TXT"), removed(old + "\\SUB")},
                          3, 1));
    EXPECT_EQ(t.listing(), (Listing{"OLD/", "OLD/CWD/", "OLD/ORPHAN.TXT", "OLD/OWN.TXT"}));
}

// Without /proc, as in a chroot, nothing can be told apart from a held
// file: nothing goes and no mark changes, and the run, real or dry, says so
// on stderr and ends with -4.
TEST(e2e_in_use, WithoutProcNothingGoes) {
    PrivateMounts ns;
    if (!ns.failure().empty())
        GTEST_SKIP() << ns.failure();
    TempDir t;
    t.make({"OLD/", "OLD/A.TXT", "OLD/RO.TXT", "OLD/SUB/", "OLD/SUB/B.TXT", "OLD/EMPTY/"});
    const bool marked = t.set_dos_attributes("OLD/RO.TXT", "0x21");
    RunOptions o;
    o.cwd = t.path();
    o.program = SKRUB_PLAIN_BINARY;  // the sanitizers want /proc themselves
    ASSERT_EQ(mount("skrub-e2e", "/proc", "tmpfs", 0, "size=64k"), 0);

    Outcome dry = run_skrub({"-n", "old"}, o);
    Outcome r = run_skrub({"old"}, o);
    umount2("/proc", MNT_DETACH);

    EXPECT_TRUE(kept_unseen(r, o, {}, 0, 0, "/proc is not mounted"));
    EXPECT_EQ(dry.exit_code, 252) << describe(dry);
    EXPECT_EQ(dry.err, r.err) << describe(dry);
    EXPECT_EQ(t.listing(), (Listing{"OLD/", "OLD/A.TXT", "OLD/EMPTY/", "OLD/RO.TXT", "OLD/SUB/",
                                    "OLD/SUB/B.TXT"}));
    if (marked) {
        char value[32] = {};
        EXPECT_GT(getxattr(t.host("OLD/RO.TXT").c_str(), "user.DOSATTRIB", value, sizeof(value)),
                  0);
        EXPECT_STREQ(value, "0x21");
    }
}

// What other processes hold is read from /proc only once a run has found
// something to remove or a read-only mark to clear: a run whose target is
// not there never opens it, nor one whose pattern matches nothing (with
// subdirectories that still hold entries, as a dry run too); one that
// deletes a file does, and so does one that clears a mark (as strace
// shows, where it may trace).
TEST(e2e_in_use, ProcIsReadOnlyOnceSomethingToRemoveIsFound) {
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "no strace";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> items;
        bool reads;
    };
    const std::vector<std::string> flat = {"OLD/", "OLD/A.TXT"};
    const std::vector<std::string> deep = {"OLD/", "OLD/A.TXT", "OLD/SUB/", "OLD/SUB/B.TXT"};
    const std::vector<std::string> marked = {"OLD/", "OLD/A.TXT", "OLD/RO.TXT"};
    const Case cases[] = {
        {{"missing"}, flat, false},
        {{"old"}, flat, true},
        {{"old", "*.bak"}, flat, false},
        {{"old", "*.bak"}, deep, false},
        {{"-n", "old", "*.bak"}, deep, false},
        {{"old", "*.bak"}, marked, true},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown + "on " + std::to_string(c.items.size()) + " items");
        TempDir t;
        t.make(c.items);
        const bool read_only = c.items == marked;
        if (read_only && !t.set_dos_attributes("OLD/RO.TXT", "0x21"))
            continue;  // no user attributes here: no mark to clear
        RunOptions o;
        o.cwd = t.path();
        o.program = "/usr/bin/strace";
        const std::string trace = t.host("trace");
        std::vector<std::string> args = {
            "-f", "-qq", "-e", "trace=execve,openat", "-o", trace, SKRUB_PLAIN_BINARY};
        args.insert(args.end(), c.args.begin(), c.args.end());

        Outcome r = run_skrub(args, o);

        std::ifstream in(trace);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        if (text.find("execve(") == std::string::npos)
            GTEST_SKIP() << "strace cannot trace here: " << describe(r);
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(text.find("\"/proc\", O_") != std::string::npos, c.reads) << text;
        if (c.args.back() == "*.bak") {
            unlink(trace.c_str());
            EXPECT_EQ(t.listing(), c.items);
        }
        if (read_only) {
            char value[32] = {};
            EXPECT_GT(
                getxattr(t.host("OLD/RO.TXT").c_str(), "user.DOSATTRIB", value, sizeof(value)), 0);
            EXPECT_STREQ(value, "0x20");
        }
    }
}

// However few descriptors the snapshot has, a held file stays: either the
// snapshot was whole, or nothing went, and the run said so where that was
// for want of it.
TEST(e2e_in_use, ShortOfDescriptorsHeldFilesStay) {
    for (rlim_t limit : {5, 6, 7, 8, 10, 16}) {
        SCOPED_TRACE("RLIMIT_NOFILE " + std::to_string(limit));
        TempDir t;
        t.make({"OLD/", "OLD/A.TXT", "OLD/HELD.TXT"});
        Holder holder([&](int ready) { say(ready, hold(t.host("OLD/HELD.TXT"))); });
        ASSERT_TRUE(holder.ok());
        RunOptions o;
        o.cwd = t.path();
        o.max_files = limit;
        o.program = SKRUB_PLAIN_BINARY;

        Outcome r = run_skrub({"old"}, o);

        ASSERT_GE(r.lines.size(), 3u) << describe(r);
        const Listing left = t.listing();
        // Too few to list the tree, the run never asks what is in use.
        if (left == (Listing{"OLD/", "OLD/A.TXT", "OLD/HELD.TXT"}) && r.exit_code != 0) {
            EXPECT_TRUE(kept_unseen(r, o, {}, 0, 0));
        } else {
            EXPECT_EQ(r.exit_code, 0) << describe(r);
            EXPECT_TRUE(left == (Listing{"OLD/", "OLD/HELD.TXT"}) ||
                        left == (Listing{"OLD/", "OLD/A.TXT", "OLD/HELD.TXT"}))
                << describe(r);
        }
    }
}

// Whether some process of another user is here that /proc refuses this one.
bool another_users_process_refused() {
    bool found = false;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string pid = it->path().filename();
        struct stat st;
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            stat(it->path().c_str(), &st) != 0 || st.st_uid == geteuid())
            continue;
        int fd = open((it->path() / "fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            close(fd);
        else if (errno == EACCES || errno == EPERM)
            found = true;
    }
    return found;
}

// An unprivileged run sees the processes of its own user and no others:
// theirs are passed over, which is no failure of the snapshot. Root runs it
// as nobody beside a holder of its own; any other user beside whatever
// other users' processes are here.
TEST(e2e_in_use, UnprivilegedRunSeesItsOwnUsersProcessesOnly) {
    const bool root = running_as_root();
    if (!root && !another_users_process_refused())
        GTEST_SKIP() << "no process of another user here";
    TempDir t;
    t.make({"OLD/", "OLD/A.TXT", "OLD/MINE.TXT", "OLD/ROOTS.TXT"});
    TempDir bin;
    RunOptions o = unprivileged(t, bin);
    Holder mine([&](int ready) {
        // Changing user made it undumpable, and so hidden; a program it
        // started would be dumpable again.
        say(ready, (!root || (setgid(kNobody) == 0 && setuid(kNobody) == 0 &&
                              prctl(PR_SET_DUMPABLE, 1) == 0)) &&
                       hold(t.host("OLD/MINE.TXT")));
    });
    ASSERT_TRUE(mine.ok());
    std::optional<Holder> roots;
    if (root) {
        roots.emplace([&](int ready) { say(ready, hold(t.host("OLD/ROOTS.TXT"))); });
        ASSERT_TRUE(roots->ok());
    }
    const std::string old = "C:\\" + t.dos() + "\\OLD";

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o, {deleted(old + "\\A.TXT"), deleted(old + "\\ROOTS.TXT")}, 2, 0));
    EXPECT_EQ(t.listing(), (Listing{"OLD/", "OLD/MINE.TXT"}));
}

// In the holder: becomes the unprivileged user, as a program it started
// would be (dumpable).
bool become_unprivileged() {
    return !running_as_root() ||
           (setgid(kNobody) == 0 && setuid(kNobody) == 0 && prctl(PR_SET_DUMPABLE, 1) == 0);
}

// A process that is not dumpable (prctl, or a change of user) has its /proc
// entries owned by root (fs/proc/base.c, task_dump_owner) and refused to its
// user (kernel/ptrace.c, __ptrace_may_access): an unprivileged run does not
// see what it holds, which goes, and takes the rest of its snapshot whole.
// Root sees it.
TEST(e2e_unprivileged, FileHeldOnlyByANonDumpableProcessIsSeenByRootAlone) {
    for (const bool as_root : {false, true}) {
        if (as_root && !running_as_root())
            continue;
        SCOPED_TRACE(as_root ? "run as root" : "run unprivileged");
        TempDir t, bin;
        t.make({"OLD/", "OLD/A.TXT", "OLD/MINE.TXT", "OLD/HIDDEN.TXT"});
        RunOptions o;
        o.cwd = t.path();
        if (!as_root)
            o = unprivileged(t, bin);
        auto hold = [&](const char *rel, bool dumpable) {
            return [&t, rel, dumpable, as_root](int ready) {
                bool ok = (as_root || become_unprivileged()) &&
                          prctl(PR_SET_DUMPABLE, dumpable ? 1 : 0) == 0 &&
                          open(t.host(rel).c_str(), O_RDONLY) >= 0;
                Holder::report(ready, ok);
            };
        };
        Holder mine(hold("OLD/MINE.TXT", true));
        Holder hidden(hold("OLD/HIDDEN.TXT", false));
        ASSERT_TRUE(mine.ok() && hidden.ok());
        const std::string old = "C:\\" + t.dos() + "\\OLD";

        Outcome r = run_skrub({"old"}, o);

        if (as_root) {
            EXPECT_TRUE(completed(r, o, {deleted(old + "\\A.TXT")}, 1, 0));
            EXPECT_EQ(t.listing(), (Listing{"OLD/", "OLD/HIDDEN.TXT", "OLD/MINE.TXT"}));
        } else {
            EXPECT_TRUE(
                completed(r, o, {deleted(old + "\\A.TXT"), deleted(old + "\\HIDDEN.TXT")}, 2, 0));
            EXPECT_EQ(t.listing(), (Listing{"OLD/", "OLD/MINE.TXT"}));
        }
    }
}

// The same user's process that /proc refuses anyway (it keeps capabilities
// the run lacks) holds what the run cannot see: nothing goes. The user is
// one no other test runs as, whose runs would see the holder too.
TEST(e2e_in_use, OwnProcessRefusedAnywayKeepsEverything) {
    if (!running_as_root())
        GTEST_SKIP() << "needs root to give a process of another user capabilities";
    TempDir t;
    const uid_t user = 65533;
    t.make({"OLD/", "OLD/A.TXT", "OLD/HELD.TXT"});
    t.chown_all(user, user);
    Holder holder([&](int ready) {
        say(ready, prctl(PR_SET_KEEPCAPS, 1) == 0 && setgid(user) == 0 && setuid(user) == 0 &&
                       prctl(PR_SET_DUMPABLE, 1) == 0 && hold(t.host("OLD/HELD.TXT")));
    });
    ASSERT_TRUE(holder.ok());
    TempDir bin;
    RunOptions o;
    o.cwd = t.path();
    o.uid = user;
    o.program = bin.copy_program();

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(kept_unseen(r, o, {}, 0, 0, "/proc refused what a process holds"));
    EXPECT_EQ(t.listing(), (Listing{"OLD/", "OLD/A.TXT", "OLD/HELD.TXT"}));
}

// Root without CAP_SYS_PTRACE (as containers run it) may not read another
// user's process: what that holds cannot be told, and nothing goes.
TEST(e2e_in_use, RootWithoutPtraceKeepsEverything) {
    if (!running_as_root())
        GTEST_SKIP() << "needs root: a root run without one of its capabilities";
    if (!run_command("command -v setpriv"))
        GTEST_SKIP() << "setpriv (util-linux) is not installed";
    TempDir t;
    t.make({"OLD/", "OLD/A.TXT", "OLD/HELD.TXT"});
    t.chown_all(kNobody, kNobody);
    Holder holder([&](int ready) {
        say(ready, setgid(kNobody) == 0 && setuid(kNobody) == 0 && prctl(PR_SET_DUMPABLE, 1) == 0 &&
                       hold(t.host("OLD/HELD.TXT")));
    });
    ASSERT_TRUE(holder.ok());
    RunOptions o;
    o.cwd = t.path();
    o.program = "/usr/bin/setpriv";

    Outcome r = run_skrub(
        {"--bounding-set=-sys_ptrace", "--inh-caps=-sys_ptrace", SKRUB_PLAIN_BINARY, "old"}, o);

    EXPECT_TRUE(kept_unseen(r, o, {}, 0, 0, "CAP_SYS_PTRACE"));
    EXPECT_EQ(t.listing(), (Listing{"OLD/", "OLD/A.TXT", "OLD/HELD.TXT"}));
}

// Root of a user namespace that shares the pid namespace (as rootless
// containers run) may not read what processes outside hold: nothing goes.
TEST(e2e_in_use, RootOfAUserNamespaceKeepsEverything) {
    if (!run_command("unshare -U -r true"))
        GTEST_SKIP() << "this user may not make a user namespace";
    TempDir t;
    t.make({"OLD/", "OLD/A.TXT", "OLD/HELD.TXT", "OLD/SUB/"});
    Holder holder([&](int ready) {
        say(ready, prctl(PR_SET_DUMPABLE, 0) == 0 && hold(t.host("OLD/HELD.TXT")));
    });
    ASSERT_TRUE(holder.ok());
    RunOptions o;
    o.cwd = t.path();
    o.user_namespace = true;
    o.program = SKRUB_PLAIN_BINARY;

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(kept_unseen(r, o, {}, 0, 0, "user namespace"));
    EXPECT_EQ(t.listing(), (Listing{"OLD/", "OLD/A.TXT", "OLD/HELD.TXT", "OLD/SUB/"}));
}

// A process holds a file the whole time while thread after thread of it
// execs: each exec ends the main thread and hands its pid to the exec'ing
// one, and a reading of /proc that meets it halfway (no executable, no
// tasks, or the pid not found for a moment) must look again. A thousand
// runs, ten against each of a hundred such chains from their start; every
// one keeps the file, and the snapshot is whole in all but a few. The
// chain leaves every other snapshot taken meanwhile not whole, so its
// suite runs alone.
TEST(e2e_exec_race, FileHeldAcrossExecsByOtherThreadsStays) {
    TempDir t;
    t.make({"OLD/", "OLD/HELD.TXT"});
    RunOptions o;
    o.cwd = t.path();
    o.program = SKRUB_PLAIN_BINARY;
    const int chains = 100, runs_each = 10, runs = chains * runs_each;
    int lost = 0, whole = 0;
    for (int c = 0; c < chains && lost == 0; c++) {
        Holder holder([&](int ready) {
            bool ok = open(t.host("OLD/HELD.TXT").c_str(), O_RDONLY) >= 0;
            say(ready, ok);
            close(ready);
            if (ok)
                execl(EXEC_LOOP_BINARY, EXEC_LOOP_BINARY, static_cast<char *>(nullptr));
            _exit(1);
        });
        ASSERT_TRUE(holder.ok());
        for (int i = 0; i < runs_each && lost == 0; i++) {
            t.make({"OLD/A.TXT"});
            Outcome r = run_skrub({"old"}, o);
            ASSERT_TRUE(well_formed_or_unseen(r, "C:\\" + t.dos() + "\\OLD"))
                << "chain " << c << ", run " << i;
            if (access(t.host("OLD/HELD.TXT").c_str(), F_OK) != 0) {
                ASSERT_TRUE(holder.running()) << "the exec chain ended, chain " << c;
                lost++;
            }
            whole += access(t.host("OLD/A.TXT").c_str(), F_OK) != 0;
        }
    }
    EXPECT_EQ(lost, 0) << "the held file went after " << whole << " whole snapshots";
    EXPECT_GE(whole, runs * 99 / 100) << "snapshots that were whole";
}

// The same, made likelier: each chain's main thread ends slowly, its
// table already given up (exec_loop's pipes), and every run is preempted
// at random between its calls (slow_calls, preloaded), so that a reading
// that counts a process's tasks and then reads its table often meets the
// main thread ending, or the pid passed on. Eight chains at once, each
// holding a file of its own, two hundred runs: none goes, and most
// snapshots are whole.
TEST(e2e_exec_race, FilesHeldAcrossSlowlyEndingExecsStayInAPreemptedRun) {
    TempDir t;
    const int chains = 8, runs = 200;
    std::vector<std::string> tree = {"OLD/"};
    for (int c = 0; c < chains; c++)
        tree.push_back("OLD/HELD" + std::to_string(c) + ".TXT");
    t.make(tree);
    std::vector<std::unique_ptr<Holder>> holders;
    for (int c = 0; c < chains; c++) {
        const std::string file = t.host(tree[static_cast<size_t>(c) + 1]);
        holders.push_back(std::make_unique<Holder>([&file](int ready) {
            bool ok = open(file.c_str(), O_RDONLY) >= 0;
            say(ready, ok);
            close(ready);
            if (ok)
                execl(EXEC_LOOP_BINARY, EXEC_LOOP_BINARY, "200", static_cast<char *>(nullptr));
            _exit(1);
        }));
        ASSERT_TRUE(holders.back()->ok());
    }
    RunOptions o;
    o.cwd = t.path();
    o.program = SKRUB_PLAIN_BINARY;
    o.extra_env = {std::string("LD_PRELOAD=") + SLOW_CALLS_LIBRARY};
    o.timeout_seconds = 120;
    int lost = 0, whole = 0;
    for (int i = 0; i < runs && lost == 0; i++) {
        t.make({"OLD/A.TXT"});
        Outcome r = run_skrub({"old"}, o);
        ASSERT_TRUE(well_formed_or_unseen(r, "C:\\" + t.dos() + "\\OLD")) << "run " << i;
        for (size_t c = 1; c < tree.size(); c++)
            if (access(t.host(tree[c]).c_str(), F_OK) != 0) {
                ASSERT_TRUE(holders[c - 1]->running()) << "the exec chain ended, chain " << c - 1;
                lost++;
            }
        whole += access(t.host("OLD/A.TXT").c_str(), F_OK) != 0;
    }
    EXPECT_EQ(lost, 0) << "held files went after " << whole << " whole snapshots";
    EXPECT_GE(whole, runs / 2) << "snapshots that were whole";
}

// Overlayfs with its layers on two file systems reports a lower file's
// device as neither the directory's nor the upper layer's.
TEST(e2e_in_use, OverlayWithLayersOnTwoFileSystems) {
    PrivateMounts ns;
    if (!ns.failure().empty())
        GTEST_SKIP() << ns.failure();
    TempDir t;
    t.make({"LOWER/", "UPPER/", "MERGED/"});
    if (!t.mount_tmpfs("LOWER") || !t.mount_tmpfs("UPPER"))
        GTEST_SKIP() << "tmpfs could not be mounted";
    t.make({"LOWER/OLD/", "LOWER/OLD/READ.TXT", "LOWER/OLD/WRITTEN.TXT", "LOWER/OLD/MAPPED.TXT",
            "LOWER/OLD/FREE.TXT", "UPPER/up/", "UPPER/work/"});
    const std::string options = "lowerdir=" + t.host("LOWER") + ",upperdir=" + t.host("UPPER/up") +
                                ",workdir=" + t.host("UPPER/work");
    if (mount("overlay", t.host("MERGED").c_str(), "overlay", 0, options.c_str()) != 0)
        GTEST_SKIP() << "overlayfs could not be mounted: " << strerror(errno);
    Unmount merged{t.host("MERGED")};
    t.make({"MERGED/OLD/NEW.TXT", "MERGED/OLD/NEWFREE.TXT"});
    const std::string in = t.host("MERGED/OLD/");
    Holder holder([&](int ready) {
        say(ready, hold(in + "READ.TXT") && hold(in + "WRITTEN.TXT", O_RDWR) &&
                       hold(in + "MAPPED.TXT", O_RDONLY, true) && hold(in + "NEW.TXT"));
    });
    ASSERT_TRUE(holder.ok());
    const std::string old = "C:\\" + t.dos() + "\\MERGED\\OLD";
    RunOptions o;
    o.cwd = t.host("MERGED");

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(
        completed(r, o, {deleted(old + "\\FREE.TXT"), deleted(old + "\\NEWFREE.TXT")}, 2, 0));
    Listing left;
    for (const std::string &entry : t.listing())
        if (entry.compare(0, 7, "MERGED/") == 0)
            left.push_back(entry);
    EXPECT_EQ(left,
              (Listing{"MERGED/", "MERGED/OLD/", "MERGED/OLD/MAPPED.TXT", "MERGED/OLD/NEW.TXT",
                       "MERGED/OLD/READ.TXT", "MERGED/OLD/WRITTEN.TXT"}));
}

// The layers of a mounted overlay hold what is opened or copied up through
// it, which /proc shows by the overlay's identity: in the tree, or as the
// target, each stays and is never entered, and so do the directories above.
TEST(e2e_in_use, LayersOfAMountedOverlayStay) {
    PrivateMounts ns;
    if (!ns.failure().empty())
        GTEST_SKIP() << ns.failure();
    TempDir t;
    t.make({"OLD/", "OLD/FREE.TXT", "OLD/LOW ER/", "OLD/LOW ER/L.TXT", "OLD/UPPER/",
            "OLD/UPPER/U.TXT", "OLD/UPPER/up/", "OLD/UPPER/work/", "MERGED/"});
    const std::string options = "lowerdir=" + t.host("OLD/LOW ER") +
                                ",upperdir=" + t.host("OLD/UPPER/up") +
                                ",workdir=" + t.host("OLD/UPPER/work");
    if (mount("overlay", t.host("MERGED").c_str(), "overlay", 0, options.c_str()) != 0)
        GTEST_SKIP() << "overlayfs could not be mounted: " << strerror(errno);
    Unmount merged{t.host("MERGED")};
    t.make({"MERGED/NEW.TXT"});
    const Listing layers = {"OLD/",           "OLD/LOW ER/",   "OLD/LOW ER/L.TXT",
                            "OLD/UPPER/",     "OLD/UPPER/up/", "OLD/UPPER/up/NEW.TXT",
                            "OLD/UPPER/work/"};
    const std::string old = "C:\\" + t.dos() + "\\OLD";
    RunOptions o;
    o.cwd = t.path();
    auto in_old = [&] {
        Listing left;
        for (const std::string &entry : t.listing())
            if (entry.compare(0, 4, "OLD/") == 0 &&
                entry.compare(0, 20, "OLD/UPPER/work/work/") != 0)
                left.push_back(entry);
        return left;
    };

    for (const char *target : {"old\\low er", "old\\upper\\up", "old\\upper\\work"}) {
        SCOPED_TRACE(target);
        Outcome r = run_skrub({target}, o);
        EXPECT_TRUE(completed(r, o, {}, 0, 0));
    }
    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(
        completed(r, o, {deleted(old + "\\FREE.TXT"), deleted(old + "\\UPPER\\U.TXT")}, 2, 0));
    EXPECT_EQ(in_old(), layers);
}

// A tree inside a layer of a mounted overlay, named by the layer's own
// path: what is held through the overlay /proc shows by the overlay's
// device, never by the layer file's, so while anything is held on that
// device the whole tree stays; with nothing held there, it goes.
TEST(e2e_in_use, TreeInsideALayerOfAMountedOverlay) {
    PrivateMounts ns;
    if (!ns.failure().empty())
        GTEST_SKIP() << ns.failure();
    struct Case {
        const char *name;
        std::vector<std::string> lowers;  // below the fixture, the first on top
        std::string layer;                // the layer the tree lies in
        enum { FILES, WORKING_DIRECTORY, NOTHING } held;
    };
    const Case cases[] = {
        {"one lower layer", {"L1"}, "L1", Case::FILES},
        {"the second of two lower layers", {"L1", "L2"}, "L2", Case::FILES},
        {"the upper layer", {"L1"}, "U/up", Case::FILES},
        {"a working directory in the merged view", {"L1"}, "L1", Case::WORKING_DIRECTORY},
        {"nothing held on the overlay", {"L1"}, "L1", Case::NOTHING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        t.make({"L1/", "L2/", "U/", "U/up/", "U/work/", "MERGED/"});
        const std::string tree = c.layer + "/SUB/OLD/";
        t.make({c.layer + "/SUB/"});
        t.make({tree, tree + "HELD.TXT", tree + "MAPPED.TXT", tree + "WRITTEN.TXT",
                tree + "FREE.TXT", tree + "DIR/", tree + "DIR/D.TXT"});
        std::string lower;
        for (const std::string &l : c.lowers)
            lower += (lower.empty() ? "" : ":") + t.host(l);
        const std::string options = "lowerdir=" + lower + ",upperdir=" + t.host("U/up") +
                                    ",workdir=" + t.host("U/work");
        if (mount("overlay", t.host("MERGED").c_str(), "overlay", 0, options.c_str()) != 0)
            GTEST_SKIP() << "overlayfs could not be mounted: " << strerror(errno);
        Unmount merged{t.host("MERGED")};
        const std::string in = t.host("MERGED/SUB/OLD/");
        std::optional<Holder> holder;
        if (c.held == Case::FILES)
            holder.emplace([&](int ready) {
                say(ready, hold(in + "HELD.TXT") && hold(in + "MAPPED.TXT", O_RDONLY, true) &&
                               hold(in + "WRITTEN.TXT", O_RDWR));
            });
        else if (c.held == Case::WORKING_DIRECTORY)
            holder.emplace(in + "DIR");
        if (holder) {
            ASSERT_TRUE(holder->ok());
        }
        const Listing before = t.listing();
        const std::string old = "C:\\" + dos_dir(t.host(c.layer + "/SUB/OLD"));
        RunOptions o;
        o.cwd = t.host(c.layer + "/SUB");

        Outcome r = run_skrub({"old"}, o);

        if (c.held != Case::NOTHING) {
            EXPECT_TRUE(completed(r, o, {}, 0, 0));
            EXPECT_EQ(t.listing(), before);
        } else {
            EXPECT_TRUE(
                completed(r, o,
                          {deleted(old + "\\HELD.TXT"), deleted(old + "\\MAPPED.TXT"),
                           deleted(old + "\\WRITTEN.TXT"), deleted(old + "\\FREE.TXT"),
                           deleted(old + "\\DIR\\D.TXT"), removed(old + "\\DIR"), removed(old)},
                          5, 2));
            struct stat st;
            EXPECT_NE(lstat(t.host(tree).c_str(), &st), 0);
        }
    }
}

// In a btrfs subvolume, stat shows the subvolume's device while the maps of
// /proc show the file system's.
TEST(e2e_in_use, BtrfsSubvolume) {
    if (!running_as_root())
        GTEST_SKIP() << "needs root: a loop device for the btrfs image";
    if (!run_command("command -v mkfs.btrfs && command -v btrfs"))
        GTEST_SKIP() << "btrfs-progs are not installed";
    PrivateMounts ns;
    if (!ns.failure().empty())
        GTEST_SKIP() << ns.failure();
    TempDir t;
    t.make({"FS/"});
    const std::string image = t.host("btrfs.img");
    ASSERT_TRUE(run_command("truncate -s 256M " + image + " && mkfs.btrfs -q -f " + image));
    if (!run_command("mount -o loop " + image + " " + t.host("FS")))
        GTEST_SKIP() << "the btrfs image could not be mounted";
    Unmount fs{t.host("FS")};
    unlink(image.c_str());
    ASSERT_TRUE(run_command("btrfs subvolume create " + t.host("FS/SUB")));
    t.make({"FS/SUB/OLD/", "FS/SUB/OLD/HELD.TXT", "FS/SUB/OLD/MAPPED.TXT", "FS/SUB/OLD/FREE.TXT"});
    const std::string in = t.host("FS/SUB/OLD/");
    Holder holder([&](int ready) {
        say(ready, hold(in + "HELD.TXT") && hold(in + "MAPPED.TXT", O_RDONLY, true));
    });
    ASSERT_TRUE(holder.ok());
    const std::string old = "C:\\" + t.dos() + "\\FS\\SUB\\OLD";
    RunOptions o;
    o.cwd = t.host("FS/SUB");

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o, {deleted(old + "\\FREE.TXT")}, 1, 0));
    EXPECT_EQ(t.listing(), (Listing{"FS/", "FS/SUB/", "FS/SUB/OLD/", "FS/SUB/OLD/HELD.TXT",
                                    "FS/SUB/OLD/MAPPED.TXT"}));
}

// A mounted disk image is held by the kernel's loop device, not by any
// process's descriptor: it stays beside what goes.
TEST(e2e_in_use, BackingFileOfALoopDeviceStays) {
    if (!running_as_root())
        GTEST_SKIP() << "needs root: a loop device for the image";
    PrivateMounts ns;
    if (!ns.failure().empty())
        GTEST_SKIP() << ns.failure();
    TempDir t;
    t.make({"OLD/", "OLD/A.TXT", "MNT/"});
    const std::string image = t.host("OLD/DISK.IMG");
    if (!run_command("truncate -s 16M " + image + " && mkfs.ext4 -q -F " + image))
        GTEST_SKIP() << "e2fsprogs are not installed";
    if (!run_command("mount -o loop " + image + " " + t.host("MNT")))
        GTEST_SKIP() << "the image could not be mounted through a loop device";
    Unmount mounted{t.host("MNT")};
    const std::string old = "C:\\" + t.dos() + "\\OLD";
    RunOptions o;
    o.cwd = t.path();

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o, {deleted(old + "\\A.TXT")}, 1, 0));
    Listing left;
    for (const std::string &entry : t.listing())
        if (entry.compare(0, 4, "OLD/") == 0)
            left.push_back(entry);
    EXPECT_EQ(left, (Listing{"OLD/", "OLD/DISK.IMG"}));
}

// An entry of binfmt_misc, mounted at dir, for files of an extension no
// other file has, named for this process and removed when the object goes:
// entries are the kernel's own (one set for each user namespace since 6.7).
class BinfmtEntry {
public:
    BinfmtEntry(const std::string &dir, const std::string &tag, const std::string &interpreter,
                const std::string &flags) {
        const std::string name = "skrub-e2e-" + std::to_string(getpid()) + "-" + tag;
        const std::string rule = ":" + name + ":E::" + name + "::" + interpreter + ":" + flags;
        const int fd = open((dir + "/register").c_str(), O_WRONLY | O_CLOEXEC);
        const bool written = fd >= 0 && write(fd, rule.data(), rule.size()) ==
                                            static_cast<ssize_t>(rule.size());
        error_ = written ? 0 : errno;
        if (fd >= 0)
            close(fd);
        if (written)
            path_ = dir + "/" + name;
    }
    ~BinfmtEntry() { command("-1"); }
    BinfmtEntry(const BinfmtEntry &) = delete;
    BinfmtEntry &operator=(const BinfmtEntry &) = delete;
    // Empty once registered, else why not.
    std::string failure() const {
        return path_.empty() ? std::string("binfmt_misc refused the entry: ") + strerror(error_)
                             : "";
    }
    // "0" disables the entry, "-1" removes it.
    bool command(const char *word) {
        const int fd = path_.empty() ? -1 : open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        const bool done = fd >= 0 && write(fd, word, strlen(word)) > 0;
        if (fd >= 0)
            close(fd);
        if (done && strcmp(word, "-1") == 0)
            path_.clear();
        return done;
    }

private:
    std::string path_;
    int error_ = 0;
};

// An interpreter registered in binfmt_misc with flag F, which the kernel
// opens at registration and holds with no process's descriptor, stays,
// disabled or not; one registered without it, opened only at each exec,
// goes. The mount is this test's own, beside the tree.
TEST(e2e_in_use, InterpreterHeldByBinfmtMiscStays) {
    PrivateMounts ns;
    if (!ns.failure().empty())
        GTEST_SKIP() << ns.failure();
    TempDir t;
    t.make({"OLD/", "OLD/A.TXT", "OLD/HELD", "OLD/DISABLED", "OLD/FREE", "BINFMT/"});
    for (const char *name : {"OLD/HELD", "OLD/DISABLED", "OLD/FREE"})
        ASSERT_EQ(chmod(t.host(name).c_str(), 0755), 0);
    const std::string dir = t.host("BINFMT");
    if (mount("binfmt_misc", dir.c_str(), "binfmt_misc", 0, nullptr) != 0)
        GTEST_SKIP() << "binfmt_misc could not be mounted: " << strerror(errno);
    Unmount mounted{dir};
    BinfmtEntry held(dir, "held", t.host("OLD/HELD"), "F");
    BinfmtEntry disabled(dir, "disabled", t.host("OLD/DISABLED"), "PF");
    BinfmtEntry free_entry(dir, "free", t.host("OLD/FREE"), "");
    for (const BinfmtEntry *e : {&held, &disabled, &free_entry})
        if (!e->failure().empty())
            GTEST_SKIP() << e->failure();
    ASSERT_TRUE(disabled.command("0"));
    const std::string old = "C:\\" + t.dos() + "\\OLD";
    RunOptions o;
    o.cwd = t.path();

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o, {deleted(old + "\\A.TXT"), deleted(old + "\\FREE")}, 2, 0));
    Listing left;
    for (const std::string &entry : t.listing())
        if (entry.compare(0, 4, "OLD/") == 0)
            left.push_back(entry);
    EXPECT_EQ(left, (Listing{"OLD/", "OLD/DISABLED", "OLD/HELD"}));
}

// An entry whose held interpreter cannot be told from what binfmt_misc
// shows leaves the snapshot not whole: nothing goes.
TEST(e2e_in_use, BinfmtMiscEntryThatCannotBeToldHoldsEverything) {
    PrivateMounts ns;
    if (!ns.failure().empty())
        GTEST_SKIP() << ns.failure();
    struct Case {
        const char *name;
        std::string file;  // in OLD
        bool relative;     // registered by its name from the fixture
    };
    const Case cases[] = {
        {"a name with a newline", "NEW\nLINE", false},
        {"a name relative to the registering process", "REL", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        t.make({"OLD/", "OLD/A.TXT", "OLD/" + c.file, "BINFMT/"});
        ASSERT_EQ(chmod(t.host("OLD/" + c.file).c_str(), 0755), 0);
        const std::string dir = t.host("BINFMT");
        if (mount("binfmt_misc", dir.c_str(), "binfmt_misc", 0, nullptr) != 0)
            GTEST_SKIP() << "binfmt_misc could not be mounted: " << strerror(errno);
        Unmount mounted{dir};
        const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(here, 0);
        ASSERT_EQ(chdir(t.path().c_str()), 0);
        BinfmtEntry entry(dir, "odd", c.relative ? "OLD/" + c.file : t.host("OLD/" + c.file), "F");
        ASSERT_EQ(fchdir(here), 0);
        close(here);
        if (!entry.failure().empty())
            GTEST_SKIP() << entry.failure();
        const Listing before = t.listing();
        RunOptions o;
        o.cwd = t.path();

        Outcome r = run_skrub({"old"}, o);

        EXPECT_TRUE(
            kept_unseen(r, o, {}, 0, 0, "the interpreters binfmt_misc holds could not be read"));
        EXPECT_EQ(t.listing(), before);
    }
}

#ifdef HAVE_LIBURING
// A file registered in an io_uring's fixed table, its descriptor then
// closed, is read through the ring with no descriptor of the process.
TEST(e2e_in_use, FileInAnIoUringsFixedTableStays) {
    TempDir t;
    t.make({"OLD/", "OLD/A.TXT", "OLD/RING.TXT"});
    Holder holder([&](int ready) {
        static struct io_uring ring;
        int fd = open(t.host("OLD/RING.TXT").c_str(), O_RDONLY);
        bool ok = fd >= 0 && io_uring_queue_init(4, &ring, 0) == 0 &&
                  io_uring_register_files(&ring, &fd, 1) == 0;
        if (fd >= 0)
            close(fd);
        say(ready, ok);
    });
    if (!holder.ok())
        GTEST_SKIP() << "no io_uring here";
    const std::string old = "C:\\" + t.dos() + "\\OLD";
    RunOptions o;
    o.cwd = t.path();

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o, {deleted(old + "\\A.TXT")}, 1, 0));
    EXPECT_EQ(t.listing(), (Listing{"OLD/", "OLD/RING.TXT"}));
}
#endif

// Where the working directory's file system is one that answers, the
// free space is read with no child: every way to one refused, it still is.
TEST(e2e_free_space, ReadWithNoChildWhereTheFileSystemAnswers) {
    TempDir t;
    t.make({"OLD/", "OLD/A.TXT"});
    RunOptions o;
    o.cwd = t.path();
    o.program = REFUSE_CALLS_BINARY;

    Outcome r = run_skrub({"fork", std::to_string(EPERM), SKRUB_PLAIN_BINARY, "old"}, o);

    ASSERT_NE(r.exit_code, 125) << "no filter here: " << describe(r);
    const std::string old = "C:\\" + t.dos() + "\\OLD";
    EXPECT_TRUE(completed(r, o, {deleted(old + "\\A.TXT"), removed(old)}, 1, 1));
}

#ifdef STUCK_FUSE_BINARY
// A FUSE file system of one file, mounted at at_ beside (or in) a tree
// OLD/A.TXT: by root in a mount namespace of its own, without allow_other,
// or by another user through fusermount3. stick() makes it stop answering;
// run() then tells whether a run waited on it.
class e2e_fuse : public ::testing::Test {
protected:
    explicit e2e_fuse(std::string at = "FUSE") : at_(std::move(at)) {}

    void SetUp() override {
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "this user may not open /dev/fuse";
        if (running_as_root()) {
            ns_.emplace();
            if (!ns_->failure().empty())
                GTEST_SKIP() << ns_->failure();
        } else if (!run_command("command -v fusermount3")) {
            GTEST_SKIP() << "no fusermount3: FUSE cannot be mounted by this user";
        }
        t_.make({"OLD/", "OLD/A.TXT", at_ + "/"});
        mountpoint_ = t_.host(at_);
        server_ = fork();
        ASSERT_GE(server_, 0);
        if (server_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execl(STUCK_FUSE_BINARY, STUCK_FUSE_BINARY, mountpoint_.c_str(), (char *)nullptr);
            _exit(127);
        }
        struct stat st;
        for (int i = 0; i < 500 && stat((mountpoint_ + "/file").c_str(), &st) != 0; i++)
            usleep(10000);
        ASSERT_EQ(stat((mountpoint_ + "/file").c_str(), &st), 0) << "the FUSE server did not start";
        // Its first chdir asks the server for access; from its answer on,
        // a chdir there asks nothing.
        pid_t probe = fork();
        if (probe == 0)
            _exit(chdir(mountpoint_.c_str()) == 0 ? 0 : 1);
        int status;
        ASSERT_EQ(waitpid(probe, &status, 0), probe);
        ASSERT_EQ(status, 0);
    }
    void TearDown() override { release(); }
    // Ends the server and takes its mounts away, so the tree can be read.
    // The server goes first: a holder closing its file waits on it.
    void release() {
        if (server_ > 0) {
            kill(server_, SIGKILL);
            waitpid(server_, nullptr, 0);
            server_ = -1;
        }
        for (const std::string &undo : undo_)
            run_command(undo);
        undo_.clear();
        // Another user's mount goes through umount, which allows a FUSE
        // mount whose user_id is the caller's as the kernel's table shows
        // it (libmount context_umount.c is_fuse_usermount); fusermount3
        // looks for it in /etc/mtab (fusermount.c may_unmount), which a
        // container's root may lack.
        if (!mountpoint_.empty() && umount2(mountpoint_.c_str(), MNT_DETACH) != 0 &&
            !run_command("umount -l " + mountpoint_))
            run_command("fusermount3 -u -z " + mountpoint_);
        mountpoint_.clear();
    }
    // Opens the file and sits in the mount, then becomes uid if given.
    void hold_file(std::optional<uid_t> uid = std::nullopt) {
        holder_.emplace([&](int ready) {
            bool ok = hold(mountpoint_ + "/file") && chdir(mountpoint_.c_str()) == 0;
            if (uid)
                ok = ok && setgid(*uid) == 0 && setuid(*uid) == 0 && prctl(PR_SET_DUMPABLE, 1) == 0;
            say(ready, ok);
        });
        ASSERT_TRUE(holder_->ok());
    }
    void stick() { ASSERT_EQ(kill(server_, SIGUSR1), 0); }
    // The server stopped, skrub old from beside the tree, which must not wait.
    Outcome run_stuck(RunOptions &o) {
        stick();
        o.cwd = t_.path();
        Outcome r = run({"old"}, o);
        EXPECT_FALSE(waited_) << "the run waited on the FUSE server";
        return r;
    }
    std::string old() const { return "C:\\" + t_.dos() + "\\OLD"; }

    // A run stuck in the kernel on the server cannot be killed; the server
    // is, after a while, which lets the run go on.
    Outcome run(const std::vector<std::string> &args, RunOptions o) {
        o.timeout_seconds = 60;
        std::atomic<bool> done{false};
        waited_ = false;
        std::thread watchdog([&] {
            for (int i = 0; i < 1000 && !done; i++)
                usleep(10000);
            if (!done) {
                waited_ = true;
                kill(server_, SIGKILL);
            }
        });
        Outcome r = run_skrub(args, o);
        done = true;
        watchdog.join();
        return r;
    }

    std::string at_;
    std::optional<PrivateMounts> ns_;
    TempDir t_;
    std::string mountpoint_;
    pid_t server_ = -1;
    std::optional<Holder> holder_;
    std::vector<std::string> undo_;  // commands that TearDown runs
    bool waited_ = false;
};

// A holder of a file there sits in the mount, then the file system stops
// answering: the run neither waits on it nor asks it anything.
TEST_F(e2e_fuse, FileSystemThatStoppedAnsweringIsNeverWaitedOn) {
    hold_file();
    RunOptions o;
    Outcome r = run_stuck(o);

    EXPECT_TRUE(completed(r, o, {deleted(old() + "\\A.TXT"), removed(old())}, 1, 1));
}

// From a working directory there, the tree given by its full path goes;
// the free-space readings, which only that file system could answer, fail
// in bounded time, and the run ends with the second one's code.
TEST_F(e2e_fuse, WorkingDirectoryThatStoppedAnsweringIsNeverWaitedOn) {
    stick();
    RunOptions o;
    o.cwd = mountpoint_;
    const std::string old = upper("C:\\" + t_.dos() + "\\OLD");
    Outcome r = run({old}, o);

    EXPECT_FALSE(waited_) << "the run waited on the FUSE server";
    Report report;
    EXPECT_TRUE(well_formed(r, old, &report, 21));
    EXPECT_EQ(report.deleted, (std::vector<std::string>{old + "\\A.TXT"}));
    EXPECT_EQ(report.removed, (std::vector<std::string>{old}));
    EXPECT_EQ(r.lines.size(), 4u) << describe(r);  // no free-space line
}

// With no child to make them, the free-space readings there fail as those
// not back in time do, and none is made in the program, where the server
// would hold it past any signal. No child: one descriptor free (the
// loader's), none left for a pipe; no process allowed (a limit that binds
// no root, kernel/fork.c copy_process); every way to a process refused by
// a sandbox. The build without sanitizers: theirs needs a thread and
// descriptors of its own.
enum class NoChildWay { ONE_DESCRIPTOR, NO_PROCESS, FORK_REFUSED };

struct NoChild {
    const char *name;
    NoChildWay way;
    int error;  // FORK_REFUSED's
};

const NoChild NO_CHILD[] = {
    {"NoDescriptorForThePipe", NoChildWay::ONE_DESCRIPTOR, 0},
    {"NoProcessAllowed", NoChildWay::NO_PROCESS, 0},
    {"ForkRefusedEPERM", NoChildWay::FORK_REFUSED, EPERM},
    {"ForkRefusedENOSYS", NoChildWay::FORK_REFUSED, ENOSYS},
};

void PrintTo(const NoChild &c, std::ostream *os) { *os << c.name; }

// The limit on descriptors below which a program run from here has one
// free: the standard streams and whatever this process leaves open across
// exec are taken.
rlim_t one_descriptor_free() {
    std::vector<bool> taken(3, true);
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        const int flags = fcntl(fd, F_GETFD);
        if (flags < 0 || (flags & FD_CLOEXEC) != 0)
            continue;
        if (taken.size() <= static_cast<size_t>(fd))
            taken.resize(static_cast<size_t>(fd) + 1, false);
        taken[static_cast<size_t>(fd)] = true;
    }
    taken.push_back(false);
    taken.push_back(false);
    size_t fd = 0, free_seen = 0;
    for (; free_seen < 2; fd++)
        free_seen += taken[fd] ? 0 : 1;
    return fd - 1;
}

class e2e_fuse_no_child : public e2e_fuse, public ::testing::WithParamInterface<NoChild> {};

TEST_P(e2e_fuse_no_child, WorkingDirectoryThatStoppedAnsweringFailsTheReadings) {
    const NoChild &c = GetParam();
    if (c.way == NoChildWay::NO_PROCESS && running_as_root())
        GTEST_SKIP() << "a limit on processes does not bind root";
    RunOptions o;
    std::vector<std::string> args;
    if (c.way == NoChildWay::FORK_REFUSED) {
        o.program = REFUSE_CALLS_BINARY;
        args = {"fork", std::to_string(c.error)};
    } else {
        o.program.clear();
        for (const char *p : {"/usr/bin/prlimit", "/bin/prlimit"})
            if (o.program.empty() && access(p, X_OK) == 0)
                o.program = p;
        ASSERT_FALSE(o.program.empty()) << "prlimit (util-linux) is missing";
        args = {c.way == NoChildWay::NO_PROCESS
                    ? std::string("--nproc=0")
                    : "--nofile=" + std::to_string(one_descriptor_free()),
                "--"};
    }
    stick();
    o.cwd = mountpoint_;
    const std::string old = upper("C:\\" + t_.dos() + "\\OLD");
    args.push_back(SKRUB_PLAIN_BINARY);
    args.push_back(old);
    Outcome r = run(args, o);

    EXPECT_FALSE(waited_) << "the run waited on the FUSE server";
    EXPECT_EQ(r.exit_code, 21) << describe(r);
    EXPECT_FALSE(r.timed_out) << describe(r);
    for (const std::string &line : r.lines)
        EXPECT_EQ(line.find(BYTES_FREED), std::string::npos) << describe(r);
}

INSTANTIATE_TEST_SUITE_P(Ways, e2e_fuse_no_child, ::testing::ValuesIn(NO_CHILD),
                         [](const ::testing::TestParamInfo<NoChild> &way) {
                             return std::string(way.param.name);
                         });

// Mounted inside the tree, on a directory or on a file, it stays, and so
// does the directory that holds it; nothing is asked of it.
class e2e_fuse_in_tree : public e2e_fuse {
protected:
    e2e_fuse_in_tree() : e2e_fuse("OLD/MNT") {}
};

TEST_F(e2e_fuse_in_tree, MountPointsThatStoppedAnsweringStayUnasked) {
    bool file_mount = running_as_root();
    if (file_mount) {
        t_.make({"OLD/F.TXT"});
        ASSERT_EQ(mount((mountpoint_ + "/file").c_str(), t_.host("OLD/F.TXT").c_str(), nullptr,
                        MS_BIND, nullptr),
                  0)
            << strerror(errno);
        undo_.push_back("umount -l " + t_.host("OLD/F.TXT"));
    }
    RunOptions o;
    Outcome r = run_stuck(o);

    EXPECT_TRUE(completed(r, o, {deleted(old() + "\\A.TXT")}, 1, 0));
    release();
    Listing left;
    for (const std::string &entry : t_.listing())
        if (entry.compare(0, 4, "OLD/") == 0)
            left.push_back(entry);
    EXPECT_EQ(left, file_mount ? (Listing{"OLD/", "OLD/F.TXT", "OLD/MNT/"})
                               : (Listing{"OLD/", "OLD/MNT/"}));
}

// A loop device whose backing file is there: the kernel holds that file,
// and its name is never looked up; everything of that file system counts
// as held.
TEST_F(e2e_fuse, LoopDeviceBackedThereIsNeverWaitedOn) {
    if (!running_as_root())
        GTEST_SKIP() << "needs root: a loop device";
    FILE *p = popen(("losetup --show -f " + mountpoint_ + "/file 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char device[64] = "";
    bool attached = fgets(device, sizeof(device), p) != nullptr;
    pclose(p);
    if (!attached)
        GTEST_SKIP() << "no loop device could be attached";
    device[strcspn(device, "\n")] = '\0';
    undo_.push_back(std::string("losetup -d ") + device);
    RunOptions o;
    Outcome r = run_stuck(o);

    EXPECT_TRUE(completed(r, o, {deleted(old() + "\\A.TXT"), removed(old())}, 1, 1));
}

// An unprivileged run may not stat the held file nor the holder's working
// directory there: /proc still tells the file's inode, and the snapshot is
// whole.
TEST_F(e2e_fuse, FileSystemThatRefusesTheUserLeavesTheSnapshotWhole) {
    if (!running_as_root())
        GTEST_SKIP() << "needs root: a holder that becomes another user";
    hold_file(kNobody);
    TempDir mine, bin;
    mine.make({"OLD/", "OLD/A.TXT"});
    mine.chown_all(kNobody, kNobody);
    RunOptions o;
    o.cwd = mine.path();
    o.uid = kNobody;
    o.program = bin.copy_program();

    Outcome r = run_skrub({"old"}, o);

    const std::string old = "C:\\" + mine.dos() + "\\OLD";
    EXPECT_TRUE(completed(r, o, {deleted(old + "\\A.TXT"), removed(old)}, 1, 1));
}
#endif

}  // namespace
}  // namespace e2e
