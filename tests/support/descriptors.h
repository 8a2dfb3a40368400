// Descriptors this process holds, to show that a host call left none open.
#ifndef SKRUB_TESTS_SUPPORT_DESCRIPTORS_H
#define SKRUB_TESTS_SUPPORT_DESCRIPTORS_H

#include <dirent.h>

inline int open_descriptors()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    while (readdir(d) != nullptr)
        n++;
    closedir(d);
    return n;
}

#endif
