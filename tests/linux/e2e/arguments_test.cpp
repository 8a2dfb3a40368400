// The usage screen of a run without arguments, under two locales.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST(Usage, NoArgumentShowsTheScreenAndTouchesNothing) {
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

// Asking for help shows the same screen, and a directory named so stays.
TEST(Usage, HelpWordsAloneShowTheScreenAndTouchNothing) {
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
        EXPECT_EQ(r.out, screen.out);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(t.listing(), (Listing{"--help/", "--help/A.TXT", "-h/", "-h/A.TXT"}));
}

}  // namespace
}  // namespace e2e
