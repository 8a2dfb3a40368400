// Asks the in-use snapshot about a file the way the removals do: by its
// directory's descriptor, its name, and the inode number its directory
// record shows.
#ifndef SKRUB_TESTS_HOST_IN_USE_PROBE_H
#define SKRUB_TESTS_HOST_IN_USE_PROBE_H

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/linux/in_use/in_use.h"

namespace probe {

// The file as a listing of its directory reports it (record inode, not stat'ed).
inline bool file_held(const std::string &path)
{
    size_t slash = path.rfind('/');
    std::string dir = path.substr(0, slash), name = path.substr(slash + 1);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat dst;
    if (fd < 0 || fstat(fd, &dst) != 0)
        return true;
    ino_t record = 0;
    if (DIR *d = fdopendir(dup(fd))) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, name.c_str()) == 0)
                record = e->d_ino;
        closedir(d);
    }
    bool held = host::file_in_use(host::Candidate{fd, name.c_str(), dst.st_dev, record, false});
    close(fd);
    return held;
}

inline bool directory_held(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) != 0 || host::directory_in_use(st.st_dev, st.st_ino);
}

}  // namespace probe

#endif
