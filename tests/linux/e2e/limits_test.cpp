// The limits a run meets: the 255-character path limit on the target and
// on entries, trees deeper than the descriptors a run may hold, and trees
// at the limits of depth and width under few descriptors and a small
// address space.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using Listing = std::vector<std::string>;

TEST(e2e_path_limit, TargetPathOfAtMost255Characters) {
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

TEST(e2e_path_limit, EntriesPastThePathLimitStayAndTheRestGoes) {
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

TEST(e2e_scale, ThousandLeafDirectoriesUnderSixtyFourDescriptors) {
    TempDir t;
    const std::string old = "C:\\" + t.dos() + "\\OLD";
    std::vector<std::string> items{"OLD/"}, entries;
    for (char a = '0'; a <= '9'; ++a) {
        const std::string ra = std::string("OLD/A") + a;
        items.push_back(ra + "/");
        for (char b = '0'; b <= '9'; ++b) {
            const std::string rb = ra + "/B" + b;
            items.push_back(rb + "/");
            for (char c = '0'; c <= '9'; ++c) {
                const std::string rc = rb + "/C" + c;
                items.push_back(rc + "/");
                items.push_back(rc + "/F.TXT");
                std::string dc = old + "\\A" + a + "\\B" + b + "\\C" + c;
                entries.push_back(deleted(dc + "\\F.TXT"));
                entries.push_back(removed(dc));
            }
            entries.push_back(removed(old + "\\A" + a + "\\B" + b));
        }
        entries.push_back(removed(old + "\\A" + a));
    }
    entries.push_back(removed(old));
    t.make(items);
    RunOptions o;
    o.cwd = t.path();
    o.max_files = 64;

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o, entries, 1000, 1111));
    EXPECT_EQ(t.listing(), Listing{});
}

// More directories open at once than there are descriptors.
TEST(e2e_scale, ChainDeeperThanSixtyFourDescriptors) {
    TempDir t;
    std::string rel = "OLD/", shown = "C:\\" + t.dos() + "\\OLD";
    std::vector<std::string> items{rel}, entries{removed(shown)};
    unsigned levels = 0;
    // The deepest directory must still be listable: its path + "\*.*".
    while (shown.size() + 2 + 4 <= 255) {
        items.push_back(rel + "F");
        entries.push_back(deleted(shown + "\\F"));
        rel += "D/";
        shown += "\\D";
        items.push_back(rel);
        entries.push_back(removed(shown));
        ++levels;
    }
    ASSERT_GT(levels, 64u);
    t.make(items);
    RunOptions o;
    o.cwd = t.path();
    o.max_files = 64;

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o, entries, levels, levels + 1));
    EXPECT_EQ(t.listing(), Listing{});
}

const rlim_t kFiles = 64;
const unsigned long kHeadroom = 20ul << 20;  // bytes above the idle run

std::string prlimit_program() {
    for (const char *p : {"/usr/bin/prlimit", "/bin/prlimit"})
        if (access(p, X_OK) == 0)
            return p;
    return "";
}

