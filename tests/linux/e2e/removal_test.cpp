// Whole-tree runs of the program on real trees: the forms of the target,
// names, links and mounts met, a working directory inside, and what a run
// may not change (permissions, immutable files, a read-only file system).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using Listing = std::vector<std::string>;

enum class Form { Relative, Rooted, Drive };

struct Target {
    std::string arg;    // as typed
    std::string shown;  // as the output names it
};

// The directory `name` of t as typed in each form, in lower case where we
// choose the case.
Target target(const TempDir &t, Form form, const std::string &name) {
    switch (form) {
    case Form::Relative:
        return {name, "C:\\" + t.dos() + "\\" + upper(name)};
    case Form::Rooted:
        return {"\\" + t.dos() + "\\" + name, upper("\\" + t.dos() + "\\" + name)};
    case Form::Drive:
        break;
    }
    return {"c:\\" + t.dos() + "\\" + name, upper("c:\\" + t.dos() + "\\" + name)};
}

const char *form_name(Form form) {
    switch (form) {
    case Form::Relative:
        return "Relative";
    case Form::Rooted:
        return "Rooted";
    case Form::Drive:
        break;
    }
    return "Drive";
}

void PrintTo(Form form, std::ostream *os) { *os << form_name(form); }

// Host name of the target directory, form of the argument naming it.
class e2e_full_removal : public ::testing::TestWithParam<std::tuple<std::string, Form>> {};

TEST_P(e2e_full_removal, RemovesTheTreeDepthFirst) {
    const auto &[host_name, form] = GetParam();
    TempDir t;
    t.make({host_name + "/", host_name + "/A.TXT", host_name + "/Sub/", host_name + "/Sub/b.txt"});
    const Target tg = target(t, form, "old");
    RunOptions o;
    o.cwd = t.path();

    Outcome r = run_skrub({tg.arg}, o);

    EXPECT_TRUE(completed(r, o,
                          {deleted(tg.shown + "\\A.TXT"), deleted(tg.shown + "\\Sub\\b.txt"),
                           removed(tg.shown + "\\Sub"), removed(tg.shown)},
                          2, 2));
    EXPECT_EQ(t.listing(), Listing{});
}

INSTANTIATE_TEST_SUITE_P(
    HostCaseAndForm, e2e_full_removal,
    ::testing::Combine(::testing::Values("OLD", "old", "Old"),
                       ::testing::Values(Form::Relative, Form::Rooted, Form::Drive)),
    [](const auto &p) { return std::get<0>(p.param) + "_" + form_name(std::get<1>(p.param)); });

// Paths as a shell's completion and a Linux user type them: "/" is "\\",
// and a trailing separator goes.
struct TypedPath {
    const char *name;
    std::function<std::string(const TempDir &)> argument, shown;
};

void PrintTo(const TypedPath &p, std::ostream *os) { *os << p.name; }

class e2e_typed_path : public ::testing::TestWithParam<TypedPath> {};

TEST_P(e2e_typed_path, RemovesTheTree) {
    TempDir t;
    t.make({"build/", "build/a.o", "build/sub/", "build/sub/b.o"});
    const std::string shown = GetParam().shown(t);
    RunOptions o;
    o.cwd = t.path();

    Outcome r = run_skrub({GetParam().argument(t)}, o);

    EXPECT_TRUE(completed(r, o,
                          {deleted(shown + "\\a.o"), deleted(shown + "\\sub\\b.o"),
                           removed(shown + "\\sub"), removed(shown)},
                          2, 2));
    EXPECT_EQ(t.listing(), Listing{});
}

INSTANTIATE_TEST_SUITE_P(
    Forms, e2e_typed_path,
    ::testing::Values(
        TypedPath{"TrailingSlash", [](const TempDir &) { return std::string("build/"); },
                  [](const TempDir &dir) { return "C:\\" + dir.dos() + "\\BUILD"; }},
        TypedPath{"Absolute", [](const TempDir &dir) { return dir.path() + "/build"; },
                  [](const TempDir &dir) {
                      return upper(dos_dir(dir.path())).insert(0, "\\") + "\\BUILD";
                  }},
        TypedPath{"DotSlash", [](const TempDir &) { return std::string("./build"); },
                  [](const TempDir &) { return std::string(".\\BUILD"); }},
        TypedPath{"TrailingBackslash", [](const TempDir &) { return std::string("build\\"); },
                  [](const TempDir &dir) { return "C:\\" + dir.dos() + "\\BUILD"; }},
        // Read by its text: "sub" is gone by the time the target is removed.
        TypedPath{"DotDotLast", [](const TempDir &) { return std::string("build/sub/.."); },
                  [](const TempDir &) { return std::string("BUILD\\SUB\\.."); }},
        TypedPath{"DoubledBackslash", [](const TempDir &) { return std::string("build\\\\"); },
                  [](const TempDir &dir) { return "C:\\" + dir.dos() + "\\BUILD"; }}),
    [](const auto &p) { return std::string(p.param.name); });

