// Ways of reading what the descriptors of a set of processes refer to, one
// thread each, timed per descriptor: the measurements behind the in-use
// snapshot's choice (bench/RESULTS.md).
//
//   proc_ways [-w WAY]... PID...        (g++ -O2 proc_ways.cpp -luring)
//
// Every way by default, in the order below, each once; the first pays for
// /proc's entries as they are first made, so time a way twice to compare.
//
//   getdents   list /proc/PID/fd only
//   statx      and statx each entry, AT_STATX_DONT_SYNC (what skrub does)
//   readlink   and readlinkat each entry
//   fdinfo     and open, read and close /proc/PID/fdinfo/N
//   probe      statx fd numbers upwards until the table's count is found,
//              without listing the directory
//   uring64    statx each entry through io_uring, 64 in flight
//   uring256   the same, 256 in flight
#include <fcntl.h>
#include <liburing.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

static double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

static std::vector<std::string> list_fds(int fd)
{
    std::vector<std::string> names;
    alignas(8) char buffer[16384];
    long got;
    while ((got = syscall(SYS_getdents64, fd, buffer, sizeof(buffer))) > 0)
        for (long at = 0; at < got;) {
            unsigned short reclen;
            memcpy(&reclen, buffer + at + 16, 2);
            const char *name = buffer + at + 19;
            at += reclen;
            if (name[0] != '.')
                names.push_back(name);
        }
    return names;
}

static long run(const std::string &way, const std::vector<int> &pids)
{
    long n = 0;
    unsigned depth = way == "uring64" ? 64 : 256;
    io_uring ring;
    bool uring = way.compare(0, 5, "uring") == 0;
    if (uring && io_uring_queue_init(depth, &ring, 0) != 0)
        return -1;
    std::vector<struct statx> sx(depth);
    for (int pid : pids) {
        std::string dir = "/proc/" + std::to_string(pid) + "/fd";
        int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            continue;
        if (way == "probe") {
            struct statx d;
            statx(fd, "", AT_EMPTY_PATH, STATX_SIZE, &d);
            for (unsigned long i = 0, found = 0; found < d.stx_size && i < 1u << 20; i++)
                if (statx(fd, std::to_string(i).c_str(), AT_STATX_DONT_SYNC, STATX_INO | STATX_TYPE,
                          &sx[0]) == 0)
                    found++, n++;
            close(fd);
            continue;
        }
        std::vector<std::string> names = list_fds(fd);
        n += static_cast<long>(names.size());
        for (size_t i = 0; i < names.size(); i++) {
            const char *name = names[i].c_str();
            char text[256];
            if (way == "statx") {
                statx(fd, name, AT_STATX_DONT_SYNC, STATX_INO | STATX_TYPE, &sx[0]);
            } else if (way == "readlink") {
                (void)!readlinkat(fd, name, text, sizeof(text));
            } else if (way == "fdinfo") {
                std::string info = "/proc/" + std::to_string(pid) + "/fdinfo/" + names[i];
                int f = open(info.c_str(), O_RDONLY);
                (void)!read(f, text, sizeof(text));
                close(f);
            } else if (uring) {
                size_t k = 0;
                for (; k < depth && i + k < names.size(); k++)
                    io_uring_prep_statx(io_uring_get_sqe(&ring), fd, names[i + k].c_str(),
                                        AT_STATX_DONT_SYNC, STATX_INO | STATX_TYPE, &sx[k]);
                io_uring_submit_and_wait(&ring, static_cast<unsigned>(k));
                io_uring_cqe *c;
                unsigned head, seen = 0;
                io_uring_for_each_cqe(&ring, head, c) seen++;
                io_uring_cq_advance(&ring, seen);
                i += k - 1;
            }
        }
        close(fd);
    }
    if (uring)
        io_uring_queue_exit(&ring);
    return n;
}

int main(int argc, char **argv)
{
    std::vector<int> pids;
    std::vector<std::string> ways;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-w") == 0 && i + 1 < argc)
            ways.push_back(argv[++i]);
        else
            pids.push_back(atoi(argv[i]));
    }
    if (ways.empty())
        ways = {"getdents", "statx", "readlink", "fdinfo", "probe", "uring64", "uring256"};
    printf("| way | descriptors | ms | µs per descriptor |\n|---|---:|---:|---:|\n");
    for (const std::string &way : ways) {
        double start = now();
        long n = run(way, pids);
        double took = now() - start;
        if (n > 0)
            printf("| %s | %ld | %.1f | %.2f |\n", way.c_str(), n, took * 1e3,
                   took * 1e6 / static_cast<double>(n));
    }
    return 0;
}
