#include <string.h>

#include "common/path.h"
#include "removal/removal.h"

// A name part is at most 253 characters. part_matches never looks past
// index 255 of a pattern part when the file part is shorter than 256, so a
// longer pattern part is cut to 256 characters without changing a result.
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

bool part_matches(const char *s, const char *p)
{
    size_t ls = strlen(s), lp = strlen(p);
    size_t i = 0;

    if (strcmp(p, "*") == 0)
        return true;
    for (;;) {
        if (s[i] != p[i] && p[i] != '?')
            return false;
        i++;
        if (i == lp && i == ls)
            return true;
        if (i == lp)
            return false;
        // Nothing after the star is looked at.
        if (p[i] == '*')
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
