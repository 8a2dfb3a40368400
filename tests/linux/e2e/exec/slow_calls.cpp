// Preloaded into a program (LD_PRELOAD): after one in six of its openat,
// read, statx and getdents64 calls it sleeps up to 400 us, as a program the
// scheduler preempts at any point between its calls would be. What lies
// between two of its calls to /proc then meets, far more often, what a
// loaded machine makes rare.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

thread_local unsigned seed;

void maybe_sleep() {
    if (seed == 0)
        seed = static_cast<unsigned>(syscall(SYS_gettid)) * 2654435761u +
               static_cast<unsigned>(time(nullptr));
    if (rand_r(&seed) % 6 == 0) {
        timespec pause = {0, static_cast<long>(rand_r(&seed) % 400) * 1000};
        nanosleep(&pause, nullptr);
    }
}

template <class F> F next(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

}  // namespace

extern "C" {

long syscall(long number, ...) {
    static auto real = next<long (*)(long, ...)>("syscall");
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (long &v : a)
        v = va_arg(ap, long);
    va_end(ap);
    long r = real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    if (number == SYS_statx || number == SYS_getdents64)
        maybe_sleep();
    return r;
}

int openat(int dirfd, const char *path, int flags, ...) {
    static auto real = next<int (*)(int, const char *, int, ...)>("openat");
    va_list ap;
    va_start(ap, flags);
    int mode = va_arg(ap, int);
    va_end(ap);
    int r = real(dirfd, path, flags, mode);
    maybe_sleep();
    return r;
}

ssize_t read(int fd, void *buffer, size_t size) {
    static auto real = next<ssize_t (*)(int, void *, size_t)>("read");
    ssize_t r = real(fd, buffer, size);
    maybe_sleep();
    return r;
}
}
