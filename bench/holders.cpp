// Starts processes that each hold descriptors open, for timing the in-use
// snapshot on a busy machine.
//
//   holders [--distinct] PROCESSES DESCRIPTORS DIR [SECONDS]
//
// DIR gets DESCRIPTORS files (h0, h1, ...) if they are missing, and every
// holder opens all of them and sleeps; with --distinct each holder opens
// files of its own (PROCESSES x DESCRIPTORS in all). "ready" is printed once all hold their
// descriptors. The holders go when this program gets SIGTERM, SIGINT or
// SIGHUP, or after SECONDS (default 600); each also dies with it.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

static volatile sig_atomic_t stop;
static void on_signal(int) { stop = 1; }

int main(int argc, char **argv)
{
    bool distinct = argc > 1 && strcmp(argv[1], "--distinct") == 0;
    if (distinct) {
        argv++;
        argc--;
    }
    if (argc < 4) {
        fprintf(stderr, "usage: holders [--distinct] PROCESSES DESCRIPTORS DIR [SECONDS]\n");
        return 2;
    }
    long processes = atol(argv[1]), descriptors = atol(argv[2]);
    std::string dir = argv[3];
    long seconds = argc > 4 ? atol(argv[4]) : 600;
    mkdir(dir.c_str(), 0755);
    long files_made = distinct ? processes * descriptors : descriptors;
    for (long i = 0; i < files_made; i++) {
        std::string name = dir + "/h" + std::to_string(i);
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            perror(name.c_str());
            return 1;
        }
        close(fd);
    }
    struct rlimit files;
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < static_cast<rlim_t>(descriptors) + 16) {
        files.rlim_cur = static_cast<rlim_t>(descriptors) + 16;
        if (setrlimit(RLIMIT_NOFILE, &files) != 0) {
            perror("setrlimit");
            return 1;
        }
    }
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    signal(SIGHUP, on_signal);

    int ready[2];
    if (pipe(ready) != 0)
        return 1;
    std::vector<pid_t> children;
    for (long p = 0; p < processes; p++) {
        pid_t pid = fork();
        if (pid < 0) {
            perror("fork");
            break;
        }
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() == 1)
                _exit(0);
            close(ready[0]);
            long first = distinct ? p * descriptors : 0;
            for (long i = first; i < first + descriptors; i++)
                if (open((dir + "/h" + std::to_string(i)).c_str(), O_RDONLY) < 0)
                    _exit(1);
            char c = 'r';
            (void)!write(ready[1], &c, 1);
            close(ready[1]);
            for (;;)
                pause();
        }
        children.push_back(pid);
    }
    close(ready[1]);
    long held = 0;
    char c;
    while (held < static_cast<long>(children.size()) && read(ready[0], &c, 1) == 1)
        held++;
    close(ready[0]);
    printf("ready %ld\n", held);
    fflush(stdout);

    time_t end = time(nullptr) + seconds;
    while (!stop && time(nullptr) < end)
        sleep(1);
    for (pid_t pid : children)
        kill(pid, SIGKILL);
    for (pid_t pid : children)
        waitpid(pid, nullptr, 0);
    return held == processes ? 0 : 1;
}
