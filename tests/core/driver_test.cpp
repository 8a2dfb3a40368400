#include <string>
#include <vector>

#include "../support/lines.h"
#include "core_fixture.h"

using fake::alloc;
using Lines = std::vector<std::string>;

namespace {

class Driver : public CoreTest {};

// C:\WORK\OLD holds A.TXT and SUB, which holds B.TXT.
void typical_tree(const std::string &work = "C:\\WORK")
{
    fake::add_file(work + "\\OLD\\A.TXT");
    fake::add_file(work + "\\OLD\\SUB\\B.TXT");
}

TEST_F(Driver, TypicalRunRemovesTheTreeAndReports)
{
    typical_tree();
    fake::set_current_dir(3, "WORK");
    fake::set_free_space(3, {alloc(100, 8, 512), alloc(101, 8, 512)});

    EXPECT_EQ(fake::run({"skrub", "old"}), 0);
    EXPECT_EQ(fake::output_lines(), (Lines{
                                        "Deleted File ==> C:\\WORK\\OLD\\A.TXT",
                                        "Deleted File ==> C:\\WORK\\OLD\\SUB\\B.TXT",
                                        "Removed Directory ==> C:\\WORK\\OLD\\SUB",
                                        "Removed Directory ==> C:\\WORK\\OLD",
                                        "2 files deleted",
                                        "2 directories removed ",
                                        "4096 bytes freed; 413696 bytes available",
                                    }));
    EXPECT_EQ(fake::deleted(), (Lines{"C:\\WORK\\OLD\\A.TXT", "C:\\WORK\\OLD\\SUB\\B.TXT"}));
    EXPECT_EQ(fake::removed(), (Lines{"C:\\WORK\\OLD\\SUB", "C:\\WORK\\OLD"}));
    EXPECT_TRUE(fake::exists("C:\\WORK"));
}

struct TargetCase {
    const char *argument;
    const char *current_dir;
    const char *first_line;  // the first entry line, or the first tally line
};

class DriverTarget : public Driver, public ::testing::WithParamInterface<TargetCase> {};

// How the argument becomes the target, seen in the first line printed.
TEST_P(DriverTarget, ResolvesTheTarget)
{
    const TargetCase &c = GetParam();
    fake::add_file("C:\\Work\\Mixed\\OLD\\a.txt");
    fake::add_file("C:\\OLD\\a.txt");
    fake::set_current_dir(3, c.current_dir);

    EXPECT_EQ(fake::run({"skrub", c.argument}), 0);
    ASSERT_FALSE(fake::output_lines().empty());
    EXPECT_EQ(fake::output_lines()[0], c.first_line);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, DriverTarget,
    ::testing::Values(
        TargetCase{"old", "Work\\Mixed", "Deleted File ==> C:\\Work\\Mixed\\OLD\\a.txt"},
        TargetCase{"old", "", "Deleted File ==> C:\\OLD\\a.txt"},
        TargetCase{"mixed\\old", "Work", "Deleted File ==> MIXED\\OLD\\a.txt"},
        TargetCase{"\\work\\mixed\\old", "", "Deleted File ==> \\WORK\\MIXED\\OLD\\a.txt"},
        TargetCase{"c:\\old", "Work", "Deleted File ==> C:\\OLD\\a.txt"},
        // "\" is no drive root: its listing "\\*.*" names nothing.
        TargetCase{"\\", "", "0 files deleted"},
        // "/" is "\", and trailing separators go but for a root's.
        TargetCase{"old/", "Work\\Mixed", "Deleted File ==> C:\\Work\\Mixed\\OLD\\a.txt"},
        TargetCase{"old\\", "Work\\Mixed", "Deleted File ==> C:\\Work\\Mixed\\OLD\\a.txt"},
        TargetCase{"old\\/\\", "Work\\Mixed", "Deleted File ==> C:\\Work\\Mixed\\OLD\\a.txt"},
        TargetCase{"mixed/old/", "Work", "Deleted File ==> MIXED\\OLD\\a.txt"},
        TargetCase{"/work/mixed/old", "", "Deleted File ==> \\WORK\\MIXED\\OLD\\a.txt"},
        TargetCase{"c:/old/", "Work", "Deleted File ==> C:\\OLD\\a.txt"},
        TargetCase{"/", "", "0 files deleted"}, TargetCase{"//", "", "0 files deleted"}));

class DriverRoot : public Driver, public ::testing::WithParamInterface<const char *> {};

// "c:\\", "c:/" and "c:\\\\" alike: a root keeps its separator.
TEST_P(DriverRoot, DriveRootIsWalkedButNeverRemoved)
{
    fake::add_file("C:\\X.TXT");
    fake::add_file("C:\\D\\Y.TXT");

    EXPECT_EQ(fake::run({"skrub", GetParam()}), 0);
    EXPECT_EQ(fake::output_lines(), (Lines{
                                        "Deleted File ==> C:\\X.TXT",
                                        "Deleted File ==> C:\\D\\Y.TXT",
                                        "Removed Directory ==> C:\\D",
                                        "2 files deleted",
                                        "1 directories removed ",
                                        "0 bytes freed; 4096000 bytes available",
                                    }));
    EXPECT_TRUE(fake::exists("C:\\"));

    // A dry run names the root it keeps as typed, with its separator.
    fake::add_file("C:\\X.TXT");
    const size_t real = fake::output_lines().size();
    EXPECT_EQ(fake::run({"skrub", "-n", GetParam()}), 0);
    const Lines all = fake::output_lines();
    const Lines dry(all.begin() + static_cast<long>(real), all.end());
    ASSERT_EQ(dry.size(), 4u);
    EXPECT_EQ(dry[0], "Would Delete File ==> C:\\X.TXT");
    EXPECT_EQ(dry[1].rfind("Would Keep Directory ==> C:\\ (", 0), 0u) << dry[1];
}

INSTANTIATE_TEST_SUITE_P(Forms, DriverRoot, ::testing::Values("c:\\", "c:/", "c:\\\\"));

struct EarlyEnd {
    const char *name;
    std::string argument;
    fake::Call failing;  // QUERY_FS_INFO here means no failure injected
    int32_t code;
};

class DriverEarlyEnd : public Driver, public ::testing::WithParamInterface<EarlyEnd> {};

// The early endings print nothing and touch nothing.
TEST_P(DriverEarlyEnd, EndsAtOnce)
{
    const EarlyEnd &c = GetParam();
    typical_tree();
    fake::set_current_dir(3, "WORK");
    if (c.failing != fake::QUERY_FS_INFO)
        fake::fail(c.failing, ERROR_INVALID_DRIVE);

    EXPECT_EQ(fake::run({"skrub", c.argument}), c.code);
    EXPECT_EQ(fake::output(), "");
    EXPECT_TRUE(fake::deleted().empty());
    EXPECT_TRUE(fake::removed().empty());
    EXPECT_TRUE(fake::exists("C:\\WORK\\OLD\\SUB\\B.TXT"));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, DriverEarlyEnd,
    ::testing::Values(
        EarlyEnd{"DriveOnly", "C:", fake::QUERY_FS_INFO, -10},
        EarlyEnd{"DriveRelative", "C:TMP", fake::QUERY_FS_INFO, -10},
        EarlyEnd{"NoCurrentDisk", "old", fake::QUERY_CURRENT_DISK, -2},
        EarlyEnd{"NoCurrentDir", "old", fake::QUERY_CURRENT_DIR, -3},
        EarlyEnd{"LongArgument", "\\" + std::string(255, 'A'), fake::QUERY_FS_INFO, -10},
        EarlyEnd{"LongOnceResolved", std::string(250, 'A'), fake::QUERY_FS_INFO, -10}),
    [](const ::testing::TestParamInfo<EarlyEnd> &p) { return p.param.name; });

TEST_F(Driver, ColonWithoutBackslashQueriesNothing)
{
    EXPECT_EQ(fake::run({"skrub", "C:TMP"}), -10);
    EXPECT_TRUE(fake::calls().empty());
}

TEST_F(Driver, TargetOfExactlyTheLimitIsUsed)
{
    std::string name(255 - 3, 'N');  // "C:\" + name
    fake::add_dir("C:\\" + name);

    EXPECT_EQ(fake::run({"skrub", "c:\\" + name}), 0);
    EXPECT_EQ(fake::removed(), (Lines{"C:\\" + name}));
}

TEST_F(Driver, NoDriveLetterEndsWithTheSecondReadingsCode)
{
    typical_tree("C:\\X");

    EXPECT_EQ(fake::run({"skrub", "1:\\X"}), static_cast<int32_t>(ERROR_INVALID_DRIVE));
    EXPECT_EQ(fake::output_lines(), (Lines{"0 files deleted", "0 directories removed "}));
    EXPECT_TRUE(fake::exists("C:\\X\\OLD\\A.TXT"));
}

struct Reading {
    const char *name;
    std::vector<AllocInfo> readings;
    int failing;  // which reading fails, 0 for none
    int32_t code;
    const char *line;  // the last line printed
};

class DriverFreeSpace : public Driver, public ::testing::WithParamInterface<Reading> {};

TEST_P(DriverFreeSpace, ReportsTheChange)
{
    const Reading &c = GetParam();
    fake::add_dir("C:\\OLD");
    fake::set_free_space(3, c.readings);
    if (c.failing != 0)
        fake::fail(fake::QUERY_FS_INFO, 87, "", c.failing);

    EXPECT_EQ(fake::run({"skrub", "old"}), c.code);
    EXPECT_EQ(fake::output_lines().back(), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, DriverFreeSpace,
    ::testing::Values(
        Reading{"Unchanged", {alloc(7, 1, 512)}, 0, 0, "0 bytes freed; 3584 bytes available"},
        // 2^32 and more: no wrap-around in either figure.
        Reading{"Large",
                {alloc(2000000, 8, 512), alloc(3000000, 8, 512)},
                0,
                0,
                "4096000000 bytes freed; 12288000000 bytes available"},
        Reading{"Shrank",
                {alloc(1000, 8, 512), alloc(900, 8, 512)},
                0,
                0,
                "-409600 bytes freed; 3686400 bytes available"},
        Reading{"HugeProduct",
                {alloc(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF)},
                0,
                0,
                "0 bytes freed; 18446744073709551615 bytes available"},
        Reading{"FirstFails",
                {alloc(5, 8, 512), alloc(6, 8, 512)},
                1,
                0,
                "0 bytes freed; 20480 bytes available"},
        Reading{"SecondFails", {alloc(5, 8, 512)}, 2, 87, "1 directories removed "}),
    [](const ::testing::TestParamInfo<Reading> &p) { return p.param.name; });

TEST_F(Driver, TargetThatCannotBeRemovedGetsNoLine)
{
    fake::add_file("C:\\OLD\\KEEP.SYS", FILE_SYSTEM);

    EXPECT_EQ(fake::run({"skrub", "old"}), 0);
    EXPECT_EQ(fake::output_lines(), (Lines{"0 files deleted", "0 directories removed ",
                                           "0 bytes freed; 4096000 bytes available"}));
}

const char UNSEEN[] = "skrub: some entries were kept because the files in use could not all "
                      "be read: no proc here\n";

// Where what is in use cannot be seen, what needed it stays: one line on
// standard error says so with the host's reason, and the run, real or dry,
// ends with -4.
TEST_F(Driver, WhatStaysUnseenIsSaidAndEndsTheRunWithMinusFour)
{
    for (bool dry : {false, true}) {
        fake::reset();
        fake::add_file("C:\\OLD\\A.TXT");
        fake::add_file("C:\\OLD\\RO.TXT", FILE_READONLY);
        fake::add_dir("C:\\OLD\\EMPTY");
        fake::set_in_use_unseen("no proc here");
        const Lines before = fake::tree();
        std::vector<std::string> arguments = {"skrub", "old"};
        if (dry)
            arguments.insert(arguments.begin() + 1, "-n");

        EXPECT_EQ(fake::run(arguments), -4) << dry;
        EXPECT_EQ(fake::errors(), UNSEEN) << dry;
        EXPECT_EQ(fake::tree(), before) << dry;
        const std::string why = "whether it is in use could not be told";
        EXPECT_EQ(fake::output_lines(),
                  dry ? (Lines{would_keep_file("C:\\OLD\\A.TXT", why),
                               would_keep_file("C:\\OLD\\RO.TXT", "read-only mark not cleared"),
                               would_keep_directory("C:\\OLD\\EMPTY", why),
                               would_keep_directory("C:\\OLD", "not empty"),
                               "0 files would be deleted", "0 directories would be removed"})
                      : (Lines{"0 files deleted", "0 directories removed ",
                               "0 bytes freed; 4096000 bytes available"}))
            << dry;
    }
}

struct UnseenCase {
    const char *name;
    bool unseen;
    fake::Call failing;  // QUERY_CURRENT_DISK here means no failure injected
    APIRET code;
    int32_t result;
    bool warned;
};

class DriverUnseen : public Driver, public ::testing::WithParamInterface<UnseenCase> {};

// Only what stayed for want of seeing counts: a host that could not see
// but was never asked, because nothing needed it, ends as a whole run. A
// reason that cannot be read counts as one; a final reading that fails
// keeps its own code.
TEST_P(DriverUnseen, EndsByWhatStayed)
{
    const UnseenCase &c = GetParam();
    fake::add_file("C:\\OLD\\H.TXT", FILE_HIDDEN);
    fake::add_file("C:\\OLD\\SUB\\A.TXT");
    if (c.unseen)
        fake::set_in_use_unseen("no proc here");
    if (c.failing != fake::QUERY_CURRENT_DISK)
        fake::fail(c.failing, c.code, "", c.failing == fake::QUERY_FS_INFO ? 2 : 0);

    EXPECT_EQ(fake::run({"skrub", "old"}), c.result);
    if (!c.warned)
        EXPECT_EQ(fake::errors(), "");
    else if (c.failing == fake::QUERY_KEPT_UNSEEN)
        EXPECT_EQ(fake::errors(), "skrub: some entries were kept because the files in use could "
                                  "not all be read: the host gave no reason\n");
    else
        EXPECT_EQ(fake::errors(), UNSEEN);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverUnseen,
    ::testing::Values(UnseenCase{"Whole", false, fake::QUERY_CURRENT_DISK, 0, 0, false},
                      UnseenCase{"Unseen", true, fake::QUERY_CURRENT_DISK, 0, -4, true},
                      UnseenCase{"ReasonUnread", false, fake::QUERY_KEPT_UNSEEN,
                                 ERROR_BUFFER_OVERFLOW, -4, true},
                      UnseenCase{"FinalReadingFails", true, fake::QUERY_FS_INFO, ERROR_NOT_READY,
                                 static_cast<int32_t>(ERROR_NOT_READY), true}),
    [](const ::testing::TestParamInfo<UnseenCase> &p) { return p.param.name; });

// A tree whose every entry stays for what it is needs no sight of what is
// in use: nothing is said.
TEST_F(Driver, UnseenButNeverNeededIsAWholeRun)
{
    fake::add_file("C:\\OLD\\H.TXT", FILE_HIDDEN);
    fake::set_in_use_unseen("no proc here");

    EXPECT_EQ(fake::run({"skrub", "old"}), 0);
    EXPECT_EQ(fake::errors(), "");
}

TEST_F(Driver, EmptyArgumentIsNoUsageCase)
{
    fake::add_file("C:\\WORK\\A.TXT");
    fake::set_current_dir(3, "WORK");

    // The target "C:\WORK\" ends in an empty component and names nothing.
    EXPECT_EQ(fake::run({"skrub", ""}), 0);
    EXPECT_EQ(fake::output_lines()[0], "0 files deleted");
    EXPECT_TRUE(fake::exists("C:\\WORK\\A.TXT"));
}

}  // namespace
