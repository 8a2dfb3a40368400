/*
 * Runs the program with kill patterns on a fake file system and checks what goes, in which order,
 * and what is printed. Each test builds a tree under C:\T, passes the words of a command line to
 * fake::run, then reads back the output, deletions, attributes or recorded calls. Each pattern
 * gets a full walk of the tree, so a later one works on what an earlier one left.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "core_fixture.h"

using Lines = std::vector<std::string>;

namespace {

class Patterns : public CoreTest {};

TEST_F(Patterns, OnlyMatchingFilesGoAndEmptiedDirectoriesFollow)
{
    fake::add_file("C:\\T\\KEEP.TXT");
    fake::add_file("C:\\T\\OLD.BAK");
    fake::add_file("C:\\T\\MIXED\\a.bak");
    fake::add_file("C:\\T\\MIXED\\b.txt");
    fake::add_file("C:\\T\\ONLY\\c.Bak");
    fake::add_dir("C:\\T\\EMPTY");

    EXPECT_EQ(fake::run({"skrub", "c:\\t", "*.bak"}), 0);
    EXPECT_EQ(fake::output_lines(), (Lines{
                                        "Deleted File ==> C:\\T\\OLD.BAK",
                                        "Deleted File ==> C:\\T\\MIXED\\a.bak",
                                        "Deleted File ==> C:\\T\\ONLY\\c.Bak",
                                        "Removed Directory ==> C:\\T\\ONLY",
                                        "Removed Directory ==> C:\\T\\EMPTY",
                                        "3 files deleted",
                                        "2 directories removed ",
                                        "0 bytes freed; 4096000 bytes available",
                                    }));
    EXPECT_TRUE(fake::exists("C:\\T\\KEEP.TXT"));
    EXPECT_TRUE(fake::exists("C:\\T\\MIXED\\b.txt"));
}

TEST_F(Patterns, EachPassSeesWhatTheLastLeftAndTheTargetGoesLast)
{
    fake::add_file("C:\\T\\A.BAK");
    fake::add_file("C:\\T\\SUB\\B.BAK");
    fake::add_file("C:\\T\\SUB2\\C.TMP");
    fake::add_file("C:\\T\\SUB2\\D.BAK");

    // D.BAK is reported before C.TMP, though added after it, because the *.bak walk ends before
    // *.tmp begins. C.TMP holds SUB2 through the first walk; both go in the second, and then C:\T.
    EXPECT_EQ(fake::run({"skrub", "c:\\t", "*.bak", "*.tmp"}), 0);
    EXPECT_EQ(fake::output_lines(), (Lines{
                                        "Deleted File ==> C:\\T\\A.BAK",
                                        "Deleted File ==> C:\\T\\SUB\\B.BAK",
                                        "Removed Directory ==> C:\\T\\SUB",
                                        "Deleted File ==> C:\\T\\SUB2\\D.BAK",
                                        "Deleted File ==> C:\\T\\SUB2\\C.TMP",
                                        "Removed Directory ==> C:\\T\\SUB2",
                                        "Removed Directory ==> C:\\T",
                                        "4 files deleted",
                                        "3 directories removed ",
                                        "0 bytes freed; 4096000 bytes available",
                                    }));
}

TEST_F(Patterns, EveryPassClearsReadOnlyMarksInEveryDirectoryItVisits)
{
    fake::add_file("C:\\T\\KEEP.TXT", FILE_READONLY);
    fake::add_file("C:\\T\\SUB\\X.TXT", FILE_READONLY | FILE_ARCHIVED);
    fake::add_file("C:\\T\\SUB\\Y.BAK", FILE_READONLY);

    // Neither pattern takes a .TXT file, so both remain and their attributes can be read. Two
    // patterns make two walks, hence two calls for each directory.
    EXPECT_EQ(fake::run({"skrub", "c:\\t", "*.bak", "*.none"}), 0);
    EXPECT_EQ(fake::deleted(), (Lines{"C:\\T\\SUB\\Y.BAK"}));
    EXPECT_EQ(fake::attributes_of("C:\\T\\KEEP.TXT"), FILE_NORMAL);
    EXPECT_EQ(fake::attributes_of("C:\\T\\SUB\\X.TXT"), FILE_ARCHIVED);
    const Lines &calls = fake::calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "clear_read_only C:\\T"), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "clear_read_only C:\\T\\SUB"), 2);
}

// A pattern is only ever compared with names, never made into a path.
TEST_F(Patterns, PatternsThatLookLikePathsMatchNothing)
{
    fake::add_file("C:\\T\\A.TXT");
    fake::add_file("C:\\OUT.TXT");

    // Even a bare * does not match A.TXT. OUT.TXT lies where ..\*.* and C:\*.* would lead as
    // paths, so no call may name it.
    EXPECT_EQ(fake::run({"skrub", "c:\\t", "..\\*.*", "C:\\*.*", "*", "..."}), 0);
    EXPECT_TRUE(fake::deleted().empty());
    for (const std::string &call : fake::calls())
        EXPECT_EQ(call.find("OUT"), std::string::npos) << call;
}

}  // namespace
