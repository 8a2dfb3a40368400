// Kernels before 6.13 have no getxattrat: the marks are then read and
// cleared through /proc/self/fd/N/name. A seccomp filter in a child process
// makes the new calls answer ENOSYS, as such a kernel does.
#include <sys/wait.h>
#include <sys/xattr.h>

#include "marks_fixture.h"

namespace {

class host_marks_fallback : public HostTree {};

TEST_F(host_marks_fallback, ReadsAndClearsThroughProc)
{
    file("hidden");
    file("readonly");
    const Bytes hidden = v5(0x02), readonly = text("0x21", true);
    if (setxattr(host("hidden").c_str(), "user.DOSATTRIB", hidden.data(), hidden.size(), 0) != 0)
        GTEST_SKIP() << "no user attributes on " << root_;
    ASSERT_EQ(
        setxattr(host("readonly").c_str(), "user.DOSATTRIB", readonly.data(), readonly.size(), 0),
        0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes tell the parent which step went wrong.
        if (!refuse_calls({SETXATTRAT, GETXATTRAT}, ENOSYS))
            _exit(10);
        clear_read_only(dos().c_str());
        APIRET end;
        std::map<std::string, ULONG> seen = list_all(dos("*.*"), &end);
        if (seen["hidden"] != FILE_HIDDEN)
            _exit(11);
        if (seen["readonly"] != FILE_ARCHIVED)
            _exit(12);
        _exit(0);
    }
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "10: no filter, 11: hidden misread, 12: not cleared";

    uint8_t stored[64];
    ssize_t n = getxattr(host("readonly").c_str(), "user.DOSATTRIB", stored, sizeof(stored));
    EXPECT_EQ(Bytes(stored, stored + (n > 0 ? n : 0)), text("0x20", true));
}

}  // namespace
