// What a dry run would have removed, kept alike by every host: names by a
// 64-bit digest of their directory's identity (two words the host picks)
// and their bytes, in a set that only grows until reset.
#ifndef SKRUB_PLATFORM_WOULD_GO_H
#define SKRUB_PLATFORM_WOULD_GO_H

#include <stddef.h>
#include <stdint.h>

namespace would_go {

// Two names of one run that met in all 64 bits would only make the report
// leave one of them out.
uint64_t key(uint64_t directory_high, uint64_t directory_low, const void *name, size_t bytes);
bool contains(uint64_t key);
// Whether nothing would go yet, as in every real run: what asks of a name
// tests this first and leaves the name's key unmade.
bool empty();
// False when there is no memory left to remember it.
bool remember(uint64_t key);
// Room for more keys, so that remembering that many cannot fail; false
// when there is no memory for it.
bool reserve(size_t more);
// Whether a dry run is on; start turns it on, reset off, the set emptied.
bool on();
void start();
void reset();

}  // namespace would_go

#endif
