#include <string>
#include <vector>

#include "../support/lines.h"
#include "core_fixture.h"

using Lines = std::vector<std::string>;

namespace {

class DryRun : public CoreTest {};

struct Tree {
    const char *name;
    void (*build)();
    std::vector<std::string> patterns;
};

void plain()
{
    fake::add_file("C:\\WORK\\OLD\\A.TXT");
    fake::add_file("C:\\WORK\\OLD\\SUB\\B.TXT", FILE_ARCHIVED);
    fake::add_dir("C:\\WORK\\OLD\\SUB\\EMPTY");
}

// Read-only files go once cleared; hidden, system and marked directories
// stay with everything above them.
void marks()
{
    fake::add_file("C:\\WORK\\OLD\\RO.TXT", FILE_READONLY);
    fake::add_file("C:\\WORK\\OLD\\KEEP\\H.TXT", FILE_HIDDEN);
    fake::add_file("C:\\WORK\\OLD\\KEEP\\RS.TXT", FILE_READONLY | FILE_SYSTEM);
    fake::add_file("C:\\WORK\\OLD\\GOES\\RO.BAK", FILE_READONLY | FILE_ARCHIVED);
    fake::add_dir("C:\\WORK\\OLD\\HID", FILE_DIRECTORY | FILE_HIDDEN);
}

// A file in use and the current directory of the drive stay.
void in_use()
{
    fake::add_file("C:\\WORK\\OLD\\HELD\\A.TXT");
    fake::add_file("C:\\WORK\\OLD\\HELD\\B.TXT");
    fake::set_in_use("C:\\WORK\\OLD\\HELD\\B.TXT");
    fake::add_file("C:\\WORK\\OLD\\CWD\\C.TXT");
    fake::add_file("C:\\WORK\\OLD\\Z.TXT");
}

// The second pass lists what the first left: "*.o" takes X.O.BAK, so
// "*.bak" finds nothing of it, and the directories the first emptied are gone.
void passes()
{
    fake::add_file("C:\\WORK\\OLD\\X.O");
    fake::add_file("C:\\WORK\\OLD\\X.O.BAK");
    fake::add_file("C:\\WORK\\OLD\\OBJ\\Y.O");
    fake::add_file("C:\\WORK\\OLD\\MIX\\Z.BAK");
    fake::add_file("C:\\WORK\\OLD\\MIX\\Z.C");
}

void PrintTo(const Tree &t, std::ostream *os) { *os << t.name; }

const Tree TREES[] = {
    {"Plain", plain, {}},
    {"Marks", marks, {}},
    {"InUse", in_use, {}},
    {"Passes", passes, {"*.o", "*.bak"}},
};

class DryRunTree : public DryRun, public ::testing::WithParamInterface<Tree> {
protected:
    void build()
    {
        fake::reset();
        fake::set_current_dir(3, "WORK");
        GetParam().build();
        if (GetParam().build == in_use)
            fake::set_current_dir(3, "WORK\\OLD\\CWD");
    }

