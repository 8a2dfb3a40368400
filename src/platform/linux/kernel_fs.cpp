// File systems that are the kernel's interface, not files: their
// directories list settings and switches, and some let rmdir, or unlink,
// take away kernel objects (a cgroup, a trace instance, a pinned BPF
// object, an EFI variable). Nothing on them is walked or removed.
#include <linux/magic.h>
#include <sys/statfs.h>

#include "platform/linux/calls/calls.h"
#include "platform/linux/host.h"

namespace host {

// include/uapi/linux/magic.h, but for the two the kernel keeps private.
static const long KERNEL_FS_MAGICS[] = {
    PROC_SUPER_MAGIC,       // 0x9fa0, proc
    SYSFS_MAGIC,            // 0x62656572, sysfs
    CGROUP_SUPER_MAGIC,     // 0x27e0eb, cgroup (v1)
    CGROUP2_SUPER_MAGIC,    // 0x63677270, cgroup2
    RDTGROUP_SUPER_MAGIC,   // 0x7655821, resctrl
    TRACEFS_MAGIC,          // 0x74726163, tracefs
    DEBUGFS_MAGIC,          // 0x64626720, debugfs
    SECURITYFS_MAGIC,       // 0x73636673, securityfs
    SELINUX_MAGIC,          // 0xf97cff8c, selinuxfs
    SMACK_MAGIC,            // 0x43415d53, smackfs
    BPF_FS_MAGIC,           // 0xcafe4a11, bpf
    PSTOREFS_MAGIC,         // 0x6165676c, pstore
    EFIVARFS_MAGIC,         // 0xde5e81e4, efivarfs
    BINFMTFS_MAGIC,         // 0x42494e4d, binfmt_misc
    DEVPTS_SUPER_MAGIC,     // 0x1cd1, devpts
    USBDEVICE_SUPER_MAGIC,  // 0x9fa2, usbfs
    0x62656570,             // configfs: CONFIGFS_MAGIC, fs/configfs/mount.c
    0x65735543,             // fusectl: FUSE_CTL_SUPER_MAGIC, fs/fuse/control.c
};

static DeviceFacts kernel_fs_state;

void reset_kernel_fs_state() { kernel_fs_state.seen = 0; }

bool on_kernel_fs(int fd, dev_t dev)
{
    bool kernel;
    if (recall_fact(kernel_fs_state, dev, &kernel))
        return kernel;
    struct statfs fs;
    if (calls::stat_fs(fd, &fs) != 0)
        return true;  // not kept: the next directory asks again
    kernel = false;
    for (long magic : KERNEL_FS_MAGICS)
        kernel = kernel ||
                 static_cast<unsigned long>(fs.f_type) == static_cast<unsigned long>(magic);
    return remember_fact(kernel_fs_state, dev, kernel);
}

}  // namespace host
