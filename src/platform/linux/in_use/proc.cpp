// Reading /proc's files for the in-use snapshot (see proc.h): how a
// read ended, and numbers in paths.
#include "platform/linux/in_use/proc.h"

namespace host {
namespace snapshot {

Outcome outcome_of(int error)
{
    switch (error) {
    case ENOENT:
    case ESRCH:
        return GONE;
    case EACCES:
    case EPERM:
        return HIDDEN;
    default:
        return FAILED;
    }
}

size_t put_number(char *out, unsigned long value)
{
    char digits[24];
    size_t n = 0;
    do
        digits[n++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    for (size_t i = 0; i < n; i++)
        out[i] = digits[n - 1 - i];
    return n;
}

bool is_number(const char *s)
{
    if (*s < '0' || *s > '9')
        return false;
    while (*s >= '0' && *s <= '9')
        s++;
    return *s == '\0';
}

}  // namespace snapshot
}  // namespace host