    std::vector<std::string> arguments(bool dry)
    {
        std::vector<std::string> a = {"skrub"};
        if (dry)
            a.push_back("-n");
        a.push_back(GetParam().build == in_use ? "\\WORK\\OLD" : "old");
        for (const std::string &p : GetParam().patterns)
            a.push_back(p);
        return a;
    }
};

// On a tree nobody changes in between, a dry run prints what the real run
// then does, and leaves the tree as it found it.
TEST_P(DryRunTree, PredictsTheRealRunAndTouchesNothing)
{
    build();
    const Lines before = fake::tree();
    ASSERT_EQ(fake::run(arguments(true)), 0);
    const Lines dry = fake::output_lines();
    EXPECT_EQ(fake::tree(), before);
    EXPECT_TRUE(fake::deleted().empty());
    EXPECT_TRUE(fake::removed().empty());
    EXPECT_EQ(fake::open_handles(), 0);

    build();
    ASSERT_EQ(fake::run(arguments(false)), 0);
    const Lines real = fake::output_lines();
    ASSERT_GT(real.size(), 3u);
    EXPECT_EQ(without_kept(dry), as_dry_run(real));
}

INSTANTIATE_TEST_SUITE_P(Trees, DryRunTree, ::testing::ValuesIn(TREES),
                         [](const ::testing::TestParamInfo<Tree> &p) { return p.param.name; });

// What would stay gets a line of its own in walk order, with why (the
// host's own reason before its marks'); the real run of the same tree gives
// it none.
TEST_F(DryRun, SaysWhatWouldStayAndWhy)
{
    const std::string long_name(250, 'L');
    auto build = [&] {
        fake::reset();
        fake::add_file("C:\\OLD\\H.TXT", FILE_HIDDEN);
        fake::add_file("C:\\OLD\\S.TXT", FILE_SYSTEM | FILE_ARCHIVED);
        fake::add_file("C:\\OLD\\RO\\R.TXT", FILE_READONLY | FILE_ARCHIVED);
        fake::add_file("C:\\OLD\\HELD.TXT");
        fake::set_in_use("C:\\OLD\\HELD.TXT");
        fake::add_file("C:\\OLD\\DENIED.TXT");
        fake::add_file("C:\\OLD\\ROFS.TXT");
        fake::add_file("C:\\OLD\\GOES.TXT");
        fake::add_dir("C:\\OLD\\.A");
        fake::add_dir("C:\\OLD\\HID", FILE_DIRECTORY | FILE_HIDDEN);
        fake::add_file("C:\\OLD\\MNT\\IN.TXT");
        fake::set_keep_reason("C:\\OLD\\MNT", "a mount point");
        fake::add_dir("C:\\OLD\\CWD");
        fake::add_file("C:\\OLD\\LONG\\" + long_name);
        fake::set_current_dir(3, "OLD\\CWD");
        fake::fail(fake::CLEAR_READ_ONLY, ERROR_ACCESS_DENIED, "C:\\OLD\\RO");
        fake::fail(fake::DELETE, ERROR_ACCESS_DENIED, "C:\\OLD\\DENIED.TXT");
        fake::fail(fake::DELETE, ERROR_WRITE_PROTECT, "C:\\OLD\\ROFS.TXT");
    };
    build();
    const Lines before = fake::tree();
    EXPECT_EQ(fake::run({"skrub", "-n", "c:\\old"}), 0);
    EXPECT_EQ(fake::output_lines(),
              (Lines{
                  would_keep_file("C:\\OLD\\H.TXT", "hidden"),
                  would_keep_file("C:\\OLD\\S.TXT", "system"),
                  would_keep_file("C:\\OLD\\RO\\R.TXT", "read-only mark not cleared"),
                  would_keep_directory("C:\\OLD\\RO", "not empty"),
                  would_keep_file("C:\\OLD\\HELD.TXT", "in use"),
                  would_keep_file("C:\\OLD\\DENIED.TXT", "no permission"),
                  would_keep_file("C:\\OLD\\ROFS.TXT", "read-only file system"),
                  would_delete("C:\\OLD\\GOES.TXT"),
                  would_keep_directory("C:\\OLD\\.A", "dot name"),
                  would_keep_directory("C:\\OLD\\HID", "hidden"),
                  would_keep_directory("C:\\OLD\\MNT", "a mount point"),
                  would_keep_directory("C:\\OLD\\CWD", "a working directory"),
                  would_keep_file("C:\\OLD\\LONG\\" + long_name, "path too long"),
                  would_keep_directory("C:\\OLD\\LONG", "not empty"),
                  would_keep_directory("C:\\OLD", "not empty"),
                  "1 files would be deleted",
                  "0 directories would be removed",
              }));
    EXPECT_EQ(fake::errors(), "");
    EXPECT_EQ(fake::tree(), before);

    build();
    EXPECT_EQ(fake::run({"skrub", "c:\\old"}), 0);
    EXPECT_EQ(fake::output_lines(),
              (Lines{deleted("C:\\OLD\\GOES.TXT"), "1 files deleted", "0 directories removed ",
                     "0 bytes freed; 4096000 bytes available"}));
}

// With kill patterns, a file no pattern takes gets no line, marked or not;
// the directory it keeps does, in each pass.
TEST_F(DryRun, PatternPassesSayWhatTheyWouldKeep)
{
    fake::add_file("C:\\OLD\\A.C", FILE_HIDDEN);
    fake::add_file("C:\\OLD\\B.O", FILE_HIDDEN);
    fake::add_file("C:\\OLD\\SUB\\C.O");
    fake::add_file("C:\\OLD\\SUB\\D.C");

    EXPECT_EQ(fake::run({"skrub", "-n", "old", "*.o"}), 0);
    EXPECT_EQ(fake::output_lines(), (Lines{
                                        would_keep_file("C:\\OLD\\B.O", "hidden"),
                                        would_delete("C:\\OLD\\SUB\\C.O"),
                                        would_keep_directory("C:\\OLD\\SUB", "not empty"),
                                        would_keep_directory("C:\\OLD", "not empty"),
                                        "1 files would be deleted",
                                        "0 directories would be removed",
                                    }));
}

// A target that names no directory keeps nothing, so gets no Keep line:
// one missing, one on a missing way, a file.
TEST_F(DryRun, TargetThatIsNoDirectoryKeepsNothing)
{
    for (const char *target : {"none", "none\\deeper", "f.txt"}) {
        fake::reset();
        fake::add_file("C:\\F.TXT");
        EXPECT_EQ(fake::run({"skrub", "-n", target}), 0) << target;
        EXPECT_EQ(fake::output_lines(),
                  (Lines{"0 files would be deleted", "0 directories would be removed"}))
            << target;
    }
}

TEST_F(DryRun, WordsInAnyCaseStartIt)
{
    for (const char *word : {"-n", "-N", "--dry-run", "--DRY-RUN", "--Dry-Run"}) {
        fake::reset();
        fake::add_file("C:\\OLD\\A.TXT");
        EXPECT_EQ(fake::run({"skrub", word, "old"}), 0) << word;
        EXPECT_EQ(fake::output_lines(), (Lines{
                                            "Would Delete File ==> C:\\OLD\\A.TXT",
                                            "Would Remove Directory ==> C:\\OLD",
                                            "1 files would be deleted",
                                            "1 directories would be removed",
                                        }))
            << word;
        EXPECT_TRUE(fake::exists("C:\\OLD\\A.TXT")) << word;
    }
}

// Without a directory the words ask for the usage screen; a directory of
// that name is reached as ".\-n"; the early endings end as in a real run.
TEST_F(DryRun, ArgumentsAroundTheWord)
{
    EXPECT_EQ(fake::run({"skrub", "-n"}), -1);
    EXPECT_NE(fake::output().find("Execute as follows"), std::string::npos);

    fake::reset();
    fake::add_file("C:\\-N\\A.TXT");
    EXPECT_EQ(fake::run({"skrub", ".\\-n"}), 0);
    EXPECT_FALSE(fake::exists("C:\\-N"));

    fake::reset();
    fake::add_file("C:\\-N\\A.TXT");
    EXPECT_EQ(fake::run({"skrub", "-n", ".\\-n"}), 0);
    EXPECT_TRUE(fake::exists("C:\\-N\\A.TXT"));
    EXPECT_EQ(fake::output_lines().size(), 4u);

    fake::reset();
    EXPECT_EQ(fake::run({"skrub", "-n", "C:TMP"}), -10);
    EXPECT_EQ(fake::output(), "");
}

// The words count wherever they stand among the arguments, the others
// keeping their order; a pattern so spelt is written with a dot at an end.
TEST_F(DryRun, WordsAnywhereAmongTheArguments)
{
    const std::vector<std::string> anywhere[] = {{"skrub", "old", "-n"},
                                                 {"skrub", "old", "*.TXT", "--dry-run"},
                                                 {"skrub", "old", "-N", "*.txt"},
                                                 {"skrub", "-n", "old", "-n"}};
    for (const std::vector<std::string> &arguments : anywhere) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        fake::reset();
        fake::add_file("C:\\OLD\\A.TXT");
        EXPECT_EQ(fake::run(arguments), 0);
        EXPECT_EQ(fake::output_lines(), (Lines{
                                            "Would Delete File ==> C:\\OLD\\A.TXT",
                                            "Would Remove Directory ==> C:\\OLD",
                                            "1 files would be deleted",
                                            "1 directories would be removed",
                                        }));
        EXPECT_TRUE(fake::exists("C:\\OLD\\A.TXT"));
    }

