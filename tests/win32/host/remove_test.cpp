#include "host.h"

using namespace w32test;

// clear_read_only takes effect by the next listing of the directory: plain
// files lose the mark there; hidden, system and directories keep theirs.
TEST(Win32Marks, ClearSeenByTheNextListing)
{
    Tree t;
    t.make({"ro", "rohid", "rosys", "rodir\\", "sub\\", "sub\\ro"});
    t.mark("ro", FILE_ATTRIBUTE_READONLY);
    t.mark("rohid", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    t.mark("rosys", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM);
    t.mark("rodir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
    t.mark("sub\\ro", FILE_ATTRIBUTE_READONLY);
    ASSERT_EQ(clear_read_only(t.path().c_str()), NO_ERROR);
    auto entries = list(t.path());
    EXPECT_EQ(listed_word(entries, "ro") & ~FILE_ARCHIVED, FILE_NORMAL);
    EXPECT_EQ(listed_word(entries, "rohid") & ~FILE_ARCHIVED, FILE_READONLY | FILE_HIDDEN);
    EXPECT_EQ(listed_word(entries, "rosys") & ~FILE_ARCHIVED, FILE_READONLY | FILE_SYSTEM);
    EXPECT_EQ(t.attributes("ro") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_NE(t.attributes("rohid") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_NE(t.attributes("rosys") & FILE_ATTRIBUTE_READONLY, 0u);
    if (!under_wine()) {  // read-only directories: see the listing test
        EXPECT_NE(t.attributes("rodir") & FILE_ATTRIBUTE_READONLY, 0u);
    }
    // Only the directory named: a file one level down keeps its mark.
    EXPECT_NE(t.attributes("sub\\ro") & FILE_ATTRIBUTE_READONLY, 0u);
}

// A request that no listing takes up is carried out by the next call.
TEST(Win32Marks, ClearWithoutAListing)
{
    Tree t;
    t.make({"ro"});
    t.mark("ro", FILE_ATTRIBUTE_READONLY);
    ASSERT_EQ(clear_read_only(t.path().c_str()), NO_ERROR);
    EXPECT_EQ(DosDelete(t.path("ro").c_str()), NO_ERROR);
    EXPECT_FALSE(t.exists("ro"));
    EXPECT_NE(clear_read_only(t.path("missing").c_str()), NO_ERROR);
}

// DosDelete takes a file whatever its marks (the walk decides by them);
// directories and what is not there stay.
TEST(Win32Delete, MarkedFilesGoDirectoriesAndMissingFilesStay)
{
    Tree t;
    t.make({"plain", "ro", "hid", "sys", "dir\\"});
    t.mark("ro", FILE_ATTRIBUTE_READONLY);
    t.mark("hid", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    t.mark("sys", FILE_ATTRIBUTE_SYSTEM);
    for (const char *name : {"plain", "ro", "hid", "sys"}) {
        EXPECT_EQ(DosDelete(t.path(name).c_str()), NO_ERROR) << name;
        EXPECT_FALSE(t.exists(name)) << name;
    }
    EXPECT_EQ(DosDelete(t.path("dir").c_str()), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(t.exists("dir"));
    EXPECT_EQ(DosDelete(t.path("gone").c_str()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosDelete(t.path("nodir\\gone").c_str()), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(DosDelete(t.path().substr(0, 2).c_str()), ERROR_ACCESS_DENIED);  // "X:"
}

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

// A file held open without FILE_SHARE_DELETE is in use: 32, and it stays.
TEST(Win32Delete, FileInUse)
{
    Tree t;
    t.make({"held"});
    HANDLE h = CreateFileW(t.raw("held").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(DosDelete(t.path("held").c_str()), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(t.exists("held"));
    CloseHandle(h);
    EXPECT_EQ(DosDelete(t.path("held").c_str()), NO_ERROR);
}

TEST(Win32DeleteDir, FullCurrentAndRootDirectoriesStay)
{
    Tree t;
    t.make({"full\\", "full\\x", "cwd\\", "empty\\", "file"});
    EXPECT_EQ(DosDeleteDir(t.path("full").c_str()), ERROR_ACCESS_DENIED);  // 145 from Windows
    EXPECT_TRUE(t.exists("full"));
    EXPECT_NE(DosDeleteDir(t.path("file").c_str()), NO_ERROR);
    EXPECT_TRUE(t.exists("file"));

    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(t.raw("cwd").c_str()));
    EXPECT_EQ(DosDeleteDir(t.path("cwd").c_str()), ERROR_CURRENT_DIRECTORY);
    EXPECT_EQ(DosDeleteDir("."), ERROR_CURRENT_DIRECTORY);
    SetCurrentDirectoryW(saved);
    EXPECT_TRUE(t.exists("cwd"));

    std::string drive = t.path().substr(0, 2);
    EXPECT_EQ(DosDeleteDir(drive.c_str()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosDeleteDir((drive + "\\").c_str()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosDeleteDir("\\"), ERROR_ACCESS_DENIED);

    EXPECT_EQ(DosDeleteDir(t.path("empty").c_str()), NO_ERROR);
    EXPECT_FALSE(t.exists("empty"));
    EXPECT_EQ(DosDeleteDir(t.path("empty").c_str()), ERROR_FILE_NOT_FOUND);
}

// A directory being listed is held: nothing renames it or deletes it.
TEST(Win32DeleteDir, ListedDirectoryKeepsItsPlace)
{
    Tree t;
    t.make({"d\\", "d\\x", "d\\y"});
    FindEntry e;
    HDIR h = HDIR_CREATE;
    ULONG count = 1;
    std::string pattern = t.path("d") + "\\*.*";
    ASSERT_EQ(DosFindFirst(pattern.c_str(), &h, FILE_NORMAL, &e, sizeof(e), &count, FIL_STANDARD),
              NO_ERROR);
    EXPECT_FALSE(MoveFileW(t.raw("d").c_str(), t.raw("moved").c_str()));
    EXPECT_TRUE(t.exists("d\\x"));
    while (count = 1, DosFindNext(h, &e, sizeof(e), &count) == NO_ERROR) {
    }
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
