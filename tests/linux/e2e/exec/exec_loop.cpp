// Holds its descriptors across an endless chain of execs of itself, each
// made by a thread other than the main one, so that the main thread ends
// and the exec'ing thread takes the process's pid every time:
//
//   exec_loop [PIPES]
//
// With PIPES, the main thread of each image first takes a descriptor table
// of its own (unshare) and opens that many pipes in it before the other
// thread execs: as the exec ends the main thread, /proc stops showing its
// table before the pipes are closed (exit_files, kernel/exit.c), so it
// stays ending, with nothing to show, for longer. It ends with its parent.
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

static char **arguments;
static sem_t ready;

static void *exec_again(void *) {
    while (sem_wait(&ready) != 0) {
    }
    execv("/proc/self/exe", arguments);
    _exit(1);
}

int main(int argc, char **argv) {
    arguments = argv;
    // Each exec by a thread leaves a parent-death signal behind.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() == 1 || sem_init(&ready, 0, 0) != 0)
        return 1;
    const long pipes = argc > 1 ? strtol(argv[1], nullptr, 10) : 0;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, exec_again, nullptr) != 0)
        return 1;
    if (pipes > 0 && unshare(CLONE_FILES) != 0)
        return 1;
    for (long i = 0; i < pipes; i++) {
        int ends[2];
        if (pipe(ends) != 0)
            break;
    }
    sem_post(&ready);
    for (;;)
        pause();
}
