// The records of the in-use snapshot and what is looked up in them.
//
//   bloom_has       the inode filter every scanning thread sets bits in
//   note            a record added to a thread's batch
//   settle          a batch sorted by inode, duplicates dropped
//   forms_held      what is held under an inode number, by device or not
//   gather_devices  the devices held files lie on, and the whole devices
#include <stdlib.h>

#include <algorithm>
#include <initializer_list>

#include "platform/linux/in_use/snapshot.h"

namespace host {
namespace snapshot {

uint64_t mix(ino_t ino)
{
    uint64_t h = static_cast<uint64_t>(ino) * 0x9E3779B97F4A7C15ull;
    return h ^ h >> 31;
}

// Set by every scanning thread at once: each bit atomically.
static void bloom_add(uint64_t *bloom, ino_t ino)
{
    uint64_t h = mix(ino);
    for (uint64_t bit : {h % BLOOM_BITS, (h >> 32) % BLOOM_BITS})
        __atomic_fetch_or(&bloom[bit / 64], uint64_t{1} << bit % 64, __ATOMIC_RELAXED);
}

bool bloom_has(const Snapshot &s, ino_t ino)
{
    uint64_t h = mix(ino);
    for (uint64_t bit : {h % BLOOM_BITS, (h >> 32) % BLOOM_BITS})
        if (!(s.bloom[bit / 64] >> bit % 64 & 1))
            return false;
    return true;
}

void note(Batch &b, dev_t dev, ino_t ino, uint8_t form)
{
    if (b.count > 0) {
        const Record &last = b.items[b.count - 1];
        if (last.dev == dev && last.ino == ino && last.forms == form)
            return;  // the segments of one mapping, a descriptor dup'ed
    }
    if (b.count == b.capacity) {
        size_t grown = b.capacity == 0 ? 1024 : b.capacity * 2;
        Record *items = static_cast<Record *>(realloc(b.items, grown * sizeof(Record)));
        if (items == nullptr) {
            b.failed = true;
            return;
        }
        b.items = items;
        b.capacity = grown;
    }
    b.items[b.count++] = Record{dev, ino, form};
    bloom_add(b.bloom, ino);
}

bool by_inode(const Record &a, const Record &b)
{
    if (a.ino != b.ino)
        return a.ino < b.ino;
    if (a.dev != b.dev)
        return a.dev < b.dev;
    return a.forms < b.forms;
}

// Sorted by inode, duplicates dropped, for the lookups after the scan.
void settle(Batch &b)
{
    std::sort(b.items, b.items + b.count, by_inode);
    size_t kept = 0;
    for (size_t i = 0; i < b.count; i++)
        if (kept == 0 || by_inode(b.items[kept - 1], b.items[i]))
            b.items[kept++] = b.items[i];
    b.count = kept;
}

uint8_t forms_held(const Snapshot &s, ino_t ino, bool any_device, dev_t dev)
{
    uint8_t forms = 0;
    for (size_t k = 0; k < s.found_count; k++) {
        const Batch &b = s.found[k];
        const Record key{0, ino, 0};
        for (const Record *r = std::lower_bound(b.items, b.items + b.count, key, by_inode);
             r < b.items + b.count && r->ino == ino; r++)
            if (any_device || r->dev == dev)
                forms = static_cast<uint8_t>(forms | r->forms);
    }
    return forms;
}

// Every device a record of a file names, once the batches are settled, and
// apart every device a working or root directory lies on, which holds no
// file; false when memory ran out.
bool gather_devices(Snapshot &s)
{
    size_t total = 0;
    for (size_t k = 0; k < s.found_count; k++)
        total += s.found[k].count;
    s.devices = static_cast<dev_t *>(malloc(2 * (total + 1) * sizeof(dev_t)));
    if (s.devices == nullptr)
        return false;
    s.directory_devices = s.devices + total + 1;
    for (size_t k = 0; k < s.found_count; k++)
        for (size_t i = 0; i < s.found[k].count; i++) {
            const Record &r = s.found[k].items[i];
            if (r.forms & WHOLE_DEVICE) {
                if (s.whole_count == MAX_WHOLE)
                    return false;
                s.whole[s.whole_count++] = r;
            } else if (r.forms & ANY_DEVICE)
                s.any_device = true;
            else if (r.forms & (OWN_FILE | MAPPED))
                s.devices[s.device_count++] = r.dev;
            if (r.forms & OWN_DIRECTORY)
                s.directory_devices[s.directory_device_count++] = r.dev;
        }
    std::sort(s.devices, s.devices + s.device_count);
    s.device_count = static_cast<size_t>(std::unique(s.devices, s.devices + s.device_count) -
                                         s.devices);
    dev_t *dirs = s.directory_devices;
    std::sort(dirs, dirs + s.directory_device_count);
    s.directory_device_count = static_cast<size_t>(
        std::unique(dirs, dirs + s.directory_device_count) - dirs);
    return true;
}

uint8_t forms_of_device(const Snapshot &s, dev_t dev)
{
    uint8_t forms = 0;
    for (size_t i = 0; i < s.whole_count; i++)
        if (s.whole[i].dev == dev)
            forms = static_cast<uint8_t>(forms | s.whole[i].forms);
    return forms;
}

bool may_hold_on(const Snapshot &s, dev_t dev)
{
    return s.any_device || std::binary_search(s.devices, s.devices + s.device_count, dev);
}

bool directory_on(const Snapshot &s, dev_t dev)
{
    return std::binary_search(s.directory_devices, s.directory_devices + s.directory_device_count,
                              dev);
}

}  // namespace snapshot
}  // namespace host
