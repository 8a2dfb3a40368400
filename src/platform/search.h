// What every host's DosFindFirst and DosFindNext do alike: the checks of
// their arguments, and a search that any failure of DosFindNext releases.
#ifndef SKRUB_PLATFORM_SEARCH_H
#define SKRUB_PLATFORM_SEARCH_H

#include "platform/platform.h"

// DosFindFirst's arguments: 87, 6 or 111 as platform.h gives them.
inline APIRET check_find_first(const char *pattern, const HDIR *handle, const void *buffer,
                               ULONG length, const ULONG *count, ULONG level)
{
    if (pattern == nullptr || handle == nullptr || buffer == nullptr || count == nullptr ||
        level != FIL_STANDARD || *count != 1)
        return ERROR_INVALID_PARAMETER;
    if (*handle != HDIR_CREATE)
        return ERROR_INVALID_HANDLE;
    if (length < FIND_ENTRY_SIZE)
        return ERROR_BUFFER_OVERFLOW;
    return NO_ERROR;
}

// DosFindNext once its search is found: next(search) reads the entry and
// fill(search, buffer) gives it; on any failure release(search) ends it.
template <typename Search, typename Next, typename Fill, typename Release>
APIRET continue_search(Search &search, void *buffer, ULONG length, ULONG *count, Next next,
                       Fill fill, Release release)
{
    APIRET rc;
    if (buffer == nullptr || count == nullptr || *count != 1)
        rc = ERROR_INVALID_PARAMETER;
    else if (length < FIND_ENTRY_SIZE)
        rc = ERROR_BUFFER_OVERFLOW;
    else
        rc = next(search);
    if (rc != NO_ERROR) {
        release(search);
        if (count != nullptr)
            *count = 0;
        return rc;
    }
    fill(search, buffer);
    *count = 1;
    return NO_ERROR;
}

// DosFindFirst once its search is set up: the first entry and the search's
// handle (handle_of(search)), or the failure that releases it.
template <typename Search, typename Next, typename Fill, typename Release, typename HandleOf>
APIRET first_of_search(Search &search, void *buffer, HDIR *handle, ULONG *count, Next next,
                       Fill fill, Release release, HandleOf handle_of)
{
    APIRET rc = next(search);
    if (rc != NO_ERROR) {
        release(search);
        *count = 0;
        return rc;
    }
    fill(search, buffer);
    *handle = handle_of(search);
    *count = 1;
    return NO_ERROR;
}

#endif
