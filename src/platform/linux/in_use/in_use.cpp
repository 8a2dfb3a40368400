// The queries of in_use.h, and the one snapshot they read, which no other
// file reaches: it is taken at the first question (scan.cpp builds it,
// records.cpp gathers its devices), and read only from then on. The files
// it is split into are named in snapshot.h.
//
//   settled             the snapshot, taken first if it is not
//   file_in_use         by the whole devices, the filter, then a stat
//   directory_in_use    a working or root directory, or a layer
//   reset_in_use_state  the snapshot freed and put back as at start
#include "platform/linux/in_use/in_use.h"

#include <stdlib.h>
#include <string.h>

#include "platform/linux/in_use/snapshot.h"

namespace host {

using namespace snapshot;

static Snapshot current;

// Out of line: taken once a run, and kept out of the per-entry paths that
// ask through settled() (a flattened read_marks among them).
__attribute__((noinline)) void in_use_snapshot(const char *proc, bool force)
{
    if (current.taken && !force)
        return;
    reset_in_use_state();
    spare_descriptors();  // the listings give up descriptors for the scan
    current.taken = true;
    current.complete = take_snapshot(proc, current);
    if (current.complete && !gather_devices(current)) {
        current.complete = false;
        current.gap = "no memory for the snapshot";
    }
}

bool in_use_taken() { return current.taken; }

// Inline: every removal asks, and almost always finds it taken.
static inline const Snapshot &settled()
{
    if (!current.taken)
        in_use_snapshot();
    return current;
}

// What an incomplete snapshot answers, noted: something stays for want of it.
static bool blind()
{
    current.answered_blind = true;
    return true;
}

// Asked where a read-only mark would be cleared: false keeps it.
bool in_use_complete()
{
    if (settled().complete)
        return true;
    (void)blind();
    return false;
}

const char *in_use_kept_unseen() { return current.answered_blind ? current.gap : nullptr; }

// What the filter could not rule out, by a stat of the name.
__attribute__((noinline)) static bool held_by_stat(const Snapshot &s, const Candidate &file)
{
    struct statx sx;
    if (identity_at(file.dirfd, file.name, AT_SYMLINK_NOFOLLOW | SNAPSHOT_FLAGS, &sx) != 0)
        return true;  // cannot tell; and a file gone cannot be deleted
    if (forms_of_device(s, dev_of(sx)) != 0)
        return true;
    if (!bloom_has(s, sx.stx_ino))
        return false;
    uint8_t forms = forms_held(s, sx.stx_ino, true);
    if (forms & ANY_DEVICE)
        return true;
    if (forms_held(s, sx.stx_ino, false, dev_of(sx)) & OWN_FILE)
        return true;
    if (forms & MAPPED) {
        // A mapping shows its superblock's device: held where the mount of
        // this name is of that device.
        const Mount *m = (sx.stx_mask & STATX_MNT_ID) ? mount_of(sx.stx_mnt_id) : nullptr;
        if (m == nullptr)
            return true;
        return (forms_held(s, sx.stx_ino, false, m->dev) & MAPPED) != 0;
    }
    return false;
}

// The filter alone answers for most files, without a frame for the stat.
bool file_in_use(const Candidate &file)
{
    const Snapshot &s = settled();
    if (!s.complete)
        return blind();
    if (forms_of_device(s, file.dir_dev) != 0)
        return true;
    Trust trust = file.stated ? Trust{true, false, false} : trust_of(file.dirfd, file.dir_dev);
    if (trust.own_inodes && !bloom_has(s, file.ino))
        return false;
    if (trust.one_device && !may_hold_on(s, file.dir_dev))
        return false;
    return held_by_stat(s, file);
}

// Whether a directory is held in one of the forms given; always after an
// incomplete snapshot.
static bool directory_held(dev_t dev, ino_t ino, uint8_t forms)
{
    const Snapshot &s = settled();
    if (!s.complete)
        return blind();
    if ((forms_of_device(s, dev) & forms) != 0)
        return true;
    return bloom_has(s, ino) && (forms_held(s, ino, false, dev) & forms) != 0;
}

bool directory_in_use(dev_t dev, ino_t ino)
{
    return directory_held(dev, ino, OWN_DIRECTORY | LAYER);
}

bool overlay_holds(dev_t overlay)
{
    const Snapshot &s = settled();
    if (!s.complete)
        return blind();
    if (overlay == 0)
        return true;
    return forms_of_device(s, overlay) != 0 || may_hold_on(s, overlay) || directory_on(s, overlay);
}

void reset_in_use_state()
{
    for (size_t k = 0; k < current.found_count; k++)
        free(current.found[k].items);
    free(current.bloom);
    free(current.devices);
    current = Snapshot{};
}

}  // namespace host