    fake::reset();
    EXPECT_EQ(fake::run({"skrub", "-n", "--DRY-RUN"}), -1);
    EXPECT_NE(fake::output().find("Execute as follows"), std::string::npos);

    // "-n." is a pattern, and like "-n" it has no extension: it matches no
    // file, and the empty directory goes for real.
    fake::reset();
    fake::add_file("C:\\OLD\\-N");
    fake::add_dir("C:\\OLD\\EMPTY");
    EXPECT_EQ(fake::run({"skrub", "old", "-n."}), 0);
    EXPECT_TRUE(fake::exists("C:\\OLD\\-N"));
    EXPECT_FALSE(fake::exists("C:\\OLD\\EMPTY"));
    EXPECT_EQ(fake::output_lines()[0], "Removed Directory ==> C:\\OLD\\EMPTY");
}

// A dry run starts before anything is read of the drive, and one that
// cannot start ends with its code, having touched nothing.
TEST_F(DryRun, NothingIsTouchedWhenItCannotStart)
{
    fake::add_file("C:\\OLD\\A.TXT");
    fake::fail(fake::BEGIN_DRY_RUN, ERROR_ACCESS_DENIED);
    EXPECT_EQ(fake::run({"skrub", "-n", "old"}), static_cast<int32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(fake::output(), "");
    for (const std::string &call : fake::calls()) {
        EXPECT_EQ(call.find("DosFind"), std::string::npos) << call;
        EXPECT_EQ(call.find("DosQueryFSInfo"), std::string::npos) << call;
    }
    EXPECT_TRUE(fake::exists("C:\\OLD\\A.TXT"));
}

}  // namespace
