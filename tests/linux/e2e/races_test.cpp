// Runs of the program while other processes change its tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// "TREE/A/F.TXT" as the program names it when run as `skrub tree` in t.
std::string shown(const TempDir &t, std::string rel) {
    if (!rel.empty() && rel.back() == '/')
        rel.pop_back();
    std::replace(rel.begin(), rel.end(), '/', '\\');
    return "C:\\" + t.dos() + "\\" + rel;
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// TREE with a chain of `depth` directories, then A holding VF.TXT and the
// directory VICTIM; *parent is A's relative path.
std::vector<std::string> victim_tree(unsigned depth, std::string *parent) {
    std::vector<std::string> items{"TREE/", "TREE/C/", "TREE/C/D.TXT"};
    std::string p = "TREE/";
    for (unsigned i = 0; i < depth; ++i) {
        p += "L/";
        items.push_back(p);
        items.push_back(p + "X.TXT");
    }
    p += "A/";
    const std::string v = p + "VICTIM/";
    for (const std::string &rel :
         {p, p + "B.TXT", p + "VF.TXT", v, v + "S/", v + "S/G.TXT", v + "S/T/", v + "S/T/H.TXT"})
        items.push_back(rel);
    for (int i = 0; i < 20; ++i)
        items.push_back(v + "F" + std::to_string(i) + ".TXT");
    *parent = p;
    return items;
}

// Another process keeps exchanging a subdirectory with a link to a canary
// directory outside the tree, and a read-only file with a link to a
// read-only canary file.
TEST(e2e_races, LinkSwappedInForASubdirectoryLeadsNowhere) {
    TempDir t;
    t.make({"CANARY/", "CANARY/K1.TXT", "CANARY/K2.TXT", "CANARY/IN/", "CANARY/IN/K3.TXT",
            "CANARY/EMPTY/", "PARK/"});
    const bool marks = t.set_dos_attributes("CANARY/K2.TXT", "0x21");
    const Fingerprint canary = fingerprint(t.host("CANARY"));
    const std::string root = shown(t, "TREE");
    struct Case {
        const char *name;
        std::vector<std::string> patterns;
        rlim_t max_files;
        unsigned depth;
    };
    const Case cases[] = {
        {"full", {}, 0, 0},
        {"patterns", {"*.txt", "*.*"}, 0, 0},
        // Deeper than the descriptors: ancestors give theirs up and take
        // them back through "..".
        {"full, 16 descriptors", {}, 16, 18},
        {"patterns, 16 descriptors", {"*.txt"}, 16, 18},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto deadline = Clock::now() + std::chrono::seconds(4);
        int runs = 0, raced = 0;
        for (; runs < 25 && Clock::now() < deadline; ++runs) {
            std::string parent;
            t.make(victim_tree(c.depth, &parent));
            if (marks)
                t.set_dos_attributes(parent + "VF.TXT", "0x21");
            t.symlink("PARK/DIR", t.host("CANARY"));
            t.symlink("PARK/FILE", t.host("CANARY/K2.TXT"));
            const std::string victim = t.host(parent + "VICTIM"), file = t.host(parent + "VF.TXT"),
                              dir_link = t.host("PARK/DIR"), file_link = t.host("PARK/FILE");
            RunOptions o;
            o.cwd = t.path();
            o.max_files = c.max_files;
            std::vector<std::string> args{"tree"};
            args.insert(args.end(), c.patterns.begin(), c.patterns.end());

            Outcome r;
            {
                Helper swapper([&](unsigned long) {
                    renameat2(AT_FDCWD, victim.c_str(), AT_FDCWD, dir_link.c_str(),
                              RENAME_EXCHANGE);
                    renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, file_link.c_str(), RENAME_EXCHANGE);
                    return true;
                });
                r = run_skrub(args, o);
                if (swapper.stop() > 0)
                    ++raced;
            }

            ASSERT_TRUE(well_formed_or_unseen(r, root)) << "run " << runs;
            ASSERT_EQ(fingerprint(t.host("CANARY")), canary) << "run " << runs << "\n"
                                                             << describe(r);
            for (const char *rel : {"TREE", "PARK/DIR", "PARK/FILE"})
                fs::remove_all(t.host(rel));
        }
        EXPECT_GT(raced, 0);
    }
}

