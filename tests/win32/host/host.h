// What the Win32 host tests share: the platform's calls driven as the walk
// drives them, over a temporary tree. Each test names the behaviour that
// every implementation of platform.h is to show.
#ifndef SKRUB_TESTS_WIN32_HOST_H
#define SKRUB_TESTS_WIN32_HOST_H

#include "platform/win32/win32.h"  // before windows.h: see there

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/search.h"
#include "../tree.h"

namespace w32test {

const ULONG ALL = EVERY_ENTRY;

struct Listed {
    std::string name;
    ULONG attributes;
};

// Lists directory\*.* with the mask as the walk does, calling act(entry)
// for each entry while its listing is open; the first call's code in
// *first_rc. A failed assertion in act leaves no search open.
template <typename Act>
void during_listing(const std::string &directory, ULONG mask, Act act, APIRET *first_rc = nullptr)
{
    Search s(directory + "\\*.*", mask);
    if (first_rc != nullptr)
        *first_rc = s.rc();
    for (; s.ok(); s.next())
        act(s.entry());
}

// Every entry of directory\*.* with the mask, in listing order.
inline std::vector<Listed> list(const std::string &directory, ULONG mask = ALL,
                                APIRET *first_rc = nullptr)
{
    std::vector<Listed> out;
    during_listing(
        directory, mask,
        [&](const FindEntry &e) {
            out.push_back({e.name, e.attributes});
        },
        first_rc);
    return out;
}

// The attribute word the listing gave name; ~0 when it did not list it.
inline ULONG listed_word(const std::vector<Listed> &entries, const std::string &name)
{
    for (const Listed &l : entries)
        if (l.name == name)
            return l.attributes;
    return ~0u;
}

}  // namespace w32test

#endif
