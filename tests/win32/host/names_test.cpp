// Which entry a path names, beyond the contract suite's case twins: never
// one by its short name, and none below a directory that cannot be listed
// to tell.
#include "host.h"

using namespace w32test;

// "olddirectory" lists a short name ("OLDD~OEN" under Wine), which Win32
// would open it by. Spelt so, the path names what a missing name does, as
// its last component or one on the way.
TEST(Win32Names, ShortNameIsNoEntrysOwn)
{
    Tree t;
    t.make({"olddirectory\\", "olddirectory\\f"});
    WIN32_FIND_DATAW data;
    HANDLE s = FindFirstFileW(t.raw("olddirectory").c_str(), &data);
    ASSERT_NE(s, INVALID_HANDLE_VALUE);
    FindClose(s);
    std::string alias = lower(narrow(data.cAlternateFileName));
    if (alias.empty())
        GTEST_SKIP() << "no short names here";

    for (const std::string &name : {alias, std::string("missing")}) {
        std::string p = t.path(name);
        EXPECT_EQ(DosDeleteDir(p.c_str()), ERROR_FILE_NOT_FOUND) << name;
        EXPECT_EQ(DosDelete((p + "\\f").c_str()), ERROR_PATH_NOT_FOUND) << name;
        EXPECT_EQ(clear_read_only(p.c_str()), ERROR_PATH_NOT_FOUND) << name;
        Search listing(p + "\\*.*");
        EXPECT_EQ(listing.rc(), ERROR_PATH_NOT_FOUND) << name;
    }
    EXPECT_TRUE(t.exists("olddirectory\\f"));
}

// As an ordinary user under Wine, "p" may be passed through but not listed
// (0311): whether "p\old" has a twin cannot be told, so nothing below p is
// named, twins or not (3, as for twins seen).
TEST(Win32Names, NothingBelowADirectoryThatCannotBeListed)
{
    if (!under_wine())
        GTEST_SKIP() << "the fixture is made on the Unix side";
    Tree t;
    t.make({"p\\", "p\\OLD\\", "p\\OLD\\x", "p\\only\\", "p\\only\\y"});
    if (!t.make_case_twin("p\\old", true))
        GTEST_SKIP() << "no case twins here";
    t.make({"p\\old\\x"});
    Unlistable p(t, "p");
    ASSERT_TRUE(p.made());
    if (p.listed())
        GTEST_SKIP() << "p is listed all the same (root): an ordinary user's case";

    for (const char *file : {"p\\old\\x", "p\\OLD\\x", "p\\only\\y"})
        EXPECT_EQ(DosDelete(t.path(file).c_str()), ERROR_PATH_NOT_FOUND) << file;
    EXPECT_EQ(DosDeleteDir(t.path("p\\only").c_str()), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(clear_read_only(t.path("p\\only").c_str()), ERROR_PATH_NOT_FOUND);
    Search listing(t.path("p\\only") + "\\*.*");
    EXPECT_EQ(listing.rc(), ERROR_PATH_NOT_FOUND);
    for (const char *stays : {"p\\old\\x", "p\\OLD\\x", "p\\only\\y"})
        EXPECT_TRUE(t.exists(stays)) << stays;
}
