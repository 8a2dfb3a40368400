// What the mark tests share: a host tree on a file system that keeps user
// attributes, its user.DOSATTRIB values stored and read back directly, and a
// seccomp filter that makes chosen calls fail.
#ifndef SKRUB_TESTS_HOST_MARKS_FIXTURE_H
#define SKRUB_TESTS_HOST_MARKS_FIXTURE_H

#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/xattr.h>

#include <linux/filter.h>
#include <linux/limits.h>
#include <linux/seccomp.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "stored_values.h"

// Makes the given calls fail with error in this process from now on, as a
// kernel without them or a file system that fails them would.
inline bool refuse_calls(std::initializer_list<long> calls, int error)
{
    std::vector<sock_filter> code;
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
    for (long nr : calls) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1));
        code.push_back(
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & 0xFFFF)));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    struct sock_fprog program = {static_cast<unsigned short>(code.size()), code.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

const long SETXATTRAT = 463, GETXATTRAT = 464, LISTXATTRAT = 465;

class MarksTree : public HostTree {
protected:
    void SetUp() override
    {
        HostTree::SetUp();
        if (lsetxattr(host().c_str(), "user.DOSATTRIB", "0x10", 4, 0) != 0)
            GTEST_SKIP() << "no user attributes on " << host() << ": " << strerror(errno);
    }

    void store(const std::string &rel, const Bytes &value) const
    {
        ASSERT_EQ(lsetxattr(host(rel).c_str(), "user.DOSATTRIB", value.data(), value.size(), 0), 0)
            << rel << ": " << strerror(errno);
    }

    // The stored value whole, however long; empty when none is stored.
    Bytes stored(const std::string &rel) const
    {
        static uint8_t v[XATTR_SIZE_MAX];
        ssize_t n = lgetxattr(host(rel).c_str(), "user.DOSATTRIB", v, sizeof v);
        return n < 0 ? Bytes{} : Bytes(v, v + n);
    }

    // Every entry of directory but "." and "..", with the word listed, the
    // listing read to its end.
    std::map<std::string, ULONG> listed(const std::string &directory) const
    {
        APIRET end;
        std::map<std::string, ULONG> seen = list_all(dos(directory) + "\\*.*", &end);
        EXPECT_EQ(end, ERROR_NO_MORE_FILES);
        seen.erase(".");
        seen.erase("..");
        return seen;
    }
};

#endif
