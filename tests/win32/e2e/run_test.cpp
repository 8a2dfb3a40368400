#include <gtest/gtest.h>
TEST(Win32E2e, Placeholder) {}
