// What the Windows host does beyond the contract suite's cases (see
// tests/contract): names, path forms and held directories of its own.
#include "host.h"

using namespace w32test;

// A dot does not hide a name (the tests' Wine prefix says so too), and the
// dot entries of a hidden directory are bare directories.
TEST(Win32Listing, DotNamesAreNotHidden)
{
    Tree t;
    t.make({"sub\\", ".a\\", ".profile"});
    t.mark("sub", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
    for (const Listed &l : list(t.path() + "\\sub"))
        EXPECT_EQ(l.attributes, FILE_DIRECTORY) << l.name;
    auto top = list(t.path());
    EXPECT_EQ(listed_word(top, ".a"), FILE_DIRECTORY);
    EXPECT_EQ(listed_word(top, ".profile") & ~FILE_ARCHIVED, FILE_NORMAL);
}

// A search holds its directory until it ends; then the directory may go.
TEST(Win32Listing, EndedSearchFreesItsDirectory)
{
    Tree t;
    t.make({"d\\", "d\\x", "d\\y"});
    std::string d = t.path("d");
    during_listing(d, FILE_NORMAL, [&](const FindEntry &) {
        EXPECT_FALSE(MoveFileW(t.raw("d").c_str(), t.raw("moved").c_str()));
    });
    EXPECT_EQ(DosDelete(t.path("d\\x").c_str()), NO_ERROR);
    EXPECT_EQ(DosDelete(t.path("d\\y").c_str()), NO_ERROR);
    EXPECT_EQ(DosDeleteDir(d.c_str()), NO_ERROR);
}

// Roots, devices, "\\?\" forms, streams and empty components are never
// walked; an empty component would be dropped by Windows, and an empty
// argument joined to the current directory would walk it.
TEST(Win32Listing, FormsThatListNothing)
{
    Tree t;
    t.make({"empty\\"});
    std::string drive = t.path().substr(0, 2);
    struct Case {
        std::string directory;
        APIRET expected;
    } cases[] = {
        {drive, ERROR_ACCESS_DENIED},  // "C:\*.*"
        {"", ERROR_ACCESS_DENIED},     // "\*.*"
        {"\\", ERROR_ACCESS_DENIED},   // "\\*.*", as from the target "\"
        {t.path() + "\\NUL", ERROR_PATH_NOT_FOUND},
        {"\\\\?\\" + t.path("empty"), ERROR_PATH_NOT_FOUND},
        {"\\\\.\\" + drive, ERROR_PATH_NOT_FOUND},
        {t.path() + "\\", ERROR_PATH_NOT_FOUND},
        {t.path() + "\\\\empty", ERROR_PATH_NOT_FOUND},
        {t.path() + "/\\empty", ERROR_PATH_NOT_FOUND},
        // Streams: NTFS opens a directory's index stream as the directory.
        {drive + "\\:$I30:$INDEX_ALLOCATION", ERROR_PATH_NOT_FOUND},
        {t.path("empty") + ":$I30:$INDEX_ALLOCATION", ERROR_PATH_NOT_FOUND},
        {t.path("empty") + "::$DATA", ERROR_PATH_NOT_FOUND},
    };
    for (const Case &c : cases) {
        APIRET rc;
        EXPECT_TRUE(list(c.directory, ALL, &rc).empty()) << c.directory;
        EXPECT_EQ(rc, c.expected) << c.directory;
    }
    for (const std::string &empty :
         {t.path() + "\\", t.path() + "\\\\empty", t.path("empty") + ":$I30:$INDEX_ALLOCATION"})
        EXPECT_EQ(DosDeleteDir(empty.c_str()), ERROR_PATH_NOT_FOUND) << empty;
    EXPECT_TRUE(t.exists("empty"));
    EXPECT_EQ(clear_read_only(drive.c_str()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(clear_read_only((drive + "\\").c_str()), ERROR_ACCESS_DENIED);
}

// Names come back in UTF-8 whatever they hold, and the path built from a
// listed name reaches that entry and no other: "keep." is not "keep", nor
// "NUL" the device.
TEST(Win32Listing, NamesComeBackExactly)
{
    Tree t;
    t.make({"keep", "keep.", "trailing ", "NUL", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x8E\x89.txt"});
    t.mark("keep", FILE_ATTRIBUTE_HIDDEN);
    std::vector<std::string> names;
    for (const Listed &l : list(t.path(), FILE_NORMAL))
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

// A subdirectory replaced since it was listed is not removed by the
// listing's spelling either; spelt otherwise it is resolved afresh.
TEST(Win32Listing, ReplacedSubdirectoryIsNotRemoved)
{
    Tree t;
    t.make({"p\\", "p\\sub\\"});
    during_listing(t.path("p"), ALL, [&](const FindEntry &e) {
        if (std::string(e.name) != "sub")
            return;
        ASSERT_TRUE(MoveFileW(t.raw("p\\sub").c_str(), t.raw("moved").c_str()));
        t.make({"p\\sub\\"});
        EXPECT_EQ(DosDeleteDir(t.path("p\\sub").c_str()), ERROR_PATH_NOT_FOUND);
        EXPECT_TRUE(t.exists("p\\sub"));
    });
    EXPECT_EQ(DosDeleteDir(t.path("p\\sub").c_str()), NO_ERROR);
}

// A path that is not a listed entry is never rewritten into another one:
// Win32 drops a trailing dot or blank from a component and takes "..." for
// the directory before it, so "keep." would list and remove "keep", and
// "keep\\..." the directory itself. Such spellings name nothing.
TEST(Win32Listing, SpellingsWin32WouldRewriteNameNothing)
{
    Tree t;
    t.make({"keep\\", "keep\\f", "file"});
    for (const std::string &directory :
         {t.path("keep."), t.path("keep "), t.path("keep\\..."), t.path("keep. \\..")}) {
        APIRET rc;
        EXPECT_TRUE(list(directory, ALL, &rc).empty()) << directory;
        EXPECT_EQ(rc, ERROR_PATH_NOT_FOUND) << directory;
        EXPECT_EQ(clear_read_only(directory.c_str()), ERROR_PATH_NOT_FOUND) << directory;
        EXPECT_EQ(DosDeleteDir(directory.c_str()), ERROR_PATH_NOT_FOUND) << directory;
    }
    for (const std::string &file : {t.path("file."), t.path("file "), t.path("keep\\f...")})
        EXPECT_EQ(DosDelete(file.c_str()), ERROR_PATH_NOT_FOUND) << file;
    EXPECT_TRUE(t.exists("file"));
    EXPECT_TRUE(t.exists("keep\\f"));
    // "." and ".." keep their meaning.
    EXPECT_EQ(DosDelete((t.path("keep\\..\\keep\\.") + "\\f").c_str()), NO_ERROR);
    EXPECT_FALSE(t.exists("keep\\f"));
}

// Links, junctions and mount points are name surrogates: listed as files,
// they go as links. A directory behind a reparse point of any other kind
// (a cloud-file placeholder) holds data of its own and is kept, as a
// system directory is; a file behind one is a file.
TEST(Win32Listing, OnlyLinkReparsePointsAreFiles)
{
    const DWORD D = FILE_ATTRIBUTE_DIRECTORY, R = FILE_ATTRIBUTE_REPARSE_POINT,
                A = FILE_ATTRIBUTE_ARCHIVE;
    struct Case {
        DWORD attributes;
        DWORD tag;
        ULONG word;
    } cases[] = {
        {D | R, IO_REPARSE_TAG_SYMLINK, FILE_NORMAL},
        {D | R, IO_REPARSE_TAG_MOUNT_POINT, FILE_NORMAL},
        {D | R, 0, FILE_NORMAL},  // a Unix link as Wine lists it
        {A | R, IO_REPARSE_TAG_SYMLINK, FILE_ARCHIVED},
        {D | R, IO_REPARSE_TAG_CLOUD_1, FILE_DIRECTORY | FILE_SYSTEM},
        {D | R, IO_REPARSE_TAG_DEDUP, FILE_DIRECTORY | FILE_SYSTEM},
        {A | R, IO_REPARSE_TAG_CLOUD_1, FILE_ARCHIVED},
        {D, 0, FILE_DIRECTORY},
    };
    for (const Case &c : cases)
        EXPECT_EQ(win32::attribute_word(win32::listed_attributes(c.attributes, c.tag)), c.word)
            << std::hex << c.attributes << " " << c.tag;
}
