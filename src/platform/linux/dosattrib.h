// The DOS attribute word as Samba and Wine keep it in the extended
// attribute user.DOSATTRIB: hex text, or a binary record behind a (usually
// empty) NUL-terminated text.
#ifndef SKRUB_HOST_DOSATTRIB_H
#define SKRUB_HOST_DOSATTRIB_H

#include <stddef.h>
#include <stdint.h>

// The marks a listing reports; every other stored bit is dropped.
const uint32_t DOSATTRIB_MARKS = 0x01 | 0x02 | 0x04 | 0x20;

/// True and the stored marks in *marks, or false when the value does not decode.
bool dosattrib_decode(const uint8_t *value, size_t length, uint32_t *marks);

/// Clears bits in the value, keeping its form: text is rewritten as text
/// (at most capacity bytes), a binary record is patched in place. True and
/// the new length in *length, or false when the value does not decode.
bool dosattrib_clear(uint8_t *value, size_t *length, size_t capacity, uint32_t bits);

#endif
