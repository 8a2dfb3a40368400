// One DosFindFirst/DosFindNext search, for tests of an implementation of
// platform.h. Whatever is still open at the end of scope is drained, so a
// failed assertion mid-listing leaves no search behind.
//
//   for (Search s(dir + "\\*.*"); s.ok(); s.next())
//       use(s.entry());
#ifndef SKRUB_TESTS_SUPPORT_SEARCH_H
#define SKRUB_TESTS_SUPPORT_SEARCH_H

#include <string.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

const ULONG EVERY_ENTRY = 0x37;

class Search {
public:
    explicit Search(const std::string &pattern, ULONG mask = EVERY_ENTRY)
    {
        memset(&entry_, 0, sizeof(entry_));
        rc_ = DosFindFirst(pattern.c_str(), &handle_, mask, &entry_, sizeof(entry_), &count_,
                           FIL_STANDARD);
        open_ = rc_ == NO_ERROR;
    }
    ~Search()
    {
        while (open_)
            next();
    }
    Search(const Search &) = delete;
    Search &operator=(const Search &) = delete;

    bool ok() const { return rc_ == NO_ERROR; }
    APIRET rc() const { return rc_; }  // of the call that started or ended it
    HDIR handle() const { return handle_; }
    ULONG count() const { return count_; }
    const FindEntry &entry() const { return entry_; }
    std::string name() const { return entry_.name; }

    bool next()
    {
        count_ = 1;
        rc_ = DosFindNext(handle_, &entry_, sizeof(entry_), &count_);
        open_ = rc_ == NO_ERROR;
        return open_;
    }

    // Steps to the entry of that name; false when the search ended first.
    bool find(const std::string &name)
    {
        while (ok() && name != entry_.name)
            next();
        return ok();
    }

private:
    HDIR handle_ = HDIR_CREATE;
    ULONG count_ = 1;
    FindEntry entry_;
    APIRET rc_;
    bool open_;
};

// Name to attribute word of every entry a listing returns, with the code
// that ended it; a name seen twice is a failure.
inline std::map<std::string, ULONG> list_all(const std::string &pattern, APIRET *end,
                                             ULONG mask = EVERY_ENTRY)
{
    std::map<std::string, ULONG> seen;
    Search s(pattern, mask);
    for (; s.ok(); s.next()) {
        EXPECT_EQ(s.count(), 1u);
        EXPECT_EQ(s.entry().name_length, strlen(s.entry().name));
        EXPECT_TRUE(seen.emplace(s.name(), s.entry().attributes).second) << s.name();
    }
    *end = s.rc();
    return seen;
}

#endif
