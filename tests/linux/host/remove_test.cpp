// DosDelete and DosDeleteDir, by name and on entries of an open listing.
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include "host_fixture.h"
#include "platform/linux/in_use/in_use.h"

using host_remove = HostTree;

namespace {

// Calls remove on each entry of the listing of directory, while it is open.
template <typename F> void on_entries(const std::string &directory, F remove)
{
    Search s(directory + "\\*.*");
    for (; s.ok(); s.next())
        remove(s.entry(), directory + "\\" + s.name());
    EXPECT_EQ(s.rc(), ERROR_NO_MORE_FILES);
}

}  // namespace

TEST_F(host_remove, DeleteRemovesLinksAndNeverTheirTargets)
{
    dir("t");
    file("target");
    dir("tdir");
    file("tdir/f");
    link(host("target"), "t/lfile");
    link(host("tdir"), "t/ldir");
    link("nowhere", "t/lnone");
    link(host("target"), "lfile");
    link(host("tdir"), "ldir");

    EXPECT_EQ(DosDelete(dos("LFILE").c_str()), NO_ERROR);
    EXPECT_EQ(DosDelete(dos("ldir").c_str()), NO_ERROR);
    on_entries(dos("t"), [](const FindEntry &e, const std::string &path) {
        if (e.name[0] != '.') {
            EXPECT_EQ(DosDelete(path.c_str()), NO_ERROR) << path;
        }
    });
    for (const char *gone : {"lfile", "ldir", "t/lfile", "t/ldir", "t/lnone"})
        EXPECT_FALSE(exists(gone)) << gone;
    for (const char *kept : {"target", "tdir/f"})
        EXPECT_TRUE(exists(kept)) << kept;
}

