// The in-use snapshot's calls (in_use.h) and the one State behind them;
// the scan that fills it is in_use_scan.cpp, the files it is split into
// are named in in_use_state.h.
//
//   in_use_snapshot     taken once, at the first question, or again when forced
//   file_in_use         by the whole devices, the filter, then a stat
//   directory_in_use    a working or root directory, or a layer
//   reset_in_use_state  all of State freed and put back as at start
#include "platform/linux/in_use/in_use.h"

#include <stdlib.h>
#include <string.h>

#include "platform/linux/in_use/snapshot.h"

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
    state.complete = take_snapshot(proc) && gather_devices();
}

bool in_use_complete()
{
    in_use_snapshot();
    return state.complete;
}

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
    in_use_snapshot();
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
    in_use_snapshot();
    if (!state.complete || (forms_of_device(dev) & forms) != 0)
        return true;
    return bloom_has(ino) && (forms_held(ino, false, dev) & forms) != 0;
}

bool directory_in_use(dev_t dev, ino_t ino)
{
    return directory_held(dev, ino, OWN_DIRECTORY | LAYER);
}

void reset_in_use_state()
{
    for (size_t k = 0; k < state.found_count; k++)
        free(state.found[k].items);
    free(state.bloom);
    free(state.devices);
    state = State{};
    in_use_taken = false;
}

}  // namespace host
