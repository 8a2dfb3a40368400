// What DOS marks decide: hidden and system entries stay, read-only marks
// are cleared in the form they are stored in, marks that cannot be read
// keep their entries; on each kind of file system (file_systems.h), in the
// marks NTFS keeps itself, and for an unprivileged run. Marks set over SMB:
// marks_smb_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "file_systems.h"
#include "harness.h"

namespace e2e {
namespace {

using Listing = std::vector<std::string>;

// Only plain files (0x00, 0x20) and plain directories (0x10 alone) are
// taken; read-only marks are cleared first.
TEST(e2e_attributes, OnlyPlainEntriesGo) {
    TempDir t;
    t.make({"OLD/", "OLD/A.TXT", "OLD/RO.TXT", "OLD/HID/", "OLD/HID/H.TXT", "OLD/SYS/",
            "OLD/SYS/S.TXT", "OLD/HDIR/", "OLD/HDIR/F.TXT", "OLD/ADIR/", "OLD/ADIR/F.TXT",
            "OLD/PLAIN/", "OLD/PLAIN/F.TXT"});
    const std::pair<const char *, const char *> words[] = {
        {"OLD/RO.TXT", "0x21"},     {"OLD/HID/H.TXT", "0x2"}, {"OLD/SYS/S.TXT", "0x4"},
        {"OLD/HDIR", "0x12"},       {"OLD/ADIR", "0x30"},     {"OLD/PLAIN", "0x10"},
        {"OLD/PLAIN/F.TXT", "0x20"}};
    for (const auto &[rel, word] : words)
        if (!t.set_dos_attributes(rel, word))
            GTEST_SKIP() << "no user attributes on " << t.path();
    const std::string old = "C:\\" + t.dos() + "\\OLD";
    RunOptions o;
    o.cwd = t.path();

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o,
                          {deleted(old + "\\A.TXT"), deleted(old + "\\RO.TXT"),
                           deleted(old + "\\PLAIN\\F.TXT"), removed(old + "\\PLAIN")},
                          3, 1));
    EXPECT_EQ(t.listing(),
              (Listing{"OLD/", "OLD/ADIR/", "OLD/ADIR/F.TXT", "OLD/HDIR/", "OLD/HDIR/F.TXT",
                       "OLD/HID/", "OLD/HID/H.TXT", "OLD/SYS/", "OLD/SYS/S.TXT"}));
}

// A user's own entries at mode 0 keep their marks from it (user.* needs
// read permission, fs/xattr.c xattr_permission), and a mark at mode 0444
// cannot be cleared: marked, they stay; unmarked, they go.
TEST(e2e_unprivileged, MarksItMayNotReadOrChangeKeepTheirEntries) {
    TempDir t, bin;
    t.make({"OLD/", "OLD/A.TXT", "OLD/HID.TXT", "OLD/BARE.TXT", "OLD/RO.TXT", "OLD/SYSDIR/",
            "OLD/BAREDIR/"});
    for (const auto &[rel, word] : {std::pair<const char *, const char *>{"OLD/HID.TXT", "0x2"},
                                    {"OLD/RO.TXT", "0x21"},
                                    {"OLD/SYSDIR", "0x14"}})
        if (!t.set_dos_attributes(rel, word))
            GTEST_SKIP() << "no user attributes on " << t.path();
    RunOptions o = unprivileged(t, bin);
    for (const char *rel : {"OLD/HID.TXT", "OLD/BARE.TXT", "OLD/SYSDIR", "OLD/BAREDIR"})
        t.chmod(rel, 0);
    t.chmod("OLD/RO.TXT", 0444);
    const std::string old = "C:\\" + t.dos() + "\\OLD";

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(
        r, o, {deleted(old + "\\A.TXT"), deleted(old + "\\BARE.TXT"), removed(old + "\\BAREDIR")},
        2, 1));
    t.chmod("OLD/SYSDIR", 0755);
    EXPECT_EQ(t.listing(), (Listing{"OLD/", "OLD/HID.TXT", "OLD/RO.TXT", "OLD/SYSDIR/"}));
    char value[16] = {};
    EXPECT_EQ(getxattr(t.host("OLD/RO.TXT").c_str(), "user.DOSATTRIB", value, sizeof value), 4);
    EXPECT_STREQ(value, "0x21");
}

class e2e_fs : public OnFileSystem {};

