// A ring's fixed files as its fdinfo shows them, in each form kernels have
// printed it: what is recorded, and when the reading is not to be trusted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/linux/in_use/in_use.h"
#include "platform/linux/in_use/snapshot.h"

namespace {

using host::snapshot::Batch;
using host::snapshot::Outcome;

struct RingCase {
    const char *name;
    std::string text;  // "@" stands for the held file's path
    Outcome want;
    bool recorded;
};

void PrintTo(const RingCase &c, std::ostream *os) { *os << c.name; }

class host_ring_fdinfo : public ::testing::TestWithParam<RingCase> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/skrub-ring-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        close(open((dir_ + "/held").c_str(), O_CREAT | O_WRONLY, 0644));
        host::in_use_snapshot("/proc", true);
    }
    void TearDown() override
    {
        host::reset_in_use_state();
        unlink((dir_ + "/held").c_str());
        unlink((dir_ + "/fdinfo").c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
};

TEST_P(host_ring_fdinfo, ReadsWhatItCanTrust)
{
    const RingCase &c = GetParam();
    std::string text = c.text;
    for (size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, dir_ + "/held");
    int fd = open((dir_ + "/fdinfo").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    int at = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(at, 0);
    struct stat held;
    ASSERT_EQ(stat((dir_ + "/held").c_str(), &held), 0);

    std::vector<uint64_t> filter(host::snapshot::BLOOM_BITS / 64);
    Batch b{};
    b.bloom = filter.data();
    Outcome got = host::snapshot::note_ring_files(at, "fdinfo", b);
    close(at);

    EXPECT_EQ(got, c.want);
    bool recorded = false;
    for (size_t i = 0; i < b.count; i++)
        recorded = recorded || (b.items[i].ino == held.st_ino && b.items[i].dev == held.st_dev);
    EXPECT_EQ(recorded, c.recorded);
    free(b.items);
}

using host::snapshot::FAILED;
using host::snapshot::SEEN;
using host::snapshot::UNSETTLED;

INSTANTIATE_TEST_SUITE_P(
    Forms, host_ring_fdinfo,
    ::testing::Values(
        RingCase{"Path",
                 "SqMask:\t0x7\nUserFiles:\t3\n    0: @\n    2: socket:[41]\nUserBufs:\t0\n", SEEN,
                 true},
        RingCase{"NoFiles", "UserFiles:\t0\nUserBufs:\t0\n", SEEN, false},
        RingCase{"SparseOrLocked", "UserFiles:\t4\nUserBufs:\t0\nPollList:\n", SEEN, false},
        RingCase{"NothingShown", "SqMask:\t0x7\nSqHead:\t0\n", UNSETTLED, false},
        RingCase{"LastNameOnly", "UserFiles:\t2\n    0: held\n    1: <none>\nUserBufs:\t0\n",
                 FAILED, false},
        RingCase{"EmptySlotsOfTheOldForm", "UserFiles:\t1\n    0: <none>\nUserBufs:\t0\n", SEEN,
                 false}),
    [](const ::testing::TestParamInfo<RingCase> &param) { return std::string(param.param.name); });

}  // namespace
