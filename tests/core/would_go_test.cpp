#include <string>

#include <gtest/gtest.h>

#include "platform/would_go.h"

namespace {

// Keys stay found across the set's growth; names differ by directory and
// by name; a reset forgets them and ends the dry run.
TEST(WouldGo, KeysSurviveGrowthAndReset)
{
    would_go::reset();
    would_go::start();
    EXPECT_TRUE(would_go::on());
    const int n = 5000;
    for (int i = 0; i < n; i++) {
        std::string name = "F" + std::to_string(i);
        ASSERT_TRUE(would_go::remember(would_go::key(1, 2, name.data(), name.size())));
    }
    for (int i = 0; i < n; i++) {
        std::string name = "F" + std::to_string(i);
        EXPECT_TRUE(would_go::contains(would_go::key(1, 2, name.data(), name.size()))) << name;
        EXPECT_FALSE(would_go::contains(would_go::key(1, 3, name.data(), name.size()))) << name;
    }
    EXPECT_FALSE(would_go::contains(would_go::key(1, 2, "G", 1)));
    would_go::reset();
    EXPECT_FALSE(would_go::on());
    EXPECT_FALSE(would_go::contains(would_go::key(1, 2, "F0", 2)));
}

}  // namespace
