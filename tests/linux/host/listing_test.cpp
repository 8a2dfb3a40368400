// DosFindFirst/DosFindNext on real trees, and the walk built on them.
#include <sys/socket.h>
#include <sys/un.h>

#include <memory>

#include "host_fixture.h"

using host_listing = HostTree;

TEST_F(host_listing, ReportsEveryEntryOnceWithItsAttributes)
{
    file("f");
    dir("d");
    link("d", "ldir");
    link("nowhere", "lnone");
    ASSERT_EQ(mkfifo(host("p").c_str(), 0644), 0);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", host("s").c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    close(s);
    file("..\\x");
    dir("a\\b");
    file("\xc3\xa4" + std::string(200, 'n'));

    std::map<std::string, ULONG> expected = {
        {".", FILE_DIRECTORY},
        {"..", FILE_DIRECTORY},
        {"f", 0},
        {"d", FILE_DIRECTORY},
        {"ldir", 0},
        {"lnone", 0},
        {"p", 0},
        {"s", 0},
        {"..\\x", 0},
        {"a\\b", FILE_DIRECTORY},
        {"\xc3\xa4" + std::string(200, 'n'), 0},
    };
    APIRET end;
    EXPECT_EQ(list_all(dos("*.*"), &end), expected);
    EXPECT_EQ(end, ERROR_NO_MORE_FILES);
    EXPECT_EQ(list_all(dos("*"), &end), expected);
    EXPECT_EQ(end, ERROR_NO_MORE_FILES);

    // Directories (and so "." and "..") only when the mask asks for them.
    std::map<std::string, ULONG> files = list_all(dos("*.*"), &end, 0);
    EXPECT_EQ(files.size(), expected.size() - 4);
    EXPECT_EQ(files.count("d"), 0u);

    // Whatever the record does not carry is zero.
    FindEntry entry;
    memset(&entry, 0xAA, sizeof(entry));
    HDIR handle = HDIR_CREATE;
    ULONG count = 1;
    ASSERT_EQ(DosFindFirst(dos("*.*").c_str(), &handle, 0x37, &entry, sizeof(entry), &count,
                           FIL_STANDARD),
              NO_ERROR);
    for (uint8_t b : entry.unused)
        EXPECT_EQ(b, 0);
    for (size_t i = entry.name_length + 1; i < sizeof(entry.name); i++)
        EXPECT_EQ(entry.name[i], 0);
    while (DosFindNext(handle, &entry, sizeof(entry), &count) == NO_ERROR) {
    }
}

TEST_F(host_listing, MountPointsCarryTheSystemBit)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: mounting a tmpfs and a bind";
    dir("m");
    dir("src");
    dir("b");
    if (!mount_at("m") || !mount_at("b", "src"))
        GTEST_SKIP() << "cannot mount here";
    APIRET end;
    std::map<std::string, ULONG> seen = list_all(dos("*.*"), &end);
    EXPECT_EQ(seen["m"], FILE_DIRECTORY | FILE_SYSTEM);  // another device
    EXPECT_EQ(seen["b"], FILE_DIRECTORY | FILE_SYSTEM);  // a bind on the same device
    EXPECT_EQ(seen["src"], FILE_DIRECTORY);

    // Never removed, whether named or met in a listing.
    EXPECT_EQ(DosDeleteDir(dos("M").c_str()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosDeleteDir(dos("b").c_str()), ERROR_ACCESS_DENIED);
    Search s(dos("*.*"));
    for (; s.ok(); s.next()) {
        if (s.name() == "m" || s.name() == "b") {
            EXPECT_EQ(DosDeleteDir(dos(s.name()).c_str()), ERROR_ACCESS_DENIED);
        }
    }
    EXPECT_EQ(s.rc(), ERROR_NO_MORE_FILES);
    struct stat m, top;
    ASSERT_EQ(stat(host("m").c_str(), &m), 0);
    ASSERT_EQ(stat(host().c_str(), &top), 0);
    EXPECT_NE(m.st_dev, top.st_dev);
}

