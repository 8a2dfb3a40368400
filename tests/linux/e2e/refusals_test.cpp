// Runs of the program under a filter that refuses one family of its system
// calls, as a sandbox does (tests/support/seccomp.h, installed before exec
// by refuse_calls): with EPERM and ENOSYS, and for the extended attribute
// reads with ENOTSUP, which reads as "none kept". A file another process
// holds and a hidden file always stay; where the family has a stand-in
// (statx: fstatat) the rest goes as without the filter, else nothing goes.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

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

TEST(e2e_refusals, HeldAndHiddenFilesStayUnderEveryRefusal) {
    for (const Case &c : CASES) {
        SCOPED_TRACE(std::string(c.family) + " " + strerrorname_np(c.error));
        TempDir t;
        t.make({"OLD/", "OLD/SUB/", "OLD/SUB/X.TXT", "OLD/FREE.TXT", "OLD/HELD.TXT",
                "OLD/HIDDEN.TXT"});
        const bool marked = t.set_dos_attributes("OLD/HIDDEN.TXT", "0x2");
        Holder holder(t.path(), t.host("OLD/HELD.TXT"));
        ASSERT_TRUE(holder.ok());
        RunOptions o;
        o.cwd = t.path();
        o.program = REFUSE_CALLS_BINARY;

        Outcome r = run_skrub({c.family, std::to_string(c.error), SKRUB_BINARY, "old"}, o);

        ASSERT_NE(r.exit_code, 125) << "no filter here: " << describe(r);
        EXPECT_EQ(r.signal, 0) << describe(r);
        EXPECT_FALSE(r.timed_out) << describe(r);
        const Listing left = t.listing();
        Listing kept = {"OLD/", "OLD/HELD.TXT"};
        if (marked)
            kept.push_back("OLD/HIDDEN.TXT");
        if (c.stand_in)
            EXPECT_EQ(left, kept) << describe(r);
        else
            EXPECT_EQ(left, (Listing{"OLD/", "OLD/FREE.TXT", "OLD/HELD.TXT", "OLD/HIDDEN.TXT",
                                     "OLD/SUB/", "OLD/SUB/X.TXT"}))
                << describe(r);
    }
}

}  // namespace
}  // namespace e2e
