// DOS marks the host cannot take at face value: values past the first
// read, marks that cannot be read, and marks shared with names outside the
// tree.
#include <errno.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <functional>
#include <sstream>

#include "marks_fixture.h"

namespace {

const uid_t NOBODY = 65534;

class host_marks_doubt : public MarksTree {
protected:
    // The listing of directory as a child process sees it after prepare,
    // which returns false when it could not do its part.
    std::map<std::string, ULONG> listed_in_child(const std::string &directory,
                                                 const std::function<bool()> &prepare)
    {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        pid_t child = fork();
        if (child == 0) {
            close(out[0]);
            if (!prepare())
                _exit(10);
            APIRET end;
            std::ostringstream lines;
            for (const auto &[name, attributes] : list_all(dos(directory) + "\\*.*", &end))
                if (name != "." && name != "..")
                    lines << name << ' ' << attributes << '\n';
            const std::string s = lines.str();
            _exit(write(out[1], s.data(), s.size()) == static_cast<ssize_t>(s.size()) ? 0 : 11);
        }
        close(out[1]);
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        close(out[0]);
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "child status " << status << " (10: not prepared)";
        std::map<std::string, ULONG> seen;
        std::istringstream in(text);
        std::string name;
        ULONG attributes;
        while (in >> name >> attributes)
            seen[name] = attributes;
        return seen;
    }
};

Bytes padded(Bytes value, size_t to)
{
    value.resize(to, 0x5A);
    return value;
}

// A value longer than the first read is read again, whole, and cleared in
// place.
TEST_F(host_marks_doubt, LongValuesAreReadWhole)
{
    dir("d");
    file("d/HID");
    file("d/RO");
    store("d/HID", padded(v5(0x02), 3000));
    store("d/RO", padded(v5(0x21), 3000));

    ASSERT_EQ(clear_read_only(dos("d").c_str()), NO_ERROR);
    EXPECT_EQ(listed("d"), (std::map<std::string, ULONG>{{"HID", FILE_HIDDEN}, {"RO", 0x20}}));
    EXPECT_EQ(stored("d/RO"), padded(v5(0x20), 3000));
}

// Any failure to read a mark but its absence keeps the entry, file or
// directory.
TEST_F(host_marks_doubt, ReadErrorsKeepTheEntry)
{
    dir("d");
    file("d/F");
    dir("d/D");
    auto failing_reads = [] {
        return refuse_calls({GETXATTRAT, SYS_lgetxattr, SYS_getxattr}, EIO);
    };
    EXPECT_EQ(
        listed_in_child("d", failing_reads),
        (std::map<std::string, ULONG>{{"F", FILE_SYSTEM}, {"D", FILE_DIRECTORY | FILE_SYSTEM}}));
}

// To a user who may not read them, the values of entries cannot be had, but
// whether they carry one at all can; both through getxattrat and through
// /proc. Root checks as nobody, with an entry of root's among them.
class host_marks_unreadable : public host_marks_doubt,
                              public ::testing::WithParamInterface<bool> {};

TEST_P(host_marks_unreadable, MarkedEntriesStayAndUnmarkedOnesDoNot)
{
    const bool through_proc = GetParam();
    const bool root = geteuid() == 0;
    dir("d");
    file("d/HIDDEN");
    file("d/PLAIN");
    dir("d/HDIR");
    dir("d/PDIR");
    store("d/HIDDEN", text("0x2", true));
    store("d/HDIR", text("0x12", true));
    std::map<std::string, ULONG> expected = {{"HIDDEN", FILE_SYSTEM},
                                             {"PLAIN", 0},
                                             {"HDIR", FILE_DIRECTORY | FILE_SYSTEM},
                                             {"PDIR", FILE_DIRECTORY}};
    if (root) {
        file("d/ROOTS");
        store("d/ROOTS", v5(0x04));
        ASSERT_EQ(chmod(host("d/ROOTS").c_str(), 0600), 0);
        expected["ROOTS"] = FILE_SYSTEM;
        for (const char *rel : {"d", "d/HIDDEN", "d/PLAIN", "d/HDIR", "d/PDIR"})
            ASSERT_EQ(lchown(host(rel).c_str(), NOBODY, NOBODY), 0);
    }
    for (const char *rel : {"d/HIDDEN", "d/PLAIN", "d/HDIR", "d/PDIR"})
        ASSERT_EQ(chmod(host(rel).c_str(), 0), 0);
    ASSERT_EQ(chmod(host().c_str(), 0755), 0);

    auto unprivileged = [through_proc, root] {
        if (through_proc && !refuse_calls({GETXATTRAT, SETXATTRAT, LISTXATTRAT}, ENOSYS))
            return false;
        return !root || (setgid(NOBODY) == 0 && setuid(NOBODY) == 0);
    };
    EXPECT_EQ(listed_in_child("d", unprivileged), expected);
}

INSTANTIATE_TEST_SUITE_P(Calls, host_marks_unreadable, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             return p.param ? "ThroughProc" : "Xattrat";
                         });

// A file with another link shares its mark with a name outside the tree:
// the mark stays as it is, and the name in the tree goes all the same.
TEST_F(host_marks_doubt, MarksSharedWithOtherLinksAreNeverChanged)
{
    dir("d");
    dir("out");
    file("out/T");
    file("d/ONE");
    store("out/T", text("0x21", true));
    store("d/ONE", text("0x21", true));
    ASSERT_EQ(::link(host("out/T").c_str(), host("d/L").c_str()), 0);

    ASSERT_EQ(clear_read_only(dos("d").c_str()), NO_ERROR);
    EXPECT_EQ(listed("d"), (std::map<std::string, ULONG>{{"L", 0x20}, {"ONE", 0x20}}));
    EXPECT_EQ(stored("out/T"), text("0x21", true));
    EXPECT_EQ(stored("d/ONE"), text("0x20", true));

    EXPECT_EQ(walk(dos("d")).tally.files_deleted, 2u);
    EXPECT_FALSE(exists("d/L"));
    EXPECT_EQ(stored("out/T"), text("0x21", true));
}

}  // namespace
