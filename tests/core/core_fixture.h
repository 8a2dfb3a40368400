#ifndef SKRUB_CORE_FIXTURE_H
#define SKRUB_CORE_FIXTURE_H

#include <gtest/gtest.h>

#include "common/console.h"
#include "fake_platform.h"

// Every core test starts from an empty drive C and ends with no search open.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        run_tally = RunTally{};
    }
    void TearDown() override { EXPECT_EQ(fake::open_handles(), 0) << "a listing was not released"; }
};

#endif