// Another process, woken as the program opens TREE/A to walk it, puts
// another directory in A's place: a hidden empty directory of the tree, or
// an empty one outside it that a third process has as its working
// directory; or it marks A itself hidden. The program goes on emptying the
// directory it opened, and what then bears the name A stays, unreported.
TEST(e2e_races, DirectoryChangedAsItsWalkStartsStays) {
    struct Case {
        const char *name;
        const char *other;  // exchanged with TREE/A; none: A marked hidden
        bool held;          // other is a third process's working directory
    };
    const Case cases[] = {
        {"a hidden directory of the tree", "TREE/H", false},
        {"another process's working directory", "OUT/X", true},
        {"A marked hidden", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        std::vector<std::string> items{"TREE/", "TREE/A/", "TREE/H/", "OUT/", "OUT/X/"};
        for (int i = 0; i < 40; ++i)
            items.push_back("TREE/A/F" + std::to_string(i) + ".TXT");
        t.make(items);
        if (!t.set_dos_attributes("TREE/H", "0x12"))
            GTEST_SKIP() << "no user attributes here";
        const std::string a = t.host("TREE/A");
        const std::string other = c.other != nullptr ? t.host(c.other) : "";
        struct stat before;
        ASSERT_EQ(lstat(c.other != nullptr ? other.c_str() : a.c_str(), &before), 0);

        std::optional<Holder> sitter;
        if (c.held) {
            sitter.emplace(other);
            ASSERT_TRUE(sitter->ok());
        }
        Holder changer([&](int ready) {
            const int in = inotify_init1(IN_CLOEXEC);
            Holder::report(ready, in >= 0 && inotify_add_watch(in, a.c_str(), IN_OPEN) >= 0);
            char event[sizeof(inotify_event) + NAME_MAX + 1];
            if (read(in, event, sizeof event) <= 0)
                return;
            if (c.other != nullptr)
                renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
            else
                lsetxattr(a.c_str(), "user.DOSATTRIB", "0x12", 4, 0);
        });
        ASSERT_TRUE(changer.ok());
        RunOptions o;
        o.cwd = t.path();
        const Outcome r = run_skrub({"tree"}, o);

        Report report;
        ASSERT_TRUE(well_formed_or_unseen(r, shown(t, "TREE"), &report));
        struct stat now;
        if (lstat(a.c_str(), &now) != 0)
            ADD_FAILURE() << "what bears the name A went\n" << describe(r);
        else
            EXPECT_EQ(now.st_ino, before.st_ino) << "the change was not made";
        for (const char *gone : {"TREE/A", "TREE"})
            EXPECT_EQ(std::count(report.removed.begin(), report.removed.end(), shown(t, gone)), 0)
                << gone << "\n"
                << describe(r);
        EXPECT_EQ(report.deleted.size(), 40u) << describe(r);
    }
}

struct Change {
    char op;  // 'C' made NEW<seq>, 'D' deleted NEW<seq>, 'O' deleted original <seq>
    unsigned long seq;
};

// Another process makes files named NEW<n> all over the tree and deletes
// some of them and some of the tree's own files, and holds one file open.
TEST(e2e_races, FilesMadeAndDeletedMeanwhileAreReportedTruly) {
    TempDir t;
    const std::string root = shown(t, "TREE");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::string> dirs{"TREE/"}, originals;
        for (int d = 0; d < 8; ++d) {
            const std::string dd = "TREE/D" + std::to_string(d) + "/";
            dirs.push_back(dd);
            dirs.push_back(dd + "S/");
            for (int f = 0; f < 150; ++f)
                originals.push_back(dd + "F" + std::to_string(f) + ".TXT");
            for (int f = 0; f < 30; ++f)
                originals.push_back(dd + "S/G" + std::to_string(f) + ".TXT");
        }
        std::vector<std::string> items = dirs;
        std::sort(items.begin(), items.end());
        items.insert(items.end(), originals.begin(), originals.end());
        items.push_back("TREE/HELD.TXT");
        t.make(items);

        std::vector<std::string> new_base, original_host;
        for (const std::string &d : dirs)
            new_base.push_back(t.host(d) + "NEW");
        for (const std::string &f : originals)
            original_host.push_back(t.host(f));
        const int log = open(t.host("LOG").c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_GE(log, 0);
        RunOptions o;
        o.cwd = t.path();

        Outcome r;
        {
            Helper other([&](unsigned long i) {
                const int held = i == 0 ? open(t.host("TREE/HELD.TXT").c_str(), O_RDONLY) : -1;
                (void)held;  // open until the process ends
                char name[4096];
                auto note = [&](char op, unsigned long seq) {
                    Change c{op, seq};
                    ssize_t n = write(log, &c, sizeof c);
                    (void)n;
                };
                snprintf(name, sizeof name, "%s%lu", new_base[i % new_base.size()].c_str(), i);
                int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd >= 0) {
                    close(fd);
                    note('C', i);
                }
                if (i >= 7 && i % 2 == 1) {
                    const unsigned long old = i - 7;
                    snprintf(name, sizeof name, "%s%lu", new_base[old % new_base.size()].c_str(),
                             old);
                    if (unlink(name) == 0)
                        note('D', old);
                }
                if (i % 8 == 4) {
                    const unsigned long k = (i / 8 * 389) % original_host.size();
                    if (unlink(original_host[k].c_str()) == 0)
                        note('O', k);
                }
                const timespec pause{0, 100 * 1000};
                nanosleep(&pause, nullptr);
                return true;
            });
            // The other process holds its file before the run starts: its
            // first change is logged after the file is open.
            for (int i = 0; i < 10000 && fs::file_size(t.host("LOG")) == 0; ++i)
                usleep(1000);
            ASSERT_GT(fs::file_size(t.host("LOG")), 0u) << "the other process did not start";
            r = run_skrub({"tree"}, o);
            ASSERT_GT(other.stop(), 0);
        }
        close(log);

        std::map<unsigned long, size_t> made;  // seq -> directory index
        std::set<unsigned long> gone_new, gone_original;
        {
            std::vector<Change> changes(fs::file_size(t.host("LOG")) / sizeof(Change));
            FILE *f = fopen(t.host("LOG").c_str(), "rb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(fread(changes.data(), sizeof(Change), changes.size(), f), changes.size());
            fclose(f);
            for (const Change &c : changes) {
                if (c.op == 'C')
                    made[c.seq] = c.seq % dirs.size();
                else if (c.op == 'D')
                    gone_new.insert(c.seq);
                else
                    gone_original.insert(c.seq);
            }
        }
        ASSERT_FALSE(made.empty());

        Report report;
        ASSERT_TRUE(well_formed_or_unseen(r, root, &report));
        std::map<std::string, size_t> original_of, dir_of;
        for (size_t k = 0; k < originals.size(); ++k)
            original_of[shown(t, originals[k])] = k;
        for (size_t d = 0; d < dirs.size(); ++d)
            dir_of[shown(t, dirs[d])] = d;
        // A NEW<seq> file by its path as shown, or made.end().
        auto new_file = [&](const std::string &path) {
            size_t at = path.rfind("\\NEW");
            if (at == std::string::npos || dir_of.count(path.substr(0, at)) == 0)
                return made.end();
            const std::string digits = path.substr(at + 4);
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
                return made.end();
            auto it = made.find(std::stoul(digits));
            return it != made.end() && it->second == dir_of[path.substr(0, at)] ? it : made.end();
        };

        std::set<size_t> reported_original;
        std::set<unsigned long> reported_new;
        for (const std::string &p : report.deleted) {
            auto o_it = original_of.find(p);
            if (o_it != original_of.end()) {
                EXPECT_EQ(gone_original.count(o_it->second), 0u)
                    << p << " was deleted by the other process";
                reported_original.insert(o_it->second);
            } else {
                auto n_it = new_file(p);
                ASSERT_NE(n_it, made.end()) << p << " was never made";
                EXPECT_EQ(gone_new.count(n_it->first), 0u)
                    << p << " was deleted by the other process";
                reported_new.insert(n_it->first);
            }
        }
        for (size_t k = 0; k < originals.size(); ++k) {
            EXPECT_NE(reported_original.count(k) + gone_original.count(k), 0u)
                << originals[k] << " was left";
            EXPECT_FALSE(exists(t.host(originals[k]))) << originals[k];
        }
        std::set<size_t> reported_dirs;
        for (const std::string &p : report.removed) {
            ASSERT_EQ(dir_of.count(p), 1u) << p;
            reported_dirs.insert(dir_of[p]);
        }
        for (size_t d = 0; d < dirs.size(); ++d)
            EXPECT_EQ(exists(t.host(dirs[d])), reported_dirs.count(d) == 0) << dirs[d];

        // What is left is the file held open, directories, and NEW files
        // that the run did not report.
        for (const std::string &rel : t.listing()) {
            if (rel.compare(0, 5, "TREE/") != 0 || rel == "TREE/HELD.TXT" || rel.back() == '/')
                continue;
            auto n_it = new_file(shown(t, rel));
            ASSERT_NE(n_it, made.end()) << rel << " is left";
            EXPECT_EQ(reported_new.count(n_it->first), 0u) << rel << " was reported";
        }
        EXPECT_TRUE(exists(t.host("TREE/HELD.TXT")));
        fs::remove_all(t.host("TREE"));
    }
}

// Two runs started together on one tree: each file and directory is
// reported by exactly one of them and nothing is left.
TEST(e2e_races, TwoRunsAtOnceShareTheTreeAndLeaveNothing) {
    struct Case {
        const char *name;
        bool deep;
        rlim_t max_files;
        int rounds;
    };
    const Case cases[] = {{"wide", false, 0, 4}, {"deep, 64 descriptors", true, 64, 3}};
    for (const Case &c : cases) {
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            TempDir t;
            std::vector<std::string> items{"TREE/"}, files, dirs{shown(t, "TREE")};
            auto file = [&](const std::string &rel) {
                items.push_back(rel);
                files.push_back(shown(t, rel));
            };
            auto dir = [&](const std::string &rel) {
                items.push_back(rel);
                dirs.push_back(shown(t, rel));
            };
            if (c.deep) {
                std::string rel = "TREE/";
                while (shown(t, rel).size() + 2 + 6 <= 255) {
                    for (const char *f : {"F1", "F2", "F3"})
                        file(rel + f);
                    rel += "D/";
                    dir(rel);
                }
            } else {
                for (int a = 0; a < 10; ++a) {
                    const std::string ra = "TREE/A" + std::to_string(a) + "/";
                    dir(ra);
                    for (int f = 0; f < 60; ++f)
                        file(ra + "F" + std::to_string(f) + ".TXT");
                    for (int b = 0; b < 4; ++b) {
                        const std::string rb = ra + "B" + std::to_string(b) + "/";
                        dir(rb);
                        for (int f = 0; f < 10; ++f)
                            file(rb + "G" + std::to_string(f) + ".TXT");
                    }
                }
            }
            t.make(items);
            RunOptions o;
            o.cwd = t.path();
            o.max_files = c.max_files;

            auto first = std::async(std::launch::async, [&] { return run_skrub({"tree"}, o); });
            auto second = std::async(std::launch::async, [&] { return run_skrub({"tree"}, o); });
            const Outcome runs[2] = {first.get(), second.get()};

            std::multiset<std::string> all_deleted, all_removed;
            for (const Outcome &r : runs) {
                Report report;
                ASSERT_TRUE(well_formed_or_unseen(r, dirs[0], &report));
                all_deleted.insert(report.deleted.begin(), report.deleted.end());
                all_removed.insert(report.removed.begin(), report.removed.end());
            }
            EXPECT_EQ(all_deleted, std::multiset<std::string>(files.begin(), files.end()));
            EXPECT_EQ(all_removed, std::multiset<std::string>(dirs.begin(), dirs.end()));
            EXPECT_EQ(t.listing(), std::vector<std::string>{});
        }
    }
}

}  // namespace
}  // namespace e2e
