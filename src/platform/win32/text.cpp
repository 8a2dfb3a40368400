// UTF-8, as the core holds text, to UTF-16, as Windows does, and back.
#include <string.h>

#include "platform/win32/win32.h"

namespace win32 {

// A high surrogate followed by a low one encodes a single code point above U+FFFF; either may also
// stand alone in a Windows name.
static bool is_high(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
static bool is_low(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool to_wide(const char *text, size_t length, wchar_t *out, size_t capacity, size_t *written)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    size_t n = 0;
    bool after_high = false;  // a lone high surrogate was just stored

    for (size_t i = 0; i < length;) {
        uint32_t c = s[i];
        size_t extra;
        uint32_t least;
        if (c < 0x80) {
            extra = 0;
            least = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            least = 0x80;
            c &= 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            least = 0x800;
            c &= 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            least = 0x10000;
            c &= 0x07;
        } else {
            // Continuation bytes cannot lead, C0 and C1 could only start overlong forms, and F5
            // upwards would pass U+10FFFF.
            return false;
        }
        // Masking also leaves 0 from the leads E0 and F0, so extra tells a real NUL from them.
        if (c == 0 && extra == 0)
            return false;  // no NUL inside a name
        if (length - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; k++) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            c = c << 6 | (s[i + k] & 0x3F);
        }
        // Refuses overlong forms (E0 80 80 gives 0, below 0x800) and F4 90 80 80, which gives
        // 0x110000. Surrogates pass: ED A0 80 becomes D800.
        if (c < least || c > 0x10FFFF)
            return false;
        // A pair written as two three-byte forms would not come back the same.
        if (after_high && is_low(c))
            return false;
        i += extra + 1;
        size_t units = c >= 0x10000 ? 2 : 1;
        // The >= keeps one unit free for the terminator.
        if (n + units >= capacity)
            return false;
        if (units == 2) {
            c -= 0x10000;
            // U+1F600 leaves 0xF600, stored as D83D DE00.
            out[n++] = static_cast<wchar_t>(0xD800 + (c >> 10));
            out[n++] = static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        } else {
            out[n++] = static_cast<wchar_t>(c);
        }
        // The units test matters: U+1D800 was reduced to 0xD800 above and would otherwise pass for
        // a lone high surrogate.
        after_high = units == 1 && is_high(c);
    }
    out[n] = L'\0';
    *written = n;
    return true;
}

bool to_utf8(const wchar_t *text, size_t length, char *out, size_t capacity, size_t *written)
{
    size_t n = 0;

    for (size_t i = 0; i < length; i++) {
        uint32_t c = static_cast<uint16_t>(text[i]);
        if (c == 0)
            return false;
        // D83D DE00 joins into 0x1F600 and takes four bytes. A surrogate without its partner stays
        // as it is and takes the three-byte branch, the form to_wide accepts.
        if (is_high(c) && i + 1 < length && is_low(static_cast<uint16_t>(text[i + 1]))) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint16_t>(text[i + 1]) - 0xDC00);
            i++;
        }
        unsigned char b[4];
        size_t k;
        if (c < 0x80) {
            b[0] = static_cast<unsigned char>(c);
            k = 1;
        } else if (c < 0x800) {
            b[0] = static_cast<unsigned char>(0xC0 | c >> 6);
            b[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            k = 2;
        } else if (c < 0x10000) {
            b[0] = static_cast<unsigned char>(0xE0 | c >> 12);
            b[1] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
            b[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            k = 3;
        } else {
            b[0] = static_cast<unsigned char>(0xF0 | c >> 18);
            b[1] = static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F));
            b[2] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
            b[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            k = 4;
        }
        // The sequence is built in b first, so a character is stored whole or not at all. On
        // failure out keeps the earlier characters, without a terminator.
        if (n + k >= capacity)
            return false;
        memcpy(out + n, b, k);
        n += k;
    }
    out[n] = '\0';
    *written = n;
    return true;
}

}  // namespace win32