// "X\Y\Z\..\..\Y" is X\Y by its text, whatever the walk removes on the way
// the text spells: Z goes (with patterns, in the first pass, and the second
// still finds the target), and then the target itself. The dry run
// foresees just that.
class e2e_dotdot_target : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(e2e_dotdot_target, NamesTheSameDirectoryThroughoutTheRun) {
    TempDir t;
    t.make({"x/", "x/y/", "x/y/a.bak", "x/y/a.tmp", "x/y/z/", "x/y/z/b.bak", "x/k.txt"});
    const std::string Y = "X\\Y\\Z\\..\\..\\Y";
    const std::vector<std::string> &patterns = GetParam();
    std::vector<std::string> real_args = {"x/y/z/../../y"}, dry_args = {"-n", real_args[0]};
    real_args.insert(real_args.end(), patterns.begin(), patterns.end());
    dry_args.insert(dry_args.end(), patterns.begin(), patterns.end());
    RunOptions o;
    o.cwd = t.path();

    Outcome dry = run_skrub(dry_args, o);
    Outcome real = run_skrub(real_args, o);

    EXPECT_TRUE(completed(real, o,
                          {deleted(Y + "\\a.bak"), deleted(Y + "\\a.tmp"),
                           deleted(Y + "\\z\\b.bak"), removed(Y + "\\z"), removed(Y)},
                          3, 2));
    EXPECT_EQ(t.listing(), (Listing{"x/", "x/k.txt"}));
    EXPECT_EQ(dry.exit_code, 0) << describe(dry);
    EXPECT_EQ(dry.lines, as_dry_run(real.lines)) << describe(dry) << describe(real);
}

INSTANTIATE_TEST_SUITE_P(FullAndPatterns, e2e_dotdot_target,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"*.bak", "*.tmp"}),
                         [](const auto &p) { return p.param.empty() ? "Full" : "Patterns"; });

TEST(e2e_names, TwoNamesDifferingOnlyInCaseAreLeftAlone) {
    TempDir t;
    t.make({"Old/", "Old/A.TXT", "OLD/", "OLD/B.TXT"});
    const Listing before = t.listing();
    RunOptions o;
    o.cwd = t.path();

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o, {}, 0, 0));
    EXPECT_EQ(t.listing(), before);
}

TEST(e2e_links, LinksInTheTreeAreDeletedAndNotFollowed) {
    TempDir t;
    t.make({"OUT/", "OUT/K.TXT", "OUT/IN/", "OUT/IN/L.TXT", "OLD/", "OLD/A.TXT"});
    t.symlink("OLD/TODIR", "../OUT");
    t.symlink("OLD/TOFILE", "../OUT/K.TXT");
    t.symlink("OLD/DANGLING", "../NOWHERE");
    const std::string old = "C:\\" + t.dos() + "\\OLD";
    RunOptions o;
    o.cwd = t.path();

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o,
                          {deleted(old + "\\A.TXT"), deleted(old + "\\TODIR"),
                           deleted(old + "\\TOFILE"), deleted(old + "\\DANGLING"), removed(old)},
                          4, 1));
    EXPECT_EQ(t.listing(), (Listing{"OUT/", "OUT/IN/", "OUT/IN/L.TXT", "OUT/K.TXT"}));
}

TEST(e2e_links, TargetLinkedToADirectoryIsNotFollowed) {
    TempDir t;
    t.make({"OUT/", "OUT/K.TXT", "OUT/IN/", "OUT/IN/L.TXT"});
    t.symlink("LINKED", "OUT");
    RunOptions o;
    o.cwd = t.path();

    Outcome r = run_skrub({"linked"}, o);

    // The link is a file, so it is not removed as a directory either.
    EXPECT_TRUE(completed(r, o, {}, 0, 0));
    EXPECT_EQ(t.listing(), (Listing{"LINKED", "OUT/", "OUT/IN/", "OUT/IN/L.TXT", "OUT/K.TXT"}));
}

// Started in OLD\SUB\HERE with a path from the root to OLD.
class e2e_from_inside : public ::testing::TestWithParam<Form> {};

