#include "platform/linux/dosattrib.h"

#include <string.h>

namespace {

enum Form { TEXT, BINARY };

struct Layout {
    Form form;
    size_t text_length;  // the hex text, without its NUL
    size_t word_offset;  // binary: where the attribute word stands
};

uint32_t read_le(const uint8_t *p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

size_t align(size_t offset, size_t to)
{
    return (offset + to - 1) / to * to;
}

// Text is the bytes up to the first NUL, or the whole value when there is
// no NUL or nothing follows it; anything after the NUL is a binary record.
bool locate(const uint8_t *value, size_t length, Layout *layout)
{
    if (length == 0)
        return false;
    const uint8_t *nul = static_cast<const uint8_t *>(memchr(value, 0, length));
    size_t text = nul != nullptr ? static_cast<size_t>(nul - value) : length;

    layout->text_length = text;
    if (nul == nullptr || text + 1 == length) {
        layout->form = TEXT;
        return true;
    }
    layout->form = BINARY;
    size_t at = align(text + 1, 2);
    if (at + 4 > length)
        return false;
    uint32_t version = read_le(value + at, 2);
    if (read_le(value + at + 2, 2) != version)
        return false;
    at = align(at + 4, 4);
    if (version == 1)
        layout->word_offset = at;
    else if (version >= 2 && version <= 5)
        layout->word_offset = at + 4;
    else
        return false;
    return layout->word_offset + 4 <= length;
}

bool parse_hex(const uint8_t *text, size_t length, uint32_t *word, bool *prefixed)
{
    *prefixed = length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (*prefixed) {
        text += 2;
        length -= 2;
    }
    if (length == 0 || length > 8)
        return false;
    uint32_t v = 0;
    for (size_t i = 0; i < length; i++) {
        uint8_t c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10u;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10u;
        else
            return false;
        v = v << 4 | digit;
    }
    *word = v;
    return true;
}

}  // namespace

bool dosattrib_decode(const uint8_t *value, size_t length, uint32_t *marks)
{
    Layout layout;
    uint32_t word;
    bool prefixed;

    if (!locate(value, length, &layout))
        return false;
    if (layout.form == TEXT) {
        if (!parse_hex(value, layout.text_length, &word, &prefixed))
            return false;
    } else {
        word = read_le(value + layout.word_offset, 4);
    }
    *marks = word & DOSATTRIB_MARKS;
    return true;
}

bool dosattrib_clear(uint8_t *value, size_t *length, size_t capacity, uint32_t bits)
{
    Layout layout;
    uint32_t word;
    bool prefixed;

    if (!locate(value, *length, &layout))
        return false;
    if (layout.form == BINARY) {
        word = read_le(value + layout.word_offset, 4) & ~bits;
        for (int i = 0; i < 4; i++)
            value[layout.word_offset + i] = static_cast<uint8_t>(word >> (8 * i));
        return true;
    }
    if (!parse_hex(value, layout.text_length, &word, &prefixed))
        return false;
    word &= ~bits;
    char text[16];
    size_t n = 0;
    if (prefixed) {
        text[n++] = '0';
        text[n++] = 'x';
    }
    static const char digits[] = "0123456789abcdef";
    int shift = 28;
    while (shift > 0 && (word >> shift & 0xF) == 0)
        shift -= 4;
    for (; shift >= 0; shift -= 4)
        text[n++] = digits[word >> shift & 0xF];
    bool terminated = layout.text_length < *length;
    if (n + (terminated ? 1 : 0) > capacity)
        return false;
    memcpy(value, text, n);
    if (terminated)
        value[n++] = 0;
    *length = n;
    return true;
}
