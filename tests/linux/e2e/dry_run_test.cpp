// Dry runs: on a tree nobody changes in between, a dry run prints the
// entries the real run then removes, in the same order, and changes
// nothing at all; beside them, what would stay and why.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using Lines = std::vector<std::string>;

// What a case sets up and keeps until both runs are done.
struct Prepared {
    RunOptions options;
    std::vector<std::unique_ptr<InodeFlag>> flags;
    std::unique_ptr<Holder> holder;
    std::string base;  // the directory of t that holds OLD, "" for t itself
    std::string skip;  // why the case cannot be built here
};

// A line of the dry run for what would stay: the entry under OLD ("" for
// OLD itself), and why.
struct Kept {
    bool directory;
    const char *under;
    const char *why;
};

struct Case {
    const char *name;
    std::vector<std::string> items;  // under t, as TempDir::make takes them
    std::vector<std::string> patterns;
    std::function<void(TempDir &, TempDir &, Prepared &)> prepare;
    bool private_mounts = false;  // mounts in a namespace of the test's own
    std::vector<Kept> kept = {};  // in any order; none given: not checked
};

void marks(TempDir &t, TempDir &, Prepared &s) {
    for (const auto &[rel, word] : {std::pair<const char *, const char *>{"OLD/RO.TXT", "0x21"},
                                    {"OLD/KEEP/H.TXT", "0x2"},
                                    {"OLD/KEEP/RS.TXT", "0x5"},
                                    {"OLD/GOES/RO.BAK", "0x1"},
                                    {"OLD/SYSDIR", "0x14"}})
        if (!t.set_dos_attributes(rel, word))
            s.skip = "no user attributes on " + t.path();
}

void held(TempDir &t, TempDir &, Prepared &s) {
    s.holder = std::make_unique<Holder>(t.path(), t.host("OLD/HELD/B.TXT"));
    if (!s.holder->ok())
        s.skip = "the holder did not start";
}

// As an unprivileged user: a directory it may not write, a read-only mark
// it may not clear, and (as root) a sticky directory of root's holding a
// file of root's, with one of the user's beside it.
void permissions(TempDir &t, TempDir &bin, Prepared &s) {
    if (!t.set_dos_attributes("OLD/RO.TXT", "0x21"))
        s.skip = "no user attributes on " + t.path();
    s.options = unprivileged(t, bin);
    t.chmod("OLD/LOCKED", 0555);
    t.chmod("OLD/RO.TXT", 0444);
    if (running_as_root()) {
        ASSERT_EQ(chown(t.host("OLD/STICKY").c_str(), 0, 0), 0);
        ASSERT_EQ(chown(t.host("OLD/STICKY/ROOTS.TXT").c_str(), 0, 0), 0);
    }
    t.chmod("OLD/STICKY", 01777);
}

// As an unprivileged user, in a tree of its own: a file it may unlink but
// not write, marked read-only, with two names. The first name listed goes,
// its mark shared by the other; the second then is the file's only link,
// whose mark cannot be cleared, so it stays, and so do both directories.
void shared_mark(TempDir &t, TempDir &bin, Prepared &s) {
    if (!t.set_dos_attributes("OLD/LINKS/A.TXT", "0x21"))
        s.skip = "no user attributes on " + t.path();
    s.options = unprivileged(t, bin);
    const std::string a = t.host("OLD/LINKS/A.TXT");
    if (running_as_root()) {
        ASSERT_EQ(chown(a.c_str(), 0, 0), 0);
    }
    t.chmod("OLD/LINKS/A.TXT", running_as_root() ? 0644 : 0444);
    ASSERT_EQ(link(a.c_str(), t.host("OLD/LINKS/B.TXT").c_str()), 0);
}

void unchangeable(TempDir &t, TempDir &, Prepared &s) {
    if (!running_as_root()) {
        s.skip = "inode flags need root";
        return;
    }
    s.flags.push_back(std::make_unique<InodeFlag>(t.host("OLD/IMM.TXT"), FS_IMMUTABLE_FL));
    s.flags.push_back(std::make_unique<InodeFlag>(t.host("OLD/APP"), FS_APPEND_FL));
    s.flags.push_back(std::make_unique<InodeFlag>(t.host("OLD/IMMDIR"), FS_IMMUTABLE_FL));
    for (auto &f : s.flags)
        if (!f->ok())
            s.skip = "no inode flags on " + t.path();
}