// The sanitizer-free build under an address-space limit and kFiles
// descriptors, through prlimit.
Outcome run_limited(const std::vector<std::string> &args, const RunOptions &base,
                    unsigned long address_space) {
    RunOptions o = base;
    o.program = prlimit_program();
    std::vector<std::string> all{"--as=" + std::to_string(address_space),
                                 "--nofile=" + std::to_string(kFiles), "--", SKRUB_PLAIN_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    return run_skrub(all, o);
}

// The least address space in which the program removes an empty directory,
// to within 64 KiB.
unsigned long idle_address_space() {
    TempDir t;
    RunOptions o;
    o.cwd = t.path();
    unsigned long low = 64ul << 10, high = 256ul << 20;
    while (high - low > (64ul << 10)) {
        const unsigned long mid = low + (high - low) / 2;
        if (t.listing().empty())
            t.make({"E/"});
        Outcome r = run_limited({"e"}, o, mid);
        if (r.exit_code == 0 && r.lines.size() == 4)
            high = mid;
        else
            low = mid;
    }
    return high;
}

struct Tree {
    std::vector<std::string> items, entries;
    unsigned files = 0, dirs = 0;
};

// make(big) builds the tree and lists what a run must report; each run
// removes it all. The sanitized build gets the small tree.
void check_runs(TempDir &t, const std::string &cwd, const std::function<Tree(bool)> &make) {
    RunOptions o;
    o.cwd = cwd;
    o.max_files = kFiles;
    o.timeout_seconds = 120;
    const Listing empty = t.listing();
    {
        SCOPED_TRACE("sanitized build, 64 descriptors");
        const Tree tree = make(false);
        Outcome r = run_skrub({"old"}, o);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(completed(r, o, tree.entries, tree.files, tree.dirs));
        EXPECT_EQ(t.listing(), empty);
    }
    if (prlimit_program().empty()) {
        ADD_FAILURE() << "prlimit is missing: no run under an address-space limit";
        return;
    }
    const unsigned long limit = idle_address_space() + kHeadroom;
    SCOPED_TRACE("plain build, 64 descriptors, address space " + std::to_string(limit));
    const Tree tree = make(true);
    Outcome r = run_limited({"old"}, o, limit);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(completed(r, o, tree.entries, tree.files, tree.dirs));
    EXPECT_EQ(t.listing(), empty);
}

// 200 000 entries for the plain build, 20 000 (many listing buffers' worth)
// for the sanitized one; on a tmpfs where one can be mounted, to keep making
// the tree cheap.
TEST(e2e_scale, DirectoryOf200000Entries) {
    TempDir t;
    t.make({"FS/"});
    const std::string fs = running_as_root() && t.mount_tmpfs("FS") ? "FS/" : "";
    const std::string old = "C:\\" + dos_dir(t.host(fs + "OLD"));
    check_runs(t, t.host(fs), [&](bool big) {
        const int count = big ? 200000 : 20000;
        Tree tree;
        t.make({fs + "OLD/", fs + "OLD/BIG/", fs + "OLD/A.TXT"});
        tree.entries = {deleted(old + "\\A.TXT"), removed(old + "\\BIG"), removed(old)};
        const int dir = open(t.host(fs + "OLD/BIG").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(dir, 0);
        char name[32];
        for (int i = 0; i < count; ++i) {
            snprintf(name, sizeof name, "FILE%06d.DAT", i);
            const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                ADD_FAILURE() << "cannot make " << name;
                break;
            }
            close(fd);
            tree.entries.push_back(deleted(old + "\\BIG\\" + name));
        }
        close(dir);
        tree.files = count + 1;
        tree.dirs = 2;
        return tree;
    });
}

// As deep as 255-character paths allow, with many entries on every level,
// so listings that gave up their descriptor go on from the middle.
TEST(e2e_scale, DeepestTreeWithEntriesOnEveryLevel) {
    TempDir t;
    const std::string old = "C:\\" + t.dos() + "\\OLD";
    check_runs(t, t.path(), [&](bool) {
        Tree tree;
        std::string rel = "OLD/", shown = old;
        tree.items = {rel};
        tree.entries = {removed(old)};
        for (;;) {
            char name[8];
            for (int f = 0; f < 40; ++f) {
                snprintf(name, sizeof name, "F%02d", f);
                tree.items.push_back(rel + name);
                tree.entries.push_back(deleted(shown + "\\" + name));
                ++tree.files;
            }
            tree.items.push_back(rel + "E/");
            tree.entries.push_back(removed(shown + "\\E"));
            ++tree.dirs;
            if (shown.size() + 2 + 4 > 255)
                break;
            rel += "D/";
            shown += "\\D";
            tree.items.push_back(rel);
            tree.entries.push_back(removed(shown));
            ++tree.dirs;
        }
        ++tree.dirs;                       // OLD
        EXPECT_GT(tree.dirs / 2, kFiles);  // levels
        t.make(tree.items);
        return tree;
    });
}

}  // namespace
}  // namespace e2e
