// What DOS marks and files in use decide, on each kind of file system the
// program meets: ext4, xfs and btrfs from loop files, tmpfs, an overlay
// whose lower layer (ext4) and upper layer (tmpfs) are different file
// systems, and NTFS from an image file, through ntfs-3g. Each test mounts its own in a mount namespace of its own, so
// nothing it mounts outlives it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../host/stored_values.h"
#include "../support/dry_lines.h"
#include "../support/ntfs_volume.h"
#include "harness.h"
#include "reliability.h"

extern char **environ;

namespace e2e {
namespace {

using Listing = std::vector<std::string>;

enum class Fs { Ext4, Tmpfs, Xfs, Btrfs, Overlay, Ntfs };

const char *fs_name(Fs fs) {
    switch (fs) {
    case Fs::Ext4:
        return "ext4";
    case Fs::Tmpfs:
        return "tmpfs";
    case Fs::Xfs:
        return "xfs";
    case Fs::Btrfs:
        return "btrfs";
    case Fs::Ntfs:
        return "ntfs";
    case Fs::Overlay:
        break;
    }
    return "overlay";
}

void PrintTo(Fs fs, std::ostream *os) { *os << fs_name(fs); }

// A file system of the given kind, mounted under a temporary directory.
// The tree is made under root(); ready() then gives the path the program
// is run in, which for the overlay is its merged view of root().
class Mounted {
public:
    ~Mounted() {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
            umount2(it->c_str(), MNT_DETACH);
    }

    // Empty, or why it could not be had.
    std::string mount(Fs fs, const TempDir &t) {
        fs_ = fs;
        mnt_ = t.host("mnt");
        if (mkdir(mnt_.c_str(), 0755) != 0)
            return "mkdir failed";
        switch (fs) {
        case Fs::Ext4:
            return loop(t, "ext4.img", "64M", {"mkfs.ext4", "-q", "-F"}, mnt_);
        case Fs::Xfs:
            return loop(t, "xfs.img", "320M", {"mkfs.xfs", "-q", "-f"}, mnt_);
        case Fs::Btrfs:
            return loop(t, "btrfs.img", "128M", {"mkfs.btrfs", "-q", "-f"}, mnt_);
        case Fs::Tmpfs:
            return tmpfs(mnt_);
        case Fs::Ntfs:
            return ntfs(t);
        case Fs::Overlay:
            break;
        }
        lower_ = t.host("lower");
        const std::string upper = t.host("upper");
        if (mkdir(lower_.c_str(), 0755) != 0 || mkdir(upper.c_str(), 0755) != 0)
            return "mkdir failed";
        std::string why = loop(t, "lower.img", "64M", {"mkfs.ext4", "-q", "-F"}, lower_);
        if (why.empty())
            why = tmpfs(upper);
        if (why.empty() &&
            (mkdir((upper + "/u").c_str(), 0755) != 0 || mkdir((upper + "/w").c_str(), 0755) != 0))
            why = "mkdir failed";
        options_ = "lowerdir=" + lower_ + ",upperdir=" + upper + "/u,workdir=" + upper + "/w";
        return why;
    }

    const std::string &root() const { return fs_ == Fs::Overlay ? lower_ : mnt_; }

    std::string ready() {
        if (fs_ == Fs::Overlay && !overlaid_) {
            if (::mount("skrub-e2e", mnt_.c_str(), "overlay", 0, options_.c_str()) != 0)
                return "";
            mounts_.push_back(mnt_);
            overlaid_ = true;
        }
        return mnt_;
    }

private:
    std::string loop(const TempDir &t, const std::string &image, const std::string &size,
                     std::vector<std::string> mkfs, const std::string &at) {
        const std::string img = t.host(image);
        mkfs.push_back(img);
        if (!ntfs::run_quietly({"truncate", "-s", size, img}))
            return "truncate failed";
        if (!ntfs::run_quietly(mkfs))
            return mkfs[0] + " failed or is missing";
        if (!ntfs::run_quietly({"mount", "-o", "loop", img, at}))
            return "no loop mount of " + std::string(fs_name(fs_)) + " here";
        mounts_.push_back(at);
        return "";
    }

    // With permissions, ntfs-3g keeps owners and modes as Unix does.
    std::string ntfs(const TempDir &t) {
        std::string why = ntfs::mount_volume(t.host("ntfs.img"), mnt_, "permissions");
        if (why.empty())
            mounts_.push_back(mnt_);
        return why;
    }

    std::string tmpfs(const std::string &at) {
        if (::mount("skrub-e2e", at.c_str(), "tmpfs", 0, "size=64m") != 0)
            return "tmpfs could not be mounted";
        mounts_.push_back(at);
        return "";
    }

