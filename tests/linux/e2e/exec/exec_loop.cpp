// Holds its descriptors across an endless chain of execs of itself, each
// made by a thread other than the main one, so that the main thread ends
// and the exec'ing thread takes the process's pid every time:
//
//   exec_loop
//
// It ends with its parent.
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

static char **arguments;

static void *exec_again(void *) {
    execv("/proc/self/exe", arguments);
    _exit(1);
}

int main(int, char **argv) {
    arguments = argv;
    // Each exec by a thread leaves a parent-death signal behind.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() == 1)
        return 1;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, exec_again, nullptr) != 0)
        return 1;
    for (;;)
        pause();
}
