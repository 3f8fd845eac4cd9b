#include <gtest/gtest.h>
TEST(Placeholder, Port) {}
