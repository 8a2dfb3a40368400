#include "host.h"

using namespace w32test;

// The four marks and the directory bit, as the walk classifies them.
TEST(Win32Listing, AttributeWordsOfMarkedFilesAndDirectories)
{
    Tree t;
    t.make({"plain", "ro", "hid", "sys", "dir\\", "rodir\\", "hiddir\\"});
    t.mark("plain", FILE_ATTRIBUTE_ARCHIVE);
    t.mark("ro", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    t.mark("hid", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    t.mark("sys", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    t.mark("hiddir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
    t.mark("rodir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
    auto entries = list(t.path());
    EXPECT_EQ(listed_word(entries, "plain"), FILE_ARCHIVED);
    EXPECT_EQ(listed_word(entries, "ro"), FILE_READONLY | FILE_ARCHIVED);
    EXPECT_EQ(listed_word(entries, "hid"), FILE_HIDDEN | FILE_ARCHIVED);
    EXPECT_EQ(listed_word(entries, "sys"), FILE_SYSTEM | FILE_ARCHIVED);
    EXPECT_EQ(listed_word(entries, "dir"), FILE_DIRECTORY);
    EXPECT_EQ(listed_word(entries, "hiddir"), FILE_DIRECTORY | FILE_HIDDEN);
    // Wine keeps read-only as the Unix write bits, which it ignores on
    // directories.
    if (!under_wine()) {
        EXPECT_EQ(listed_word(entries, "rodir"), FILE_DIRECTORY | FILE_READONLY);
    }
}

TEST(Win32Listing, MaskLeavesOutHiddenSystemAndDirectoryEntries)
{
    Tree t;
    t.make({"plain", "ro", "hid", "sys", "dir\\"});
    t.mark("ro", FILE_ATTRIBUTE_READONLY);
    t.mark("hid", FILE_ATTRIBUTE_HIDDEN);
    t.mark("sys", FILE_ATTRIBUTE_SYSTEM);
    struct Case {
        ULONG mask;
        std::vector<std::string> seen;
    } cases[] = {
        {FILE_NORMAL, {"plain", "ro"}},
        {FILE_HIDDEN, {"hid", "plain", "ro"}},
        {FILE_SYSTEM, {"plain", "ro", "sys"}},
        {FILE_DIRECTORY, {".", "..", "dir", "plain", "ro"}},
        {ALL, {".", "..", "dir", "hid", "plain", "ro", "sys"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> names;
        for (const Listed &l : list(t.path(), c.mask))
            names.push_back(l.name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.seen) << "mask " << c.mask;
    }
}

TEST(Win32Listing, DotEntriesAreBareDirectories)
{
    Tree t;
    t.make({"sub\\", ".a\\", ".profile"});
    t.mark("sub", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
    auto entries = list(t.path() + "\\sub");
    ASSERT_EQ(entries.size(), 2u);
    for (const Listed &l : entries)
        EXPECT_EQ(l.attributes, FILE_DIRECTORY) << l.name;
    auto top = list(t.path());
    EXPECT_EQ(listed_word(top, ".a"), FILE_DIRECTORY);
    EXPECT_EQ(listed_word(top, ".profile") & ~FILE_ARCHIVED, FILE_NORMAL);
}

TEST(Win32Listing, FindNextAfterTheEndAndReleasedHandles)
{
    Tree t;
    t.make({"only"});
    FindEntry e;
    HDIR h = HDIR_CREATE;
    ULONG count = 1;
    std::string pattern = t.path() + "\\*.*";
    ASSERT_EQ(DosFindFirst(pattern.c_str(), &h, FILE_NORMAL, &e, sizeof(e), &count, FIL_STANDARD),
              NO_ERROR);
    EXPECT_STREQ(e.name, "only");
    count = 1;
    EXPECT_EQ(DosFindNext(h, &e, sizeof(e), &count), ERROR_NO_MORE_FILES);
    EXPECT_EQ(count, 0u);
    count = 1;
    EXPECT_EQ(DosFindNext(h, &e, sizeof(e), &count), ERROR_INVALID_HANDLE);
    // A released search leaves the directory free to go.
    ASSERT_EQ(DosDelete(t.path("only").c_str()), NO_ERROR);
    EXPECT_EQ(DosDeleteDir(t.path().c_str()), NO_ERROR);
    h = HDIR_CREATE;
    count = 1;
    EXPECT_NE(DosFindFirst(pattern.c_str(), &h, ALL, &e, sizeof(e), &count, FIL_STANDARD),
              NO_ERROR);
}

TEST(Win32Listing, PatternsAndDirectoriesThatListNothing)
{
    Tree t;
    t.make({"file", "empty\\"});
    APIRET rc;
    EXPECT_TRUE(list(t.path("file"), ALL, &rc).empty());
    EXPECT_NE(rc, NO_ERROR);
    EXPECT_TRUE(list(t.path("missing"), ALL, &rc).empty());
    EXPECT_EQ(rc, ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(list("\\", ALL, &rc).empty());  // "\\*.*" is no path
    EXPECT_NE(rc, NO_ERROR);
    // A drive's root is never walked, nor are its marks cleared.
    std::string drive = t.path().substr(0, 2);
    EXPECT_TRUE(list(drive, ALL, &rc).empty());
    EXPECT_EQ(rc, ERROR_ACCESS_DENIED);
    EXPECT_EQ(clear_read_only(drive.c_str()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(clear_read_only((drive + "\\").c_str()), ERROR_ACCESS_DENIED);
    // An empty component names nothing: Windows would drop it, and the
    // current directory joined to an empty argument would be walked.
    for (const std::string &empty : {t.path() + "\\", t.path("empty") + "\\\\",
                                     t.path() + "\\\\empty", t.path() + "/\\empty"}) {
        EXPECT_TRUE(list(empty, ALL, &rc).empty()) << empty;
        EXPECT_EQ(rc, ERROR_PATH_NOT_FOUND) << empty;
        EXPECT_EQ(DosDeleteDir(empty.c_str()), ERROR_PATH_NOT_FOUND) << empty;
    }
    EXPECT_TRUE(t.exists("empty"));
    EXPECT_TRUE(list(t.path() + "\\NUL", ALL, &rc).empty());
    EXPECT_NE(rc, NO_ERROR);
    EXPECT_EQ(list(t.path("empty"), FILE_NORMAL, &rc).size(), 0u);
    EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
}

// Names come back in UTF-8 whatever they hold, and the path built from a
// listed name reaches that entry and no other: "keep." is not "keep".
TEST(Win32Listing, NamesComeBackExactly)
{
    Tree t;
    t.make({"keep", "keep.", "trailing ", "NUL", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x8E\x89.txt"});
    t.mark("keep", FILE_ATTRIBUTE_HIDDEN);
    auto entries = list(t.path(), FILE_NORMAL);
    std::vector<std::string> names;
    for (const Listed &l : entries)
        names.push_back(l.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"NUL", "keep.", "trailing ", "\xC3\xA9t\xC3\xA9",
                                               "\xF0\x9F\x8E\x89.txt"}));

    during_listing(t.path(), FILE_NORMAL, [&](const FindEntry &e) {
        std::string full = t.path() + "\\" + e.name;
        EXPECT_EQ(DosDelete(full.c_str()), NO_ERROR) << e.name;
    });
    EXPECT_TRUE(t.exists("keep"));
    EXPECT_FALSE(t.exists("keep."));
    EXPECT_FALSE(t.exists("NUL"));
}

// The core's names are UTF-8; unpaired surrogates, which Windows names may
// hold, keep their three-byte form so that they come back the same.
TEST(Win32Text, ConversionsRoundTrip)
{
    const wchar_t *names[] = {L"plain", L"\u00e9t\u00e9", L"\U0001F389", L"lone\xD800", L"\xDC00x"};
    for (const wchar_t *name : names) {
        char utf8[64];
        wchar_t back[64];
        size_t n, m;
        ASSERT_TRUE(win32::to_utf8(name, wcslen(name), utf8, sizeof(utf8), &n));
        ASSERT_TRUE(win32::to_wide(utf8, n, back, 64, &m));
        EXPECT_EQ(std::wstring(back, m), std::wstring(name));
    }
    const char *refused[] = {"\xC0\xAF", "\xED\xA0\x80\xED\xB0\x80", "\xF4\x90\x80\x80", "\x80",
                             "ab\xE2\x82"};
    for (const char *text : refused) {
        wchar_t out[16];
        size_t m;
        EXPECT_FALSE(win32::to_wide(text, strlen(text), out, 16, &m)) << text;
    }
    char small[4];
    size_t n;
    EXPECT_FALSE(win32::to_utf8(L"\u00e9\u00e9", 2, small, sizeof(small), &n));
}

// The spelling of a listed entry names what was listed: a subdirectory
// replaced since is neither entered nor removed.
TEST(Win32Listing, ReplacedSubdirectoryIsNotEntered)
{
    Tree t;
    t.make({"p\\", "p\\sub\\"});
    FindEntry e;
    HDIR h = HDIR_CREATE;
    ULONG count = 1;
    std::string pattern = t.path("p") + "\\*.*";
    APIRET rc = DosFindFirst(pattern.c_str(), &h, ALL, &e, sizeof(e), &count, FIL_STANDARD);
    while (rc == NO_ERROR && std::string(e.name) != "sub") {
        count = 1;
        rc = DosFindNext(h, &e, sizeof(e), &count);
    }
    ASSERT_EQ(rc, NO_ERROR);
    ASSERT_TRUE(MoveFileW(t.raw("p\\sub").c_str(), t.raw("moved").c_str()));
    t.make({"p\\sub\\", "p\\sub\\x"});
    APIRET entered;
    list(t.path("p\\sub"), ALL, &entered);
    EXPECT_EQ(entered, ERROR_PATH_NOT_FOUND);
    ASSERT_EQ(DosDelete(t.path("p\\sub\\x").c_str()), NO_ERROR);  // another spelling
    EXPECT_EQ(DosDeleteDir(t.path("p\\sub").c_str()), ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(t.exists("p\\sub"));
    while (count = 1, DosFindNext(h, &e, sizeof(e), &count) == NO_ERROR) {
    }
    EXPECT_EQ(DosDeleteDir(t.path("p\\sub").c_str()), NO_ERROR);  // resolved afresh
}
