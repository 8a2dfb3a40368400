// Hostile arguments through the built program: no crash, no hang, no
// sanitizer report, nothing touched outside the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "reliability.h"

namespace e2e {
namespace {

using Listing = std::vector<std::string>;

// t/OUT is outside every target; the runs start in t/WORK.
void make_work(TempDir &t) {
    t.make({"OUT/", "OUT/K.TXT", "OUT/IN/", "OUT/IN/L.TXT", "WORK/", "WORK/PLAIN.TXT", "WORK/KEEP/",
            "WORK/KEEP/F.TXT", "WORK/P/", "WORK/P/A.TXT", "WORK/P/B.C", "WORK/P/README",
            "WORK/P/.PROFILE", "WORK/P/SUB/", "WORK/P/SUB/D.TXT"});
    t.symlink("WORK/LINK", t.host("OUT"));
    t.symlink("WORK/FLINK", t.host("OUT/K.TXT"));
    t.symlink("WORK/DANGLING", t.host("NOWHERE"));
}

struct Case {
    std::string label;
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> gone;  // below WORK/P, for pattern runs
};

std::string times(size_t n, const std::string &s) {
    std::string r;
    while (n-- > 0)
        r += s;
    return r;
}

TEST(reliability_input, HostileArgumentsEndAsDocumented) {
    const std::string x10k(10000, 'x');
    const std::vector<Case> cases = {
        // Past 255 characters: refused before anything is touched.
        {"10000 characters", {x10k}, 246, {}},
        {"10000 after a drive", {"C:\\" + x10k}, 246, {}},
        {"10000 from the root", {"\\" + x10k}, 246, {}},
        // Trailing separators go: a lone backslash is left, which lists nothing.
        {"10000 backslashes", {std::string(10000, '\\')}, 0, {}},
        {"10000 after a colon", {"C:" + x10k}, 246, {}},
        {"300 after a bad drive", {"Z:\\" + std::string(300, 'z')}, 246, {}},
        // Drives that are no letter: both free-space readings fail.
        {"@ drive", {"@:\\X"}, 15, {}},
        {"! drive", {"!:\\X"}, 15, {}},
        {"[ drive", {"[:\\KEEP"}, 15, {}},
        {"0xFF drive", {"\xff:\\X"}, 15, {}},
        // Names that are no name here: nothing is found, nothing goes.
        {"control characters", {"\x01\x02\x1b[2J\x7f"}, 0, {}},
        {"line breaks", {"a\nb\r\n"}, 0, {}},
        {"quotes", {"'\"`"}, 0, {}},
        {"command substitution", {"$(touch PWNED)"}, 0, {}},
        {"backquotes", {"`touch PWNED`"}, 0, {}},
        {"semicolons", {"; touch PWNED;"}, 0, {}},
        {"a mixture", {"*..;$(touch PWNED)\n'\"|&>PWNED"}, 0, {}},
        {"star", {"*"}, 0, {}},
        {"star dot star", {"*.*"}, 0, {}},
        {"question mark", {"?"}, 0, {}},
        {"stars as components", {"*\\*"}, 0, {}},
        {"three dots", {"..."}, 0, {}},
        {"non-UTF-8", {"\xff\xfe"}, 0, {}},
        {"broken UTF-8", {"\xc3\x28"}, 0, {}},
        {"empty", {""}, 0, {}},
        {"plain file", {"plain.txt"}, 0, {}},
        {"file as a directory", {"plain.txt\\x"}, 0, {}},
        {"link to a file", {"flink"}, 0, {}},
        {"dangling link", {"dangling"}, 0, {}},
        {"link to a directory, trailing backslash", {"link\\"}, 0, {}},
        {"missing", {"nope"}, 0, {}},
        {"missing below", {"keep\\nope"}, 0, {}},
        {"missing above", {"nope\\keep"}, 0, {}},
        // Kill patterns.
        {"pattern of 10000 letters", {"p", std::string(10000, 'A')}, 0, {}},
        {"pattern of 10000 question marks",
         {"p", std::string(5000, '?') + "." + std::string(4999, '?')},
         0,
         {}},
        {"pattern of 10000 characters that matches",
         {"p", "A*" + std::string(5000, 'x') + ".T*" + std::string(4990, 'y')},
         0,
         {"A.TXT"}},
        {"pattern of 10000 stars", {"p", std::string(10000, '*')}, 0, {}},
        {"stars only", {"p", "**.**", "*", "**"}, 0, {}},
        {"pattern of 10000 dots", {"p", std::string(10000, '.')}, 0, {}},
        {"dots only", {"p", ".", "..", "..."}, 0, {}},
        {"?.?", {"p", "?.?"}, 0, {"B.C"}},
        {"?..?", {"p", "?..?"}, 0, {"B.C"}},
        {"?.???", {"p", "?.???"}, 0, {"A.TXT", "SUB/D.TXT", "SUB/"}},
        {"dots and question marks", {"p", times(2000, "?."), ".?.", "?.", ".?"}, 0, {"B.C"}},
        {"shell characters", {"p", "$(touch PWNED)*.*", ";*.*", "\n*.*"}, 0, {}},
        {"non-UTF-8 pattern", {"p", "\xff*.*", "*.\xfe"}, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir t;
        make_work(t);
        const Fingerprint out = fingerprint(t.host("OUT"));
        const Fingerprint before = fingerprint(t.path());
        Listing left = t.listing();
        for (const std::string &g : c.gone)
            left.erase(std::find(left.begin(), left.end(), "WORK/P/" + g));
        RunOptions o;
        o.cwd = t.host("WORK");

        Outcome r = run_skrub(c.args, o);

        const std::string p = "C:\\" + t.dos() + "\\WORK\\P";
        Report report;
        if (c.exit_code == 246) {
            EXPECT_TRUE(r.err.empty() && r.signal == 0 && !r.timed_out) << describe(r);
            EXPECT_EQ(r.exit_code, 246) << describe(r);
            EXPECT_EQ(r.out, "");
        } else {
            ASSERT_TRUE(well_formed(r, c.gone.empty() ? "" : p, &report, c.exit_code));
        }
        if (c.exit_code == 15) {
            EXPECT_EQ(r.lines, (Listing{"0 files deleted", "0 directories removed "}));
        }
        std::set<std::string> want, got;
        for (const std::string &g : c.gone) {
            std::string s = p + "\\" + g;
            std::replace(s.begin(), s.end(), '/', '\\');
            want.insert(g.back() == '/' ? removed(s.substr(0, s.size() - 1)) : deleted(s));
        }
        for (const std::string &d : report.deleted)
            got.insert(deleted(d));
        for (const std::string &d : report.removed)
            got.insert(removed(d));
        EXPECT_EQ(got, want);
        EXPECT_EQ(t.listing(), left);
        EXPECT_EQ(fingerprint(t.host("OUT")), out);
        if (c.gone.empty()) {
            EXPECT_EQ(fingerprint(t.path()), before);
        }
    }
}

// Names are bytes: a target and entries that are not UTF-8, or that hold
// C1 controls, go like any other. The lines show what the locale's
// character set draws; a C1 control, or a byte it cannot decode, is "?".
TEST(reliability_input, NamesThatAreNotUtf8OrHoldC1ControlsGoAndShowSafely) {
    struct Shown {
        const char *locale;
        std::string target, file, dir, inner;
    } cases[] = {
        {"C.UTF-8", "?T?", "??.TXT", "??\xc3\xa9", "?a?b?"},
        {"C", "?T?", "??.TXT", "????", "??a??b?"},
    };
    for (const Shown &c : cases) {
        SCOPED_TRACE(c.locale);
        TempDir t;
        // CSI and NEL in UTF-8, then a raw CSI byte.
        t.make({"\xe9t\xe9/", "\xe9t\xe9/\xff\xfe.TXT", "\xe9t\xe9/\x80\x81\xc3\xa9/",
                "\xe9t\xe9/\x80\x81\xc3\xa9/\xc2\x9b"
                "a\xc2\x85"
                "b\x9b"});
        RunOptions o;
        o.cwd = t.path();
        o.extra_env = {std::string("LC_ALL=") + c.locale};
        const std::string root = "C:\\" + t.dos() + "\\" + c.target;

        Outcome r = run_skrub({"\xe9t\xe9"}, o);

        EXPECT_TRUE(
            completed(r, o,
                      {deleted(root + "\\" + c.file), deleted(root + "\\" + c.dir + "\\" + c.inner),
                       removed(root + "\\" + c.dir), removed(root)},
                      2, 2));
        EXPECT_EQ(t.listing(), Listing{});
    }
}

// A name found in the tree cannot forge a line of the report or reach the
// terminal as a control sequence: control characters are shown as "?".
TEST(reliability_input, NamesWithControlCharactersCannotForgeLines) {
    TempDir t;
    const std::string fake = "C:\\" + t.dos() + "\\OUT";
    t.make({"OUT/", "OUT/K.TXT", "OLD/", "OLD/a\n" + deleted(fake + "\\K.TXT"),
            "OLD/b\r" + removed(fake), "OLD/c\x1b[2K\x1b[1A", "OLD/d\te\x7f", "OLD/f\ng/",
            "OLD/f\ng/\x01\x1f"});
    RunOptions o;
    o.cwd = t.path();
    const std::string old = "C:\\" + t.dos() + "\\OLD";

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o,
                          {deleted(old + "\\a?" + deleted(fake + "\\K.TXT")),
                           deleted(old + "\\b?" + removed(fake)), deleted(old + "\\c?[2K?[1A"),
                           deleted(old + "\\d?e?"), deleted(old + "\\f?g\\??"),
                           removed(old + "\\f?g"), removed(old)},
                          5, 2));
    EXPECT_EQ(t.listing(), (Listing{"OUT/", "OUT/K.TXT"}));
}

// A current directory that cannot be shown as a path ends the run before
// anything: one holding "\\" (two names read as one), one holding ":" (no
// name at all), one past 255 characters.
TEST(reliability_input, CurrentDirectoryThatCannotBeShownIsRefused) {
    const std::string too_long = "past 255 characters";
    for (const std::string &cwd :
         {std::string("a\\b"), std::string("a:b"), std::string("C:"), too_long}) {
        SCOPED_TRACE(cwd);
        TempDir t;
        std::string rel = "OLD/";
        std::vector<std::string> items{rel, rel + "F.TXT"};
        if (cwd == too_long) {
            while (t.host(rel).size() < 300) {
                rel += std::string(40, 'd') + "/";
                items.push_back(rel);
            }
        } else {
            rel += cwd + "/";
            items.push_back(rel);
        }
        items.push_back(rel + "OLD/");
        items.push_back(rel + "OLD/F.TXT");
        t.make(items);
        const Fingerprint before = fingerprint(t.path());
        RunOptions o;
        o.cwd = t.host(rel);

        Outcome r = run_skrub({"old"}, o);

        EXPECT_TRUE(r.err.empty() && r.signal == 0 && !r.timed_out) << describe(r);
        EXPECT_EQ(r.exit_code, 253) << describe(r);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(fingerprint(t.path()), before);
    }
}

}  // namespace
}  // namespace e2e
