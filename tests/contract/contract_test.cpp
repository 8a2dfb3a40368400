// What platform.h promises, held against each implementation in turn: this
// file is compiled once per implementation and linked with its adapter.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapter.h"
#include "search.h"

namespace {

using Listed = std::map<std::string, ULONG>;

// Skips the test when the implementation cannot build the fixture.
#define NEED(fixture)                                                                              \
    do {                                                                                           \
        if (contract::Refusal why_ = (fixture))                                                    \
            GTEST_SKIP() << why_;                                                                  \
    } while (0)

class Contract : public ::testing::Test {
protected:
    void SetUp() override
    {
        contract::set_up();
        held_ = contract::held_resources();
    }
    void TearDown() override
    {
        EXPECT_EQ(contract::held_resources(), held_) << "a search was left open";
        contract::tear_down();
    }

    // Every entry of the listing of a directory under the scratch one.
    static Listed listed(const std::string &relative, ULONG mask = EVERY_ENTRY)
    {
        APIRET end;
        Listed seen = list_all(contract::path(relative) + "\\*.*", &end, mask);
        EXPECT_EQ(end, ERROR_NO_MORE_FILES) << relative;
        return seen;
    }

    static std::string path(const std::string &relative = "") { return contract::path(relative); }

    // The word a plain file with these marks is listed with.
    static ULONG file(ULONG marks) { return marks | contract::marks_on_every_file(); }

    static ULONG current_drive()
    {
        ULONG drive = 0;
        EXPECT_EQ(DosQueryCurrentDisk(&drive, nullptr), NO_ERROR);
        return drive;
    }

