#include "host.h"

using namespace w32test;

// A read-only mark shared with another link stays for that link, through
// clear_read_only and through the deletion of this name.
TEST(Win32Marks, MarkSharedWithOtherLinksStays)
{
    Tree t;
    t.make({"d\\", "d\\a", "other\\"});
    ASSERT_TRUE(CreateHardLinkW(t.raw("other\\b").c_str(), t.raw("d\\a").c_str(), nullptr));
    t.mark("d\\a", FILE_ATTRIBUTE_READONLY);
    ASSERT_EQ(clear_read_only(t.path("d").c_str()), NO_ERROR);
    auto entries = list(t.path("d"));
    EXPECT_EQ(listed_word(entries, "a") & FILE_READONLY, 0u);
    EXPECT_NE(t.attributes("other\\b") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(DosDelete(t.path("d\\a").c_str()), NO_ERROR);
    EXPECT_FALSE(t.exists("d\\a"));
    EXPECT_NE(t.attributes("other\\b") & FILE_ATTRIBUTE_READONLY, 0u);
}

// "X:" alone, as the driver cuts "X:\\", is the drive's root, not its
// current directory; so is "\\". Neither goes.
TEST(Win32DeleteDir, RootFormsStay)
{
    Tree t;
    t.make({"cwd\\"});
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(t.raw("cwd").c_str()));
    std::string drive = t.path().substr(0, 2);
    EXPECT_EQ(DosDeleteDir(drive.c_str()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosDeleteDir("\\"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosDelete(drive.c_str()), ERROR_ACCESS_DENIED);
    SetCurrentDirectoryW(saved);
    EXPECT_TRUE(t.exists("cwd"));
}

// Links are files to the walk: never entered, and when deleted the link
// goes, never what it points to. Wine lists a link to a directory with the
// reparse bit but opens and deletes its target, so there the link is
// refused and stays.
TEST(Win32Links, DirectoryLinkIsAFileThatNeverLeadsOut)
{
    Tree t;
    t.make({"target\\", "target\\precious", "tree\\"});
    if (!t.link("tree\\link", "..\\target", true))
        GTEST_SKIP() << "no symbolic links here";
    auto entries = list(t.path("tree"));
    ULONG word = listed_word(entries, "link");
    ASSERT_NE(word, ~0u);
    EXPECT_EQ(word & FILE_DIRECTORY, 0u);

    APIRET rc;
    list(t.path("tree") + "\\link", ALL, &rc);
    EXPECT_NE(rc, NO_ERROR) << "a link was entered";

    // Deleted the way the walk deletes it: named while its listing is open.
    APIRET deleted = ~0u;
    during_listing(t.path("tree"), ALL, [&](const FindEntry &e) {
        if (std::string(e.name) == "link")
            deleted = DosDelete(t.path("tree\\link").c_str());
    });
    EXPECT_TRUE(t.exists("target\\precious"));
    if (under_wine()) {
        EXPECT_NE(deleted, NO_ERROR);
    } else {
        EXPECT_EQ(deleted, NO_ERROR);
    }
    EXPECT_NE(DosDeleteDir(t.path("tree\\link").c_str()), NO_ERROR);
    EXPECT_TRUE(t.exists("target"));
}

// Wine lists, opens and deletes a Unix link to a file as its target; the
// host asks the Unix side and leaves the link alone there.
TEST(Win32Links, FileLinkNeverReachesItsTarget)
{
    Tree t;
    t.make({"precious", "ro", "tree\\"});
    t.mark("ro", FILE_ATTRIBUTE_READONLY);
    if (!t.link("tree\\link", "..\\precious", false) || !t.link("tree\\rolink", "..\\ro", false))
        GTEST_SKIP() << "no symbolic links here";
    ASSERT_EQ(clear_read_only(t.path("tree").c_str()), NO_ERROR);
    APIRET deleted = ~0u;
    during_listing(t.path("tree"), FILE_NORMAL, [&](const FindEntry &e) {
        if (std::string(e.name) == "link")
            deleted = DosDelete(t.path("tree\\link").c_str());
    });
    EXPECT_TRUE(t.exists("precious"));
    EXPECT_NE(t.attributes("ro") & FILE_ATTRIBUTE_READONLY, 0u) << "a link's target lost its mark";
    if (under_wine()) {
        EXPECT_NE(deleted, NO_ERROR);
        EXPECT_TRUE(t.exists("tree\\link"));
    } else {
        EXPECT_EQ(deleted, NO_ERROR);
        EXPECT_FALSE(t.exists("tree\\link"));
    }
}
