// Whole-tree runs of the program on real trees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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
        TypedPath{"DoubledBackslash", [](const TempDir &) { return std::string("build\\\\"); },
                  [](const TempDir &dir) { return "C:\\" + dir.dos() + "\\BUILD"; }}),
    [](const auto &p) { return std::string(p.param.name); });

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

// Only plain files (0x00, 0x20) and plain directories (0x10 alone) are
// taken; read-only marks are cleared first.
TEST(e2e_attributes, OnlyPlainEntriesGo) {
    TempDir t;
    t.make({"OLD/", "OLD/A.TXT", "OLD/RO.TXT", "OLD/HID/", "OLD/HID/H.TXT", "OLD/SYS/",
            "OLD/SYS/S.TXT", "OLD/HDIR/", "OLD/HDIR/F.TXT", "OLD/ADIR/", "OLD/ADIR/F.TXT",
            "OLD/PLAIN/", "OLD/PLAIN/F.TXT"});
    const std::pair<const char *, const char *> words[] = {
        {"OLD/RO.TXT", "0x21"},     {"OLD/HID/H.TXT", "0x2"}, {"OLD/SYS/S.TXT", "0x4"},
        {"OLD/HDIR", "0x12"},       {"OLD/ADIR", "0x30"},     {"OLD/PLAIN", "0x10"},
        {"OLD/PLAIN/F.TXT", "0x20"}};
    for (const auto &[rel, word] : words)
        if (!t.set_dos_attributes(rel, word))
            GTEST_SKIP() << "no user attributes on " << t.path();
    const std::string old = "C:\\" + t.dos() + "\\OLD";
    RunOptions o;
    o.cwd = t.path();

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o,
                          {deleted(old + "\\A.TXT"), deleted(old + "\\RO.TXT"),
                           deleted(old + "\\PLAIN\\F.TXT"), removed(old + "\\PLAIN")},
                          3, 1));
    EXPECT_EQ(t.listing(),
              (Listing{"OLD/", "OLD/ADIR/", "OLD/ADIR/F.TXT", "OLD/HDIR/", "OLD/HDIR/F.TXT",
                       "OLD/HID/", "OLD/HID/H.TXT", "OLD/SYS/", "OLD/SYS/S.TXT"}));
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

TEST(e2e_scale, ThousandLeafDirectoriesUnderSixtyFourDescriptors) {
    TempDir t;
    const std::string old = "C:\\" + t.dos() + "\\OLD";
    std::vector<std::string> items{"OLD/"}, entries;
    for (char a = '0'; a <= '9'; ++a) {
        const std::string ra = std::string("OLD/A") + a;
        items.push_back(ra + "/");
        for (char b = '0'; b <= '9'; ++b) {
            const std::string rb = ra + "/B" + b;
            items.push_back(rb + "/");
            for (char c = '0'; c <= '9'; ++c) {
                const std::string rc = rb + "/C" + c;
                items.push_back(rc + "/");
                items.push_back(rc + "/F.TXT");
                std::string dc = old + "\\A" + a + "\\B" + b + "\\C" + c;
                entries.push_back(deleted(dc + "\\F.TXT"));
                entries.push_back(removed(dc));
            }
            entries.push_back(removed(old + "\\A" + a + "\\B" + b));
        }
        entries.push_back(removed(old + "\\A" + a));
    }
    entries.push_back(removed(old));
    t.make(items);
    RunOptions o;
    o.cwd = t.path();
    o.max_files = 64;

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o, entries, 1000, 1111));
    EXPECT_EQ(t.listing(), Listing{});
}

// More directories open at once than there are descriptors.
TEST(e2e_scale, ChainDeeperThanSixtyFourDescriptors) {
    TempDir t;
    std::string rel = "OLD/", shown = "C:\\" + t.dos() + "\\OLD";
    std::vector<std::string> items{rel}, entries{removed(shown)};
    unsigned levels = 0;
    // The deepest directory must still be listable: its path + "\*.*".
    while (shown.size() + 2 + 4 <= 255) {
        items.push_back(rel + "F");
        entries.push_back(deleted(shown + "\\F"));
        rel += "D/";
        shown += "\\D";
        items.push_back(rel);
        entries.push_back(removed(shown));
        ++levels;
    }
    ASSERT_GT(levels, 64u);
    t.make(items);
    RunOptions o;
    o.cwd = t.path();
    o.max_files = 64;

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o, entries, levels, levels + 1));
    EXPECT_EQ(t.listing(), Listing{});
}

}  // namespace
}  // namespace e2e
