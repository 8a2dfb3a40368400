// dosattrib_decode and dosattrib_clear on any bytes. Input: the bits to
// clear, then the attribute value.
#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <cstdlib>
#include <vector>

#include "platform/linux/dosattrib.h"

namespace {

using Bytes = std::vector<uint8_t>;

void fail(const char *what)
{
    fprintf(stderr, "dosattrib: %s\n", what);
    abort();
}

// Decodes an exactly sized copy, so a read past the value is caught.
bool decode(const Bytes &value, uint32_t *marks)
{
    Bytes copy(value);
    return dosattrib_decode(copy.data(), copy.size(), marks);
}

// The value of a hex digit of either case, -1 for any other byte.
int hex_value(uint8_t c)
{
    static const char digits[] = "0123456789abcdef";
    const char *at = c != 0 ? strchr(digits, tolower(c)) : nullptr;
    return at != nullptr ? static_cast<int>(at - digits) : -1;
}

bool is_upper(uint8_t c) { return c >= 'A' && c <= 'F'; }

bool is_lower(uint8_t c) { return c >= 'a' && c <= 'f'; }

// A byte that clearing changed: a hex digit of the text that only lost
// bits and kept its case, or a byte of a binary word past the text that
// only lost bits.
void check_changed_byte(const Bytes &before, const Bytes &after, size_t i, size_t text_length)
{
    uint8_t was = before[i], now = after[i];
    if (i < text_length) {
        int a = hex_value(was), b = hex_value(now);
        if (a < 0 || b < 0 || (b & ~a) != 0)
            fail("a text byte changed other than by losing bits of its digit");
        if ((is_upper(now) && !is_upper(was)) || (is_lower(now) && !is_lower(was)))
            fail("a digit changed its case");
        return;
    }
    if (i == text_length)
        fail("the terminator changed");
    if ((now & ~was) != 0)
        fail("a binary byte gained bits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint32_t bits = data[0];
    const Bytes value(data + 1, data + size);

    uint32_t marks = 0;
    bool decoded = decode(value, &marks);
    if (decoded && (marks & ~DOSATTRIB_MARKS) != 0)
        fail("marks outside the reported set");

    Bytes after(value);
    bool cleared = dosattrib_clear(after.data(), after.size(), bits);
    if (cleared != decoded)
        fail("clear and decode disagree on what decodes");
    if (!cleared) {
        if (after != value)
            fail("a value that does not decode was changed");
        return 0;
    }

    uint32_t new_marks;
    if (!decode(after, &new_marks))
        fail("cleared value does not decode");
    if (new_marks != (marks & ~bits))
        fail("marks after clearing are not the old marks minus the bits");

    const void *nul = memchr(value.data(), 0, value.size());
    size_t text_length = nul != nullptr
                             ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - value.data())
                             : value.size();
    for (size_t i = 0; i < value.size(); i++)
        if (after[i] != value[i])
            check_changed_byte(value, after, i, text_length);

    Bytes again(after);
    if (!dosattrib_clear(again.data(), again.size(), bits) || again != after)
        fail("clearing twice is not clearing once");
    return 0;
}
