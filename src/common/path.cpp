#include "common/path.h"

#include <string.h>

APIRET path_join(char *out, const char *a, const char *b, const char *c, const char *d)
{
    const char *pieces[4] = {a, b, c, d};
    size_t lengths[4];
    size_t total = 0;

    for (int i = 0; i < 4; i++) {
        lengths[i] = strlen(pieces[i]);
        total += lengths[i];
    }
    if (total > CCHMAXPATH - 1) {
        out[0] = '\0';
        return ERROR_FILENAME_EXCED_RANGE;
    }
    for (int i = 0; i < 4; i++) {
        memcpy(out, pieces[i], lengths[i]);
        out += lengths[i];
    }
    *out = '\0';
    return NO_ERROR;
}

void upper_case(char *text)
{
    for (; *text != '\0'; text++)
        if (*text >= 'a' && *text <= 'z')
            *text = static_cast<char>(*text - 'a' + 'A');
}
