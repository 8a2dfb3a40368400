// The DOS attribute word as Samba and Wine keep it in the extended
// attribute user.DOSATTRIB: hex text, or a binary record behind a (usually
// empty) NUL-terminated text; and the word NTFS keeps itself, as its
// drivers give it.
#ifndef SKRUB_HOST_DOSATTRIB_H
#define SKRUB_HOST_DOSATTRIB_H

#include <stddef.h>
#include <stdint.h>

// The marks a listing reports; every other stored bit is dropped.
const uint32_t DOSATTRIB_MARKS = 0x01 | 0x02 | 0x04 | 0x20;

/// True and the stored marks in *marks, or false when the value does not
/// decode. A binary record of a version not known here, or cut short, is
/// read from the hex text in front of it instead.
bool dosattrib_decode(const uint8_t *value, size_t length, uint32_t *marks);

/// Clears bits in the value in place, in every form that carries them: the
/// hex digits of the text keep their case and the text its prefix and
/// width, and a binary record has its word patched. False, and the value
/// untouched, when it does not decode.
bool dosattrib_clear(uint8_t *value, size_t length, uint32_t bits);

const size_t NTFS_WORD_SIZE = 4;

/// The NTFS attribute word (FILE_ATTRIBUTE_*) as ntfs-3g and the kernel's
/// ntfs3 give it in system.ntfs_attrib_be: four bytes, most significant
/// first. True and its marks in *marks: read-only, hidden and system, and
/// archived for a file only, since ntfs-3g marks every directory it makes
/// archived (0x30). The directory bit and Windows' own bits (normal,
/// compressed, not indexed, ...) are dropped. False for any other length.
bool ntfs_word_decode(const uint8_t *value, size_t length, bool directory, uint32_t *marks);

/// Clears bits in a four-byte word in place, every other bit left as it
/// is. False, and the value untouched, for any other length.
bool ntfs_word_clear(uint8_t *value, size_t length, uint32_t bits);

#endif