// Hidden, system and unreadable marks keep their entries; read-only marks
// are cleared, in whatever form they are stored, and a file with another
// link outside the tree goes without its shared mark changing.
TEST_P(e2e_fs, MarksDecideWhatStays) {
    NEED(private_mounts());
    NEED(on_.mount(GetParam(), t_));
    make({"OUT.TXT", "OLD/", "OLD/A.TXT", "OLD/RO.TXT", "OLD/HID.TXT", "OLD/SYS.TXT",
          "OLD/JUNK.TXT", "OLD/LONG.TXT", "OLD/LONGRO.TXT", "OLD/OLDREC.TXT", "OLD/HDIR/",
          "OLD/HDIR/F.TXT", "OLD/ADIR/", "OLD/ADIR/F.TXT", "OLD/PLAIN/", "OLD/PLAIN/F.TXT",
          "OLD/SUB/", "OLD/SUB/G.TXT"});
    if (lsetxattr(at("OLD/A.TXT").c_str(), "user.DOSATTRIB", "0x20", 4, 0) != 0)
        GTEST_SKIP() << fs_name(GetParam()) << " keeps no user attributes here";
    const std::map<std::string, Bytes> marks = {
        {"OUT.TXT", text("0x21", true)},           {"OLD/RO.TXT", text("0x21", true)},
        {"OLD/HID.TXT", text("0x2", false)},       {"OLD/SYS.TXT", v5(0x04)},
        {"OLD/JUNK.TXT", text("junk", true)},      {"OLD/LONG.TXT", padded(v5(0x02), 512)},
        {"OLD/LONGRO.TXT", padded(v5(0x21), 512)}, {"OLD/OLDREC.TXT", UNKNOWN_RECORD},
        {"OLD/HDIR", text("0x12", true)},          {"OLD/ADIR", text("0x30", true)},
        {"OLD/PLAIN", text("0x10", true)},         {"OLD/PLAIN/F.TXT", text("0x20", true)},
    };
    for (const auto &[rel, value] : marks)
        store(at(rel), value);
    ASSERT_EQ(link(at("OUT.TXT").c_str(), at("OLD/LINKED.TXT").c_str()), 0);
    mnt_ = on_.ready();
    ASSERT_FALSE(mnt_.empty()) << "overlay could not be mounted";
    // Written through the mount: on the overlay, into the upper layer.
    ASSERT_TRUE(write_file(mnt_ + "/OLD/UPPER.TXT"));
    ASSERT_TRUE(write_file(mnt_ + "/OLD/UPPER_RO.TXT"));
    store(mnt_ + "/OLD/UPPER.TXT", text("0x2", true));
    store(mnt_ + "/OLD/UPPER_RO.TXT", text("0x21", true));
    RunOptions o;
    o.cwd = mnt_;
    const Fingerprint before = fingerprint(mnt_);
    Outcome dry = run_skrub({"-n", "old"}, o);
    EXPECT_EQ(dry.exit_code, 0) << describe(dry);
    EXPECT_EQ(fingerprint(mnt_), before) << "the dry run changed the tree";

    Outcome r = run_skrub({"old"}, o);

    EXPECT_EQ(without_kept(dry.lines), as_dry_run(r.lines));
    EXPECT_TRUE(completed(r, o,
                          {deleted(shown("OLD/A.TXT")), deleted(shown("OLD/RO.TXT")),
                           deleted(shown("OLD/LONGRO.TXT")), deleted(shown("OLD/LINKED.TXT")),
                           deleted(shown("OLD/UPPER_RO.TXT")), deleted(shown("OLD/PLAIN/F.TXT")),
                           removed(shown("OLD/PLAIN")), deleted(shown("OLD/SUB/G.TXT")),
                           removed(shown("OLD/SUB"))},
                          7, 2));
    EXPECT_EQ(entries_under(mnt_, "OLD"),
              (Listing{"OLD/ADIR/", "OLD/ADIR/F.TXT", "OLD/HDIR/", "OLD/HDIR/F.TXT", "OLD/HID.TXT",
                       "OLD/JUNK.TXT", "OLD/LONG.TXT", "OLD/OLDREC.TXT", "OLD/SYS.TXT",
                       "OLD/UPPER.TXT"}));
    EXPECT_EQ(stored(mnt_ + "/OUT.TXT"), text("0x21", true));
}

