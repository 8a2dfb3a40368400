// Runs of the program under a filter that refuses one family of its system
// calls, as a sandbox does (tests/support/seccomp.h, installed before exec
// by refuse_calls): with EPERM and ENOSYS, and for the extended attribute
// reads with ENOTSUP, which reads as "none kept". Each tree is a tmpfs of
// its own, a device mounted once unless the test binds it again.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mount.h>

#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using Listing = std::vector<std::string>;

struct Case {
    const char *family;  // a family of seccomp.h
    int error;
    bool stand_in;
};

const Case CASES[] = {
    {"statx", EPERM, true},
    {"statx", ENOSYS, true},
    {"getdents", EPERM, false},
    {"getdents", ENOSYS, false},
    {"readlink", EPERM, false},
    {"readlink", ENOSYS, false},
    {"fstatfs", EPERM, false},
    {"fstatfs", ENOSYS, false},
    {"xattr_reads", EPERM, false},
    {"xattr_reads", ENOSYS, false},
    {"xattr_reads", EOPNOTSUPP, false},
};

// The program in t's VOL under the filter of the case.
Outcome run_refused(TempDir &t, const char *family, int error) {
    RunOptions o;
    o.cwd = t.host("VOL");
    o.program = REFUSE_CALLS_BINARY;
    Outcome r = run_skrub({family, std::to_string(error), SKRUB_BINARY, "old"}, o);
    EXPECT_NE(r.exit_code, 125) << "no filter here: " << describe(r);
    EXPECT_EQ(r.signal, 0) << describe(r);
    EXPECT_FALSE(r.timed_out) << describe(r);
    return r;
}

// A file another process holds and a hidden file always stay; where the
// family has a stand-in (statx: fstatat) the rest goes as without the
// filter, else nothing goes.
TEST(e2e_refusals, HeldAndHiddenFilesStayUnderEveryRefusal) {
    PrivateMounts ns;
    if (!ns.failure().empty())
        GTEST_SKIP() << ns.failure();
    for (const Case &c : CASES) {
        SCOPED_TRACE(std::string(c.family) + " " + strerrorname_np(c.error));
        TempDir t;
        t.make({"VOL/"});
        ASSERT_TRUE(t.mount_tmpfs("VOL"));
        t.make({"VOL/OLD/", "VOL/OLD/SUB/", "VOL/OLD/SUB/X.TXT", "VOL/OLD/FREE.TXT",
                "VOL/OLD/HELD.TXT", "VOL/OLD/HIDDEN.TXT"});
        const bool marked = t.set_dos_attributes("VOL/OLD/HIDDEN.TXT", "0x2");
        Holder holder(t.path(), t.host("VOL/OLD/HELD.TXT"));
        ASSERT_TRUE(holder.ok());

        Outcome r = run_refused(t, c.family, c.error);

        Listing kept = {"VOL/", "VOL/OLD/", "VOL/OLD/HELD.TXT"};
        if (marked)
            kept.push_back("VOL/OLD/HIDDEN.TXT");
        if (c.stand_in)
            EXPECT_EQ(t.listing(), kept) << describe(r);
        else
            EXPECT_EQ(t.listing(),
                      (Listing{"VOL/", "VOL/OLD/", "VOL/OLD/FREE.TXT", "VOL/OLD/HELD.TXT",
                               "VOL/OLD/HIDDEN.TXT", "VOL/OLD/SUB/", "VOL/OLD/SUB/X.TXT"}))
                << describe(r);
    }
}

// Where statx is refused the kernel does not tell a mount's root: a bind
// mount of the tree's own device, inside the tree, is not entered, and
// what it shows of the tree elsewhere stays.
TEST(e2e_refusals, ABindMountOfTheSameDeviceIsNotEntered) {
    PrivateMounts ns;
    if (!ns.failure().empty())
        GTEST_SKIP() << ns.failure();
    for (int error : {EPERM, ENOSYS}) {
        SCOPED_TRACE(strerrorname_np(error));
        TempDir t;
        t.make({"VOL/"});
        ASSERT_TRUE(t.mount_tmpfs("VOL"));
        t.make({"VOL/OLD/", "VOL/OLD/A.TXT", "VOL/OLD/BIND/", "VOL/SRC/", "VOL/SRC/KEEP.TXT"});
        ASSERT_EQ(mount(t.host("VOL/SRC").c_str(), t.host("VOL/OLD/BIND").c_str(), nullptr, MS_BIND,
                        nullptr),
                  0);

        Outcome r = run_refused(t, "statx", error);

        const Listing left = t.listing();
        EXPECT_EQ(umount2(t.host("VOL/OLD/BIND").c_str(), MNT_DETACH), 0);
        EXPECT_EQ(left, (Listing{"VOL/", "VOL/OLD/", "VOL/OLD/BIND/", "VOL/OLD/BIND/KEEP.TXT",
                                 "VOL/SRC/", "VOL/SRC/KEEP.TXT"}))
            << describe(r);
    }
}

}  // namespace
}  // namespace e2e
