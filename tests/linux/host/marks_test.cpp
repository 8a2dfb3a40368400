// DOS marks kept in user.DOSATTRIB on real files: what listings report, and
// what clear_read_only leaves stored.
#include <errno.h>
#include <sys/xattr.h>

#include "marks_fixture.h"
#include "platform/linux/in_use/in_use.h"

namespace {

enum Kind { FILE_KIND, DIR_KIND };

struct Marked {
    const char *name;
    Kind kind;
    Bytes value;  // empty: none stored
    ULONG listed;
};

class host_marks : public MarksTree {
protected:
    void make(const std::string &in, const std::vector<Marked> &entries)
    {
        for (const Marked &m : entries) {
            const std::string rel = in + "/" + m.name;
            if (m.kind == DIR_KIND)
                dir(rel);
            else
                file(rel);
            if (!m.value.empty())
                store(rel, m.value);
        }
    }
};

TEST_F(host_marks, ListingsReportTheStoredWord)
{
    dir("d");
    dir("out");
    make("d", {
                  {"PLAIN", FILE_KIND, {}, 0},
                  {"WINE", FILE_KIND, text("0x2", false), FILE_HIDDEN},
                  {"SAMBA3", FILE_KIND, text("0x21", true), FILE_READONLY | FILE_ARCHIVED},
                  {"SAMBA4", FILE_KIND, v5(0x04), FILE_SYSTEM},
                  {"ALL", FILE_KIND, text("0x27", true), 0x27},
                  {"NORMAL", FILE_KIND, text("0x80", true), 0},
                  {"JUNK", FILE_KIND, text("hidden", true), FILE_SYSTEM},
                  {"D", DIR_KIND, {}, FILE_DIRECTORY},
                  {"SAMBADIR", DIR_KIND, v5(0x10), FILE_DIRECTORY},
                  {"ADIR", DIR_KIND, v5(0x30), FILE_DIRECTORY | FILE_ARCHIVED},
                  {"HDIR", DIR_KIND, text("0x12", true), FILE_DIRECTORY | FILE_HIDDEN},
              });
    file("out/T");
    store("out/T", text("0x2", true));
    // A value that does not decode keeps the entry, as a system mark does.
    // A link is a plain file whatever its target carries.
    link("WINE", "d/LFILE");
    link("HDIR", "d/LDIR");
    link(host("out/T"), "d/LOUT");

    std::map<std::string, ULONG> want = {
        {"PLAIN", 0},   {"WINE", 0x02}, {"SAMBA3", 0x21}, {"SAMBA4", 0x04},   {"ALL", 0x27},
        {"NORMAL", 0},  {"JUNK", 0x04}, {"D", 0x10},      {"SAMBADIR", 0x10}, {"ADIR", 0x30},
        {"HDIR", 0x12}, {"LFILE", 0},   {"LDIR", 0},      {"LOUT", 0}};
    EXPECT_EQ(listed("d"), want);
}

TEST_F(host_marks, ClearReadOnlyKeepsEachFormAndSparesMarkedFiles)
{
    dir("d");
    dir("out");
    // Each value is rewritten in its own form, the read-only bit alone gone.
    Bytes v5_cleared = v5(0x20);
    const std::vector<Marked> entries = {
        {"SAMBA3", FILE_KIND, text("0x21", true), 0x20},
        {"WINE", FILE_KIND, text("0x1", false), 0},
        {"BARE", FILE_KIND, text("21", true), 0x20},
        {"UPPER", FILE_KIND, text("0X21", true), 0x20},
        {"WIDE", FILE_KIND, text("0x00000021", false), 0x20},
        {"SAMBA4", FILE_KIND, v5(0x21), 0x20},
        {"RH", FILE_KIND, text("0x3", false), 0x03},
        {"RS", FILE_KIND, v5(0x05), 0x05},
        {"RDIR", DIR_KIND, text("0x11", true), 0x11},
        {"SUB", DIR_KIND, {}, 0x10},
    };
    make("d", entries);
    file("d/SUB/RO");
    store("d/SUB/RO", text("0x1", true));
    file("out/T");
    store("out/T", text("0x21", true));
    link(host("out/T"), "d/LOUT");

    ASSERT_EQ(clear_read_only(dos("d").c_str()), NO_ERROR);
    std::map<std::string, ULONG> want = {{"LOUT", 0}};
    for (const Marked &m : entries)
        want[m.name] = m.listed;
    EXPECT_EQ(listed("d"), want);

    const std::map<std::string, Bytes> after = {
        {"d/SAMBA3", text("0x20", true)}, {"d/WINE", text("0x0", false)},
        {"d/BARE", text("20", true)},     {"d/SAMBA4", v5_cleared},
        {"d/UPPER", text("0X20", true)},  {"d/WIDE", text("0x00000020", false)},
        {"d/RH", text("0x3", false)},     {"d/RS", v5(0x05)},
        {"d/RDIR", text("0x11", true)},   {"d/SUB/RO", text("0x1", true)},
        {"out/T", text("0x21", true)}};
    for (const auto &[rel, value] : after)
        EXPECT_EQ(stored(rel), value) << rel;

    // Cleared again, nothing changes.
    ASSERT_EQ(clear_read_only(dos("d").c_str()), NO_ERROR);
    EXPECT_EQ(listed("d"), want);
    EXPECT_EQ(stored("d/SAMBA4"), v5_cleared);
}

// The walk asks for a subdirectory while its parent's listing has it as the
// last entry.
TEST_F(host_marks, ClearReadOnlyOfTheEntryBeingWalked)
{
    dir("d");
    dir("d/SUB");
    file("d/SUB/RO");
    store("d/SUB/RO", v5(0x21));

    Search s(dos("d") + "\\*.*");
    ASSERT_TRUE(s.find("SUB"));
    const std::string sub = dos("d") + "\\SUB";
    ASSERT_EQ(clear_read_only(sub.c_str()), NO_ERROR);
    EXPECT_EQ(listed("d\\SUB"), (std::map<std::string, ULONG>{{"RO", 0x20}}));
    EXPECT_EQ(stored("d/SUB/RO"), v5(0x20));
}

// A request that no listing takes up is carried out by the next call, and
// only in the directory it named.
TEST_F(host_marks, ClearReadOnlyWithoutAListingStillClears)
{
    dir("d");
    dir("e");
    file("d/RO");
    store("d/RO", text("0x21", true));
    file("d/RH");
    store("d/RH", text("0x23", true));
    file("e/RO");
    store("e/RO", text("0x21", true));
    file("e/GONE");

    ASSERT_EQ(clear_read_only(dos("d").c_str()), NO_ERROR);
    ASSERT_EQ(DosDelete(dos("e\\GONE").c_str()), NO_ERROR);
    EXPECT_EQ(stored("d/RO"), text("0x20", true));
    EXPECT_EQ(stored("d/RH"), text("0x23", true));

    // Settled by a listing of another directory, which keeps its own marks.
    store("d/RO", text("0x21", true));
    ASSERT_EQ(clear_read_only(dos("d").c_str()), NO_ERROR);
    EXPECT_EQ(listed("e"), (std::map<std::string, ULONG>{{"RO", 0x21}}));
    EXPECT_EQ(stored("d/RO"), text("0x20", true));
    EXPECT_EQ(stored("e/RO"), text("0x21", true));
}

// A mark goes only where the in-use snapshot is whole, which is taken at the
// first mark to clear: by the listing that claims the request, or by the
// call that settles it. A dry run foresees the same.
TEST_F(host_marks, ReadOnlyMarksGoOnlyWithAWholeInUseSnapshot)
{
    struct Case {
        const char *name;
        bool whole, dry, claimed;
    } cases[] = {
        {"whole, claimed", true, false, true},      {"whole, settled", true, false, false},
        {"not whole, claimed", false, false, true}, {"not whole, settled", false, false, false},
        {"dry, whole", true, true, true},           {"dry, not whole", false, true, true},
    };
    dir("d");
    file("d/RO");
    file("d/PLAIN");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host::reset_host_state();
        store("d/RO", text("0x21", true));
        if (!c.whole)
            host::in_use_snapshot("/nonexistent-proc", true);
        if (c.dry) {
            ASSERT_EQ(begin_dry_run(), NO_ERROR);
        }

        ASSERT_EQ(clear_read_only(dos("d").c_str()), NO_ERROR);
        EXPECT_EQ(host::in_use_taken(), !c.whole);
        if (!c.claimed) {
            EXPECT_EQ(DosDelete(dos("d\\NONE").c_str()), ERROR_FILE_NOT_FOUND);
        }

        const bool cleared = c.whole;
        EXPECT_EQ(listed("d"),
                  (std::map<std::string, ULONG>{{"RO", cleared ? 0x20u : 0x21u}, {"PLAIN", 0}}));
        EXPECT_TRUE(host::in_use_taken());
        EXPECT_EQ(stored("d/RO"), text(cleared && !c.dry ? "0x20" : "0x21", true));
    }
}

