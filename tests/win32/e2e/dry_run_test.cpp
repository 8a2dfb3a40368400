// -n first: the tree stays as it was, to its marks, sizes and times, and
// the lines are those the real run on the same tree then prints, with the
// verbs and the tally said as what would happen and no free-space line,
// and beside them a line for each entry that would stay.
#include "../../support/lines.h"
#include "run.h"

#include <algorithm>
#include <map>

using namespace w32test;

namespace {

struct Seen {
    DWORD attributes;
    uint64_t size;
    uint64_t created, written;
    bool operator==(const Seen &o) const
    {
        return attributes == o.attributes && size == o.size && created == o.created &&
               written == o.written;
    }
};

uint64_t ticks(const FILETIME &t)
{
    return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

// Everything under raw, by relative path.
void snapshot(const std::wstring &raw, const std::string &relative,
              std::map<std::string, Seen> *out)
{
    WIN32_FIND_DATAW d;
    HANDLE s = FindFirstFileW((raw + L"\\*").c_str(), &d);
    if (s == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = d.cFileName;
        if (name == L"." || name == L"..")
            continue;
        std::string r = relative + "\\" + narrow(name);
        (*out)[r] = Seen{d.dwFileAttributes,
                         static_cast<uint64_t>(d.nFileSizeHigh) << 32 | d.nFileSizeLow,
                         ticks(d.ftCreationTime), ticks(d.ftLastWriteTime)};
        if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            snapshot(raw + L"\\" + name, r, out);
    } while (FindNextFileW(s, &d));
    FindClose(s);
}

std::map<std::string, Seen> snapshot(const Tree &t)
{
    std::map<std::string, Seen> out;
    snapshot(t.raw(), "", &out);
    return out;
}

bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(Win32DryRun, ChangesNothingAndSaysWhatTheRealRunDoes)
{
    struct Case {
        const char *what;
        std::initializer_list<std::string> items;
        std::vector<std::pair<std::string, DWORD>> marks;
        std::vector<std::string> held;      // open in this process
        DWORD share;                        // what those opens share
        std::vector<std::string> patterns;  // none: the whole tree
        const char *unix_side;              // run in the tree before, under Wine only
        const char *undo;
        unsigned files, dirs;
    } cases[] = {
        {"plain",
         {"old\\", "old\\a.txt", "old\\sub\\", "old\\sub\\b", "old\\sub\\deep\\", "old\\empty\\"},
         {},
         {},
         0,
         {},
         nullptr,
         nullptr,
         2,
         4},
        {"marks",
         {"old\\", "old\\a", "old\\ro", "old\\hid", "old\\sys", "old\\sub\\", "old\\sub\\ro",
          "old\\hiddir\\", "old\\hiddir\\f", "old\\sysdir\\", "old\\sysdir\\f"},
         {{"old\\ro", FILE_ATTRIBUTE_READONLY},
          {"old\\hid", FILE_ATTRIBUTE_HIDDEN},
          {"old\\sys", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY},
          {"old\\sub\\ro", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
          {"old\\hiddir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
          {"old\\sysdir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM}},
         {},
         0,
         {},
         nullptr,
         nullptr,
         3,
         1},
        {"held open",
         {"old\\", "old\\a", "old\\busy", "old\\sub\\", "old\\sub\\b", "old\\in\\",
          "old\\in\\busy"},
         {},
         {"old\\busy", "old\\in\\busy"},
         FILE_SHARE_READ,
         {},
         nullptr,
         nullptr,
         2,
         1},
        // Windows 10 takes such a name at once; Wine only once this
        // process lets go, and the run does not claim it.
        {"held open, sharing deletion",
         {"old\\", "old\\a", "old\\busy", "old\\in\\", "old\\in\\busy"},
         {},
         {"old\\busy", "old\\in\\busy"},
         FILE_SHARE_READ | FILE_SHARE_DELETE,
         {},
         nullptr,
         nullptr,
         under_wine() ? 1u : 3u,
         under_wine() ? 0u : 2u},
        // The second pattern's walk finds what the first would have left:
        // X.O goes to "*.o", X.O.BAK to "*.bak", and only then is a empty.
        {"patterns",
         {"old\\", "old\\X.O", "old\\X.O.BAK", "old\\keep.txt", "old\\a\\", "old\\a\\Y.O",
          "old\\a\\Y.O.BAK", "old\\a\\Z.BAK", "old\\b\\"},
         {{"old\\a\\Z.BAK", FILE_ATTRIBUTE_READONLY}},
         {},
         0,
         {"*.o", "*.bak"},
         nullptr,
         nullptr,
         5,
         2},
        // Wine removes as the handle closes, where the Unix side refuses
        // an append-only directory's entries and an immutable directory.
        {"refused at the close",
         {"old\\", "old\\a", "old\\app\\", "old\\app\\f", "old\\imm\\"},
         {},
         {},
         0,
         {},
         "chattr +a old/app && chattr +i old/imm",
         "chattr -a old/app; chattr -i old/imm",
         1,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Tree t;
        t.make(c.items);
        for (const auto &[relative, attributes] : c.marks)
            t.mark(relative, attributes);
        std::vector<HANDLE> held;
        for (const std::string &relative : c.held) {
            held.push_back(CreateFileW(t.raw(relative).c_str(), GENERIC_READ, c.share, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
            ASSERT_NE(held.back(), INVALID_HANDLE_VALUE);
        }
        if (c.unix_side != nullptr) {
            if (!under_wine())
                continue;
            ASSERT_TRUE(t.host_sh(std::string("(") + c.unix_side + ") && touch set; touch tried"));
            ASSERT_TRUE(t.wait_for("tried"));
            if (!t.exists("set")) {
                (void)t.host_sh(c.undo);
                continue;  // chattr needs root and a file system with the flags
            }
        }
        std::vector<std::string> args = {t.path("old")};
        args.insert(args.end(), c.patterns.begin(), c.patterns.end());
        std::vector<std::string> dry_args = args;
        dry_args.insert(dry_args.begin(), "-n");

        std::map<std::string, Seen> before = snapshot(t);
        Outcome dry = run_skrub(dry_args);
        EXPECT_EQ(dry.exit_code, 0u) << describe(dry);
        EXPECT_FALSE(dry.bare_line_feed);
        EXPECT_TRUE(snapshot(t) == before) << "the dry run changed the tree";

        Outcome real = run_skrub(args);
        for (HANDLE h : held)
            CloseHandle(h);
        if (c.undo != nullptr) {
            ASSERT_TRUE(t.host_sh(std::string(c.undo) + "; touch undone"));
            ASSERT_TRUE(t.wait_for("undone"));
        }
        ASSERT_EQ(real.exit_code, 0u) << describe(real);
        ASSERT_FALSE(real.lines.empty()) << describe(real);
        EXPECT_TRUE(ends_with(real.lines.back(), " bytes available")) << describe(real);
        std::vector<std::string> done(real.lines.begin(), real.lines.end() - 1);
        EXPECT_EQ(without_kept(dry.lines), as_dry_run(real.lines))
            << describe(dry) << describe(real);
        // What stays is said in the dry run alone, with why.
        const std::string hidden = "\\hid (hidden)";
        bool kept_hidden = false;
        for (const std::string &line : dry.lines)
            kept_hidden = kept_hidden ||
                          (line.rfind(WOULD_KEEP_FILE, 0) == 0 && ends_with(line, hidden));
        EXPECT_EQ(kept_hidden, std::string(c.what) == "marks") << describe(dry);
        EXPECT_EQ(done.size(), c.files + c.dirs + 2) << describe(real);
        if (done.size() >= 2) {
            EXPECT_EQ(done[done.size() - 2], files_deleted(c.files));
            EXPECT_EQ(done.back(), directories_removed(c.dirs));
        }
    }
}

// A file or a directory held by a handle with no data access (its
// attributes read, or waited on) keeps no other open out, as sharing
// applies only to data and deletion. The dry run says of it what the real
// run then does: Windows takes it (at once, or pending until that handle
// closes), Wine only at the last close, which the real run does not claim.
TEST(Win32DryRun, HoldersWithoutDataAccessAreForeseen)
{
    for (DWORD access :
         {static_cast<DWORD>(FILE_READ_ATTRIBUTES), static_cast<DWORD>(SYNCHRONIZE)}) {
        SCOPED_TRACE(access == SYNCHRONIZE ? "SYNCHRONIZE" : "FILE_READ_ATTRIBUTES");
        Tree t;
        t.make({"old\\", "old\\a", "old\\held", "old\\in\\", "old\\in\\b", "old\\dir\\"});
        std::vector<HANDLE> held;
        for (const char *relative : {"old\\held", "old\\dir"}) {
            held.push_back(CreateFileW(t.raw(relative).c_str(), access, 0, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            ASSERT_NE(held.back(), INVALID_HANDLE_VALUE) << relative << " " << GetLastError();
        }
        std::string target = t.path("old");
        Outcome dry = run_skrub({"-n", target});
        Outcome real = run_skrub({target});
        for (HANDLE h : held)
            CloseHandle(h);
        ASSERT_EQ(real.exit_code, 0u) << describe(real);
        EXPECT_EQ(without_kept(dry.lines), as_dry_run(real.lines))
            << describe(dry) << describe(real);
        if (under_wine()) {
            EXPECT_NE(std::find(dry.lines.begin(), dry.lines.end(),
                                would_keep_file(upper(target) + "\\held", "in use")),
                      dry.lines.end())
                << describe(dry);
        }
        unsigned files = under_wine() ? 2u : 3u, dirs = under_wine() ? 1u : 3u;
        ASSERT_GE(real.lines.size(), 3u) << describe(real);
        EXPECT_EQ(real.lines[real.lines.size() - 3], files_deleted(files)) << describe(real);
        EXPECT_EQ(real.lines[real.lines.size() - 2], directories_removed(dirs)) << describe(real);
    }
}
