// Kill-pattern runs of the program on real trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using Listing = std::vector<std::string>;

TEST(e2e_patterns, MatchingFilesAndEmptiedDirectoriesGo) {
    TempDir t;
    t.make({"t/", "t/keep.txt", "t/old.BAK", "t/mixed/", "t/mixed/a.bak", "t/mixed/b.txt",
            "t/only/", "t/only/c.Bak", "t/only/deeper/", "t/only/deeper/d.bak", "t/empty/",
            "t/bak/", "t/bak/README"});
    RunOptions o;
    o.cwd = t.path();
    const std::string T = "C:\\" + t.dos() + "\\T";

    Outcome r = run_skrub({"t", "*.bak"}, o);

    EXPECT_TRUE(
        completed(r, o,
                  {deleted(T + "\\old.BAK"), deleted(T + "\\mixed\\a.bak"),
                   deleted(T + "\\only\\c.Bak"), deleted(T + "\\only\\deeper\\d.bak"),
                   removed(T + "\\only\\deeper"), removed(T + "\\only"), removed(T + "\\empty")},
                  4, 3));
    EXPECT_EQ(t.listing(),
              (Listing{"t/", "t/bak/", "t/bak/README", "t/keep.txt", "t/mixed/", "t/mixed/b.txt"}));
}

// The second pass walks only what the first left; a directory emptied by the
// first is reported once; the target goes when it ends up empty.
TEST(e2e_patterns, PassesRunInOrderAndTheEmptiedTargetGoes) {
    TempDir t;
    t.make({"t/", "t/a.bak", "t/sub/", "t/sub/b.bak", "t/sub2/", "t/sub2/c.tmp", "t/sub2/d.bak"});
    RunOptions o;
    o.cwd = t.path();
    const std::string T = "\\" + upper(t.dos()) + "\\T";

    Outcome r = run_skrub({"\\" + t.dos() + "\\t", "*.BAK", "*.tmp"}, o);

    EXPECT_TRUE(completed(r, o,
                          {deleted(T + "\\a.bak"), deleted(T + "\\sub\\b.bak"),
                           removed(T + "\\sub"), deleted(T + "\\sub2\\d.bak"),
                           deleted(T + "\\sub2\\c.tmp"), removed(T + "\\sub2"), removed(T)},
                          4, 3));
    // The line for sub comes from the first pass, before any *.tmp line.
    size_t sub = 0, tmp = 0;
    for (size_t i = 0; i < r.lines.size(); i++) {
        if (r.lines[i] == removed(T + "\\sub"))
            sub = i;
        if (r.lines[i] == deleted(T + "\\sub2\\c.tmp"))
            tmp = i;
    }
    EXPECT_LT(sub, tmp) << describe(r);
    EXPECT_EQ(t.listing(), Listing{});
}

// Patterns are compared with names only: path-like patterns reach nothing.
TEST(e2e_patterns, PathLikePatternsMatchNothingOutside) {
    TempDir t;
    t.make({"t/", "t/in.txt", "outside.txt", "t/x/"});
    RunOptions o;
    o.cwd = t.path();

    Outcome r = run_skrub({"t", "..\\*.*", "c:\\*.*", "/*.*", "*", "...", "?"}, o);

    // Only the empty subdirectory goes.
    EXPECT_TRUE(completed(r, o, {removed("C:\\" + t.dos() + "\\T\\x")}, 0, 1));
    EXPECT_EQ(t.listing(), (Listing{"outside.txt", "t/", "t/in.txt"}));
}

// "?" takes one character however many bytes its UTF-8 holds, and a byte
// that is not part of well-formed UTF-8 is a character of its own.
TEST(e2e_patterns, QuestionMarkTakesOneCharacter) {
    TempDir t;
    t.make({"t/", "t/caf\xc3\xa9.txt", "t/caf\xc3\xa9s.txt", "t/x\xf0\x9f\x98\x80.txt", "t/x.txt",
            "t/a\xff\xfe.txt", "t/a\xff.txt"});
    RunOptions o;
    o.cwd = t.path();
    o.extra_env = {"LC_ALL=C.UTF-8"};
    const std::string T = "C:\\" + t.dos() + "\\T\\";

    Outcome r = run_skrub({"t", "caf??.txt"}, o);
    EXPECT_TRUE(completed(r, o, {deleted(T + "caf\xc3\xa9s.txt")}, 1, 0));

    r = run_skrub({"t", "caf?.txt", "x?.txt", "a??.txt"}, o);
    // Each byte of a malformed sequence shows as "?".
    EXPECT_TRUE(completed(r, o,
                          {deleted(T + "caf\xc3\xa9.txt"), deleted(T + "x\xf0\x9f\x98\x80.txt"),
                           deleted(T + "a??.txt")},
                          3, 0));
    EXPECT_EQ(t.listing(), (Listing{"t/", "t/a\xff.txt", "t/x.txt"}));
}

}  // namespace
}  // namespace e2e
