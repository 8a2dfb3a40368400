// Temporary trees for the tests on Linux (host, contract and end-to-end):
// a directory made by mkdtemp, filled from a list of items (tree_items.h),
// inspected, and removed whole when the object goes, whatever modes its
// entries were left with. Removal never follows a link and never enters a
// directory on another file system: a mount left behind stays, with what it
// holds. The Windows tests' trees: tests/win32/tree.h.
//
//   TempTree t("skrub-e2e-");
//   t.make({"OLD/", "OLD/A.TXT"});  // OLD/A.TXT holds "data of OLD/A.TXT\n"
//
// A fixture that cannot be made throws std::runtime_error naming it, which
// fails the test that asked for it.
#ifndef SKRUB_TESTS_SUPPORT_TEMP_TREE_H
#define SKRUB_TESTS_SUPPORT_TEMP_TREE_H

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tree_items.h"

[[noreturn]] inline void tree_failure(const std::string &what)
{
    throw std::runtime_error(what + ": " + strerror(errno));
}

// Empties the directory open as fd, on device dev, entering no directory
// of another device; entries it may not remove stay.
inline void empty_directory(int fd, dev_t dev)
{
    int listed = dup(fd);
    DIR *d = listed < 0 ? nullptr : fdopendir(listed);
    if (d == nullptr) {
        if (listed >= 0)
            close(listed);
        return;
    }
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(d);
    for (const std::string &name : names) {
        struct stat st;
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(st.st_mode)) {
            unlinkat(fd, name.c_str(), 0);
            continue;
        }
        if (st.st_dev != dev)
            continue;
        fchmodat(fd, name.c_str(), (st.st_mode & 07777) | S_IRWXU, 0);
        int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
            empty_directory(sub, dev);
            close(sub);
        }
        unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
}

// Removes the directory path and all it holds, as TempTree does.
inline void remove_tree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        empty_directory(fd, st.st_dev);
        close(fd);
    }
    rmdir(path.c_str());
}

class TempTree {
public:
    // parent/prefixXXXXXX.
    explicit TempTree(const std::string &prefix, const std::string &parent = "/tmp")
    {
        std::string name = parent + "/" + prefix + "XXXXXX";
        if (mkdtemp(name.data()) == nullptr)
            tree_failure("mkdtemp " + name);
        path_ = name;
    }
    ~TempTree() { remove_tree(path_); }
    TempTree(const TempTree &) = delete;
    TempTree &operator=(const TempTree &) = delete;

    const std::string &path() const { return path_; }
    std::string host(const std::string &rel) const { return path_ + "/" + rel; }

    // Directories at mode 0755; files hold "data of ITEM\n", made as a
    // program would make them (0666 less the umask).
    void make(const std::vector<std::string> &items) const
    {
        make_items(
            items, '/', [this](const std::string &d) { dir(d); },
            [this](const std::string &f) {
                write_file(f, O_WRONLY | O_CREAT | O_TRUNC, 0666, "data of " + f + "\n");
            });
    }
    // An empty file, which must not exist yet, at mode 0644.
    void file(const std::string &rel) const
    {
        write_file(rel, O_WRONLY | O_CREAT | O_EXCL, 0644, "");
    }
    void dir(const std::string &rel) const
    {
        if (mkdir(host(rel).c_str(), 0755) != 0)
            tree_failure("mkdir " + rel);
    }
    void symlink(const std::string &rel, const std::string &target) const
    {
        if (::symlink(target.c_str(), host(rel).c_str()) != 0)
            tree_failure("symlink " + rel);
    }
    void chmod(const std::string &rel, mode_t mode) const
    {
        if (::chmod(host(rel).c_str(), mode) != 0)
            tree_failure("chmod " + rel);
    }
    bool exists(const std::string &rel) const
    {
        struct stat st;
        return lstat(host(rel).c_str(), &st) == 0;
    }

    // Every entry below path(), sorted, directories ending in "/"; symbolic
    // links are not followed; mounts are entered.
    std::vector<std::string> listing() const
    {
        namespace fs = std::filesystem;
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(path_, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::string rel = it->path().lexically_relative(path_).string();
            if (it->symlink_status().type() == fs::file_type::directory)
                rel += "/";
            out.push_back(rel);
        }
        if (ec)
            tree_failure("list " + path_);
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    void write_file(const std::string &rel, int flags, mode_t mode,
                    const std::string &contents) const
    {
        int fd = open(host(rel).c_str(), flags | O_CLOEXEC, mode);
        if (fd < 0)
            tree_failure("create " + rel);
        bool written = write(fd, contents.data(), contents.size()) ==
                       static_cast<ssize_t>(contents.size());
        if (close(fd) != 0 || !written)
            tree_failure("write " + rel);
    }

    std::string path_;
};

// Every entry at and below path, links not followed: type, mode, owner,
// inode, change time, size, contents or link text, extended attributes.
// Any write, removal, chmod or attribute change shows in it.
using Fingerprint = std::map<std::string, std::string>;

inline std::string fingerprint_xattrs(const std::string &path)
{
    char names[4096];
    ssize_t n = llistxattr(path.c_str(), names, sizeof names);
    std::string out;
    for (ssize_t at = 0; n > 0 && at < n; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
        char value[4096];
        ssize_t v = lgetxattr(path.c_str(), names + at, value, sizeof value);
        out += std::string(" ") + (names + at) + "=" +
               (v >= 0 ? std::string(value, static_cast<size_t>(v)) : "?");
    }
    return out;
}

inline void fingerprint_add(const std::string &path, const std::string &rel, Fingerprint *out)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        (*out)[rel] = "gone";
        return;
    }
    std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                    std::to_string(st.st_gid) + " ino " + std::to_string(st.st_ino) + " ctime " +
                    std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) +
                    " size " + std::to_string(st.st_size) + fingerprint_xattrs(path);
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        d += " -> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        char buf[4096];
        ssize_t n = fd >= 0 ? read(fd, buf, sizeof buf) : -1;
        d += " data " + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
        if (fd >= 0)
            close(fd);
    }
    (*out)[rel] = d;
    if (!S_ISDIR(st.st_mode))
        return;
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) {
        (*out)[rel] += " unreadable";
        return;
    }
    std::vector<std::string> names;
    while (dirent *e = readdir(dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(dir);
    for (const std::string &n : names)
        fingerprint_add(path + "/" + n, rel + "/" + n, out);
}

inline Fingerprint fingerprint(const std::string &path)
{
    Fingerprint out;
    fingerprint_add(path, ".", &out);
    return out;
}

// Sets an inode flag (FS_IMMUTABLE_FL, FS_APPEND_FL) on an entry, and
// clears it again when it goes.
class InodeFlag {
public:
    InodeFlag(const std::string &path, int flag) : path_(path), flag_(flag) { ok_ = set(true); }
    ~InodeFlag()
    {
        if (ok_)
            set(false);
    }
    InodeFlag(const InodeFlag &) = delete;
    InodeFlag &operator=(const InodeFlag &) = delete;
    bool ok() const { return ok_; }

private:
    bool set(bool on)
    {
        int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | flag_ : flags & ~flag_;
        done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        close(fd);
        return done;
    }

    std::string path_;
    int flag_;
    bool ok_ = false;
};

#endif
