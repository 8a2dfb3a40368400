/*
 * Describes a directory tree as comparable text, runs a function repeatedly in a forked child, and
 * holds an inode flag for a scope. A Fingerprint gets one entry per path, built recursively
 * without following links. Helper's parent and child share one anonymous page: slot 0 asks the
 * child to stop, slot 1 carries its count back. InodeFlag sets its flag on construction and clears
 * it on destruction if setting worked.
 */
#include "reliability.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace e2e {
namespace {

std::string xattrs(const std::string &path) {
    char names[4096];
    ssize_t n = llistxattr(path.c_str(), names, sizeof names);
    std::string out;
    // The list is NUL-separated names, so each step skips one name and its terminator: "user.a"
    // and "user.b" start at 0 and 7, and n is 14. A failed listing gives no text.
    for (ssize_t at = 0; n > 0 && at < n; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
        char value[4096];
        ssize_t v = lgetxattr(path.c_str(), names + at, value, sizeof value);
        out += std::string(" ") + (names + at) + "=" +
               (v >= 0 ? std::string(value, static_cast<size_t>(v)) : "?");
    }
    return out;
}

void add(const std::string &path, const std::string &rel, Fingerprint *out) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        (*out)[rel] = "gone";
        return;
    }
    // The inode number and ctime reveal an entry that was replaced, or changed and then put back.
    std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                    std::to_string(st.st_gid) + " ino " + std::to_string(st.st_ino) + " ctime " +
                    std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) +
                    " size " + std::to_string(st.st_size) + xattrs(path);
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        d += " -> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
        // Only regular files are opened, so a FIFO cannot block here; the text holds at most the
        // first 4096 bytes.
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
    // Closed before recursing, so depth does not add open directory streams.
    closedir(dir);
    for (const std::string &n : names)
        add(path + "/" + n, rel + "/" + n, out);
}

}  // namespace

Fingerprint fingerprint(const std::string &path) {
    Fingerprint out;
    add(path, ".", &out);
    return out;
}

Helper::Helper(std::function<bool(unsigned long)> body, int max_seconds) {
    void *m = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        throw std::runtime_error("mmap");
    shared_ = static_cast<volatile int *>(m);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork");
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Catches a parent that died before prctl took effect, when no death signal would come.
        if (getppid() != parent)
            _exit(1);
        alarm(static_cast<unsigned>(max_seconds));
        unsigned long i = 0;
        while (__atomic_load_n(&shared_[0], __ATOMIC_ACQUIRE) == 0 && body(i))
            ++i;
        // The mask keeps the count non-negative, apart from stop()'s -1. A body that first returns
        // false at i = 3 reports 3.
        __atomic_store_n(&shared_[1], static_cast<int>(i & 0x7fffffff), __ATOMIC_RELEASE);
        _exit(0);
    }
}

long Helper::stop() {
    if (pid_ <= 0)
        return -1;
    __atomic_store_n(&shared_[0], 1, __ATOMIC_RELEASE);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // The child is reaped, so a second stop() returns -1 and the destructor signals no reused pid.
    pid_ = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return __atomic_load_n(&shared_[1], __ATOMIC_ACQUIRE);
}

Helper::~Helper() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (shared_ != nullptr)
        munmap(const_cast<int *>(shared_), 4096);
}

InodeFlag::InodeFlag(const std::string &path, int flag) : path_(path), flag_(flag) {
    ok_ = set(true);
}

InodeFlag::~InodeFlag() {
    if (ok_)
        set(false);
}

bool InodeFlag::set(bool on) {
    int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // Starts from the flags just read, so the inode's other flags survive.
    flags = on ? flags | flag_ : flags & ~flag_;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
}

}  // namespace e2e