    Fs fs_ = Fs::Ext4;
    std::string mnt_, lower_, options_;
    bool overlaid_ = false;
    std::vector<std::string> mounts_;
};

// Leaves this process, and the runs it starts, in a mount namespace of
// their own whose mounts go when they do.
std::string private_mounts() {
    if (!running_as_root())
        return "mounting needs root";
    if (unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("no mount namespace: ") + std::strerror(errno);
    return "";
}

#define NEED(why)                                                                                  \
    do {                                                                                           \
        const std::string reason_ = (why);                                                         \
        if (!reason_.empty())                                                                      \
            GTEST_SKIP() << fs_name(GetParam()) << ": " << reason_;                                \
    } while (0)

void store(const std::string &path, const Bytes &value) {
    ASSERT_EQ(lsetxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0), 0)
        << path << ": " << std::strerror(errno);
}

Bytes stored(const std::string &path) {
    uint8_t v[4096];
    ssize_t n = lgetxattr(path.c_str(), "user.DOSATTRIB", v, sizeof v);
    return n < 0 ? Bytes{} : Bytes(v, v + n);
}

Bytes padded(Bytes value, size_t to) {
    value.resize(to, 0);
    return value;
}

// "0x2", then a record of a version this program does not know.
const Bytes UNKNOWN_RECORD = {'0', 'x', '2', 0, 9, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Every entry under rel of dir, as TempDir::listing shows them.
Listing entries_under(const std::string &dir, const std::string &rel) {
    Listing out;
    std::error_code ec;
    namespace fs = std::filesystem;
    for (fs::recursive_directory_iterator it(dir + "/" + rel, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string r = it->path().lexically_relative(dir).string();
        if (it->symlink_status().type() == fs::file_type::directory)
            r += "/";
        out.push_back(r);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool write_file(const std::string &p) {
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write(fd, "data\n", 5) == 5;
    if (fd >= 0)
        close(fd);
    return ok;
}

class e2e_fs : public ::testing::TestWithParam<Fs> {
protected:
    void make(const std::vector<std::string> &items) {
        for (const std::string &item : items) {
            const std::string p = on_.root() + "/" + item;
            if (item.back() == '/')
                ASSERT_EQ(mkdir(p.c_str(), 0755), 0) << item;
            else
                ASSERT_TRUE(write_file(p)) << item;
        }
    }

    std::string at(const std::string &rel) const { return on_.root() + "/" + rel; }

    // The DOS path of rel under the directory the program runs in.
    std::string shown(const std::string &rel) const {
        std::string s = "C:\\" + dos_dir(mnt_) + "\\" + rel;
        std::replace(s.begin(), s.end(), '/', '\\');
        return s;
    }

    TempDir t_;
    Mounted on_;
    std::string mnt_;
};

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

    EXPECT_EQ(dry.lines, as_dry_run(r.lines));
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

// Files held open in either layer of the overlay, and directories that are
// another process's working directory, stay; the rest goes.
class e2e_fs_in_use : public e2e_fs {
protected:
    void held_files_stay(bool mapped) {
        NEED(private_mounts());
        NEED(on_.mount(GetParam(), t_));
        make({"OLD/", "OLD/A.TXT", "OLD/HELD.TXT", "OLD/CWD/", "OLD/CWD/C.TXT", "OLD/SUB/",
              "OLD/SUB/D.TXT"});
        mnt_ = on_.ready();
        ASSERT_FALSE(mnt_.empty()) << "overlay could not be mounted";
        // Made through the mount, beside those of the overlay's lower layer.
        ASSERT_TRUE(write_file(mnt_ + "/OLD/UPHELD.TXT"));
        ASSERT_TRUE(write_file(mnt_ + "/OLD/UPPER.TXT"));
        Holder holder(mnt_ + "/OLD/CWD", mnt_ + "/OLD/HELD.TXT", mapped);
        ASSERT_TRUE(holder.ok());
        Holder upper_holder(mnt_, mnt_ + "/OLD/UPHELD.TXT", mapped);
        ASSERT_TRUE(upper_holder.ok());
        RunOptions o;
        o.cwd = mnt_;

        Outcome r = run_skrub({"old"}, o);

        EXPECT_TRUE(completed(r, o,
                              {deleted(shown("OLD/A.TXT")), deleted(shown("OLD/UPPER.TXT")),
                               deleted(shown("OLD/CWD/C.TXT")), deleted(shown("OLD/SUB/D.TXT")),
                               removed(shown("OLD/SUB"))},
                              4, 1));
        EXPECT_EQ(entries_under(mnt_, "OLD"),
                  (Listing{"OLD/CWD/", "OLD/HELD.TXT", "OLD/UPHELD.TXT"}));
    }
};

class e2e_fs_mapped : public e2e_fs_in_use {};

TEST_P(e2e_fs_in_use, FilesHeldOpenAndDirectoriesSatInStay) { held_files_stay(false); }

TEST_P(e2e_fs_mapped, FilesMappedAndDirectoriesSatInStay) { held_files_stay(true); }

std::string param_name(const ::testing::TestParamInfo<Fs> &p) { return fs_name(p.param); }

const auto EVERY_FS = ::testing::Values(Fs::Ext4, Fs::Tmpfs, Fs::Xfs, Fs::Btrfs, Fs::Overlay,
                                        Fs::Ntfs);
INSTANTIATE_TEST_SUITE_P(FileSystems, e2e_fs, EVERY_FS, param_name);
INSTANTIATE_TEST_SUITE_P(FileSystems, e2e_fs_in_use, EVERY_FS, param_name);
INSTANTIATE_TEST_SUITE_P(FileSystems, e2e_fs_mapped, EVERY_FS, param_name);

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

    EXPECT_EQ(dry.lines, as_dry_run(r.lines));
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
