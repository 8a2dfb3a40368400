// An NTFS volume for the tests: an image made with mkntfs in a file and
// mounted with ntfs-3g in a mount namespace of the calling process's own, so
// that it goes when the process does; and the attribute word NTFS keeps for
// each file, read and set as ntfs-3g gives it (system.ntfs_attrib_be).
#ifndef SKRUB_TESTS_SUPPORT_NTFS_VOLUME_H
#define SKRUB_TESTS_SUPPORT_NTFS_VOLUME_H

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdint.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mount_namespace.h"

namespace ntfs {

// Runs a command with its output thrown away; true when it exited 0.
inline bool run_quietly(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Makes a volume in image and mounts it at the existing directory at, in
// the caller's mount namespace (mount_namespace.h). Empty, or why not.
inline std::string mount_volume(const std::string &image, const std::string &at,
                                const std::string &options = "")
{
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return "no /dev/fuse";
    if (!run_quietly({"truncate", "-s", "16M", image}))
        return "truncate failed";
    if (!run_quietly({"mkntfs", "-F", "-Q", "-q", image}))
        return "mkntfs failed or is missing";
    std::vector<std::string> mount = {"ntfs-3g", image, at};
    if (!options.empty())
        mount.insert(mount.begin() + 1, {"-o", options});
    if (!run_quietly(mount))
        return "ntfs-3g failed or is missing";
    return "";
}

// The word of path, never following a link; -1 when it cannot be read.
inline int64_t word(const std::string &path)
{
    uint8_t v[8];
    if (lgetxattr(path.c_str(), "system.ntfs_attrib_be", v, sizeof(v)) != 4)
        return -1;
    return static_cast<int64_t>(uint32_t{v[0]} << 24 | uint32_t{v[1]} << 16 | uint32_t{v[2]} << 8 |
                                v[3]);
}

inline bool set_word(const std::string &path, uint32_t w)
{
    const uint8_t v[4] = {static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16),
                          static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)};
    return lsetxattr(path.c_str(), "system.ntfs_attrib_be", v, sizeof(v), 0) == 0;
}

}  // namespace ntfs

#endif