// A pattern that matches nothing deletes nothing, but the read-only marks
// in the tree go all the same; each keeps the form it was stored in, and
// the mark of a file linked from outside the tree stays as it was.
TEST_P(e2e_fs, ReadOnlyMarksClearedInTheirOwnForm) {
    NEED(private_mounts());
    NEED(on_.mount(GetParam(), t_));
    make({"OUT.TXT", "OLD/", "OLD/RO.TXT", "OLD/UP.TXT", "OLD/WIDE.TXT", "OLD/BIN.TXT",
          "OLD/HRO.TXT", "OLD/SUB/", "OLD/SUB/S.TXT"});
    if (lsetxattr(at("OLD").c_str(), "user.DOSATTRIB", "0x10", 4, 0) != 0)
        GTEST_SKIP() << fs_name(GetParam()) << " keeps no user attributes here";
    const std::map<std::string, std::pair<Bytes, Bytes>> marks = {
        {"OUT.TXT", {text("0x21", true), text("0x21", true)}},
        {"OLD/RO.TXT", {text("0x21", true), text("0x20", true)}},
        {"OLD/UP.TXT", {text("0X21", true), text("0X20", true)}},
        {"OLD/WIDE.TXT", {text("0x00000021", false), text("0x00000020", false)}},
        {"OLD/BIN.TXT", {v5(0x21), v5(0x20)}},
        {"OLD/HRO.TXT", {text("0x23", true), text("0x23", true)}},
        {"OLD/SUB/S.TXT", {text("0x1", false), text("0x0", false)}},
    };
    for (const auto &[rel, values] : marks)
        store(at(rel), values.first);
    ASSERT_EQ(link(at("OUT.TXT").c_str(), at("OLD/LINKED.TXT").c_str()), 0);
    mnt_ = on_.ready();
    ASSERT_FALSE(mnt_.empty()) << "overlay could not be mounted";
    RunOptions o;
    o.cwd = mnt_;

    Outcome r = run_skrub({"old", "*.zzz"}, o);

    EXPECT_TRUE(completed(r, o, {}, 0, 0));
    for (const auto &[rel, values] : marks)
        EXPECT_EQ(stored(mnt_ + "/" + rel), values.second) << rel;
    EXPECT_EQ(stored(mnt_ + "/OLD/LINKED.TXT"), text("0x21", true));
}

// Run as nobody on nobody's tree: marks that nobody may not read keep
// their entries; entries that carry no mark go, readable or not.
TEST_P(e2e_fs, MarksAnUnprivilegedRunCannotReadKeepTheirEntries) {
    NEED(private_mounts());
    NEED(on_.mount(GetParam(), t_));
    TempDir bin;
    const std::vector<std::string> items = {"OLD/",         "OLD/A.TXT",     "OLD/H000.TXT",
                                            "OLD/P000.TXT", "OLD/ROOTS.TXT", "OLD/ROOTP.TXT",
                                            "OLD/H000D/",   "OLD/P000D/"};
    make(items);
    if (lsetxattr(at("OLD").c_str(), "user.DOSATTRIB", "0x10", 4, 0) != 0)
        GTEST_SKIP() << fs_name(GetParam()) << " keeps no user attributes here";
    for (const std::string &rel : items)
        ASSERT_EQ(lchown(at(rel).c_str(), kNobody, kNobody), 0) << rel;
    for (const char *rel : {"OLD/ROOTS.TXT", "OLD/ROOTP.TXT"})
        ASSERT_EQ(lchown(at(rel).c_str(), 0, 0), 0);
    store(at("OLD/H000.TXT"), text("0x2", true));
    store(at("OLD/ROOTS.TXT"), v5(0x04));
    store(at("OLD/H000D"), text("0x12", true));
    for (const char *rel : {"OLD/H000.TXT", "OLD/P000.TXT", "OLD/H000D", "OLD/P000D"})
        ASSERT_EQ(chmod(at(rel).c_str(), 0), 0);
    for (const char *rel : {"OLD/ROOTS.TXT", "OLD/ROOTP.TXT"})
        ASSERT_EQ(chmod(at(rel).c_str(), 0600), 0);
    ASSERT_EQ(chmod(t_.path().c_str(), 0755), 0);
    mnt_ = on_.ready();
    ASSERT_FALSE(mnt_.empty()) << "overlay could not be mounted";
    RunOptions o;
    o.cwd = mnt_;
    o.uid = kNobody;
    o.program = bin.copy_program();

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o,
                          {deleted(shown("OLD/A.TXT")), deleted(shown("OLD/P000.TXT")),
                           deleted(shown("OLD/ROOTP.TXT")), removed(shown("OLD/P000D"))},
                          3, 1));
    EXPECT_EQ(entries_under(mnt_, "OLD"), (Listing{"OLD/H000.TXT", "OLD/H000D/", "OLD/ROOTS.TXT"}));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, e2e_fs, EVERY_FS, param_name);