// ramfs keeps no extended attributes: nothing is marked there, and the file
// systems that do keep them still report their marks, a ramfs file mounted
// over a name among them included.
TEST_F(host_marks, FileSystemWithoutUserAttributesHasNoMarks)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: mounting a ramfs";
    dir("ram");
    if (mount("skrub-test", host("ram").c_str(), "ramfs", 0, nullptr) != 0)
        GTEST_SKIP() << "cannot mount a ramfs: " << strerror(errno);
    mounts_.push_back(host("ram"));
    file("ram/F");
    dir("ram/D");
    if (lsetxattr(host("ram/F").c_str(), "user.DOSATTRIB", "0x2", 3, 0) == 0 || errno != ENOTSUP)
        GTEST_SKIP() << "this ramfs keeps user attributes";
    dir("d");
    file("d/H");
    store("d/H", text("0x2", true));
    dir("m");
    file("m/M");
    ASSERT_TRUE(mount_at("m/M", "ram/F"));

    // Where the listing stats its entries (the mount table, read while
    // other tests mount and unmount, does not read whole), the file mounted
    // over M is known for a mount's root and listed as a system entry.
    const std::map<std::string, ULONG> m = listed("m");
    EXPECT_TRUE(m == (std::map<std::string, ULONG>{{"M", 0}}) ||
                m == (std::map<std::string, ULONG>{{"M", FILE_SYSTEM}}))
        << (m.empty() ? 0u : m.begin()->second);
    EXPECT_EQ(listed("d"), (std::map<std::string, ULONG>{{"H", FILE_HIDDEN}}));
    const std::map<std::string, ULONG> bare = {{"F", 0}, {"D", FILE_DIRECTORY}};
    EXPECT_EQ(listed("ram"), bare);
    ASSERT_EQ(clear_read_only(dos("ram").c_str()), NO_ERROR);
    EXPECT_EQ(listed("ram"), bare);
    EXPECT_EQ(listed("d"), (std::map<std::string, ULONG>{{"H", FILE_HIDDEN}}));
}

}  // namespace