TEST_P(e2e_from_inside, KeepsTheCurrentDirectoryAndWhatHoldsIt) {
    TempDir t;
    t.make({"OLD/", "OLD/A.TXT", "OLD/SUB/", "OLD/SUB/B.TXT", "OLD/SUB/HERE/", "OLD/SUB/HERE/C.TXT",
            "OLD/SUB/HERE/IN/", "OLD/SUB/HERE/IN/D.TXT", "OLD/OTHER/", "OLD/OTHER/E.TXT"});
    const Target tg = target(t, GetParam(), "old");
    const std::string &old = tg.shown;
    RunOptions o;
    o.cwd = t.host("OLD/SUB/HERE");

    Outcome r = run_skrub({tg.arg}, o);

    EXPECT_TRUE(
        completed(r, o,
                  {deleted(old + "\\A.TXT"), deleted(old + "\\SUB\\B.TXT"),
                   deleted(old + "\\SUB\\HERE\\C.TXT"), deleted(old + "\\SUB\\HERE\\IN\\D.TXT"),
                   removed(old + "\\SUB\\HERE\\IN"), deleted(old + "\\OTHER\\E.TXT"),
                   removed(old + "\\OTHER")},
                  5, 2));
    EXPECT_EQ(t.listing(), (Listing{"OLD/", "OLD/SUB/", "OLD/SUB/HERE/"}));
}

INSTANTIATE_TEST_SUITE_P(Forms, e2e_from_inside, ::testing::Values(Form::Rooted, Form::Drive),
                         [](const auto &p) { return std::string(form_name(p.param)); });

TEST(e2e_mounts, MountInTheTreeIsNeitherEnteredNorRemoved) {
    PrivateMounts ns;
    if (!ns.failure().empty())
        GTEST_SKIP() << ns.failure();
    TempDir t;
    t.make({"OLD/", "OLD/A.TXT", "OLD/SUB/", "OLD/SUB/B.TXT", "OLD/DEEP/", "OLD/DEEP/C.TXT",
            "OLD/DEEP/MP/"});
    if (!t.mount_tmpfs("OLD/DEEP/MP"))
        GTEST_SKIP() << "tmpfs could not be mounted";
    t.make({"OLD/DEEP/MP/M.TXT"});
    const std::string old = "C:\\" + t.dos() + "\\OLD";
    RunOptions o;
    o.cwd = t.path();

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o,
                          {deleted(old + "\\A.TXT"), deleted(old + "\\SUB\\B.TXT"),
                           removed(old + "\\SUB"), deleted(old + "\\DEEP\\C.TXT")},
                          3, 1));
    EXPECT_EQ(t.listing(), (Listing{"OLD/", "OLD/DEEP/", "OLD/DEEP/MP/", "OLD/DEEP/MP/M.TXT"}));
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
TEST(e2e_mounts, BindMountsOnTheSameDeviceAreLeftAlone) {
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
TEST(e2e_mounts, ReadOnlyFileSystemIsLeftAsItIs) {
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

// Child cgroups in a cgroup2 of the test's own (in a cgroup namespace of
// its own, so the mount's root is the test's cgroup), each listing its
// interface files: rmdir removes such a directory all the same
// (cgroup_rmdir, kernel/cgroup/cgroup.c), though none of them can go.
class Cgroups {
public:
    explicit Cgroups(const TempDir &t) : mnt_(t.host("CG")) {
        name_ = upper(t.path().substr(t.path().rfind('/') + 1));
        unshare(CLONE_NEWCGROUP);  // a mount of the whole hierarchy where this fails
        if (mkdir(mnt_.c_str(), 0755) != 0 ||
            mount("none", mnt_.c_str(), "cgroup2", 0, nullptr) != 0) {
            why_ = std::string("cgroup2 could not be mounted: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        for (const char *rel : {"", "A", "A/B"}) {
            if (mkdir(host(rel).c_str(), 0755) != 0) {
                why_ = "no child cgroup in the test's own cgroup (needs root, or a cgroup "
                       "delegated to this user): " +
                       std::string(std::strerror(errno));
                return;
            }
            made_.push_back(rel);
        }
    }
    ~Cgroups() {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            rmdir(host(*it).c_str());
        if (mounted_)
            umount2(mnt_.c_str(), MNT_DETACH);
    }
    Cgroups(const Cgroups &) = delete;
    Cgroups &operator=(const Cgroups &) = delete;

    const std::string &failure() const { return why_; }
    // Paths in the test's fixture, the cgroup NAME and its descendants.
    std::string host(const std::string &rel) const {
        return mnt_ + "/" + name_ + (rel.empty() ? "" : "/" + rel);
    }
    std::string dos(const std::string &rel) const { return "CG\\" + name_ + "\\" + rel; }
    bool all_there() const {
        struct stat st;
        for (const std::string &rel : made_)
            if (stat((host(rel) + "/cgroup.procs").c_str(), &st) != 0)
                return false;
        return made_.size() == 3;
    }

private:
    std::string mnt_, name_, why_;
    bool mounted_ = false;
    std::vector<std::string> made_;
};

// The cgroups of a test, in mounts of its own.
class e2e_kernel_fs : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ns_.failure().empty())
            GTEST_SKIP() << ns_.failure();
        if (!cg_.failure().empty())
            GTEST_SKIP() << cg_.failure();
    }
    PrivateMounts ns_;  // made first: for a user other than root the test starts again in it
    TempDir t_;
    Cgroups cg_{t_};
};