TEST_F(host_remove, DeleteRefusesDirectories)
{
    dir("d");
    dir("e");
    enter("d");
    EXPECT_EQ(DosDelete(dos("d").c_str()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosDelete(dos("d\\.").c_str()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosDelete("C:\\"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosDelete(dos("none").c_str()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosDelete(dos("none\\f").c_str()), ERROR_PATH_NOT_FOUND);
    on_entries(dos(), [](const FindEntry &e, const std::string &path) {
        EXPECT_EQ(DosDelete(path.c_str()), ERROR_ACCESS_DENIED) << e.name;
    });
    EXPECT_TRUE(exists("d"));
    EXPECT_TRUE(exists("e"));
}

TEST_F(host_remove, DeleteDirRefusals)
{
    dir("full");
    file("full/f");
    dir("target");
    link(host("target"), "link");
    file("file");
    dir("cwd");
    dir("cwd/sub");
    dir("empty");
    enter("cwd");
    struct Case {
        std::string path;
        APIRET expected;
    } cases[] = {
        {dos("full"), ERROR_ACCESS_DENIED},
        {"C:", ERROR_ACCESS_DENIED},
        {"c:\\", ERROR_ACCESS_DENIED},
        {"\\", ERROR_ACCESS_DENIED},
        {"C:\\.", ERROR_ACCESS_DENIED},
        {"\\..", ERROR_ACCESS_DENIED},
        {dos("link"), ERROR_PATH_NOT_FOUND},
        {dos("file"), ERROR_PATH_NOT_FOUND},
        {dos("none"), ERROR_FILE_NOT_FOUND},
        {dos("none\\x"), ERROR_PATH_NOT_FOUND},
        {dos("cwd"), ERROR_CURRENT_DIRECTORY},
        {".", ERROR_CURRENT_DIRECTORY},
        {"..\\CWD", ERROR_CURRENT_DIRECTORY},
        {"sub\\..", ERROR_CURRENT_DIRECTORY},
        {dos("empty"), NO_ERROR},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DosDeleteDir(c.path.c_str()), c.expected) << c.path;
    for (const char *kept : {"full/f", "target", "link", "file", "cwd/sub"})
        EXPECT_TRUE(exists(kept)) << kept;
    EXPECT_FALSE(exists("empty"));
}

TEST_F(host_remove, DeleteDirOnListedEntries)
{
    dir("w");
    dir("w/cwd");
    dir("w/full");
    file("w/full/f");
    dir("w/target");
    link(host("w/target"), "w/link");
    file("w/file");
    dir("w/empty");
    enter("w/cwd");
    std::map<std::string, APIRET> expected = {
        {"cwd", ERROR_CURRENT_DIRECTORY},
        {"full", ERROR_ACCESS_DENIED},
        {"link", ERROR_PATH_NOT_FOUND},
        {"file", ERROR_PATH_NOT_FOUND},
        {"empty", NO_ERROR},
    };
    on_entries(dos("w"), [&](const FindEntry &e, const std::string &path) {
        auto it = expected.find(e.name);
        if (it != expected.end()) {
            EXPECT_EQ(DosDeleteDir(path.c_str()), it->second) << e.name;
        }
    });
    EXPECT_TRUE(exists("w/cwd"));
    EXPECT_TRUE(exists("w/link"));
    EXPECT_TRUE(exists("w/target"));
    EXPECT_FALSE(exists("w/empty"));
}

// A working directory this user may not search is known all the same: it
// stays, by its listed entry and by name. Root runs the check as nobody.
TEST_F(host_remove, DeleteDirKnowsAWorkingDirectoryItMayNotSearch)
{
    const uid_t nobody = 65534;
    const bool root = geteuid() == 0;
    dir("w");
    dir("w/cwd");
    for (const char *rel : {"w", "w/cwd"})
        if (root) {
            ASSERT_EQ(lchown(host(rel).c_str(), nobody, nobody), 0);
        }
    ASSERT_EQ(chmod(host().c_str(), 0755), 0);
    const std::string w = dos("w");
    pid_t child = fork();
    if (child == 0) {
        if (chdir(host("w/cwd").c_str()) != 0 ||
            (root && (setgid(nobody) != 0 || setuid(nobody) != 0)) ||
            chmod(host("w/cwd").c_str(), 0) != 0 || access(".", X_OK) == 0)
            _exit(10);
        APIRET listed = ERROR_NO_MORE_FILES;
        for (Search s(w + "\\*.*"); s.ok(); s.next())
            if (s.name() == "cwd")
                listed = DosDeleteDir((w + "\\cwd").c_str());
        APIRET named = DosDeleteDir((w + "\\.\\cwd").c_str());
        _exit(listed == ERROR_CURRENT_DIRECTORY && named == ERROR_CURRENT_DIRECTORY ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child status " << status << " (10: not prepared)";
    EXPECT_TRUE(exists("w/cwd"));
}

TEST_F(host_remove, ReadOnlyFileSystemIsWriteProtect)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: mounting a tmpfs";
    dir("m");
    if (!mount_at("m"))
        GTEST_SKIP() << "cannot mount here";
    file("m/f");
    ASSERT_EQ(mount(nullptr, host("m").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(DosDelete(dos("m\\f").c_str()), ERROR_WRITE_PROTECT);
    EXPECT_TRUE(exists("m/f"));
}

// What other processes hold is read from /proc where a removal has found
// what it names or a read-only mark is about to be cleared: the free-space
// reading, listings, calls on names that are not there, and a pattern pass
// that matches nothing over a tree without marks, whose directories still
// hold entries, never read it.
TEST_F(host_remove, InUseSnapshotIsTakenOnceSomethingToRemoveIsFound)
{
    dir("d");
    file("d/f");
    dir("d/s");
    file("d/s/g");
    AllocInfo info;
    EXPECT_EQ(DosQueryFSInfo(host::DRIVE_C, FSIL_ALLOC, &info, sizeof(info)), NO_ERROR);
    Walked missing = walk(dos("missing"));
    EXPECT_TRUE(missing.lines.empty());
    EXPECT_EQ(DosDeleteDir(dos("missing").c_str()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosDelete(dos("d\\missing").c_str()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(clear_read_only(dos("missing").c_str()), ERROR_PATH_NOT_FOUND);
    (void)remove_matching(dos("d").c_str(), "*.BAK");
    EXPECT_EQ(DosDeleteDir(dos("d").c_str()), ERROR_ACCESS_DENIED);
    {
        Search s(dos("d\\*.*"));
        EXPECT_TRUE(s.find("f"));
    }
    EXPECT_FALSE(host::in_use_taken());
    EXPECT_TRUE(exists("d/s/g"));
    EXPECT_EQ(DosDelete(dos("d\\f").c_str()), NO_ERROR);
    EXPECT_TRUE(host::in_use_taken());
}

// Another process's working directory that still holds an entry is refused
// as any such directory is, before the snapshot is taken; an empty one takes
// it, and from then on each is known as that process's.
TEST_F(host_remove, DeleteDirAsksWhatOthersHoldOnlyOfAnEmptyDirectory)
{
    dir("w");
    dir("w/full");
    file("w/full/f");
    dir("w/empty");
    pid_t sitters[2] = {-1, -1};
    const char *places[2] = {"w/full", "w/empty"};
    for (int i = 0; i < 2; i++) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        sitters[i] = fork();
        ASSERT_GE(sitters[i], 0);
        if (sitters[i] == 0) {
            char ok = chdir(host(places[i]).c_str()) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &ok, 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char ok = 'n';
        EXPECT_EQ(read(ready[0], &ok, 1), 1);
        close(ready[0]);
        EXPECT_EQ(ok, 'y') << places[i];
    }

    EXPECT_EQ(DosDeleteDir(dos("w\\full").c_str()), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(host::in_use_taken());
    EXPECT_EQ(DosDeleteDir(dos("w\\empty").c_str()), ERROR_CURRENT_DIRECTORY);
    EXPECT_TRUE(host::in_use_taken());
    EXPECT_EQ(DosDeleteDir(dos("w\\full").c_str()), ERROR_CURRENT_DIRECTORY);
    for (pid_t p : sitters) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
    EXPECT_TRUE(exists("w/full/f"));
    EXPECT_TRUE(exists("w/empty"));
}

// What a listed directory's name names is looked at again as it is removed:
// another directory put in its place since stays (3), and so does the
// directory itself once it is marked hidden or system (5). Each change is
// made after its listing reported the entry, and after its own listing,
// when it is entered, has ended.
TEST_F(host_remove, DeleteDirRemovesOnlyTheListedDirectoryUnmarked)
{
    struct Case {
        const char *name;
        bool entered;
        const char *change;  // "swap": exchanged with out/<name>; else a mark set
        APIRET expected;
    } cases[] = {
        {"plain", true, nullptr, NO_ERROR},
        {"swapped", false, "swap", ERROR_PATH_NOT_FOUND},
        {"swapped_walked", true, "swap", ERROR_PATH_NOT_FOUND},
        {"hidden", true, "0x12", ERROR_ACCESS_DENIED},
        {"system", false, "0x14", ERROR_ACCESS_DENIED},
    };
    dir("w");
    dir("out");
    for (const Case &c : cases) {
        dir(std::string("w/") + c.name);
        dir(std::string("out/") + c.name);
    }
    if (lsetxattr(host("w").c_str(), "user.DOSATTRIB", "0x10", 4, 0) != 0)
        GTEST_SKIP() << "no user attributes here";
    on_entries(dos("w"), [&](const FindEntry &e, const std::string &path) {
        for (const Case &c : cases) {
            if (strcmp(e.name, c.name) != 0)
                continue;
            if (c.entered) {
                Search inner(path + "\\*.*");
                while (inner.ok())
                    inner.next();
                EXPECT_EQ(inner.rc(), ERROR_NO_MORE_FILES) << c.name;
            }
            const std::string in = host(std::string("w/") + c.name);
            if (c.change != nullptr && strcmp(c.change, "swap") == 0) {
                ASSERT_EQ(renameat2(AT_FDCWD, in.c_str(), AT_FDCWD,
                                    host(std::string("out/") + c.name).c_str(), RENAME_EXCHANGE),
                          0);
            } else if (c.change != nullptr) {
                ASSERT_EQ(lsetxattr(in.c_str(), "user.DOSATTRIB", c.change, 4, 0), 0);
            }
            EXPECT_EQ(DosDeleteDir(path.c_str()), c.expected) << c.name;
            EXPECT_EQ(exists(std::string("w/") + c.name), c.expected != NO_ERROR) << c.name;
        }
    });
    for (const Case &c : cases)
        EXPECT_TRUE(exists(std::string("out/") + c.name)) << c.name;
}
