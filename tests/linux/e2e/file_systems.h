// The file systems a feature is tested on, as the parameter of its tests:
// ext4, xfs and btrfs from loop files, tmpfs, an overlay whose lower layer
// (ext4) and upper layer (tmpfs) are different file systems, and NTFS from
// an image file, through ntfs-3g. Each test mounts its own in a mount
// namespace of its own, so nothing it mounts outlives it.
//
//   class e2e_feature : public OnFileSystem {};
//   TEST_P(e2e_feature, ...) { NEED(private_mounts()); NEED(on_.mount(GetParam(), t_)); ... }
//   INSTANTIATE_TEST_SUITE_P(FileSystems, e2e_feature, EVERY_FS, param_name);
#ifndef SKRUB_E2E_FILE_SYSTEMS_H
#define SKRUB_E2E_FILE_SYSTEMS_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "stored_values.h"
#include "mount_namespace.h"
#include "ntfs_volume.h"
#include "harness.h"

namespace e2e {

enum class Fs { Ext4, Tmpfs, Xfs, Btrfs, Overlay, Ntfs };

inline const char *fs_name(Fs fs) {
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

inline void PrintTo(Fs fs, std::ostream *os) { *os << fs_name(fs); }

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
inline std::string private_mounts() { return own_mount_namespace(); }

#define NEED(why)                                                                                  \
    do {                                                                                           \
        const std::string reason_ = (why);                                                         \
        if (!reason_.empty())                                                                      \
            GTEST_SKIP() << fs_name(GetParam()) << ": " << reason_;                                \
    } while (0)

inline void store(const std::string &path, const Bytes &value) {
    ASSERT_EQ(lsetxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0), 0)
        << path << ": " << std::strerror(errno);
}

inline Bytes stored(const std::string &path) {
    uint8_t v[4096];
    ssize_t n = lgetxattr(path.c_str(), "user.DOSATTRIB", v, sizeof v);
    return n < 0 ? Bytes{} : Bytes(v, v + n);
}

inline Bytes padded(Bytes value, size_t to) {
    value.resize(to, 0);
    return value;
}

// "0x2", then a record of a version this program does not know.
const Bytes UNKNOWN_RECORD = {'0', 'x', '2', 0, 9, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Every entry under rel of dir, as TempDir::listing shows them.
inline std::vector<std::string> entries_under(const std::string &dir, const std::string &rel) {
    std::vector<std::string> out;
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

inline bool write_file(const std::string &p) {
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write(fd, "data\n", 5) == 5;
    if (fd >= 0)
        close(fd);
    return ok;
}

class OnFileSystem : public ::testing::TestWithParam<Fs> {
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

inline std::string param_name(const ::testing::TestParamInfo<Fs> &p) { return fs_name(p.param); }

inline const auto EVERY_FS = ::testing::Values(Fs::Ext4, Fs::Tmpfs, Fs::Xfs, Fs::Btrfs, Fs::Overlay,
                                               Fs::Ntfs);

}  // namespace e2e

#endif
