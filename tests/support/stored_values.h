// user.DOSATTRIB values as Wine and Samba store them, for the host tests.
#ifndef SKRUB_TESTS_HOST_STORED_VALUES_H
#define SKRUB_TESTS_HOST_STORED_VALUES_H

#include <stdint.h>

#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Hex text, NUL-terminated as older Samba writes it, or bare as Wine does.
inline Bytes text(const std::string &s, bool nul)
{
    Bytes b(s.begin(), s.end());
    if (nul)
        b.push_back(0);
    return b;
}

// Samba 4.17's record: empty text, version 5 twice, flags 0x11, the word,
// then eight bytes of creation time.
inline Bytes v5(uint8_t word)
{
    return {0,    0, 5, 0, 5,    0,    0,    0,    0x11, 0,    0,    0,
            word, 0, 0, 0, 0x61, 0xee, 0x46, 0x25, 0xc1, 0x90, 0xdd, 0x01};
}

#endif
