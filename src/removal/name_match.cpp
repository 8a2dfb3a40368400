#include <string.h>

#include "common/path.h"
#include "common/utf8.h"
#include "removal/removal.h"

// A name part is at most 253 bytes. part_matches is never further into the
// pattern part than into the file part, and reads a character (at most 4
// bytes) from there, so it never looks past index 255 of a pattern part: a
// longer pattern part is cut to 256 bytes without changing a result.
static const size_t NAME_PART_MAX = CCHMAXPATH - 1;
static const size_t PATTERN_PART_MAX = CCHMAXPATH;

bool split_name(const char *text, NamePart *name, NamePart *extension)
{
    NamePart *parts[2] = {name, extension};
    int found = 0;
    const char *p = text;

    while (found < 2) {
        while (*p == '.')
            p++;
        if (*p == '\0')
            break;
        const char *start = p;
        while (*p != '\0' && *p != '.')
            p++;
        parts[found]->start = start;
        parts[found]->length = static_cast<size_t>(p - start);
        found++;
    }
    return found == 2;
}

// Bytes of one character at text, of the left bytes there: a well-formed
// UTF-8 sequence, an unpaired surrogate's three-byte form where the host
// writes one (platform.h), otherwise a single byte, so that malformed UTF-8
// counts byte by byte.
static size_t character_length(const char *text, size_t left)
{
    const unsigned char *u = reinterpret_cast<const unsigned char *>(text);
    size_t n = utf8_length(u, left);

    if (n != 0)
        return n;
    if (NAMES_HOLD_LONE_SURROGATES && left >= 3 && u[0] == 0xED && u[1] >= 0xA0 &&
        (u[2] & 0xC0) == 0x80)
        return 3;
    return 1;
}

// The indices move together a character at a time: "?" takes one character
// of s, whatever its length in bytes, and any other character of p matches
// the same character of s.
bool part_matches(const char *s, const char *p)
{
    size_t ls = strlen(s), lp = strlen(p);
    size_t i = 0, j = 0;

    if (strcmp(p, "*") == 0)
        return true;
    if (ls == 0 || lp == 0)
        return ls == lp;
    for (;;) {
        size_t n = character_length(s + i, ls - i);
        if (p[j] == '?') {
            j++;
        } else {
            size_t m = character_length(p + j, lp - j);
            if (m != n || memcmp(s + i, p + j, n) != 0)
                return false;
            j += m;
        }
        i += n;
        if (j == lp && i == ls)
            return true;
        if (j == lp)
            return false;
        // Nothing after the star is looked at.
        if (p[j] == '*')
            return true;
        if (i == ls)
            return false;
    }
}

static bool copy_part(char *out, size_t max, const NamePart &part)
{
    size_t n = part.length < max ? part.length : max;

    memcpy(out, part.start, n);
    out[n] = '\0';
    upper_case(out);
    return part.length <= max;
}

bool name_matches(const char *name, const char *pattern)
{
    NamePart pn, pe, nn, ne;
    char pattern_name[PATTERN_PART_MAX + 1], pattern_ext[PATTERN_PART_MAX + 1];
    char file_name[NAME_PART_MAX + 1], file_ext[NAME_PART_MAX + 1];

    if (!split_name(pattern, &pn, &pe) || !split_name(name, &nn, &ne))
        return false;
    (void)copy_part(pattern_name, PATTERN_PART_MAX, pn);
    (void)copy_part(pattern_ext, PATTERN_PART_MAX, pe);
    // Listing names never hold a part this long; refuse rather than cut.
    if (!copy_part(file_name, NAME_PART_MAX, nn) || !copy_part(file_ext, NAME_PART_MAX, ne))
        return false;
    return part_matches(file_name, pattern_name) && part_matches(file_ext, pattern_ext);
}