// An overlay answers for each layer: a lower layer that keeps no user
// attributes (ramfs) says nothing of the marks in the upper one.
TEST(e2e_overlay, LayerWithoutAttributesHidesNoMarksOfTheOther) {
    const std::string why = private_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    TempDir t;
    const std::string lower = t.host("lower"), upper = t.host("upper"), mnt = t.host("mnt");
    for (const std::string &d : {lower, upper, mnt})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    if (mount("skrub-e2e", lower.c_str(), "ramfs", 0, nullptr) != 0)
        GTEST_SKIP() << "no ramfs here";
    ASSERT_EQ(mount("skrub-e2e", upper.c_str(), "tmpfs", 0, "size=8m"), 0);
    ASSERT_EQ(mkdir((upper + "/u").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((upper + "/w").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((lower + "/OLD").c_str(), 0755), 0);
    for (const char *name : {"/OLD/LOW1.TXT", "/OLD/LOW2.TXT"})
        ASSERT_TRUE(write_file(lower + name));
    const std::string options = "lowerdir=" + lower + ",upperdir=" + upper + "/u,workdir=" + upper +
                                "/w";
    if (mount("skrub-e2e", mnt.c_str(), "overlay", 0, options.c_str()) != 0)
        GTEST_SKIP() << "overlay could not be mounted";
    // The kernel lists the lower layer's entries first.
    ASSERT_TRUE(write_file(mnt + "/OLD/HID.TXT"));
    store(mnt + "/OLD/HID.TXT", text("0x2", true));
    RunOptions o;
    o.cwd = mnt;
    const std::string old = "C:\\" + dos_dir(mnt) + "\\OLD";

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o, {deleted(old + "\\LOW1.TXT"), deleted(old + "\\LOW2.TXT")}, 2, 0));
    EXPECT_EQ(entries_under(mnt, "OLD"), (Listing{"OLD/HID.TXT"}));
    for (const std::string &d : {mnt, upper, lower})
        umount2(d.c_str(), MNT_DETACH);
}

