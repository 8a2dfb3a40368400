// Trees at the limits of depth and width, under few descriptors and a small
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
#include "reliability.h"

namespace e2e {
namespace {

using Listing = std::vector<std::string>;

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
TEST(reliability_bounds, DirectoryOf200000Entries) {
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
TEST(reliability_bounds, DeepestTreeWithEntriesOnEveryLevel) {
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
