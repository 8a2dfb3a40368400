#include "platform/linux/dosattrib.h"

#include <string.h>

namespace {

struct Layout {
    size_t text_length;  // the hex text, without its NUL
    size_t digits;       // where its hex digits start, past any "0x"
    bool text_ok;        // the text parses
    uint32_t text_word;
    bool binary_ok;      // a record of a known version follows the NUL
    size_t word_offset;  // where the record's attribute word stands
};

uint32_t read_le(const uint8_t *p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

size_t align(size_t offset, size_t to) { return (offset + to - 1) / to * to; }

int hex_value(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void parse_text(const uint8_t *text, size_t length, Layout *layout)
{
    bool prefixed = length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    layout->digits = prefixed ? 2 : 0;
    layout->text_ok = false;
    size_t count = length - layout->digits;
    if (count == 0 || count > 8)
        return;
    uint32_t v = 0;
    for (size_t i = layout->digits; i < length; i++) {
        int digit = hex_value(text[i]);
        if (digit < 0)
            return;
        v = v << 4 | static_cast<uint32_t>(digit);
    }
    layout->text_word = v;
    layout->text_ok = true;
}

// The record behind the NUL: version twice, then the word, after a flags
// field from version 2 on. Versions not known here are refused.
void parse_binary(const uint8_t *value, size_t length, size_t start, Layout *layout)
{
    layout->binary_ok = false;
    size_t at = align(start, 2);
    if (at + 4 > length)
        return;
    uint32_t version = read_le(value + at, 2);
    if (read_le(value + at + 2, 2) != version)
        return;
    at = align(at + 4, 4);
    if (version == 1)
        layout->word_offset = at;
    else if (version >= 2 && version <= 5)
        layout->word_offset = at + 4;
    else
        return;
    layout->binary_ok = layout->word_offset + 4 <= length;
}

// Text is the bytes up to the first NUL, or the whole value when there is
// no NUL; anything after the NUL is a binary record.
bool locate(const uint8_t *value, size_t length, Layout *layout)
{
    if (length == 0)
        return false;
    const uint8_t *nul = static_cast<const uint8_t *>(memchr(value, 0, length));
    layout->text_length = nul != nullptr ? static_cast<size_t>(nul - value) : length;
    parse_text(value, layout->text_length, layout);
    layout->binary_ok = false;
    if (nul != nullptr && layout->text_length + 1 < length)
        parse_binary(value, length, layout->text_length + 1, layout);
    return layout->binary_ok || layout->text_ok;
}

// Each digit loses the bits it carries and keeps its case; the width stays.
void clear_text(uint8_t *value, const Layout &layout, uint32_t bits)
{
    for (size_t i = layout.text_length; i > layout.digits && bits != 0; i--, bits >>= 4) {
        uint8_t &c = value[i - 1];
        int digit = hex_value(c) & ~static_cast<int>(bits & 0xF);
        if (digit < 10)
            c = static_cast<uint8_t>('0' + digit);
        else
            c = static_cast<uint8_t>((c >= 'a' ? 'a' : 'A') + digit - 10);
    }
}

}  // namespace

bool dosattrib_decode(const uint8_t *value, size_t length, uint32_t *marks)
{
    Layout layout;
    if (!locate(value, length, &layout))
        return false;
    uint32_t word = layout.binary_ok ? read_le(value + layout.word_offset, 4) : layout.text_word;
    *marks = word & DOSATTRIB_MARKS;
    return true;
}

bool dosattrib_clear(uint8_t *value, size_t length, uint32_t bits)
{
    Layout layout;
    if (!locate(value, length, &layout))
        return false;
    if (layout.binary_ok) {
        uint32_t word = read_le(value + layout.word_offset, 4) & ~bits;
        for (int i = 0; i < 4; i++)
            value[layout.word_offset + i] = static_cast<uint8_t>(word >> (8 * i));
    }
    // The text in front of a record goes too, for readers that take it.
    if (layout.text_ok)
        clear_text(value, layout, bits);
    return true;
}

bool ntfs_word_decode(const uint8_t *value, size_t length, bool directory, uint32_t *marks)
{
    if (length != NTFS_WORD_SIZE)
        return false;
    uint32_t word = 0;
    for (size_t i = 0; i < NTFS_WORD_SIZE; i++)
        word = word << 8 | value[i];
    *marks = word & (directory ? DOSATTRIB_MARKS & ~0x20u : DOSATTRIB_MARKS);
    return true;
}

bool ntfs_word_clear(uint8_t *value, size_t length, uint32_t bits)
{
    if (length != NTFS_WORD_SIZE)
        return false;
    for (size_t i = 0; i < NTFS_WORD_SIZE; i++)
        value[i] = static_cast<uint8_t>(value[i] & ~(bits >> (8 * (NTFS_WORD_SIZE - 1 - i))));
    return true;
}
