// Bad path arguments and the 255-character path limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using Listing = std::vector<std::string>;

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
        {"1:\\X", 15, {"0 files deleted", "0 directories removed "}},
        {"A:\\X", 15, {"0 files deleted", "0 directories removed "}},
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

TEST(e2e_arguments, TargetPathOfAtMost255Characters) {
    enum Form { Relative, Rooted, Drive };
    struct Case {
        Form form;
        size_t length;  // of the target path
    };
    const Case cases[] = {{Relative, 255}, {Relative, 256}, {Rooted, 255},
                          {Rooted, 256},   {Drive, 255},    {Drive, 256}};
    for (const Case &c : cases) {
        TempDir t;
        const std::string prefix = c.form == Relative ? ""
                                   : c.form == Rooted ? "\\" + t.dos() + "\\"
                                                      : "C:\\" + t.dos() + "\\";
        const size_t shown_prefix = c.form == Rooted ? prefix.size() : t.dos().size() + 4;
        const std::string name(c.length - shown_prefix, 'x');
        const std::string arg = prefix + name;
        const std::string shown = c.form == Relative ? "C:\\" + t.dos() + "\\" + upper(name)
                                                     : upper(arg);
        SCOPED_TRACE(shown);
        ASSERT_EQ(shown.size(), c.length);
        RunOptions o;
        o.cwd = t.path();

        if (c.length <= 255) {
            // Too long to list, short enough to remove.
            t.make({name + "/"});
            Outcome r = run_skrub({arg}, o);
            EXPECT_TRUE(completed(r, o, {removed(shown)}, 0, 1));
            EXPECT_EQ(t.listing(), Listing{});
        } else {
            t.make({name + "/", name + "/F"});
            Outcome r = run_skrub({arg}, o);
            EXPECT_EQ(r.exit_code, 246) << describe(r);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(t.listing(), (Listing{name + "/", name + "/F"}));
        }
    }
}

TEST(e2e_depth, EntriesPastThePathLimitStayAndTheRestGoes) {
    TempDir t;
    const std::string old = "C:\\" + t.dos() + "\\OLD";
    struct Item {
        std::string rel;  // host path below t, "/" at the end for a directory
        std::string shown;
        bool goes;
    };
    std::vector<Item> items{{"OLD/", old, false}};
    auto add = [&items](const std::string &dir_rel, const std::string &dir_shown,
                        const std::string &name, bool is_dir, bool goes) {
        items.push_back({dir_rel + name + (is_dir ? "/" : ""), dir_shown + "\\" + name, goes});
    };
    // A chain of one-letter directories, each holding F.TXT, down past the limit.
    std::string rel = "OLD/", shown = old;
    bool edge_done = false;
    while (shown.size() <= 270) {
        add(rel, shown, "F.TXT", false, shown.size() + 6 <= 255);
        // In the deepest directory that can still be listed: a file and an
        // empty directory whose paths are exactly 255 characters, and two
        // whose paths are 256.
        if (!edge_done && shown.size() + 2 + 4 > 255) {
            const size_t n = 255 - shown.size() - 1;
            add(rel, shown, std::string(n, 'a'), false, true);
            add(rel, shown, std::string(n, 'c'), true, true);
            add(rel, shown, std::string(n + 1, 'b'), false, false);
            add(rel, shown, std::string(n + 1, 'd'), true, false);
            edge_done = true;
        }
        add(rel, shown, "D", true, false);
        rel += "D/";
        shown += "\\D";
    }
    std::vector<std::string> made, entries;
    Listing kept;
    unsigned files = 0, dirs = 0;
    for (const Item &i : items) {
        made.push_back(i.rel);
        const bool is_dir = i.rel.back() == '/';
        if (!i.goes) {
            kept.push_back(i.rel);
        } else if (is_dir) {
            entries.push_back(removed(i.shown));
            ++dirs;
        } else {
            entries.push_back(deleted(i.shown));
            ++files;
        }
    }
    std::sort(kept.begin(), kept.end());
    t.make(made);
    RunOptions o;
    o.cwd = t.path();

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o, entries, files, dirs));
    EXPECT_EQ(t.listing(), kept);
}

}  // namespace
}  // namespace e2e
