/*
 * Checks how the tree walk treats attributes, dot names, order, failures, the current directory
 * and overlong paths. Most tests build a tree in the fake file system, start the whole program
 * through fake::run and compare what was deleted, removed and printed. The last two call
 * remove_tree directly to see the error code it returns. Failures are set up with fake::fail
 * before the run, by operation and, where it matters, by path.
 */
#include <string>
#include <vector>

#include "common/console.h"
#include "core_fixture.h"
#include "removal/removal.h"

using Lines = std::vector<std::string>;

namespace {

class Walk : public CoreTest {};

// One entry to place in C:\T\SUB: its kind, its attribute word, whether clearing read-only marks
// fails there, and whether the entry is expected to go.
struct AttributeCase {
    const char *name;
    bool directory;
    ULONG attributes;
    bool read_only_step_fails;
    bool goes;
};

class WalkAttributes : public Walk, public ::testing::WithParamInterface<AttributeCase> {};

// Whole attribute words decide; whatever stays keeps its parent.
TEST_P(WalkAttributes, DecidesByTheWholeWord)
{
    const AttributeCase &c = GetParam();
    const std::string entry = "C:\\T\\SUB\\E";
    if (c.directory) {
        fake::add_dir(entry, c.attributes);
        // Shows whether the directory was entered: if it is to stay, this file must still be there
        // too.
        fake::add_file(entry + "\\INNER.TXT");
    } else {
        fake::add_file(entry, c.attributes);
    }
    if (c.read_only_step_fails)
        fake::fail(fake::CLEAR_READ_ONLY, ERROR_ACCESS_DENIED, "C:\\T\\SUB");

    EXPECT_EQ(fake::run({"skrub", "c:\\t"}), 0);
    // The entry is all that SUB holds, and SUB all that C:\T holds, so the three go or stay
    // together.
    EXPECT_EQ(fake::exists(entry), !c.goes);
    EXPECT_EQ(fake::exists("C:\\T\\SUB"), !c.goes);
    EXPECT_EQ(fake::exists("C:\\T"), !c.goes);
    if (!c.goes && c.directory) {
        EXPECT_TRUE(fake::exists(entry + "\\INNER.TXT")) << "a marked directory was entered";
    }
    const std::string lines = fake::output();
    EXPECT_EQ(lines.find("C:\\T\\SUB\\E") != std::string::npos, c.goes);
    // The line end keeps this from matching the longer path of the entry itself.
    EXPECT_EQ(lines.find("==> C:\\T\\SUB\n") != std::string::npos, c.goes);
}

// A directory goes with exactly 0x10; one more bit, even archived (0x30), keeps it. A file may be
// archived, but not hidden or system. 0x21 goes once cleared to 0x20 and stays if the clearing
// fails.
INSTANTIATE_TEST_SUITE_P(
    Words, WalkAttributes,
    ::testing::Values(AttributeCase{"Plain", false, 0x00, false, true},
                      AttributeCase{"Archived", false, 0x20, false, true},
                      AttributeCase{"Directory", true, 0x10, false, true},
                      AttributeCase{"ArchivedDirectory", true, 0x30, false, false},
                      AttributeCase{"HiddenDirectory", true, 0x12, false, false},
                      AttributeCase{"HiddenFile", false, 0x02, false, false},
                      AttributeCase{"SystemFile", false, 0x04, false, false},
                      AttributeCase{"ReadOnlyCleared", false, 0x21, false, true},
                      AttributeCase{"ReadOnlyKept", false, 0x21, true, false}),
    [](const ::testing::TestParamInfo<AttributeCase> &p) { return p.param.name; });

// The read-only step comes before the listing starts: the very first entry
// listed (no "." or ".." come before it at a drive's root) is already clear.
TEST_F(Walk, ReadOnlyStepPrecedesTheListing)
{
    fake::add_file("C:\\FIRST.TXT", FILE_READONLY | FILE_ARCHIVED);

    // Had the entry been listed with its mark still on, it would stay, as in the ReadOnlyKept
    // case.
    EXPECT_EQ(fake::run({"skrub", "c:\\"}), 0);
    EXPECT_EQ(fake::deleted(), (Lines{"C:\\FIRST.TXT"}));
}

TEST_F(Walk, DotNames)
{
    fake::add_file("C:\\T\\.PROFILE");
    fake::add_file("C:\\T\\.A\\X.TXT");
    fake::add_dir("C:\\T\\.B");
    fake::add_dir("C:\\T\\.AB");

    EXPECT_EQ(fake::run({"skrub", "c:\\t"}), 0);
    // Short dot names are neither entered nor removed; longer ones are plain.
    EXPECT_EQ(fake::deleted(), (Lines{"C:\\T\\.PROFILE"}));
    // .A and .B are as short as the .. entry and stay, which also keeps C:\T out of this list.
    EXPECT_EQ(fake::removed(), (Lines{"C:\\T\\.AB"}));
    EXPECT_TRUE(fake::exists("C:\\T\\.A\\X.TXT"));
    EXPECT_TRUE(fake::exists("C:\\T\\.B"));
}

TEST_F(Walk, DepthFirstInListingOrder)
{
    fake::add_file("C:\\T\\1");
    fake::add_file("C:\\T\\D\\2");
    fake::add_dir("C:\\T\\D\\E");
    fake::add_file("C:\\T\\D\\E\\3");
    fake::add_file("C:\\T\\D\\4");
    fake::add_file("C:\\T\\5");

    // A subdirectory is finished where the listing meets it: E comes between files 2 and 4 of D,
    // and D between 1 and 5.
    EXPECT_EQ(fake::run({"skrub", "c:\\t"}), 0);
    EXPECT_EQ(fake::output_lines(), (Lines{
                                        "Deleted File ==> C:\\T\\1",
                                        "Deleted File ==> C:\\T\\D\\2",
                                        "Deleted File ==> C:\\T\\D\\E\\3",
                                        "Removed Directory ==> C:\\T\\D\\E",
                                        "Deleted File ==> C:\\T\\D\\4",
                                        "Removed Directory ==> C:\\T\\D",
                                        "Deleted File ==> C:\\T\\5",
                                        "Removed Directory ==> C:\\T",
                                        "5 files deleted",
                                        "3 directories removed ",
                                        "0 bytes freed; 4096000 bytes available",
                                    }));
}

TEST_F(Walk, FailuresAreSilent)
{
    fake::add_file("C:\\T\\BUSY.TXT");
    fake::set_in_use("C:\\T\\BUSY.TXT");
    fake::add_file("C:\\T\\LOCKED\\X");
    // A listing is failed by its search path, with \*.* at the end, while a deletion is failed by
    // the file's own path.
    fake::fail(fake::FIND_FIRST, ERROR_ACCESS_DENIED, "C:\\T\\LOCKED\\*.*");
    fake::add_file("C:\\T\\DELETE_FAILS");
    fake::fail(fake::DELETE, ERROR_ACCESS_DENIED, "C:\\T\\DELETE_FAILS");
    fake::add_file("C:\\T\\GOES");

    EXPECT_EQ(fake::run({"skrub", "c:\\t"}), 0);
    EXPECT_EQ(fake::deleted(), (Lines{"C:\\T\\GOES"}));
    // LOCKED still holds X, and C:\T holds everything that failed, so no directory can go.
    EXPECT_TRUE(fake::removed().empty());
    EXPECT_EQ(fake::output_lines()[0], "Deleted File ==> C:\\T\\GOES");
    EXPECT_EQ(fake::output_lines()[1], "1 files deleted");
}

TEST_F(Walk, CurrentDirectoryAndItsParentsStay)
{
    fake::add_file("C:\\T\\HERE\\X");
    fake::add_dir("C:\\T\\OTHER");
    fake::set_current_dir(3, "T\\HERE");

    EXPECT_EQ(fake::run({"skrub", "\\t"}), 0);
    EXPECT_EQ(fake::deleted(), (Lines{"C:\\T\\HERE\\X"}));
    // HERE is empty by now but is the current directory, so it stays and C:\T with it; its sibling
    // OTHER is not affected.
    EXPECT_EQ(fake::removed(), (Lines{"C:\\T\\OTHER"}));
    EXPECT_TRUE(fake::exists("C:\\T\\HERE"));
}

// Entries whose full path would pass 255 characters are not deletable; the
// walk goes on with the others.
TEST_F(Walk, PathsPastTheLimitAreLeftAlone)
{
    std::string deep = "C:\\T";
    // Grows from 4 characters by 2 up to exactly 250. A backslash and four F then make 255, and
    // five G make 256.
    while (deep.size() + 2 <= 250)
        deep += "\\D";
    fake::add_file(deep + "\\" + std::string(255 - deep.size() - 1, 'F'));  // exactly 255
    fake::add_file(deep + "\\" + std::string(255 - deep.size(), 'G'));      // 256
    fake::add_file("C:\\T\\NEAR");

    EXPECT_EQ(fake::run({"skrub", "c:\\t"}), 0);
    EXPECT_EQ(fake::deleted(),
              (Lines{deep + "\\" + std::string(255 - deep.size() - 1, 'F'), "C:\\T\\NEAR"}));
    EXPECT_TRUE(fake::exists(deep + "\\" + std::string(255 - deep.size(), 'G')));
    // The longer of the two prefixes plus the longest path allowed bounds every line.
    for (const std::string &line : fake::output_lines())
        EXPECT_LE(line.size(), strlen("Removed Directory ==> ") + 255);
}

TEST_F(Walk, ListingThatFailsMidwayEndsThatDirectory)
{
    fake::add_file("C:\\T\\A");
    fake::fail(fake::FIND_NEXT, ERROR_INVALID_HANDLE, "", 1);

    // The return value shows what the exit code does not: a run with an unlistable subdirectory
    // still ends with 0. The cast gives both sides of the comparison the same type.
    EXPECT_EQ(remove_tree("C:\\T"), static_cast<APIRET>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(fake::exists("C:\\T\\A"));
}

TEST_F(Walk, ListingThatCannotStartTouchesNothing)
{
    fake::add_file("C:\\T\\A");
    fake::fail(fake::FIND_FIRST, ERROR_PATH_NOT_FOUND);

    EXPECT_EQ(remove_tree("C:\\T"), static_cast<APIRET>(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(fake::exists("C:\\T\\A"));
    // Not only is the file still there, it was not counted as deleted either.
    EXPECT_EQ(run_tally.files_deleted, 0u);
}

}  // namespace
