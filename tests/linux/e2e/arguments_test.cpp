// What the arguments decide before any tree is walked: the usage screen of
// a run without arguments (under two locales) or asking for help, bad
// paths and drives that end the run early, hostile arguments (no crash, no
// hang, no sanitizer report, nothing touched outside the target), and a
// current directory that cannot be shown.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using Listing = std::vector<std::string>;

std::string repeat(const std::string &s, size_t n) {
    std::string r;
    while (n-- > 0)
        r += s;
    return r;
}

struct Frame {
    const char *locale;
    const char *top_left, *horizontal, *top_right, *vertical, *bottom_left, *bottom_right;
};

TEST(e2e_usage, NoArgumentShowsTheScreenAndTouchesNothing) {
    const Frame frames[] = {
        {"C.UTF-8", "┌", "─", "┐", "│", "└", "┘"},
        {"C", "+", "-", "+", "|", "+", "+"},
    };
    for (const Frame &f : frames) {
        SCOPED_TRACE(f.locale);
        TempDir t;
        t.make({"KEEP.TXT"});
        struct stat before, after;
        ASSERT_EQ(stat(t.host("KEEP.TXT").c_str(), &before), 0);
        RunOptions o;
        o.cwd = t.path();
        o.extra_env = {std::string("LC_ALL=") + f.locale};

        Outcome r = run_skrub({}, o);

        EXPECT_EQ(r.exit_code, 255) << describe(r);
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(r.lines.size(), 21u) << describe(r);
        EXPECT_EQ(r.out.back(), '\n');
        const std::string h = f.horizontal;
        const std::string banner = repeat(h, 15) + "<SKRUB v. 1.14 " + h +
                                   " 04.November.1995 02:58>" + repeat(h, 15);
        EXPECT_EQ(r.lines[0], std::string(11, ' ') + f.top_left + repeat(h, 55) + f.top_right);
        EXPECT_EQ(r.lines[1], std::string(11, ' ') + f.vertical +
                                  "Quillerbanth's OS/2 subdirectory/file removal utility  " +
                                  f.vertical);
        EXPECT_EQ(r.lines[2],
                  std::string(11, ' ') + f.bottom_left + repeat(h, 55) + f.bottom_right);
        EXPECT_EQ(r.lines[3], f.top_left + repeat(h, 3) + banner + repeat(h, 3) + f.top_right);
        const std::string v = f.vertical;
        for (size_t i = 4; i < 20; i++) {
            const std::string &row = r.lines[i];
            ASSERT_EQ(row.size(), 76 + 2 * v.size()) << "line " << i + 1;
            EXPECT_EQ(row.substr(0, v.size()), v) << "line " << i + 1;
            EXPECT_EQ(row.substr(row.size() - v.size()), v) << "line " << i + 1;
        }
        EXPECT_EQ(r.lines[20],
                  f.bottom_left + repeat(h, 3) + banner + repeat(h, 3) + f.bottom_right);

        EXPECT_EQ(t.listing(), Listing{"KEEP.TXT"});
        ASSERT_EQ(stat(t.host("KEEP.TXT").c_str(), &after), 0);
        // A write, a mode change or a new attribute word moves the change time.
        EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    }
}

// Asking for help shows the same screen, then the lines for the dry run and
// the version, and a directory named so stays.
TEST(e2e_usage, HelpWordsAloneShowTheScreenAndTouchNothing) {
    TempDir t;
    t.make({"-h/", "-h/A.TXT", "--help/", "--help/A.TXT"});
    RunOptions o;
    o.cwd = t.path();
    const Outcome screen = run_skrub({}, o);
    ASSERT_EQ(screen.lines.size(), 21u) << describe(screen);

    for (const char *word : {"--help", "-h", "/?"}) {
        SCOPED_TRACE(word);
        Outcome r = run_skrub({word}, o);

        EXPECT_EQ(r.exit_code, 255) << describe(r);
        ASSERT_EQ(r.out.compare(0, screen.out.size(), screen.out), 0) << describe(r);
        const std::string added = r.out.substr(screen.out.size());
        for (const char *name : {" -n", "--dry-run", "-V", "--version"})
            EXPECT_NE(added.find(name), std::string::npos) << name << "\n" << describe(r);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(t.listing(), (Listing{"--help/", "--help/A.TXT", "-h/", "-h/A.TXT"}));
}

TEST(e2e_arguments, EarlyEndings) {
    struct Case {
        const char *arg;
        int exit_code;
        Listing lines;
    };
    const Case cases[] = {
        {"C:", 246, {}},
        {"C:TMP", 246, {}},
        {"c:tmp", 246, {}},
        // No such drive: both free-space readings fail.
        {"1:\\X", 15, {files_deleted(0), directories_removed(0)}},
        {"A:\\X", 15, {files_deleted(0), directories_removed(0)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arg);
        TempDir t;
        t.make({"TMP/", "TMP/F.TXT", "X/", "X/F.TXT"});
        RunOptions o;
        o.cwd = t.path();

        Outcome r = run_skrub({c.arg}, o);

        EXPECT_EQ(r.exit_code, c.exit_code) << describe(r);
        EXPECT_EQ(r.lines, c.lines) << describe(r);
        EXPECT_EQ(t.listing(), (Listing{"TMP/", "TMP/F.TXT", "X/", "X/F.TXT"}));
    }
}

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

TEST(e2e_arguments, HostileArgumentsEndAsDocumented) {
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
            EXPECT_EQ(r.lines, (Listing{files_deleted(0), directories_removed(0)}));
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

// A current directory that cannot be shown as a path ends the run before
// anything: one holding "\\" (two names read as one), one holding ":" (no
// name at all), one past 255 characters.
TEST(e2e_arguments, CurrentDirectoryThatCannotBeShownIsRefused) {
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