// A kernel file system is never walked: a target on one lists nothing and
// stays, with or without a pattern.
TEST_F(e2e_kernel_fs, CgroupTargetStays) {
    TempDir &t = t_;
    Cgroups &cg = cg_;
    RunOptions o;
    o.cwd = t.path();
    const std::vector<std::vector<std::string>> runs = {
        {cg.dos("A")}, {cg.dos("A"), "*"}, {cg.dos("A\\B")}};
    for (const auto &args : runs) {
        SCOPED_TRACE(args.size() == 1 ? args[0] : args[0] + " " + args[1]);
        Outcome r = run_skrub(args, o);
        EXPECT_TRUE(completed(r, o, {}, 0, 0));
        ASSERT_TRUE(cg.all_there());
    }
}

// A cgroup mounted inside a tree is a mount point and stays.
TEST_F(e2e_kernel_fs, CgroupMountedInTheTreeStays) {
    TempDir &t = t_;
    Cgroups &cg = cg_;
    t.make({"OLD/", "OLD/A.TXT", "OLD/IN/"});
    const std::string in = t.host("OLD/IN");
    ASSERT_EQ(mount(cg.host("").c_str(), in.c_str(), nullptr, MS_BIND, nullptr), 0);
    struct Umount {
        std::string at;
        ~Umount() { umount2(at.c_str(), MNT_DETACH); }
    } umount_at{in};
    const std::string old = "C:\\" + t.dos() + "\\OLD";
    RunOptions o;
    o.cwd = t.path();

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o, {deleted(old + "\\A.TXT")}, 1, 0));
    EXPECT_TRUE(cg.all_there());
}

TEST(e2e_permissions, UnreadableSubdirectoryIsTreatedAsEmpty) {
    TempDir t;
    t.make({"OLD/", "OLD/A.TXT", "OLD/SUB/", "OLD/SUB/B.TXT", "OLD/KEEP/", "OLD/KEEP/D.TXT",
            "OLD/KEEP/LOCK/", "OLD/KEEP/LOCK/C.TXT"});
    TempDir bin;
    RunOptions o = unprivileged(t, bin);
    t.chmod("OLD/KEEP/LOCK", 0);
    const std::string old = "C:\\" + t.dos() + "\\OLD";

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o,
                          {deleted(old + "\\A.TXT"), deleted(old + "\\SUB\\B.TXT"),
                           removed(old + "\\SUB"), deleted(old + "\\KEEP\\D.TXT")},
                          3, 1));
    t.chmod("OLD/KEEP/LOCK", 0700);
    EXPECT_EQ(t.listing(), (Listing{"OLD/", "OLD/KEEP/", "OLD/KEEP/LOCK/", "OLD/KEEP/LOCK/C.TXT"}));
}

// A working directory the user may not search refuses the lookup of every
// name from it, "." included (fs/namei.c, may_lookup): a relative target
// names nothing, a rooted one outside goes, and the free space is still read
// from the working directory's file system.
TEST(e2e_unprivileged, WorkingDirectoryItMayNotSearch) {
    TempDir t, bin;
    t.make({"W/", "W/OLD/", "W/OLD/A.TXT", "T/", "T/SUB/", "T/SUB/B.TXT"});
    RunOptions o = unprivileged(t, bin);
    o.cwd = t.host("W");
    // No one may enter a directory they may not search: the run takes its
    // search permission away once there.
    auto run_in_w = [&](const std::string &target) {
        RunOptions in_w = o;
        in_w.program = "/bin/sh";
        Outcome r = run_skrub({"-c", "chmod 0 . && exec \"$0\" \"$1\"", o.program, target}, in_w);
        t.chmod("W", 0755);
        return r;
    };
    const std::string other = "\\" + upper(t.dos()) + "\\T";

    Outcome relative = run_in_w("old");
    Outcome rooted = run_in_w("\\" + t.dos() + "\\t");

    EXPECT_TRUE(completed(relative, o, {}, 0, 0));
    EXPECT_TRUE(completed(
        rooted, o, {deleted(other + "\\SUB\\B.TXT"), removed(other + "\\SUB"), removed(other)}, 1,
        2));
    EXPECT_EQ(t.listing(), (Listing{"W/", "W/OLD/", "W/OLD/A.TXT"}));
}

const uid_t kSomeoneElse = 12345;

// Run as nobody on a tree nobody owns: what nobody may delete goes, the
// rest and every directory above it stays, and nothing is said about it.
TEST(e2e_permissions, WhatMayGoGoesAndTheRestStaysSilently) {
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
TEST(e2e_file_kinds, FifosSocketsAndDevicesGoWithoutBeingOpened) {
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

}  // namespace
}  // namespace e2e