// The marks NTFS keeps itself, alone and beside a user.DOSATTRIB: hidden or
// system in either keeps an entry and the directories above it; read-only
// marks are cleared in each place, the word's other bits left as they are;
// a directory ntfs-3g made (0x30) is a plain one. A FIFO made there is an
// empty file marked system, as an empty system file of Windows' is listed,
// and stays.
TEST(e2e_ntfs, NativeMarksDecideWhatStays) {
    const std::string why = private_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    TempDir t;
    const std::string mnt = t.host("mnt");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    const std::string no_volume = ntfs::mount_volume(t.host("ntfs.img"), mnt);
    if (!no_volume.empty())
        GTEST_SKIP() << no_volume;
    struct Umount {
        std::string at;
        ~Umount() { umount2(at.c_str(), MNT_DETACH); }
    } umount_at{mnt};
    for (const char *d :
         {"/OLD", "/OLD/DEEP", "/OLD/DEEP/IN", "/OLD/HDIR", "/OLD/SDIR", "/OLD/RDIR", "/OLD/PLAIN"})
        ASSERT_EQ(mkdir((mnt + d).c_str(), 0755), 0) << d;
    for (const char *f :
         {"/OUT.TXT", "/OLD/A.TXT", "/OLD/NORMAL.TXT", "/OLD/RO.TXT", "/OLD/RH.TXT", "/OLD/HID.TXT",
          "/OLD/SYS.TXT", "/OLD/UHID.TXT", "/OLD/NHID.TXT", "/OLD/BOTHRO.TXT", "/OLD/HELD.TXT",
          "/OLD/DEEP/IN/H.TXT", "/OLD/DEEP/IN/F.TXT", "/OLD/HDIR/F.TXT", "/OLD/SDIR/F.TXT",
          "/OLD/RDIR/F.TXT", "/OLD/PLAIN/F.TXT"})
        ASSERT_TRUE(write_file(mnt + f)) << f;
    ASSERT_EQ(ntfs::word(mnt + "/OLD/A.TXT"), 0x20);
    ASSERT_EQ(ntfs::word(mnt + "/OLD/PLAIN"), 0x30);
    const std::map<std::string, uint32_t> words = {
        {"OUT.TXT", 0x21},      {"OLD/NORMAL.TXT", 0x80}, {"OLD/RO.TXT", 0x2121},
        {"OLD/RH.TXT", 0x23},   {"OLD/HID.TXT", 0x22},    {"OLD/SYS.TXT", 0x24},
        {"OLD/NHID.TXT", 0x22}, {"OLD/BOTHRO.TXT", 0x21}, {"OLD/DEEP/IN/H.TXT", 0x22},
        {"OLD/HDIR", 0x12},     {"OLD/SDIR", 0x14},       {"OLD/RDIR", 0x11}};
    for (const auto &[rel, w] : words)
        ASSERT_TRUE(ntfs::set_word(mnt + "/" + rel, w)) << rel << ": " << std::strerror(errno);
    store(mnt + "/OLD/UHID.TXT", text("0x22", true));
    store(mnt + "/OLD/NHID.TXT", text("0x20", true));
    store(mnt + "/OLD/BOTHRO.TXT", text("0x21", true));
    ASSERT_EQ(link((mnt + "/OUT.TXT").c_str(), (mnt + "/OLD/LINKED.TXT").c_str()), 0);
    ASSERT_EQ(symlink("SYS.TXT", (mnt + "/OLD/LINK").c_str()), 0);
    ASSERT_EQ(mkfifo((mnt + "/OLD/FIFO").c_str(), 0644), 0);
    Holder holder(mnt, mnt + "/OLD/HELD.TXT");
    ASSERT_TRUE(holder.ok());
    RunOptions o;
    o.cwd = mnt;
    const std::string old = "C:\\" + dos_dir(mnt) + "\\OLD\\";
    const Fingerprint before = fingerprint(mnt);
    Outcome dry = run_skrub({"-n", "old"}, o);
    EXPECT_EQ(dry.exit_code, 0) << describe(dry);
    EXPECT_EQ(fingerprint(mnt), before) << "the dry run changed the volume";
    EXPECT_EQ(ntfs::word(mnt + "/OLD/RO.TXT"), 0x2121);

    Outcome marked = run_skrub({"old", "*.zzz"}, o);

    EXPECT_TRUE(completed(marked, o, {}, 0, 0));
    const std::map<std::string, int64_t> cleared = {
        {"OLD/RO.TXT", 0x2120}, {"OLD/BOTHRO.TXT", 0x20}, {"OLD/RH.TXT", 0x23},
        {"OLD/RDIR", 0x11},     {"OUT.TXT", 0x21},        {"OLD/NORMAL.TXT", 0x80}};
    for (const auto &[rel, w] : cleared)
        EXPECT_EQ(ntfs::word(mnt + "/" + rel), w) << rel;
    EXPECT_EQ(stored(mnt + "/OLD/BOTHRO.TXT"), text("0x20", true));

    Outcome r = run_skrub({"old"}, o);

    EXPECT_EQ(without_kept(dry.lines), as_dry_run(r.lines));
    EXPECT_TRUE(completed(
        r, o,
        {deleted(old + "A.TXT"), deleted(old + "NORMAL.TXT"), deleted(old + "RO.TXT"),
         deleted(old + "BOTHRO.TXT"), deleted(old + "LINKED.TXT"), deleted(old + "LINK"),
         deleted(old + "DEEP\\IN\\F.TXT"), deleted(old + "PLAIN\\F.TXT"), removed(old + "PLAIN")},
        8, 1));
    EXPECT_EQ(entries_under(mnt, "OLD"),
              (Listing{"OLD/DEEP/", "OLD/DEEP/IN/", "OLD/DEEP/IN/H.TXT", "OLD/FIFO", "OLD/HDIR/",
                       "OLD/HDIR/F.TXT", "OLD/HELD.TXT", "OLD/HID.TXT", "OLD/NHID.TXT", "OLD/RDIR/",
                       "OLD/RDIR/F.TXT", "OLD/RH.TXT", "OLD/SDIR/", "OLD/SDIR/F.TXT", "OLD/SYS.TXT",
                       "OLD/UHID.TXT"}));
    EXPECT_EQ(ntfs::word(mnt + "/OUT.TXT"), 0x21);
}

}  // namespace
}  // namespace e2e
