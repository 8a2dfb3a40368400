// The in-use snapshot's calls (in_use.h) and the one State behind them;
// the scan that fills it is in_use_scan.cpp, the files it is split into
// are named in in_use_state.h.
//
//   in_use_snapshot     taken once, or again when forced
//   file_in_use         by the whole devices, the filter, then a stat
//   directory_in_use    a working or root directory, or a layer
//   directory_is_layer  a layer of a mounted overlay
//   may_not_answer_*    by the snapshot's mount table
//   bind_mounts_possible  by the mount table
//   subdirectories_listed_whole  by the mount table and the file system
//   reset_in_use_state  all of State freed and put back as at start
#include "platform/linux/in_use.h"

#include <stdlib.h>
#include <string.h>

#include "platform/linux/in_use_state.h"

namespace host {

namespace snapshot {
State state;
}  // namespace snapshot

using namespace snapshot;

bool in_use_taken;

void take_in_use_snapshot(const char *proc, bool force)
{
    if (in_use_taken && !force)
        return;
    reset_in_use_state();
    in_use_taken = true;
    size_t length = strnlen(proc, sizeof(state.proc));
    if (length == sizeof(state.proc))
        return;
    memcpy(state.proc, proc, length + 1);
    state.complete = take_snapshot(proc) && gather_devices();
}

bool in_use_complete() { return state.complete; }

// What the filter could not rule out, by a stat of the name.
__attribute__((noinline)) static bool held_by_stat(const Candidate &file)
{
    struct statx sx;
    if (identity_at(file.dirfd, file.name, AT_SYMLINK_NOFOLLOW | SNAPSHOT_FLAGS, &sx) != 0)
        return true;  // cannot tell; and a file gone cannot be deleted
    if (forms_of_device(dev_of(sx)) != 0)
        return true;
    if (!bloom_has(sx.stx_ino))
        return false;
    uint8_t forms = forms_held(sx.stx_ino, true);
    if (forms & ANY_DEVICE)
        return true;
    if (forms_held(sx.stx_ino, false, dev_of(sx)) & OWN_FILE)
        return true;
    if (forms & MAPPED) {
        // A mapping shows its superblock's device: held where the mount of
        // this name is of that device.
        const Mount *m = (sx.stx_mask & STATX_MNT_ID) ? mount_of(sx.stx_mnt_id) : nullptr;
        if (m == nullptr)
            return true;
        return (forms_held(sx.stx_ino, false, m->dev) & MAPPED) != 0;
    }
    return false;
}

// The filter alone answers for most files, without a frame for the stat.
bool file_in_use(const Candidate &file)
{
    if (!state.complete)
        return true;
    if (forms_of_device(file.dir_dev) != 0)
        return true;
    Trust trust = file.stated ? Trust{true, false, false} : trust_of(file.dirfd, file.dir_dev);
    if (trust.own_inodes && !bloom_has(file.ino))
        return false;
    if (trust.one_device && !may_hold_on(file.dir_dev))
        return false;
    return held_by_stat(file);
}

// Whether a directory is held in one of the forms given; always after an
// incomplete snapshot.
static bool directory_held(dev_t dev, ino_t ino, uint8_t forms)
{
    if (!state.complete || (forms_of_device(dev) & forms) != 0)
        return true;
    return bloom_has(ino) && (forms_held(ino, false, dev) & forms) != 0;
}

bool directory_is_layer(dev_t dev, ino_t ino) { return directory_held(dev, ino, LAYER); }

bool directory_in_use(dev_t dev, ino_t ino)
{
    return directory_held(dev, ino, OWN_DIRECTORY | LAYER);
}

bool may_not_answer_at(uint64_t mount_id)
{
    if (!state.complete || mount_id == 0)
        return true;
    const Mount *m = mount_of(mount_id);
    return m == nullptr || m->may_not_answer;
}

bool may_not_answer_below(uint64_t mount_id)
{
    if (!state.complete)
        return true;
    if (!state.any_may_not_answer)
        return false;
    for (size_t i = 0; i < state.mount_count; i++) {
        const Mount &m = state.mounts[i];
        if (m.may_not_answer && (m.parent == mount_id || mount_id == 0))
            return true;
    }
    return false;
}

// A mount's root on its parent's device is a second mount of that device:
// where dev is mounted once, that one mount holds every name on it.
bool bind_mounts_possible(dev_t dev)
{
    if (!state.complete)
        return true;
    size_t mounts = 0;
    for (size_t i = 0; i < state.mount_count; i++)
        mounts += state.mounts[i].dev == dev;
    return mounts != 1;
}

bool subdirectories_listed_whole(int dirfd, dev_t dev, uint64_t mount_id)
{
    if (!state.complete || mount_id == 0 || mount_of(mount_id) == nullptr ||
        !trust_of(dirfd, dev).own_directories)
        return false;
    for (size_t i = 0; i < state.mount_count; i++) {
        const Mount &m = state.mounts[i];
        if (m.parent == mount_id && m.id != mount_id)
            return false;
    }
    return true;
}

void reset_in_use_state()
{
    for (size_t k = 0; k < state.found_count; k++)
        free(state.found[k].items);
    free(state.mounts);
    free(state.mount_text);
    free(state.bloom);
    free(state.devices);
    state = State{};
    in_use_taken = false;
}

}  // namespace host