    int held_ = 0;
};

TEST_F(Contract, MaskLetsHiddenSystemAndDirectoryEntriesThroughOnlyWhenAsked)
{
    NEED(contract::make_dir("D"));
    NEED(contract::make_file("D\\PLAIN"));
    NEED(contract::make_file("D\\ARCH", FILE_ARCHIVED));
    NEED(contract::make_file("D\\RO", FILE_READONLY));
    NEED(contract::make_file("D\\HID", FILE_HIDDEN));
    NEED(contract::make_file("D\\SYS", FILE_SYSTEM));
    NEED(contract::make_dir("D\\SUB"));
    NEED(contract::make_dir("D\\HSUB", FILE_HIDDEN));
    const Listed every = {{".", 0x10},          {"..", 0x10},       {"PLAIN", file(0x00)},
                          {"ARCH", file(0x20)}, {"RO", file(0x01)}, {"HID", file(0x02)},
                          {"SYS", file(0x04)},  {"SUB", 0x10},      {"HSUB", 0x12}};
    for (ULONG mask : {0x00u, 0x01u, 0x02u, 0x04u, 0x10u, 0x12u, 0x20u, 0x37u}) {
        Listed want;
        for (const auto &[name, word] : every)
            if ((word & (FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY) & ~mask) == 0)
                want[name] = word;
        EXPECT_EQ(listed("D", mask), want) << "mask " << mask;
    }
    // Nothing the mask lets through: the search does not start.
    NEED(contract::make_dir("ONLYDIRS"));
    NEED(contract::make_dir("ONLYDIRS\\SUB"));
    APIRET end;
    EXPECT_TRUE(list_all(path("ONLYDIRS\\*.*"), &end, 0).empty());
    EXPECT_EQ(end, ERROR_NO_MORE_FILES);
}

TEST_F(Contract, ReadOnlyMarksAreListedAndClearedFromPlainFilesOnly)
{
    NEED(contract::make_dir("D"));
    NEED(contract::make_file("D\\RO", FILE_READONLY));
    NEED(contract::make_file("D\\RA", FILE_READONLY | FILE_ARCHIVED));
    NEED(contract::make_file("D\\RH", FILE_READONLY | FILE_HIDDEN));
    NEED(contract::make_file("D\\RS", FILE_READONLY | FILE_SYSTEM));
    // Where directories keep no read-only mark (Wine ignores the Unix write
    // bits it keeps it in), RDIR is a plain one: its file still keeps its mark.
    contract::Refusal no_marked_dir = contract::make_dir("D\\RDIR", FILE_READONLY);
    if (no_marked_dir != nullptr)
        NEED(contract::make_dir("D\\RDIR"));
    NEED(contract::make_file("D\\RDIR\\DEEP", FILE_READONLY));
    Listed before = {{".", 0x10},
                     {"..", 0x10},
                     {"RO", file(0x01)},
                     {"RA", file(0x21)},
                     {"RH", file(0x03)},
                     {"RS", file(0x05)},
                     {"RDIR", no_marked_dir != nullptr ? 0x10u : 0x11u}};
    EXPECT_EQ(listed("D"), before);

    ASSERT_EQ(clear_read_only(path("D").c_str()), NO_ERROR);
    Listed after = before;
    after["RO"] = file(0x00);
    after["RA"] = file(0x20);
    EXPECT_EQ(listed("D"), after);
    EXPECT_EQ(contract::stored_marks("D\\RO"), FILE_NORMAL);
    EXPECT_EQ(contract::stored_marks("D\\RH"), FILE_READONLY | FILE_HIDDEN);
    if (no_marked_dir == nullptr) {
        EXPECT_EQ(contract::stored_marks("D\\RDIR"), FILE_READONLY);
    }
    EXPECT_EQ(contract::stored_marks("D\\RDIR\\DEEP"), FILE_READONLY);

    EXPECT_EQ(clear_read_only(path("NONE").c_str()), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(clear_read_only(path("D\\RO").c_str()), ERROR_PATH_NOT_FOUND);
}

// Whatever call comes next, the request is carried out by the time it
// returns, in the directory it named alone.
TEST_F(Contract, ReadOnlyClearIsDoneByTheTimeTheNextCallReturns)
{
    struct Case {
        const char *name;
        // other: a second directory's DOS path; asked: the requested one, relative.
        APIRET (*call)(const std::string &other, const std::string &asked);
        bool asks_for_other = false;  // the call is itself a request for the other directory
    } cases[] = {
        {"DosQueryCurrentDisk",
         [](const std::string &, const std::string &) -> APIRET {
             ULONG drive;
             return DosQueryCurrentDisk(&drive, nullptr);
         }},
        {"DosQueryCurrentDir",
         [](const std::string &, const std::string &) -> APIRET {
             char buffer[CCHMAXPATH];
             ULONG length = sizeof(buffer);
             return DosQueryCurrentDir(0, buffer, &length) == ERROR_INVALID_DRIVE
                        ? NO_ERROR
                        : ERROR_INVALID_DRIVE;
         }},
        {"DosQueryFSInfo",
         [](const std::string &, const std::string &) -> APIRET {
             AllocInfo info;
             return DosQueryFSInfo(0, FSIL_ALLOC, &info, sizeof(info)) == ERROR_INVALID_DRIVE
                        ? NO_ERROR
                        : ERROR_INVALID_DRIVE;
         }},
        {"DosFindNext of no search",
         [](const std::string &, const std::string &) -> APIRET {
             FindEntry entry;
             ULONG count = 1;
             return DosFindNext(12345, &entry, sizeof(entry), &count) == ERROR_INVALID_HANDLE
                        ? NO_ERROR
                        : ERROR_INVALID_HANDLE;
         }},
        {"write_stdout",
         [](const std::string &, const std::string &) -> APIRET { return write_stdout("", 0); }},
        {"write_stderr",
         [](const std::string &, const std::string &) -> APIRET { return write_stderr("", 0); }},
        {"query_keep_reason",
         [](const std::string &other, const std::string &) -> APIRET {
             char why[CCHMAXPATH];
             return query_keep_reason(other.c_str(), why, sizeof(why));
         }},
        {"query_kept_unseen",
         [](const std::string &, const std::string &) -> APIRET {
             char why[CCHMAXPATH];
             return query_kept_unseen(why, sizeof(why));
         }},
        {"console_charset",
         [](const std::string &, const std::string &) -> APIRET {
             (void)console_charset();
             return NO_ERROR;
         }},
        {"clear_read_only of another directory",
         [](const std::string &other, const std::string &) -> APIRET {
             return clear_read_only(other.c_str());
         },
         true},
        {"DosFindFirst of another directory",
         [](const std::string &other, const std::string &asked) -> APIRET {
             Search s(other + "\\*.*");
             // Done before the first entry is reported, not only by the
             // end of the search.
             if (contract::stored_marks(asked + "\\RO") != FILE_NORMAL)
                 return ERROR_ACCESS_DENIED;
             return s.rc();
         }},
        {"DosDelete elsewhere",
         [](const std::string &other, const std::string &) -> APIRET {
             return DosDelete((other + "\\GONE").c_str());
         }},
        {"DosDeleteDir that fails",
         [](const std::string &other, const std::string &) -> APIRET {
             return DosDeleteDir(other.c_str()) == NO_ERROR ? ERROR_INVALID_PARAMETER : NO_ERROR;
         }},
    };
    // Every fixture before the first call: an implementation may take what
    // is in use once, as a run begins.
    for (const Case &c : cases) {
        const std::string d = "D" + std::to_string(&c - cases), e = "E" + d;
        NEED(contract::make_dir(d));
        NEED(contract::make_file(d + "\\RO", FILE_READONLY));
        NEED(contract::make_dir(e));
        NEED(contract::make_file(e + "\\RO", FILE_READONLY));
        NEED(contract::make_file(e + "\\GONE"));
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string d = "D" + std::to_string(&c - cases), e = "E" + d;
        ASSERT_EQ(clear_read_only(path(d).c_str()), NO_ERROR);
        EXPECT_EQ(c.call(path(e), d), NO_ERROR);
        EXPECT_EQ(contract::stored_marks(d + "\\RO"), FILE_NORMAL);
        ULONG drive;
        (void)DosQueryCurrentDisk(&drive, nullptr);
        EXPECT_EQ(contract::stored_marks(e + "\\RO"),
                  c.asks_for_other ? FILE_NORMAL : FILE_READONLY);
    }
}

TEST_F(Contract, DeleteTakesAFileWhateverItsMarks)
{
    const ULONG marks[] = {FILE_READONLY, FILE_HIDDEN, FILE_SYSTEM, FILE_ARCHIVED, 0x27};
    for (ULONG m : marks)
        NEED(contract::make_file("F" + std::to_string(m), m));
    for (ULONG m : marks) {
        EXPECT_EQ(DosDelete(path("F" + std::to_string(m)).c_str()), NO_ERROR) << m;
        EXPECT_FALSE(contract::exists("F" + std::to_string(m))) << m;
    }
}

TEST_F(Contract, DeleteRefusals)
{
    NEED(contract::make_dir("D"));
    NEED(contract::make_file("D\\F"));
    NEED(contract::make_file("BUSY"));
    NEED(contract::hold_open("BUSY"));
    const std::string root = std::string(1, static_cast<char>('@' + current_drive())) + ":\\";
    struct Case {
        std::string path;
        APIRET expected;
    } cases[] = {
        {path("D"), ERROR_ACCESS_DENIED},
        {root, ERROR_ACCESS_DENIED},
        {path("NONE"), ERROR_FILE_NOT_FOUND},
        {path("NONE\\F"), ERROR_PATH_NOT_FOUND},
        {path("D\\F\\X"), ERROR_PATH_NOT_FOUND},
        {path("BUSY"), ERROR_SHARING_VIOLATION},
        {path(std::string(256 - path().size(), 'N')), ERROR_FILENAME_EXCED_RANGE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DosDelete(c.path.c_str()), c.expected) << c.path;
    EXPECT_TRUE(contract::exists("D\\F"));
    EXPECT_TRUE(contract::exists("BUSY"));
}

TEST_F(Contract, DeleteDirRefusals)
{
    NEED(contract::make_dir("FULL"));
    NEED(contract::make_file("FULL\\F"));
    NEED(contract::make_file("FILE"));
    NEED(contract::make_dir("CWD"));
    NEED(contract::make_dir("CWD\\SUB"));
    NEED(contract::make_dir("EMPTY"));
    NEED(contract::make_dir("HERE"));
    const std::string root = std::string(1, static_cast<char>('@' + current_drive())) + ":\\";
    struct Case {
        std::string path;
        APIRET expected;
    } cases[] = {
        {path("FULL"), ERROR_ACCESS_DENIED},     {root, ERROR_ACCESS_DENIED},
        {path("FILE"), ERROR_PATH_NOT_FOUND},    {path("NONE"), ERROR_FILE_NOT_FOUND},
        {path("NONE\\X"), ERROR_PATH_NOT_FOUND}, {path("EMPTY"), NO_ERROR},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DosDeleteDir(c.path.c_str()), c.expected) << c.path;
    EXPECT_TRUE(contract::exists("FULL\\F"));
    EXPECT_FALSE(contract::exists("EMPTY"));

    // A current directory, empty or not, however it is spelt.
    contract::set_current_dir("HERE");
    EXPECT_EQ(DosDeleteDir(path("HERE").c_str()), ERROR_CURRENT_DIRECTORY);
    EXPECT_EQ(DosDeleteDir("."), ERROR_CURRENT_DIRECTORY);
    contract::set_current_dir("CWD");
    EXPECT_EQ(DosDeleteDir(path("CWD").c_str()), ERROR_CURRENT_DIRECTORY);
    EXPECT_EQ(DosDeleteDir("..\\CWD"), ERROR_CURRENT_DIRECTORY);
    EXPECT_TRUE(contract::exists("HERE"));
    EXPECT_TRUE(contract::exists("CWD\\SUB"));
}

TEST_F(Contract, SearchEndsOnceAndIsReleased)
{
    NEED(contract::make_dir("D"));
    NEED(contract::make_file("D\\F"));
    FindEntry entry;
    ULONG count = 1;
    HDIR handle;
    {
        Search s(path("D\\*.*"));
        ASSERT_TRUE(s.ok());
        handle = s.handle();
        while (s.next()) {
        }
        EXPECT_EQ(s.rc(), ERROR_NO_MORE_FILES);
    }
    EXPECT_EQ(DosFindNext(handle, &entry, sizeof(entry), &count), ERROR_INVALID_HANDLE);

    // A wrong count ends the search too.
    {
        Search s(path("D\\*.*"));
        ASSERT_TRUE(s.ok());
        handle = s.handle();
        count = 2;
        EXPECT_EQ(DosFindNext(handle, &entry, sizeof(entry), &count), ERROR_INVALID_PARAMETER);
        count = 1;
        EXPECT_EQ(DosFindNext(handle, &entry, sizeof(entry), &count), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(s.next());
    }

    // Searches that cannot start leave nothing open.
    struct Case {
        std::string pattern;
        APIRET expected;
    } cases[] = {
        {path("NONE\\*.*"), ERROR_PATH_NOT_FOUND}, {path("D\\F\\*.*"), ERROR_PATH_NOT_FOUND},
        {path("D\\*.TXT"), ERROR_FILE_NOT_FOUND},  {path("D\\F"), ERROR_FILE_NOT_FOUND},
        {path("D\\\\*.*"), ERROR_PATH_NOT_FOUND},
    };
    for (const Case &c : cases) {
        Search s(c.pattern);
        EXPECT_EQ(s.rc(), c.expected) << c.pattern;
    }
    std::string pattern = path("D\\*.*");
    handle = 1;
    count = 1;
    EXPECT_EQ(DosFindFirst(pattern.c_str(), &handle, EVERY_ENTRY, &entry, sizeof(entry), &count,
                           FIL_STANDARD),
              ERROR_INVALID_HANDLE);
    handle = HDIR_CREATE;
    EXPECT_EQ(DosFindFirst(pattern.c_str(), &handle, EVERY_ENTRY, &entry, sizeof(entry) - 1, &count,
                           FIL_STANDARD),
              ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(DosFindFirst(pattern.c_str(), &handle, EVERY_ENTRY, &entry, sizeof(entry), &count, 2),
              ERROR_INVALID_PARAMETER);
}

TEST_F(Contract, BadDrivesAnswerInvalidDrive)
{
    const ULONG absent = contract::absent_drive();
    const std::string x = std::string(1, static_cast<char>('@' + absent)) + ":\\X";
    char buffer[CCHMAXPATH];
    ULONG length = sizeof(buffer);
    AllocInfo info;
    for (ULONG drive : {0u, absent}) {
        length = sizeof(buffer);
        EXPECT_EQ(DosQueryCurrentDir(drive, buffer, &length), ERROR_INVALID_DRIVE) << drive;
        EXPECT_EQ(DosQueryFSInfo(drive, FSIL_ALLOC, &info, sizeof(info)), ERROR_INVALID_DRIVE)
            << drive;
    }
    Search s(x + "\\*.*");
    EXPECT_EQ(s.rc(), ERROR_INVALID_DRIVE);
    EXPECT_EQ(DosDelete(x.c_str()), ERROR_INVALID_DRIVE);
    EXPECT_EQ(DosDeleteDir(x.c_str()), ERROR_INVALID_DRIVE);
    EXPECT_EQ(clear_read_only(x.c_str()), ERROR_INVALID_DRIVE);
}

TEST_F(Contract, CurrentDirectoryForms)
{
    NEED(contract::make_dir("W"));
    NEED(contract::make_dir("W\\SUB"));
    for (const char *f : {"W\\F1", "W\\F2", "W\\F3", "W\\F4", "W\\SUB\\F5"})
        NEED(contract::make_file(f));
    const ULONG drive = current_drive();
    const std::string letter(1, static_cast<char>('@' + drive));
    contract::set_current_dir("W");

    char buffer[CCHMAXPATH];
    ULONG length = sizeof(buffer);
    ASSERT_EQ(DosQueryCurrentDir(drive, buffer, &length), NO_ERROR);
    const std::string shown = path("W").substr(3);  // no drive, no leading "\"
    EXPECT_EQ(buffer, shown);
    length = static_cast<ULONG>(shown.size());
    EXPECT_EQ(DosQueryCurrentDir(drive, buffer, &length), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(length, shown.size() + 1);

    APIRET end;
    const Listed here = {{".", 0x10},     {"..", 0x10},    {"F1", file(0)}, {"F2", file(0)},
                         {"F3", file(0)}, {"F4", file(0)}, {"SUB", 0x10}};
    EXPECT_EQ(list_all("*.*", &end), here);
    EXPECT_EQ(list_all(letter + ":*.*", &end), here);
    EXPECT_EQ(list_all("SUB\\*", &end), (Listed{{".", 0x10}, {"..", 0x10}, {"F5", file(0)}}));
    EXPECT_EQ(DosDelete("F1"), NO_ERROR);
    EXPECT_EQ(DosDelete((letter + ":F2").c_str()), NO_ERROR);
    EXPECT_EQ(DosDelete(".\\F3"), NO_ERROR);
    EXPECT_EQ(DosDelete("..\\W\\F4"), NO_ERROR);
    EXPECT_EQ(DosDelete("SUB\\F5"), NO_ERROR);
    for (const char *f : {"W\\F1", "W\\F2", "W\\F3", "W\\F4", "W\\SUB\\F5"})
        EXPECT_FALSE(contract::exists(f)) << f;

    NEED(contract::set_current_dir_to_root());
    length = sizeof(buffer);
    ASSERT_EQ(DosQueryCurrentDir(drive, buffer, &length), NO_ERROR);
    EXPECT_STREQ(buffer, "");
}

TEST_F(Contract, FreeSpaceFigures)
{
    const ULONG drive = current_drive();
    AllocInfo info;
    ASSERT_EQ(DosQueryFSInfo(drive, FSIL_ALLOC, &info, sizeof(info)), NO_ERROR);
    EXPECT_NE(info.sectors_per_unit, 0u);
    EXPECT_NE(info.bytes_per_sector, 0u);
    EXPECT_LE(info.available_units, info.total_units);
    EXPECT_EQ(DosQueryFSInfo(drive, 2, &info, sizeof(info)), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosQueryFSInfo(drive, FSIL_ALLOC, &info, sizeof(info) - 1), ERROR_BUFFER_OVERFLOW);
}

// A path spelled as a listing's prefix and its last entry names the entry
// the listing reported, wherever its directory has gone since (where the
// directory can go at all: Windows refuses to rename one being listed),
// even when a link to another directory holding that name took its place.
TEST_F(Contract, ListedEntryIsActedOnWhereTheListingSawIt)
{
    NEED(contract::make_dir("P"));
    NEED(contract::make_file("P\\F"));
    NEED(contract::make_dir("OUT"));
    NEED(contract::make_file("OUT\\F"));
    Search s(path("P\\*.*"));
    ASSERT_TRUE(s.find("F"));
    NEED(contract::rename_entry("P", "MOVED"));
    (void)contract::make_link("P", "OUT");  // where the implementation has links
    APIRET rc = DosDelete(path("P\\F").c_str());
    EXPECT_TRUE(contract::exists("OUT\\F"));
    if (contract::Refusal why = contract::deletes_by_opened_path()) {
        // Then the file stays, and the call says so.
        EXPECT_EQ(contract::exists("MOVED\\F"), rc != NO_ERROR);
        GTEST_SKIP() << why;
    }
    EXPECT_EQ(rc, NO_ERROR);
    EXPECT_FALSE(contract::exists("MOVED\\F"));
}

// A name that matches two entries differing only in case names nothing,
// wherever it lies in the path and however it is spelt; each twin is still
// reached by the listing that reports it.
TEST_F(Contract, NamesDifferingOnlyInCaseNameNothing)
{
    NEED(contract::make_dir("P"));
    NEED(contract::make_dir("P\\D"));
    NEED(contract::make_file("P\\D\\F"));
    NEED(contract::make_case_twin("P\\d", true));
    NEED(contract::make_file("P\\X"));
    NEED(contract::make_case_twin("P\\x", false));
    for (const std::string d : {"P\\D", "P\\d"}) {
        APIRET end;
        EXPECT_TRUE(list_all(path(d + "\\*.*"), &end).empty()) << d;
        EXPECT_EQ(end, ERROR_PATH_NOT_FOUND) << d;
        EXPECT_EQ(DosDeleteDir(path(d).c_str()), ERROR_PATH_NOT_FOUND) << d;
        EXPECT_EQ(clear_read_only(path(d).c_str()), ERROR_PATH_NOT_FOUND) << d;
        EXPECT_EQ(DosDelete(path(d + "\\F").c_str()), ERROR_PATH_NOT_FOUND) << d;
    }
    for (const char *x : {"P\\X", "P\\x"})
        EXPECT_EQ(DosDelete(path(x).c_str()), ERROR_PATH_NOT_FOUND) << x;
    for (const char *stays : {"P\\D\\F", "P\\d", "P\\X", "P\\x"})
        EXPECT_TRUE(contract::exists(stays)) << stays;

    Search s(path("P\\*.*"));
    ASSERT_TRUE(s.find("x"));
    EXPECT_EQ(DosDelete(path("P\\x").c_str()), NO_ERROR);
    EXPECT_FALSE(contract::exists("P\\x"));
    EXPECT_TRUE(contract::exists("P\\X"));
}

// A subdirectory replaced after it was listed is not entered.
TEST_F(Contract, ReplacedSubdirectoryIsNotEntered)
{
    NEED(contract::make_dir("P"));
    NEED(contract::make_dir("P\\SUB"));
    NEED(contract::make_file("P\\SUB\\G"));
    Search s(path("P\\*.*"));
    ASSERT_TRUE(s.find("SUB"));
    NEED(contract::rename_entry("P\\SUB", "OLD"));
    NEED(contract::make_dir("P\\SUB"));
    NEED(contract::make_file("P\\SUB\\NEW"));
    {
        Search inner(path("P\\SUB\\*.*"));
        EXPECT_EQ(inner.rc(), ERROR_PATH_NOT_FOUND);
    }
    // Spelt otherwise, the path is resolved afresh.
    std::string other = path("P\\sub\\*.*");
    APIRET end;
    EXPECT_EQ(list_all(other, &end).count("NEW"), 1u);
    EXPECT_TRUE(contract::exists("OLD\\G"));
}

// A subdirectory swapped for a link to a directory outside, after its
// directory listed it, is neither entered nor removed.
TEST_F(Contract, SubdirectorySwappedForALinkIsNotEnteredNorRemoved)
{
    NEED(contract::make_dir("OUT"));
    NEED(contract::make_file("OUT\\F"));
    NEED(contract::make_dir("P"));
    NEED(contract::make_dir("P\\SUB"));
    Search s(path("P\\*.*"));
    ASSERT_TRUE(s.find("SUB"));
    NEED(contract::rename_entry("P\\SUB", "OLD"));
    NEED(contract::make_link("P\\SUB", "..\\OUT"));
    {
        Search inner(path("P\\SUB\\*.*"));
        EXPECT_EQ(inner.rc(), ERROR_PATH_NOT_FOUND);
    }
    EXPECT_NE(DosDeleteDir(path("P\\SUB").c_str()), NO_ERROR);
    EXPECT_TRUE(contract::exists("P\\SUB"));
    EXPECT_TRUE(contract::exists("OUT\\F"));
}

// Host names a DOS path cannot spell as one entry: one holding "\\" (a
// path would take it as two components, through the link LNK out of the
// tree, or into SUB), and one that is not UTF-8 ("A\xffB", which a host
// may list under the name of the real "A\uFFFDB"). Acting on each by its
// listing reaches no other file, clears no mark of another, and a call
// that succeeds has removed that very entry.
TEST_F(Contract, HostNamesAPathCannotSpellReachNoOtherFile)
{
    NEED(contract::make_dir("OUT"));
    NEED(contract::make_file("OUT\\SECRET"));
    NEED(contract::make_file("OUT\\RO", FILE_READONLY));
    NEED(contract::make_dir("D"));
    NEED(contract::make_dir("D\\SUB"));
    NEED(contract::make_file("D\\SUB\\KEEP", FILE_HIDDEN));
    NEED(contract::make_link("D\\LNK", "..\\OUT"));
    const std::string real = "A\xef\xbf\xbd"
                             "B";
    const std::vector<std::string> names = {"LNK\\SECRET", "LNK\\RO", "SUB\\KEEP",
                                            "A\xff"
                                            "B"};
    for (const std::string &name : names)
        NEED(contract::make_host_file("D", name));
    NEED(contract::make_host_file("D", real, FILE_HIDDEN));

    // Clearing read-only marks, then every plain entry deleted as listed.
    EXPECT_EQ(clear_read_only(path("D").c_str()), NO_ERROR);
    int claimed = 0;
    for (Search s(path("D\\*.*")); s.ok(); s.next()) {
        ULONG word = s.entry().attributes;
        if ((word & (FILE_DIRECTORY | FILE_HIDDEN)) == 0 && s.name() != "LNK" &&
            DosDelete((path("D") + "\\" + s.name()).c_str()) == NO_ERROR)
            claimed++;
    }
    int gone = 0;
    for (const std::string &name : names)
        gone += contract::host_file_exists("D", name) ? 0 : 1;
    EXPECT_EQ(claimed, gone) << "a deletion claimed is the entry's own";
    EXPECT_TRUE(contract::host_file_exists("D", real));
    EXPECT_TRUE(contract::exists("D\\SUB\\KEEP"));
    EXPECT_TRUE(contract::exists("OUT\\SECRET"));
    EXPECT_TRUE(contract::exists("OUT\\RO"));
    EXPECT_EQ(contract::stored_marks("OUT\\RO") & FILE_READONLY, FILE_READONLY);
}

// A removal the file system refuses only as it carries it out (Wine's
// unlink when the handle closes) is no removal: an immutable directory, a
// file in an append-only one, by a path and as listed.
TEST_F(Contract, RemovalsTheFileSystemRefusesAreNotClaimed)
{
    NEED(contract::make_dir("IMM"));
    NEED(contract::make_dir("APP"));
    NEED(contract::make_file("APP\\F"));
    NEED(contract::make_undeletable("IMM"));
    NEED(contract::make_undeletable("APP\\F"));
    EXPECT_NE(DosDeleteDir(path("IMM").c_str()), NO_ERROR);
    EXPECT_NE(DosDelete(path("APP\\F").c_str()), NO_ERROR);
    {
        Search s(path("*.*"));
        ASSERT_TRUE(s.find("IMM"));
        EXPECT_NE(DosDeleteDir(path("IMM").c_str()), NO_ERROR);
    }
    {
        Search s(path("APP\\*.*"));
        ASSERT_TRUE(s.find("F"));
        EXPECT_NE(DosDelete(path("APP\\F").c_str()), NO_ERROR);
    }
    EXPECT_TRUE(contract::exists("IMM"));
    EXPECT_TRUE(contract::exists("APP\\F"));
}

// An entry kept for its marks alone has no reason of the host's own, nor
// has a path no listing reported; the call changes nothing.
TEST_F(Contract, KeepReasonOfAnOrdinaryEntryIsEmpty)
{
    NEED(contract::make_dir("D"));
    NEED(contract::make_file("D\\H", FILE_HIDDEN));
    char why[CCHMAXPATH] = "x";
    EXPECT_EQ(query_keep_reason(nullptr, why, sizeof(why)),
              static_cast<APIRET>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(query_keep_reason(path("D").c_str(), nullptr, 8),
              static_cast<APIRET>(ERROR_INVALID_PARAMETER));
    {
        Search s(path("D") + "\\*.*");
        ASSERT_TRUE(s.find("H"));
        ASSERT_EQ(query_keep_reason(path("D\\H").c_str(), why, sizeof(why)), NO_ERROR);
        EXPECT_STREQ(why, "");
    }
    ASSERT_EQ(query_keep_reason(path("D").c_str(), why, sizeof(why)), NO_ERROR);
    EXPECT_STREQ(why, "");
    EXPECT_TRUE(contract::exists("D\\H"));
    EXPECT_EQ(contract::stored_marks("D\\H"), FILE_HIDDEN);
}

// Nothing stays unseen in a run that sees what is in use; the reason, once
// something does, is one plain line, and a buffer too small for it or a
// null one is refused.
TEST_F(Contract, WhatStaysUnseenIsToldOnceSomethingDoes)
{
    NEED(contract::make_file("A"));
    NEED(contract::make_file("B"));
    NEED(contract::make_file("RO", FILE_READONLY));
    NEED(contract::make_dir("D"));
    char why[CCHMAXPATH] = "x";
    EXPECT_EQ(query_kept_unseen(nullptr, 8), static_cast<APIRET>(ERROR_INVALID_PARAMETER));
    ASSERT_EQ(DosDelete(path("B").c_str()), NO_ERROR);
    ASSERT_EQ(query_kept_unseen(why, sizeof(why)), NO_ERROR);
    EXPECT_STREQ(why, "");
    EXPECT_EQ(query_kept_unseen(why, 0), static_cast<APIRET>(ERROR_BUFFER_OVERFLOW));

    NEED(contract::lose_sight_of_in_use());
    ASSERT_EQ(query_kept_unseen(why, sizeof(why)), NO_ERROR);
    EXPECT_STREQ(why, "") << "nothing has stayed for it yet";
    EXPECT_EQ(DosDelete(path("A").c_str()), static_cast<APIRET>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(DosDeleteDir(path("D").c_str()), static_cast<APIRET>(ERROR_CURRENT_DIRECTORY));
    ASSERT_EQ(clear_read_only(path().c_str()), NO_ERROR);
    EXPECT_EQ(listed("")["RO"], file(FILE_READONLY));
    EXPECT_TRUE(contract::exists("A"));
    EXPECT_TRUE(contract::exists("D"));
    ASSERT_EQ(query_kept_unseen(why, sizeof(why)), NO_ERROR);
    const std::string text = why;
    EXPECT_FALSE(text.empty());
    for (char c : text)
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << text;
    EXPECT_EQ(query_kept_unseen(why, static_cast<ULONG>(text.size())),
              static_cast<APIRET>(ERROR_BUFFER_OVERFLOW));
}

}  // namespace

// A dry run answers each removal as the real call would and changes
// nothing; what would go is absent from the listings after, and a
// directory whose every entry would go counts as empty.
TEST_F(Contract, DryRunAnswersAsARealRunAndChangesNothing)
{
    NEED(contract::make_dir("D"));
    NEED(contract::make_file("D\\A"));
    NEED(contract::make_file("D\\RO", FILE_READONLY));
    NEED(contract::make_file("D\\H", FILE_HIDDEN));
    NEED(contract::make_dir("D\\SUB"));
    NEED(contract::make_file("D\\SUB\\X"));
    NEED(contract::make_dir("D\\FULL"));
    NEED(contract::make_file("D\\FULL\\KEEP"));
    NEED(contract::make_file("D\\HELD"));
    NEED(contract::hold_open("D\\HELD"));
    bool refused = contract::make_dir("APP") == nullptr && contract::make_file("APP\\F") == nullptr &&
                   contract::make_undeletable("APP\\F") == nullptr;

    ASSERT_EQ(begin_dry_run(), NO_ERROR);
    ASSERT_EQ(clear_read_only(path("D").c_str()), NO_ERROR);
    Listed before = listed("D");
    EXPECT_EQ(before["RO"], file(0x00)) << "the clear is foreseen";
    {
        Search s(path("D\\SUB\\*.*"));
        ASSERT_TRUE(s.find("X"));
        EXPECT_EQ(DosDelete(path("D\\SUB\\X").c_str()), NO_ERROR);
    }
    EXPECT_EQ(DosDelete(path("D\\A").c_str()), NO_ERROR);
    EXPECT_EQ(DosDelete(path("D\\A").c_str()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosDelete(path("D\\HELD").c_str()), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(DosDelete(path("D\\SUB").c_str()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosDeleteDir(path("D\\FULL").c_str()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosDeleteDir(path("D\\SUB").c_str()), NO_ERROR);
    EXPECT_EQ(DosDeleteDir(path("D\\SUB").c_str()), ERROR_FILE_NOT_FOUND);
    if (refused) {
        EXPECT_NE(DosDelete(path("APP\\F").c_str()), NO_ERROR);
        Search s(path("APP\\*.*"));
        ASSERT_TRUE(s.find("F"));
        EXPECT_NE(DosDelete(path("APP\\F").c_str()), NO_ERROR);
    }

    Listed after = before;
    after.erase("A");
    after.erase("SUB");
    EXPECT_EQ(listed("D"), after);
    EXPECT_TRUE(listed("D\\FULL").count("KEEP"));
    for (const char *kept : {"D\\A", "D\\SUB\\X", "D\\HELD", "D\\FULL\\KEEP"})
        EXPECT_TRUE(contract::exists(kept)) << kept;
    EXPECT_EQ(contract::stored_marks("D\\RO"), FILE_READONLY);
}
