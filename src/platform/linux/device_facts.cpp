// The per-device facts the host keeps, each told once per file system.
#include "platform/linux/host.h"

namespace host {

bool recall_fact(const DeviceFacts &facts, dev_t dev, bool *fact)
{
    size_t known = facts.seen < DeviceFacts::SIZE ? facts.seen : DeviceFacts::SIZE;
    for (size_t i = 0; i < known; i++)
        if (facts.known[i].dev == dev) {
            *fact = facts.known[i].fact;
            return true;
        }
    return false;
}

bool remember_fact(DeviceFacts &facts, dev_t dev, bool fact)
{
    auto &slot = facts.known[facts.seen++ % DeviceFacts::SIZE];
    slot.dev = dev;
    slot.fact = fact;
    return fact;
}

}  // namespace host