TEST_F(host_listing, SearchIsReleasedAtItsEnd)
{
    file("f");
    dir("d");
    link("d", "l");
    int before = open_descriptors();
    APIRET end;
    list_all(dos("*.*"), &end);
    EXPECT_EQ(open_descriptors(), before);

    // A failed start leaves nothing open.
    for (std::string pattern :
         {dos("none\\*.*"), dos("f\\*.*"), dos("l\\*.*"), dos("*.TXT"), dos("f*"), dos("f")}) {
        list_all(pattern, &end);
        EXPECT_NE(end, NO_ERROR) << pattern;
        EXPECT_EQ(open_descriptors(), before) << pattern;
    }
    list_all(dos("*.TXT"), &end);
    EXPECT_EQ(end, ERROR_FILE_NOT_FOUND);

    // Any failure of DosFindNext releases the search; then its handle is stale.
    Search s(dos("*.*"));
    ASSERT_TRUE(s.ok());
    FindEntry entry;
    ULONG count = 2;
    EXPECT_EQ(DosFindNext(s.handle(), &entry, sizeof(entry), &count), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_FALSE(s.next());
    EXPECT_EQ(s.rc(), ERROR_INVALID_HANDLE);
}

TEST_F(host_listing, HandleTableAndArguments)
{
    int before = open_descriptors();
    std::string pattern = dos("*.*");
    std::vector<std::unique_ptr<Search>> searches;
    for (;;) {
        auto s = std::make_unique<Search>(pattern);
        if (!s->ok()) {
            EXPECT_EQ(s->rc(), ERROR_TOO_MANY_OPEN_FILES);
            break;
        }
        ASSERT_LT(searches.size(), 10000u);
        searches.push_back(std::move(s));
    }
    EXPECT_GE(searches.size(), 64u);
    const HDIR stale = searches.empty() ? 0 : searches[0]->handle();
    searches.clear();
    EXPECT_EQ(open_descriptors(), before);

    FindEntry entry;
    ULONG count = 1;

    HDIR h = 1;
    count = 1;
    EXPECT_EQ(DosFindFirst(pattern.c_str(), &h, 0x37, &entry, sizeof(entry), &count, FIL_STANDARD),
              ERROR_INVALID_HANDLE);
    h = HDIR_CREATE;
    EXPECT_EQ(
        DosFindFirst(pattern.c_str(), &h, 0x37, &entry, sizeof(entry) - 1, &count, FIL_STANDARD),
        ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(DosFindFirst(pattern.c_str(), &h, 0x37, &entry, sizeof(entry), &count, 2),
              ERROR_INVALID_PARAMETER);
    count = 0;
    EXPECT_EQ(DosFindFirst(pattern.c_str(), &h, 0x37, &entry, sizeof(entry), &count, FIL_STANDARD),
              ERROR_INVALID_PARAMETER);
    for (HDIR bad : {HDIR(0), HDIR(12345), HDIR_CREATE, stale}) {
        count = 1;
        EXPECT_EQ(DosFindNext(bad, &entry, sizeof(entry), &count), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(host_listing, HostRootIsNeverListed)
{
    dir("a");
    enter("a");  // /tmp/skrub-host-*/a
    int before = open_descriptors();
    for (const char *pattern : {"C:\\*.*", "c:\\*", "\\*.*", "C:\\.\\*.*", "C:\\..\\*.*",
                                "\\TMP\\..\\*.*", "..\\..\\..\\*.*", "..\\..\\..\\..\\..\\*"}) {
        APIRET end;
        EXPECT_TRUE(list_all(pattern, &end).empty()) << pattern;
        EXPECT_EQ(end, ERROR_ACCESS_DENIED) << pattern;
    }
    ASSERT_EQ(chdir("/"), 0);
    APIRET end;
    list_all("*.*", &end);
    EXPECT_EQ(end, ERROR_ACCESS_DENIED);
    list_all("C:*.*", &end);
    EXPECT_EQ(end, ERROR_ACCESS_DENIED);
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(host_listing, ListedDirectoryIsNeverFollowedButLeadingLinksAre)
{
    dir("d");
    dir("d/sub");
    file("d/sub/f");
    link("d", "ldir");
    link("sub", "d/lsub");
    APIRET end;
    list_all(dos("ldir\\*.*"), &end);
    EXPECT_EQ(end, ERROR_PATH_NOT_FOUND);
    list_all(dos("d\\lsub\\*.*"), &end);
    EXPECT_EQ(end, ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(list_all(dos("LDIR\\sub\\*.*"), &end).count("f"), 1u);
    EXPECT_EQ(end, ERROR_NO_MORE_FILES);
}

// A directory swapped for a link (or another directory) between the listing
// and the walk's entering it is not entered.
TEST_F(host_listing, SwappedSubdirectoryIsNotEntered)
{
    dir("victim");
    file("victim/keep");
    for (bool to_link : {true, false}) {
        SCOPED_TRACE(to_link ? "link" : "other directory");
        dir("t");
        dir("t/sub");
        dir("t/other");
        file("t/other/keep");
        Search s(dos("t\\*.*"));
        ASSERT_TRUE(s.find("sub"));
        ASSERT_EQ(s.entry().attributes, FILE_DIRECTORY);

        ASSERT_EQ(rename(host("t/sub").c_str(), host("moved").c_str()), 0);
        if (to_link)
            link(host("victim"), "t/sub");
        else
            ASSERT_EQ(rename(host("t/other").c_str(), host("t/sub").c_str()), 0);

        std::string sub = dos("t\\sub");
        EXPECT_TRUE(walk(sub).lines.empty());
        EXPECT_NE(DosDeleteDir(sub.c_str()), NO_ERROR);
        EXPECT_TRUE(exists("victim/keep"));
        EXPECT_TRUE(exists(to_link ? "t/sub" : "t/sub/keep"));
        while (s.next()) {
        }
        std::filesystem::remove_all(host("t"));
        std::filesystem::remove_all(host("moved"));
    }
}

// On a tmpfs with nothing mounted on it, a subdirectory is known by its
// record until it is entered. One swapped for another directory after the
// listing, or with a mount made on it since (a tmpfs, or the directory
// bound over itself: same device and inode), is neither entered nor
// removed, and the walk clears nothing there.
TEST_F(host_listing, SubdirectoryListedWholeIsCheckedWhenEntered)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: mounting a tmpfs";
    dir("fs");
    if (!mount_at("fs"))
        GTEST_SKIP() << "cannot mount here";
    enum Change { NONE, SWAPPED, MOUNTED, BOUND_OVER_ITSELF };
    for (Change change : {NONE, SWAPPED, MOUNTED, BOUND_OVER_ITSELF}) {
        SCOPED_TRACE(change);
        host::reset_host_state();
        dir("fs/t");
        dir("fs/t/sub");
        file("fs/t/sub/f");
        dir("fs/t/other");
        file("fs/t/other/keep");
        Search s(dos("fs\\t\\*.*"));
        ASSERT_TRUE(s.find("sub"));
        ASSERT_EQ(s.entry().attributes, FILE_DIRECTORY);

        if (change == SWAPPED) {
            ASSERT_EQ(rename(host("fs/t/sub").c_str(), host("fs/moved").c_str()), 0);
            ASSERT_EQ(rename(host("fs/t/other").c_str(), host("fs/t/sub").c_str()), 0);
        } else if (change == MOUNTED) {
            ASSERT_TRUE(mount_at("fs/t/sub"));
            file("fs/t/sub/f");
        } else if (change == BOUND_OVER_ITSELF) {
            ASSERT_TRUE(mount_at("fs/t/sub", "fs/t/sub"));
        }

        std::string sub = dos("fs\\t\\sub");
        Walked w = walk(sub);
        APIRET removed = DosDeleteDir(sub.c_str());
        if (change == NONE) {
            EXPECT_EQ(w.lines.size(), 1u);
            EXPECT_EQ(removed, NO_ERROR);
            EXPECT_FALSE(exists("fs/t/sub"));
        } else {
            EXPECT_TRUE(w.lines.empty());
            EXPECT_NE(removed, NO_ERROR);
            EXPECT_TRUE(exists(change == SWAPPED ? "fs/t/sub/keep" : "fs/t/sub/f"));
        }
        while (s.next()) {
        }
        while (mounts_.size() > 1) {
            umount2(mounts_.back().c_str(), MNT_DETACH);
            mounts_.pop_back();
        }
        std::filesystem::remove_all(host("fs/t"));
        std::filesystem::remove_all(host("fs/moved"));
    }
}

// The program's walk over a wide and deep tree with names that hold "\",
// ":" and "..": everything under it goes, nothing beside it.
TEST_F(host_listing, WalkRemovesWideDeepAndOddlyNamedTrees)
{
    dir("w");
    file("x");
    dir("y");
    file("y/z");
    const int wide = 3000;  // several getdents buffers
    for (int i = 0; i < wide; i++)
        file("w/" + std::string(40, 'f') + std::to_string(i));
    std::string deep = "w";
    const int depth = 60;
    for (int i = 0; i < depth; i++) {
        deep += "/d";
        dir(deep);
        file(deep + "/f");
    }
    const char *odd_files[] = {"..\\x", "..\\y\\z", "\\", "c:x", "*.*"};
    const char *odd_dirs[] = {"..\\y", "a\\", "\\b", "c:", ".\\."};
    for (const char *name : odd_files)
        file(std::string("w/") + name);
    for (const char *name : odd_dirs) {
        dir(std::string("w/") + name);
        file(std::string("w/") + name + "/z");
    }

    int before = open_descriptors();
    Walked w = walk(dos("w"));
    EXPECT_EQ(w.tally.files_deleted, unsigned(wide + depth + 5 + 5));
    EXPECT_EQ(w.tally.dirs_removed, unsigned(depth + 5));
    EXPECT_EQ(w.lines.size(), size_t(wide + 2 * depth + 5 + 5 + 5));
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(DosDeleteDir(dos("w").c_str()), NO_ERROR);
    EXPECT_TRUE(exists("x"));
    EXPECT_TRUE(exists("y/z"));
}