// The whole tree on a file system mounted read-only.
void read_only_fs(TempDir &t, TempDir &, Prepared &s) {
    if (!t.mount_tmpfs("RO")) {
        s.skip = "tmpfs could not be mounted";
        return;
    }
    t.make({"RO/OLD/", "RO/OLD/A.TXT", "RO/OLD/R.TXT", "RO/OLD/SUB/", "RO/OLD/SUB/B.TXT"});
    (void)t.set_dos_attributes("RO/OLD/R.TXT", "0x21");
    if (mount("skrub-e2e", t.host("RO").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m") != 0)
        s.skip = "the tmpfs could not be made read-only";
    s.base = "RO";
    s.options.cwd = t.host("RO");
}

// A tmpfs mounted inside the tree, holding a file.
void mount_point(TempDir &t, TempDir &, Prepared &s) {
    if (!t.mount_tmpfs("OLD/MNT")) {
        s.skip = "tmpfs could not be mounted";
        return;
    }
    t.make({"OLD/MNT/IN.TXT"});
}

// A chain deeper than the descriptors the run may hold, a file at each level.
void few_descriptors(TempDir &t, TempDir &, Prepared &s) {
    std::vector<std::string> items;
    std::string at = "OLD/";
    for (int i = 0; i < 50; i++) {
        at += "D" + std::to_string(i) + "/";
        items.push_back(at);
        items.push_back(at + "F.TXT");
    }
    t.make(items);
    s.options.max_files = 32;
}

const Case CASES[] = {
    {"Plain", {"OLD/", "OLD/A.TXT", "OLD/SUB/", "OLD/SUB/B.TXT", "OLD/SUB/EMPTY/"}, {}, {}},
    {"Marks",
     {"OLD/", "OLD/RO.TXT", "OLD/KEEP/", "OLD/KEEP/H.TXT", "OLD/KEEP/RS.TXT", "OLD/GOES/",
      "OLD/GOES/RO.BAK", "OLD/SYSDIR/", "OLD/SYSDIR/IN.TXT"},
     {},
     marks,
     false,
     {{false, "\\KEEP\\RS.TXT", "system, read-only mark not cleared"},
      {false, "\\KEEP\\H.TXT", "hidden"},
      {true, "\\KEEP", "not empty"},
      {true, "\\SYSDIR", "system"},
      {true, "", "not empty"}}},
    {"InUse",
     {"OLD/", "OLD/Z.TXT", "OLD/HELD/", "OLD/HELD/A.TXT", "OLD/HELD/B.TXT"},
     {},
     held,
     false,
     {{false, "\\HELD\\B.TXT", "in use"}, {true, "\\HELD", "not empty"}, {true, "", "not empty"}}},
    // "*.o" takes X.O.BAK (its extension is what follows the first dot), so
    // "*.bak" must not find it again.
    {"Passes",
     {"OLD/", "OLD/X.O", "OLD/X.O.BAK", "OLD/OBJ/", "OLD/OBJ/Y.O", "OLD/MIX/", "OLD/MIX/Z.BAK",
      "OLD/MIX/Z.C"},
     {"*.o", "*.bak"},
     {},
     false,
     // MIX in each pass.
     {{true, "\\MIX", "not empty"}, {true, "\\MIX", "not empty"}, {true, "", "not empty"}}},
    {"Permissions",
     {"OLD/", "OLD/A.TXT", "OLD/RO.TXT", "OLD/LOCKED/", "OLD/LOCKED/F.TXT", "OLD/STICKY/",
      "OLD/STICKY/ROOTS.TXT", "OLD/STICKY/MINE.TXT"},
     {},
     permissions},
    {"SharedMark", {"OLD/", "OLD/LINKS/", "OLD/LINKS/A.TXT"}, {}, shared_mark},
    {"Unchangeable",
     {"OLD/", "OLD/A.TXT", "OLD/IMM.TXT", "OLD/APP/", "OLD/APP/F.TXT", "OLD/IMMDIR/"},
     {},
     unchangeable,
     false,
     {{false, "\\IMM.TXT", "no permission"},
      {false, "\\APP\\F.TXT", "no permission"},
      {true, "\\APP", "not empty"},
      {true, "\\IMMDIR", "refused: not empty, a mount point or no permission"},
      {true, "", "not empty"}}},
    {"ReadOnlyFileSystem",
     {"RO/"},
     {},
     read_only_fs,
     true,
     {{false, "\\SUB\\B.TXT", "read-only file system"},
      {true, "\\SUB", "read-only file system"},
      {false, "\\R.TXT", "read-only mark not cleared"},
      {false, "\\A.TXT", "read-only file system"},
      {true, "", "read-only file system"}}},
    {"MountPoint",
     {"OLD/", "OLD/A.TXT", "OLD/MNT/"},
     {},
     mount_point,
     true,
     {{true, "\\MNT", "a mount point"}, {true, "", "not empty"}}},
    {"FewDescriptors", {"OLD/"}, {}, few_descriptors},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class e2e_dry_run : public ::testing::TestWithParam<Case> {};

TEST_P(e2e_dry_run, PrintsWhatTheRealRunThenDoesAndChangesNothing) {
    const Case &c = GetParam();
    std::unique_ptr<PrivateMounts> ns;
    if (c.private_mounts) {
        ns = std::make_unique<PrivateMounts>();
        if (!ns->failure().empty())
            GTEST_SKIP() << ns->failure();
    }
    TempDir t, bin;
    t.make(c.items);
    Prepared s;
    s.options.cwd = t.path();
    if (c.prepare)
        c.prepare(t, bin, s);
    if (!s.skip.empty())
        GTEST_SKIP() << s.skip;
    std::vector<std::string> dry_args = {"-n", "old"}, real_args = {"old"};
    for (const std::string &p : c.patterns) {
        dry_args.push_back(p);
        real_args.push_back(p);
    }
    const std::string old = s.base.empty() ? "OLD" : s.base + "/OLD";
    const Fingerprint before = fingerprint(t.host(old));

    Outcome dry = run_skrub(dry_args, s.options);
    ASSERT_EQ(dry.exit_code, 0) << describe(dry);
    EXPECT_EQ(dry.err, "");
    EXPECT_EQ(fingerprint(t.host(old)), before) << "the dry run changed the tree";

    Outcome real = run_skrub(real_args, s.options);
    const std::string shown = "C:\\" + t.dos() + (s.base.empty() ? "" : "\\" + s.base) + "\\OLD";
    ASSERT_TRUE(well_formed(real, shown)) << describe(real);
    EXPECT_EQ(without_kept(dry.lines), as_dry_run(real.lines)) << describe(dry) << describe(real);
    if (!c.kept.empty()) {
        Lines want, got;
        for (const Kept &k : c.kept)
            want.push_back(k.directory ? would_keep_directory(shown + k.under, k.why)
                                       : would_keep_file(shown + k.under, k.why));
        for (const std::string &line : dry.lines)
            if (without_kept({line}).empty())
                got.push_back(line);
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << describe(dry);
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, e2e_dry_run, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case> &p) { return p.param.name; });

// On a file system that changes a directory's access time at every read,
// a dry run by the owner of the tree leaves each of its directories' alone.
TEST(e2e_dry_run_access_times, TheTreeKeepsThem) {
    PrivateMounts ns;
    if (!ns.failure().empty())
        GTEST_SKIP() << ns.failure();
    TempDir t;
    t.make({"FS/"});
    if (!t.mount_tmpfs("FS") || mount("skrub-e2e", t.host("FS").c_str(), "tmpfs",
                                      MS_REMOUNT | MS_STRICTATIME, "size=1m") != 0)
        GTEST_SKIP() << "no tmpfs with strictatime";
    const Lines dirs = {"FS/OLD", "FS/OLD/SUB", "FS/OLD/SUB/EMPTY", "FS/SEEN"};
    t.make({"FS/OLD/", "FS/OLD/A.TXT", "FS/OLD/SUB/", "FS/OLD/SUB/B.TXT", "FS/OLD/SUB/EMPTY/",
            "FS/SEEN/"});
    const struct timespec long_ago[2] = {{1000000000, 0}, {0, UTIME_OMIT}};
    auto atime = [&](const std::string &rel) {
        struct stat st {};
        EXPECT_EQ(stat(t.host(rel).c_str(), &st), 0) << rel;
        return st.st_atim.tv_sec;
    };
    for (const std::string &d : dirs)
        ASSERT_EQ(utimensat(AT_FDCWD, t.host(d).c_str(), long_ago, 0), 0) << d;

    RunOptions o;
    o.cwd = t.host("FS");
    Outcome dry = run_skrub({"-n", "old"}, o);
    ASSERT_EQ(dry.exit_code, 0) << describe(dry);
    ASSERT_EQ(dry.lines.size(), 7u) << describe(dry);
    for (const char *d : {"FS/OLD", "FS/OLD/SUB", "FS/OLD/SUB/EMPTY"})
        EXPECT_EQ(atime(d), 1000000000) << d;
    // A plain listing of SEEN shows that the reads above would have changed them.
    std::unique_ptr<DIR, int (*)(DIR *)> seen(opendir(t.host("FS/SEEN").c_str()), closedir);
    ASSERT_NE(seen, nullptr);
    while (readdir(seen.get()) != nullptr) {
    }
    EXPECT_NE(atime("FS/SEEN"), 1000000000);
}

// Every form of the word starts a dry run; alone it asks for the usage.
TEST(e2e_dry_run_words, FormsAndTheUsage) {
    TempDir t;
    t.make({"OLD/", "OLD/A.TXT"});
    RunOptions o;
    o.cwd = t.path();
    const std::string old = "C:\\" + t.dos() + "\\OLD";
    for (const char *word : {"-n", "-N", "--dry-run", "--DRY-RUN"}) {
        Outcome r = run_skrub({word, "old"}, o);
        EXPECT_EQ(r.exit_code, 0) << word;
        EXPECT_EQ(r.lines, (Lines{would_delete(old + "\\A.TXT"), would_remove(old),
                                  files_would_be_deleted(1), directories_would_be_removed(1)}))
            << describe(r);
    }
    EXPECT_EQ(t.listing(), (Lines{"OLD/", "OLD/A.TXT"}));
    Outcome alone = run_skrub({"-n"}, o);
    EXPECT_EQ(alone.exit_code, 255) << describe(alone);
    EXPECT_NE(alone.out.find("Execute as follows"), std::string::npos);
}

// Where people type it, after the directory or among the patterns, the word
// still makes the run a dry one: "skrub b -n" empties nothing.
TEST(e2e_dry_run_words, AnywhereAmongTheArguments) {
    TempDir t;
    t.make({"B/", "B/SUB/", "B/SUB/A.TXT"});
    RunOptions o;
    o.cwd = t.path();
    const std::string b = "C:\\" + t.dos() + "\\B";
    const Lines whole = {would_delete(b + "\\SUB\\A.TXT"), would_remove(b + "\\SUB"),
                         would_remove(b), files_would_be_deleted(1),
                         directories_would_be_removed(2)};
    const Lines pattern = {would_keep_directory(b + "\\SUB", "not empty"),
                           would_keep_directory(b, "not empty"), files_would_be_deleted(0),
                           directories_would_be_removed(0)};
    for (const auto &[arguments, lines] : {std::pair<Lines, Lines>{{"b", "-n"}, whole},
                                           {{"b", "*.bak", "--Dry-Run"}, pattern},
                                           {{"b", "-N", "*.bak"}, pattern}}) {
        Outcome r = run_skrub(arguments, o);
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(r.lines, lines) << describe(r);
        EXPECT_EQ(t.listing(), (Lines{"B/", "B/SUB/", "B/SUB/A.TXT"}));
    }
}

}  // namespace
}  // namespace e2e
