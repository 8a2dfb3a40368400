// The mounts this process sees and what each kind of file system is taken
// to tell: the mount table and the overlays' layers, read once a run from
// this process's mountinfo when first asked, and facts learnt per device
// by statfs. Listings, removals, the free-space reading and the in-use
// snapshot ask them here. Where the table cannot be read, or a layer
// cannot be told, every answer is the one that keeps most.
#ifndef SKRUB_PLATFORM_LINUX_MOUNTS_MOUNTS_H
#define SKRUB_PLATFORM_LINUX_MOUNTS_MOUNTS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

namespace host {

/// True when the mount of this id is of a file system that may not answer
/// (FUSE, a network's), or the mount table does not tell.
bool may_not_answer_at(uint64_t mount_id);

/// True when a file system that may not answer (FUSE, a network's) is
/// mounted on the mount of this id (0: on any), as the mount table shows,
/// or that table is not known: an entry of a directory there may be its
/// mount point, a file's as well as a directory's.
bool may_not_answer_below(uint64_t mount_id);

/// True when a name on dev may be a mount's root on its parent's device (a
/// bind mount) where the kernel does not say (statx refused, or a kernel
/// before STATX_ATTR_MOUNT_ROOT): the mount table shows dev mounted other
/// than once, or is not known.
bool bind_mounts_possible(dev_t dev);

/// True when the directory dirfd, on dev and the mount of this id, lists
/// each subdirectory whole: its record's type and inode number are the
/// directory's own, and no mount is made on the mount of this id, as the
/// mount table shows, so that no subdirectory is a mount point unless
/// mounted since. False when that is not known.
bool subdirectories_listed_whole(int dirfd, dev_t dev, uint64_t mount_id);

/// True when a directory with this device and inode is a layer of an
/// overlay mounted here, or the layers are not known: it is neither entered
/// nor removed.
bool directory_is_layer(dev_t dev, ino_t ino);

/// False when no overlay is mounted here, as the mount table shows; true
/// when one is, or the table is not known.
bool any_layer();

/// True when a directory with this device and inode is a layer of an
/// overlay mounted here, that overlay's device in *overlay; true with
/// *overlay 0 (any overlay) when the layers are not known.
bool layer_of_overlay(dev_t dev, ino_t ino, dev_t *overlay);

/// Whether fd, on dev, lies on one of the kernel's interface file systems
/// (proc, sysfs, cgroup...), which are never walked; true where fstatfs
/// fails. Decided once per device.
bool on_kernel_fs(int fd, dev_t dev);

/// Why the table or the layers could not be read, once a layer question
/// above has answered for want of them (a directory then stayed that might
/// have gone); else null.
const char *mounts_kept_unseen();

/// Forgets the table, the layers and every fact learnt per device.
void reset_mounts_state();

namespace mounts {

// A mount as the mount table shows it.
struct Mount {
    uint64_t id, parent;
    dev_t dev;
    const char *point;  // as seen from this process's root
    bool may_not_answer;
    bool binfmt_misc;       // its entries name the interpreters the kernel runs
    char *overlay_options;  // an overlay's super options, taken apart for its layers
};

/// Every mount of the table, in its order; none when it is not known.
const Mount *all(size_t *count);

/// False when the mount table and the layers could not be read whole; they
/// are read at the first question.
bool known();

/// The mount a path lies on: the one with the longest mount point that is
/// the path or one of its parents, the last mounted where two share one;
/// null when none is, or the table is not known.
const Mount *mount_under(const char *path);

/// The mount of an id; null when none has it, or the table is not known.
const Mount *mount_of(uint64_t mount_id);

/// A layer of a mounted overlay: a directory (ino), or, on a file system
/// that may not answer, where it is not looked up, its whole device (ino 0).
struct Layer {
    dev_t dev;
    ino_t ino;
    bool whole_device;
    dev_t overlay;  // the device of the overlay mounted with it
};

/// The layers found, in no order; none when the table is not known.
const Layer *layers(size_t *count);

/// Whether a file system of this type, as the mount table shows it, may
/// not answer.
bool may_not_answer(const char *type, size_t length);

/// A name /proc gives a file, its \ooo escapes undone, in place: mountinfo
/// and a ring's fdinfo escape space, tab, newline and backslash so
/// (mangle_path, fs/seq_file.c), an overlay's options those and "," and "="
/// (seq_show_option, include/linux/seq_file.h).
void unescape(char *text);

/// Whether a name the kernel shows for what it holds (a loop device's
/// backing file, a ring's fixed file, an overlay's layer) can lead to a
/// file from here: absolute, and not unlinked (" (deleted)", d_path,
/// fs/d_path.c).
bool names_a_file(const char *path);

/// What a directory's file system tells of its records and files.
struct Trust {
    bool own_inodes;  // directory records carry the files' own numbers
    bool one_device;  // a file reports its directory's device
    // A directory record of type DT_DIR is a directory, numbered as its
    // own, on its parent's device unless it is a mount's root.
    bool own_directories;
};

/// What the file system of dirfd, on dev, tells; cached per device.
Trust trust_of(int dirfd, dev_t dev);

/// Forgets what was learnt per device (fs_kinds.cpp), for reset_mounts_state.
void forget_device_facts();

}  // namespace mounts
}  // namespace host

#endif
