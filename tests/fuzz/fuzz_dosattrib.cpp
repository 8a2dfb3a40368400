// dosattrib_decode and dosattrib_clear on any bytes. Input: the bits to
// clear, a byte giving the room clear may use, then the attribute value.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <cstdlib>
#include <string>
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
bool decode(const uint8_t *value, size_t length, uint32_t *marks)
{
    Bytes copy(value, value + length);
    return dosattrib_decode(copy.data(), copy.size(), marks);
}

// A value is binary when bytes follow its first NUL.
bool is_binary(const uint8_t *value, size_t length)
{
    const void *nul = memchr(value, 0, length);
    return nul != nullptr && static_cast<const uint8_t *>(nul) + 1 != value + length;
}

std::string text_of(const uint8_t *value, size_t length)
{
    std::string s(reinterpret_cast<const char *>(value), length);
    return s.substr(0, s.find('\0'));
}

bool prefixed(const std::string &text)
{
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint32_t bits = data[0];
    const uint8_t *value = data + 2;
    const size_t length = size - 2;
    const size_t room = length + (data[1] & 7u);
    const size_t capacity = room > 3 ? room - 3 : 0;

    uint32_t marks = 0;
    bool decoded = decode(value, length, &marks);

    Bytes buffer(value, value + length);
    if (buffer.size() < capacity)
        buffer.resize(capacity, 0xEE);
    size_t cleared_length = length;
    bool cleared = dosattrib_clear(buffer.data(), &cleared_length, capacity, bits);
    if (cleared && !decoded)
        fail("cleared a value that does not decode");
    if (decoded && !cleared && capacity >= length)
        fail("did not clear a value that decodes");
    if (!cleared)
        return 0;
    if (cleared_length > buffer.size())
        fail("new length past the buffer");

    const uint8_t *after = buffer.data();
    uint32_t new_marks;
    if (!decode(after, cleared_length, &new_marks))
        fail("cleared value does not decode");
    if (new_marks != (marks & ~bits))
        fail("marks after clearing are not the old marks minus the bits");

    if (is_binary(value, length)) {
        // Patched in place: only the aligned attribute word changes, and it
        // only loses bits.
        if (cleared_length != length)
            fail("binary value changed its length");
        size_t word = SIZE_MAX;
        for (size_t i = 0; i < length; i++) {
            if (after[i] == value[i])
                continue;
            if (word == SIZE_MAX)
                word = i / 4 * 4;
            if (i >= word + 4 || (after[i] & ~value[i]) != 0)
                fail("binary bytes outside the word changed, or bits were set");
        }
        if (word != SIZE_MAX && word <= text_of(value, length).size())
            fail("binary change inside the text");
    } else {
        // Rewritten as text in the same form: the terminator and the 0x
        // prefix stay, and every bit but those cleared is kept.
        if (is_binary(after, cleared_length))
            fail("text became binary");
        bool terminated = value[length - 1] == 0;
        if (terminated != (after[cleared_length - 1] == 0))
            fail("terminator not kept");
        std::string old_text = text_of(value, length), new_text = text_of(after, cleared_length);
        if (prefixed(old_text) != prefixed(new_text))
            fail("prefix not kept");
        if (new_text.size() > old_text.size())
            fail("text grew");
        uint32_t old_word = static_cast<uint32_t>(strtoul(old_text.c_str(), nullptr, 16));
        uint32_t new_word = static_cast<uint32_t>(strtoul(new_text.c_str(), nullptr, 16));
        if (new_word != (old_word & ~bits))
            fail("text word lost other bits");
    }

    Bytes again(after, after + cleared_length);
    size_t again_length = cleared_length;
    bool twice = dosattrib_clear(again.data(), &again_length, cleared_length, bits);
    again.resize(again_length);
    if (!twice || again != Bytes(after, after + cleared_length))
        fail("clearing twice is not clearing once");
    return 0;
}
