// The one way a test gets mounts of its own: a mount namespace of the
// calling process's own, every mount in it private, so that nothing it
// mounts or unmounts reaches the machine's and all of it goes with the
// process. Whether that can be had is decided once per process, and every
// test that needs it skips with the reason given.
//
//   const std::string why = own_mount_namespace();
//   if (!why.empty())
//       GTEST_SKIP() << why;
#ifndef SKRUB_TESTS_SUPPORT_MOUNT_NAMESPACE_H
#define SKRUB_TESTS_SUPPORT_MOUNT_NAMESPACE_H

#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

// Empty once this process is in it, else why not. For root only: another
// user gets one with a user namespace (the end-to-end PrivateMounts).
inline std::string own_mount_namespace()
{
    static const std::string why = [] {
        if (geteuid() != 0)
            return std::string("mounting needs root");
        if (unshare(CLONE_NEWNS) != 0)
            return std::string("no mount namespace: ") + strerror(errno);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            return std::string();
        // Only a mount's root takes a propagation type (fs/namespace.c
        // do_change_type): in a chroot / is none, and mounts made here
        // could still reach the namespace this one was copied from.
        if (errno == EINVAL)
            return std::string("no private mount namespace: / is no mount point here (a chroot)");
        return std::string("no private mount namespace: ") + strerror(errno);
    }();
    return why;
}

#endif
