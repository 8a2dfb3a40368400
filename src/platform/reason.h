// How every implementation answers a query for a reason (query_kept_unseen,
// query_keep_reason): the text and its NUL into the caller's buffer whole,
// or ERROR_BUFFER_OVERFLOW and nothing written.
#ifndef SKRUB_PLATFORM_REASON_H
#define SKRUB_PLATFORM_REASON_H

#include <string.h>

#include "platform/platform.h"

inline APIRET give_reason(const char *reason, char *why, ULONG length)
{
    if (why == nullptr)
        return ERROR_INVALID_PARAMETER;
    size_t n = strlen(reason);
    if (n >= length)
        return ERROR_BUFFER_OVERFLOW;
    memcpy(why, reason, n + 1);
    return NO_ERROR;
}

#endif
