// gen: builds a test tree for the benchmarks, quickly and silently.
//
//   gen [-n fanout] [-d depth] [-f files] [-i files] [-c levels]
//       [-b pct] [-r pct] [-H pct] [-j threads] root
//
//   -n  subdirectories in each directory above the last level (default 0)
//   -d  levels of subdirectories below root (default 0: files in root only)
//   -f  files in each directory of the last level (default 0)
//   -i  files in each directory above the last level (default 0)
//   -c  a chain instead: "levels" nested directories named "a", each with
//       -f files; root itself holds only the first one
//   -b  share of files named *.bak, in percent; the others are *.dat
//       (without -b, files are named f0, f1...)
//   -r  share of files marked read-only+archived (user.DOSATTRIB "0x21")
//   -H  share of files marked hidden (user.DOSATTRIB "0x2")
//   -j  threads, each building whole subtrees of root (default 1)
//
// Directories are d0, d1...; files f0, f1... Shares are spread evenly over
// each directory's files (-r and -H together at most 100). root's parent must exist; root must not.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Options {
    long fanout = 0;
    long depth = 0;
    long leaf_files = 0;
    long inner_files = 0;
    long chain = -1;
    long bak = -1;
    long readonly = 0;
    long hidden = 0;
    long threads = 1;
};

Options opt;

[[noreturn]] void die(const char *what, const char *name)
{
    fprintf(stderr, "gen: %s %s: %s\n", what, name, strerror(errno));
    exit(1);
}

// True for about pct of every 100 consecutive i.
bool share(long i, long pct) { return (i + 1) * pct / 100 > i * pct / 100; }

// serial numbers the directory so that shares run on across directories.
void make_files(int dirfd, long serial, long count)
{
    char name[32];
    for (long i = 0; i < count; i++) {
        long g = serial * count + i;
        const char *ext = opt.bak < 0 ? "" : share(g, opt.bak) ? ".bak" : ".dat";
        snprintf(name, sizeof(name), "f%ld%s", i, ext);
        // Of every 100 files, the first are read-only, the next hidden.
        long q = g % 100;
        const char *mark = q < opt.readonly                ? "0x21"
                           : q < opt.readonly + opt.hidden ? "0x2"
                                                           : nullptr;
        if (mark == nullptr) {
            if (mknodat(dirfd, name, S_IFREG | 0644, 0) != 0)
                die("mknod", name);
            continue;
        }
        int fd = openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            die("create", name);
        if (fsetxattr(fd, "user.DOSATTRIB", mark, strlen(mark), 0) != 0)
            die("setxattr", name);
        close(fd);
    }
}

int make_dir(int parent, const char *name)
{
    if (mkdirat(parent, name, 0755) != 0)
        die("mkdir", name);
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        die("open", name);
    return fd;
}

// Directories are numbered as in a heap: child k of n is n * fanout + k + 1.
void build(int dirfd, long level, long serial)
{
    if (level == opt.depth) {
        make_files(dirfd, serial, opt.leaf_files);
        return;
    }
    make_files(dirfd, serial, opt.inner_files);
    char name[32];
    for (long k = 0; k < opt.fanout; k++) {
        snprintf(name, sizeof(name), "d%ld", k);
        int fd = make_dir(dirfd, name);
        build(fd, level + 1, serial * opt.fanout + k + 1);
        close(fd);
    }
}

// The subtrees of root's subdirectories are shared out among threads.
void build_root(int rootfd, long threads)
{
    if (opt.depth == 0 || threads <= 1) {
        build(rootfd, 0, 0);
        return;
    }
    make_files(rootfd, 0, opt.inner_files);
    std::atomic<long> next{0};
    std::vector<std::thread> pool;
    for (long t = 0; t < threads; t++) {
        pool.emplace_back([&] {
            char name[32];
            for (long k; (k = next++) < opt.fanout;) {
                snprintf(name, sizeof(name), "d%ld", k);
                int fd = make_dir(rootfd, name);
                build(fd, 1, k + 1);
                close(fd);
            }
        });
    }
    for (std::thread &t : pool)
        t.join();
}

long number(const char *text)
{
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < 0) {
        fprintf(stderr, "gen: bad number %s\n", text);
        exit(2);
    }
    return v;
}

}  // namespace

int main(int argc, char **argv)
{
    int c;
    while ((c = getopt(argc, argv, "n:d:f:i:c:b:r:H:j:")) != -1) {
        switch (c) {
        case 'n':
            opt.fanout = number(optarg);
            break;
        case 'd':
            opt.depth = number(optarg);
            break;
        case 'f':
            opt.leaf_files = number(optarg);
            break;
        case 'i':
            opt.inner_files = number(optarg);
            break;
        case 'c':
            opt.chain = number(optarg);
            break;
        case 'b':
            opt.bak = number(optarg);
            break;
        case 'r':
            opt.readonly = number(optarg);
            break;
        case 'H':
            opt.hidden = number(optarg);
            break;
        case 'j':
            opt.threads = number(optarg);
            break;
        default:
            fprintf(stderr, "usage: gen [-n fanout] [-d depth] [-f files] [-i files] "
                            "[-c levels] [-b pct] [-r pct] [-H pct] [-j threads] root\n");
            return 2;
        }
    }
    if (optind + 1 != argc) {
        fprintf(stderr, "gen: one root expected\n");
        return 2;
    }
    const char *root = argv[optind];
    int fd = make_dir(AT_FDCWD, root);
    if (opt.chain < 0) {
        build_root(fd, opt.threads);
    } else {
        for (long level = 0; level < opt.chain; level++) {
            int next = make_dir(fd, "a");
            close(fd);
            fd = next;
            make_files(fd, level, opt.leaf_files);
        }
    }
    close(fd);
    return 0;
}
