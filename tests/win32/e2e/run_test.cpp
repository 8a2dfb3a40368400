#include "run.h"

using namespace w32test;

// What a full run leaves: hidden, system and in-use files, with every
// directory above them; read-only marks are cleared and those files go.
// "keep." and "NUL" are names of their own, not "keep" or the device.
TEST(Win32Run, TreeWithHiddenSystemReadOnlyAndInUseFiles)
{
    Tree t;
    t.make({"old\\", "old\\a.txt", "old\\ro.txt", "old\\sys.dat", "old\\busy.txt", "old\\keep",
            "old\\keep.", "old\\NUL", "old\\sub\\", "old\\sub\\b.txt", "old\\sub\\deep\\",
            "old\\hid\\", "old\\hid\\h.txt", "old\\empty\\", "old\\hiddir\\"});
    t.mark("old\\ro.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    t.mark("old\\sys.dat", FILE_ATTRIBUTE_SYSTEM);
    t.mark("old\\keep", FILE_ATTRIBUTE_HIDDEN);
    t.mark("old\\hid\\h.txt", FILE_ATTRIBUTE_HIDDEN);
    t.mark("old\\hiddir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
    HANDLE busy = CreateFileW(t.raw("old\\busy.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);

    std::string target = t.path("old");
    Outcome run = run_skrub({target});
    CloseHandle(busy);
    std::string p = upper(target) + "\\";
    EXPECT_TRUE(completed(run,
                          {deleted(p + "a.txt"), deleted(p + "ro.txt"), deleted(p + "keep."),
                           deleted(p + "NUL"), deleted(p + "sub\\b.txt"), removed(p + "sub\\deep"),
                           removed(p + "sub"), removed(p + "empty")},
                          5, 3));
    for (const char *stays :
         {"old\\sys.dat", "old\\busy.txt", "old\\keep", "old\\hid\\h.txt", "old\\hiddir"})
        EXPECT_TRUE(t.exists(stays)) << stays;
    for (const char *gone : {"old\\a.txt", "old\\ro.txt", "old\\keep.", "old\\NUL", "old\\sub"})
        EXPECT_FALSE(t.exists(gone)) << gone;
}

// A relative argument joins the drive's current directory as Windows
// reports it; the argument itself is shown upper-cased.
TEST(Win32Run, RelativeTargetGoesWhole)
{
    Tree t;
    t.make({"Old\\", "Old\\a.txt", "Old\\Sub\\", "Old\\Sub\\b"});
    Outcome run = run_skrub({"old"}, t.path());
    std::string p = t.path() + "\\OLD";
    EXPECT_TRUE(completed(
        run, {deleted(p + "\\a.txt"), deleted(p + "\\Sub\\b"), removed(p + "\\Sub"), removed(p)}, 2,
        2));
    EXPECT_FALSE(t.exists("Old"));
}

// Kill patterns reach the program as typed (the runtime expands no
// wildcards: "x.bak" in the current folder does not replace "*.bak").
TEST(Win32Run, KillPatternsAndEmptiedDirectories)
{
    Tree t;
    t.make({"x.bak", "old\\", "old\\y.bak", "old\\keep.txt", "old\\a\\", "old\\a\\z.BAK",
            "old\\a\\m.o", "old\\b\\", "old\\b\\c.txt"});
    std::string target = t.path("old");
    Outcome run = run_skrub({target, "*.bak", "*.o"}, t.path());
    std::string p = upper(target) + "\\";
    EXPECT_TRUE(completed(
        run,
        {deleted(p + "y.bak"), deleted(p + "a\\z.BAK"), deleted(p + "a\\m.o"), removed(p + "a")}, 3,
        1));
    EXPECT_TRUE(t.exists("x.bak"));
    EXPECT_TRUE(t.exists("old\\keep.txt"));
    EXPECT_TRUE(t.exists("old\\b\\c.txt"));
}

// "?" takes one character: "\u00e9" in one UTF-16 unit, "\U0001F600" in a
// surrogate pair. The lines are not compared, as the console's code page
// decides how they show these names.
TEST(Win32Run, QuestionMarkTakesOneCharacter)
{
    Tree t;
    t.make({"old\\", "old\\caf\xc3\xa9.txt", "old\\caf\xc3\xa9s.txt", "old\\x\xf0\x9f\x98\x80.txt",
            "old\\x.txt"});
    std::string target = t.path("old");

    Outcome run = run_skrub({target, "caf??.txt"});
    ASSERT_EQ(run.exit_code, 0u) << describe(run);
    ASSERT_EQ(run.lines.size(), 4u) << describe(run);
    EXPECT_EQ(run.lines[1], files_deleted(1)) << describe(run);
    EXPECT_TRUE(t.exists("old\\caf\xc3\xa9.txt"));
    EXPECT_FALSE(t.exists("old\\caf\xc3\xa9s.txt"));

    run = run_skrub({target, "caf?.txt", "x?.txt"});
    ASSERT_EQ(run.exit_code, 0u) << describe(run);
    ASSERT_EQ(run.lines.size(), 5u) << describe(run);
    EXPECT_EQ(run.lines[2], files_deleted(2)) << describe(run);
    EXPECT_FALSE(t.exists("old\\caf\xc3\xa9.txt"));
    EXPECT_FALSE(t.exists("old\\x\xf0\x9f\x98\x80.txt"));
    EXPECT_TRUE(t.exists("old\\x.txt"));
}

// The working directory of the run is not removed, nor are its parents;
// what it holds goes.
TEST(Win32Run, CurrentDirectoryStays)
{
    Tree t;
    t.make({"old\\", "old\\here\\", "old\\here\\f"});
    std::string target = t.path("old");
    Outcome run = run_skrub({target}, t.path("old\\here"));
    std::string p = upper(target) + "\\";
    EXPECT_TRUE(completed(run, {deleted(p + "here\\f")}, 1, 0));
    EXPECT_TRUE(t.exists("old\\here"));
}

TEST(Win32Run, UsageScreen)
{
    Outcome run = run_skrub({});
    EXPECT_EQ(static_cast<int32_t>(run.exit_code), -1) << describe(run);
    ASSERT_EQ(run.lines.size(), 21u) << describe(run);
    EXPECT_FALSE(run.bare_line_feed);
    EXPECT_NE(run.lines[1].find("Quillerbanth's OS/2 subdirectory/file removal utility"),
              std::string::npos);
    EXPECT_NE(run.lines[3].find("<SKRUB v. 1.14 "), std::string::npos);
}

// Help is the screen and the lines for the dry run and the version; the
// dry-run word counts after the directory too.
TEST(Win32Run, HelpNamesTheDryRunAndTheVersionWhichCountsAnywhere)
{
    Outcome screen = run_skrub({});
    Outcome help = run_skrub({"--help"});
    EXPECT_EQ(static_cast<int32_t>(help.exit_code), -1) << describe(help);
    ASSERT_GT(help.lines.size(), 21u) << describe(help);
    EXPECT_EQ(help.out.compare(0, screen.out.size(), screen.out), 0) << describe(help);
    const std::string added = help.out.substr(screen.out.size());
    for (const char *word : {" -n", "--dry-run", "-V", "--version"})
        EXPECT_NE(added.find(word), std::string::npos) << word << "\n" << describe(help);

    Tree t;
    t.make({"b\\", "b\\a.txt"});
    Outcome run = run_skrub({"b", "-n"}, t.path());
    std::string p = t.path() + "\\B";
    EXPECT_EQ(run.exit_code, 0u) << describe(run);
    EXPECT_EQ(run.lines, (std::vector<std::string>{would_delete(p + "\\a.txt"), would_remove(p),
                                                   files_would_be_deleted(1),
                                                   directories_would_be_removed(1)}))
        << describe(run);
    EXPECT_TRUE(t.exists("b\\a.txt"));
}

// A path as people type it: "/" is "\\", and a trailing separator goes.
TEST(Win32Run, SlashesAndTrailingSeparatorsNameTheTree)
{
    for (const char *form : {".\\old\\", "./old/", "old\\\\", "*"}) {
        Tree t;
        t.make({"old\\", "old\\a.txt"});
        std::string argument = form;
        if (argument == "*") {  // the full path, with forward slashes
            argument = t.path("old");
            for (char &c : argument)
                c = c == '\\' ? '/' : c;
        }
        Outcome run = run_skrub({argument}, t.path());
        EXPECT_EQ(run.exit_code, 0) << argument << describe(run);
        EXPECT_FALSE(t.exists("old")) << argument << describe(run);
    }
}

// An empty argument joins the current directory with an empty name, which
// names nothing: the current directory is not walked. Nor does an argument
// that Windows would rewrite into another name ("old." or "old " into
// "old", "old\\..." into "old") reach that other directory.
TEST(Win32Run, EmptyArgumentWalksNothing)
{
    Tree t;
    t.make({"keep", "old\\", "old\\a.txt"});
    for (const std::string &argument :
         {std::string(), std::string("old."), std::string("old "), std::string("old\\...")}) {
        Outcome run = run_skrub({argument}, t.path());
        EXPECT_TRUE(completed(run, {}, 0, 0)) << "'" << argument << "'" << describe(run);
    }
    EXPECT_TRUE(t.exists("keep"));
    EXPECT_TRUE(t.exists("old\\a.txt"));
}

// Early endings print nothing; a drive that does not exist fails both
// free-space readings, and the run ends with that error after the tally.
TEST(Win32Run, BadPathsAndDrives)
{
    Tree t;
    ULONG missing = 0;
    for (ULONG d = 26; d >= 1 && missing == 0; d--)
        if ((GetLogicalDrives() >> (d - 1) & 1) == 0)
            missing = d;
    ASSERT_NE(missing, 0u);
    std::string nowhere = std::string(1, static_cast<char>('A' + missing - 1)) + ":\\X";
    struct Case {
        std::string argument;
        int32_t code;
        size_t lines;
    } cases[] = {
        {"C:", -10, 0},    {"c:\\", 0, 3},  // the drive's root is never walked
        {"c:tmp", -10, 0}, {nowhere, 15, 2}, {"1:\\X", 15, 2}, {std::string(300, 'a'), -10, 0},
    };
    for (const Case &c : cases) {
        Outcome run = run_skrub({c.argument}, t.path());
        EXPECT_EQ(static_cast<int32_t>(run.exit_code), c.code) << c.argument << describe(run);
        EXPECT_EQ(run.lines.size(), c.lines) << c.argument << describe(run);
    }
}

// Links are files to the walk: what they point to is never entered or
// deleted. On Windows the links themselves go; Wine opens a link's target
// even when asked not to, so there the program refuses them and they stay.
TEST(Win32Run, LinksNeverLeadOut)
{
    Tree t;
    t.make({"outside\\", "outside\\precious", "file", "old\\", "old\\a"});
    if (!t.link("old\\dirlink", "..\\outside", true) || !t.link("old\\filelink", "..\\file", false))
        GTEST_SKIP() << "no symbolic links here";
    std::string target = t.path("old");
    Outcome run = run_skrub({target});
    std::string p = upper(target) + "\\";
    EXPECT_TRUE(t.exists("outside\\precious"));
    EXPECT_TRUE(t.exists("file"));
    if (under_wine()) {
        EXPECT_TRUE(completed(run, {deleted(p + "a")}, 1, 0));
        EXPECT_TRUE(t.exists("old\\dirlink"));
        EXPECT_TRUE(t.exists("old\\filelink"));
    } else {
        EXPECT_TRUE(completed(run,
                              {deleted(p + "dirlink"), deleted(p + "filelink"), deleted(p + "a"),
                               removed(upper(target))},
                              3, 1));
        EXPECT_FALSE(t.exists("old"));
    }
}

// Under Wine a Unix mount inside the tree (here a bind mount of a folder
// beside it) is a plain folder to Windows: it is neither entered nor
// removed, whether the walk meets it or it is the target itself. On
// Windows a mounted folder is a reparse point, which the walk leaves alone
// as it does a link.
TEST(Win32Run, UnixMountInsideTheTreeStays)
{
    if (!under_wine())
        GTEST_SKIP() << "Unix mounts are Wine's";
    Tree t;
    t.make({"outside\\", "outside\\precious", "outside\\sub\\", "old\\", "old\\a", "old\\mnt\\"});
    BindMount m(t, "outside", "old\\mnt");
    if (!m.ok())
        GTEST_SKIP() << "no bind mount here (root may mount)";
    std::string target = t.path("old");
    std::string p = upper(target) + "\\";
    EXPECT_TRUE(completed(run_skrub({t.path("old\\mnt")}), {}, 0, 0));
    EXPECT_TRUE(completed(run_skrub({target}), {deleted(p + "a")}, 1, 0));
    for (const char *stays : {"old\\mnt\\precious", "old\\mnt\\sub", "outside\\precious"})
        EXPECT_TRUE(t.exists(stays)) << stays;
}
