// Which entry a typed name reaches: only the one whose own (long) name it
// is, never one whose generated short name it matches, and none where the
// directory holds two names differing only in case or cannot be listed to
// tell; and the run's working directory told by its identity, not its
// spelling.
#include "run.h"

using namespace w32test;

namespace {

// The short name the directory lists for an entry, empty when none.
std::string short_name(const Tree &t, const std::string &relative)
{
    WIN32_FIND_DATAW data;
    HANDLE s = FindFirstFileW(t.raw(relative).c_str(), &data);
    if (s == INVALID_HANDLE_VALUE)
        return "";
    FindClose(s);
    return narrow(data.cAlternateFileName);
}

// Whether the folder lists an entry of exactly that name: Win32 opens
// "Sub" for "sub", and "olddirectory" for its short name.
bool lists(const Tree &t, const std::string &folder, const std::string &name)
{
    WIN32_FIND_DATAW data;
    HANDLE s = FindFirstFileW((t.raw(folder) + L"\\*").c_str(), &data);
    if (s == INVALID_HANDLE_VALUE)
        return false;
    bool found = false;
    do
        found = found || narrow(data.cFileName) == name;
    while (FindNextFileW(s, &data));
    FindClose(s);
    return found;
}

}  // namespace

// "olddirectory" has a generated short name ("OLDD~OEN" under Wine); a real
// directory of that name beside it is what the name names, as the last
// component or one on the way, in a dry run as in a real one. A short name
// with no entry of its own names nothing.
TEST(Win32Names, ShortNamesNeverCount)
{
    Tree t;
    t.make({"olddirectory\\", "olddirectory\\a", "olddirectory\\sub\\", "olddirectory\\sub\\a"});
    std::string alias = lower(short_name(t, "olddirectory"));
    if (alias.empty() || alias == "olddirectory")
        GTEST_SKIP() << "no short names here";
    // Win32 opens "olddirectory" for the name, and NTFS refuses a name
    // another entry has as its short name: under Wine the host makes it.
    if (!t.make_case_twin(alias, true))
        GTEST_SKIP() << "no entry may be named as another's short name here";
    t.make({alias + "\\b", alias + "\\sub\\", alias + "\\sub\\b"});
    std::string own = upper(t.path(alias));

    Outcome dry = run_skrub({"-n", t.path(alias + "\\sub")});
    EXPECT_EQ(dry.exit_code, 0u) << describe(dry);
    EXPECT_EQ(dry.lines.size(), 4u) << describe(dry);
    if (dry.lines.size() >= 2) {
        EXPECT_EQ(dry.lines[0], would_delete(own + "\\SUB\\b")) << describe(dry);
        EXPECT_EQ(dry.lines[1], would_remove(own + "\\SUB")) << describe(dry);
    }

    EXPECT_TRUE(completed(run_skrub({t.path(alias + "\\sub")}),
                          {deleted(own + "\\SUB\\b"), removed(own + "\\SUB")}, 1, 1));
    EXPECT_TRUE(completed(run_skrub({t.path(alias)}), {deleted(own + "\\b"), removed(own)}, 1, 1));
    EXPECT_FALSE(lists(t, "", alias));
    for (const char *stays : {"olddirectory\\a", "olddirectory\\sub\\a"})
        EXPECT_TRUE(t.exists(stays)) << stays;

    // Now the short name is no entry's own.
    for (const std::string &target : {alias, alias + "\\sub"})
        EXPECT_TRUE(completed(run_skrub({t.path(target)}), {}, 0, 0)) << target;
    for (const char *stays : {"olddirectory\\a", "olddirectory\\sub\\a"})
        EXPECT_TRUE(t.exists(stays)) << stays;
}

// Under Wine as an ordinary user, "p" may be passed through but not listed
// (0311), and holds "OLD" and "old": which one "p\old" means cannot be told,
// so it names nothing, as when the twins are seen.
TEST(Win32Names, CaseTwinsInADirectoryThatCannotBeListedNameNothing)
{
    if (!under_wine())
        GTEST_SKIP() << "the fixture is made on the Unix side";
    Tree t;
    t.make({"p\\", "p\\OLD\\", "p\\OLD\\x\\", "p\\OLD\\x\\a"});
    if (!t.make_case_twin("p\\old", true))
        GTEST_SKIP() << "no case twins here";
    t.make({"p\\old\\x\\", "p\\old\\x\\b"});
    Unlistable p(t, "p");
    ASSERT_TRUE(p.made());
    if (p.listed())
        GTEST_SKIP() << "p is listed all the same (root): an ordinary user's case";

    for (bool dry : {true, false}) {
        std::vector<std::string> args;
        if (dry)
            args.push_back("-n");
        args.push_back(t.path("p\\old\\x"));
        Outcome run = run_skrub(args);
        EXPECT_EQ(run.exit_code, 0u) << describe(run);
        EXPECT_EQ(run.out.find("==>"), std::string::npos) << describe(run);
    }
    EXPECT_TRUE(t.exists("p\\OLD\\x\\a"));
    EXPECT_TRUE(t.exists("p\\old\\x\\b"));
}

// Run from "old\sub" while "old" also holds "Sub": "Sub" is another
// directory, and goes; only the working directory itself stays.
TEST(Win32Names, WorkingDirectoryToldByIdentity)
{
    Tree t;
    t.make({"old\\", "old\\sub\\", "old\\sub\\f"});
    if (!t.make_case_twin("old\\Sub", true))
        GTEST_SKIP() << "no case twins here";
    t.make({"old\\Sub\\g"});
    std::string p = upper(t.path("old")) + "\\";
    Outcome run = run_skrub({t.path("old")}, t.path("old\\sub"));
    EXPECT_TRUE(
        completed(run, {deleted(p + "sub\\f"), deleted(p + "Sub\\g"), removed(p + "Sub")}, 2, 1));
    EXPECT_FALSE(lists(t, "old", "Sub"));
    EXPECT_TRUE(lists(t, "old", "sub"));
}
