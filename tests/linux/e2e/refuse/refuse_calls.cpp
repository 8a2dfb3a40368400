// Runs a program under a filter that refuses one family of system calls
// with one errno, as a sandbox does:
//
//   refuse_calls FAMILY ERRNO PROGRAM ARGS...
//
// FAMILY is a name of tests/support/seccomp.h, ERRNO a number. Exits 125
// when the filter cannot be installed, 126 when the program cannot be run.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "seccomp.h"

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: refuse_calls FAMILY ERRNO PROGRAM ARGS...\n");
        return 2;
    }
    const seccomp_test::Family *family = nullptr;
    for (const seccomp_test::Family *f : seccomp_test::FAMILIES)
        if (strcmp(f->name, argv[1]) == 0)
            family = f;
    if (family == nullptr) {
        fprintf(stderr, "refuse_calls: no family %s\n", argv[1]);
        return 2;
    }
    if (!seccomp_test::refuse(*family, atoi(argv[2]))) {
        perror("refuse_calls: seccomp");
        return 125;
    }
    execv(argv[3], argv + 3);
    perror("refuse_calls: exec");
    return 126;
}
