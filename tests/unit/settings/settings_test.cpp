#include "settings/Settings.h"

#include <gtest/gtest.h>

namespace {

// A fresh Settings is a run before its command line: whatever an earlier one
// chose is gone, and the sizes are those a read without --rom or --ram moves.
TEST(Settings, ConstructorStaticsAndAccessors) {
    Settings::dap = 0;
    Settings::speed = 2;
    Settings::showbbl = true;
    Settings::algorithm = 1;
    Settings::backup = false;
    Settings::json = true;
    Settings s;
    EXPECT_EQ(s.getFlash(), 1024);
    EXPECT_EQ(s.getRam(), 32);
    EXPECT_TRUE(Settings::backup);
    EXPECT_FALSE(Settings::json);
    EXPECT_EQ(s.getMbc(), 0);
    EXPECT_EQ(s.filename, "");
    EXPECT_EQ(Settings::dap, 3);
    EXPECT_EQ(Settings::speed, 1);
    EXPECT_FALSE(Settings::showbbl);
    EXPECT_EQ(Settings::algorithm, 0);

    struct {
        int n, kb;
    } flash[] = {{0, 32},    {1, 64},    {5, 1024},   {8, 8192}, {9, 8192}, {15, 8192},
                 {16, 8192}, {-1, 8192}, {-30, 8192}, {4, 512},  {12, 512}};
    for (auto r : flash) {
        s.setFlash(r.n);
        EXPECT_EQ(s.getFlash(), r.kb) << r.n;
    }
    s.setRam(2);
    for (int n : {4, -1, 100}) {
        s.setRam(n);
        EXPECT_EQ(s.getRam(), 32) << n;
    }
    struct {
        int set, got;
    } mbc[] = {{0, 0}, {4, 4}, {5, 5}, {6, 5}, {7, 7}, {-2, -2}};
    for (auto r : mbc) {
        s.setMbc(r.set);
        EXPECT_EQ(s.getMbc(), r.got) << r.set;
    }
}

// What a size option takes: digits, with a sign at most, and nothing else.
TEST(Settings, WholeNumbers) {
    for (const char* yes : {"0", "8", "15", "-1", "+3", "007", "99999999999999999999"})
        EXPECT_TRUE(Settings::whole_number(yes)) << yes;
    for (const char* no :
         {"", "-", "+", "two", "5x", "x5", " 3", "3 ", "1.5", "0x10", "--rom", "1e3", "٣"})
        EXPECT_FALSE(Settings::whole_number(no)) << no;
}

} // namespace
