// DOS marks on an NTFS volume (ntfs-3g, in this process's own mount
// namespace): the word NTFS keeps and user.DOSATTRIB together, beside a
// file system that keeps only the latter.
#include "marks_fixture.h"
#include "ntfs_volume.h"

namespace {

class host_marks_ntfs : public MarksTree {
protected:
    void SetUp() override
    {
        MarksTree::SetUp();
        if (IsSkipped())
            return;
        std::string why = own_mount_namespace();
        dir("n");
        if (why.empty())
            why = ntfs::mount_volume(host("n.img"), host("n"));
        if (!why.empty())
            GTEST_SKIP() << why;
        mounts_.push_back(host("n"));
    }

    // A file of a few bytes: an empty one marked system is a FIFO here.
    void data_file(const std::string &rel) const
    {
        int fd = open(host(rel).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << rel;
        EXPECT_EQ(write(fd, "data", 4), 4);
        close(fd);
    }

    void word(const std::string &rel, uint32_t w) const
    {
        ASSERT_TRUE(ntfs::set_word(host(rel), w)) << rel << ": " << strerror(errno);
    }
};

// Each listing reports the marks of both places, whichever device it lies
// on, in whatever order the devices come.
TEST_F(host_marks_ntfs, ListingsJoinBothSources)
{
    dir("d");
    file("d/H");
    store("d/H", text("0x2", true));
    struct Case {
        const char *name;
        bool directory;
        uint32_t word;  // 0: as ntfs-3g made it
        const char *recorded;
        ULONG listed;
    } cases[] = {
        {"NEW", false, 0, nullptr, 0x20},
        {"NORMAL", false, 0x80, nullptr, 0},
        {"WINDOWS", false, 0x2921, nullptr, 0x21},
        {"ROHID", false, 0x21, "0x2", 0x23},
        {"HIDSYS", false, 0x22, "0x4", 0x26},
        {"JUNK", false, 0x20, "junk", 0x24},
        {"DIR", true, 0, nullptr, FILE_DIRECTORY},
        {"HDIR", true, 0x12, nullptr, FILE_DIRECTORY | FILE_HIDDEN},
        {"RDIR", true, 0x11, nullptr, FILE_DIRECTORY | FILE_READONLY},
        {"UDIR", true, 0, "0x12", FILE_DIRECTORY | FILE_HIDDEN},
    };
    dir("n/D");
    std::map<std::string, ULONG> want;
    for (const Case &c : cases) {
        const std::string rel = std::string("n/D/") + c.name;
        if (c.directory)
            dir(rel);
        else
            data_file(rel);
        if (c.word != 0)
            word(rel, c.word);
        if (c.recorded != nullptr)
            store(rel, text(c.recorded, true));
        want[c.name] = c.listed;
    }
    // ntfs-3g keeps a FIFO as an empty file marked system, as it lists an
    // empty system file made by Windows.
    ASSERT_EQ(mkfifo(host("n/D/FIFO").c_str(), 0644), 0);
    want["FIFO"] = 0x24;
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(listed("d"), (std::map<std::string, ULONG>{{"H", FILE_HIDDEN}})) << round;
        EXPECT_EQ(listed("n\\D"), want) << round;
    }
}

// Only bit 0x01 of the word goes, and only where neither place carries
// hidden or system; a word shared with another link stays.
TEST_F(host_marks_ntfs, ClearReadOnlyTouchesOnlyThatBit)
{
    dir("n/D");
    for (const char *f : {"n/D/RO", "n/D/BOTH", "n/D/UHID", "n/D/RS", "n/OUT"})
        data_file(f);
    dir("n/D/RDIR");
    word("n/D/RO", 0x2121);
    word("n/D/BOTH", 0x21);
    store("n/D/BOTH", text("0x21", true));
    word("n/D/UHID", 0x21);
    store("n/D/UHID", text("0x2", true));
    word("n/D/RS", 0x25);
    word("n/D/RDIR", 0x11);
    word("n/OUT", 0x21);
    ASSERT_EQ(::link(host("n/OUT").c_str(), host("n/D/LINKED").c_str()), 0);

    ASSERT_EQ(clear_read_only(dos("n\\D").c_str()), NO_ERROR);
    EXPECT_EQ(listed("n\\D"), (std::map<std::string, ULONG>{{"RO", 0x20},
                                                            {"BOTH", 0x20},
                                                            {"UHID", 0x23},
                                                            {"RS", 0x25},
                                                            {"RDIR", 0x11},
                                                            {"LINKED", 0x20}}));
    const std::map<std::string, int64_t> words = {{"n/D/RO", 0x2120}, {"n/D/BOTH", 0x20},
                                                  {"n/D/UHID", 0x21}, {"n/D/RS", 0x25},
                                                  {"n/D/RDIR", 0x11}, {"n/OUT", 0x21}};
    for (const auto &[rel, w] : words)
        EXPECT_EQ(ntfs::word(host(rel)), w) << rel;
    EXPECT_EQ(stored("n/D/BOTH"), text("0x20", true));
    EXPECT_EQ(stored("n/D/UHID"), text("0x2", true));
}

// Mounted with streams_interface=none, ntfs-3g keeps no user attributes:
// the word alone holds the marks, and a read-only one is cleared there.
TEST_F(host_marks_ntfs, WordAloneWhereUserAttributesAreRefused)
{
    dir("u");
    const std::string why = ntfs::mount_volume(host("u.img"), host("u"), "streams_interface=none");
    if (!why.empty())
        GTEST_SKIP() << why;
    mounts_.push_back(host("u"));
    for (const char *f : {"u/RO", "u/HID", "u/NEW"})
        data_file(f);
    word("u/RO", 0x21);
    word("u/HID", 0x22);

    ASSERT_EQ(clear_read_only(dos("u").c_str()), NO_ERROR);
    EXPECT_EQ(listed("u"),
              (std::map<std::string, ULONG>{{"RO", 0x20}, {"HID", 0x22}, {"NEW", 0x20}}));
    EXPECT_EQ(ntfs::word(host("u/RO")), 0x20);
}

}  // namespace
