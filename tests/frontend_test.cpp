#include <gtest/gtest.h>
TEST(Placeholder, Front) {}
