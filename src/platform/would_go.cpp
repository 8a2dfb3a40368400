// The set of would_go.h: open addressing over the digests, 0 for a free
// slot, at most half full.
#include "platform/would_go.h"

#include <stdlib.h>

namespace would_go {

static struct State {
    bool on;
    uint64_t *slots;
    size_t capacity;  // a power of two
    size_t used;
} state;

static void mix(uint64_t &h, const void *data, size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 0x100000001b3ULL;
}

// FNV-1a.
uint64_t key(uint64_t directory_high, uint64_t directory_low, const void *name, size_t bytes)
{
    uint64_t h = 0xcbf29ce484222325ULL;
    mix(h, &directory_high, sizeof(directory_high));
    mix(h, &directory_low, sizeof(directory_low));
    mix(h, name, bytes);
    return h != 0 ? h : 1;
}

static size_t probe(const uint64_t *slots, size_t capacity, uint64_t key)
{
    size_t i = static_cast<size_t>(key) & (capacity - 1);
    while (slots[i] != 0 && slots[i] != key)
        i = (i + 1) & (capacity - 1);
    return i;
}

bool contains(uint64_t key)
{
    return state.used != 0 && state.slots[probe(state.slots, state.capacity, key)] == key;
}

static bool grow()
{
    size_t capacity = state.capacity == 0 ? 1024 : state.capacity * 2;
    uint64_t *slots = static_cast<uint64_t *>(calloc(capacity, sizeof(uint64_t)));
    if (slots == nullptr)
        return false;
    for (size_t i = 0; i < state.capacity; i++)
        if (state.slots[i] != 0)
            slots[probe(slots, capacity, state.slots[i])] = state.slots[i];
    free(state.slots);
    state.slots = slots;
    state.capacity = capacity;
    return true;
}

bool reserve(size_t more)
{
    while ((state.used + more) * 2 > state.capacity)
        if (!grow())
            return false;
    return true;
}

bool remember(uint64_t key)
{
    if (!reserve(1))
        return false;
    size_t i = probe(state.slots, state.capacity, key);
    if (state.slots[i] == 0) {
        state.slots[i] = key;
        state.used++;
    }
    return true;
}

bool empty() { return state.used == 0; }

bool on() { return state.on; }

void start() { state.on = true; }

void reset()
{
    free(state.slots);
    state = State{};
}

}  // namespace would_go
