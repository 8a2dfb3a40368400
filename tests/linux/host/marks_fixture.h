// What the mark tests share: a host tree on a file system that keeps user
// attributes, its user.DOSATTRIB values stored and read back directly, and a
// seccomp filter that makes chosen calls fail.
#ifndef SKRUB_TESTS_HOST_MARKS_FIXTURE_H
#define SKRUB_TESTS_HOST_MARKS_FIXTURE_H

#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/xattr.h>

#include <linux/limits.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "seccomp.h"
#include "stored_values.h"

// Makes the given calls fail with error in this process from now on, as a
// kernel without them or a file system that fails them would.
inline bool refuse_calls(std::initializer_list<long> calls, int error)
{
    return seccomp_test::refuse(calls, error);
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
