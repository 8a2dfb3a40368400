// Runs by a user other than root: marks it may not read or change, a
// working directory it may not search, and processes of its own that /proc
// will not show it. Root runs them as
// nobody; any other user as itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using Listing = std::vector<std::string>;

// In the holder: becomes the unprivileged user, as a program it started
// would be (dumpable).
bool become_unprivileged() {
    return !running_as_root() ||
           (setgid(kNobody) == 0 && setuid(kNobody) == 0 && prctl(PR_SET_DUMPABLE, 1) == 0);
}

// A user's own entries at mode 0 keep their marks from it (user.* needs
// read permission, fs/xattr.c xattr_permission), and a mark at mode 0444
// cannot be cleared: marked, they stay; unmarked, they go.
TEST(e2e_unprivileged, MarksItMayNotReadOrChangeKeepTheirEntries) {
    TempDir t, bin;
    t.make({"OLD/", "OLD/A.TXT", "OLD/HID.TXT", "OLD/BARE.TXT", "OLD/RO.TXT", "OLD/SYSDIR/",
            "OLD/BAREDIR/"});
    for (const auto &[rel, word] : {std::pair<const char *, const char *>{"OLD/HID.TXT", "0x2"},
                                    {"OLD/RO.TXT", "0x21"},
                                    {"OLD/SYSDIR", "0x14"}})
        if (!t.set_dos_attributes(rel, word))
            GTEST_SKIP() << "no user attributes on " << t.path();
    RunOptions o = unprivileged(t, bin);
    for (const char *rel : {"OLD/HID.TXT", "OLD/BARE.TXT", "OLD/SYSDIR", "OLD/BAREDIR"})
        t.chmod(rel, 0);
    t.chmod("OLD/RO.TXT", 0444);
    const std::string old = "C:\\" + t.dos() + "\\OLD";

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(
        r, o, {deleted(old + "\\A.TXT"), deleted(old + "\\BARE.TXT"), removed(old + "\\BAREDIR")},
        2, 1));
    t.chmod("OLD/SYSDIR", 0755);
    EXPECT_EQ(t.listing(), (Listing{"OLD/", "OLD/HID.TXT", "OLD/RO.TXT", "OLD/SYSDIR/"}));
    char value[16] = {};
    EXPECT_EQ(getxattr(t.host("OLD/RO.TXT").c_str(), "user.DOSATTRIB", value, sizeof value), 4);
    EXPECT_STREQ(value, "0x21");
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

}  // namespace
}  // namespace e2e
