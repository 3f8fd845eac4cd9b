#include "messages/Messages.h"

#include <gtest/gtest.h>

namespace {

TEST(PrintError, MessagesOfEveryCode) {
    struct {
        int code;
        const char* out;
    } rows[] = {
        {1, ">Success!\n"},
        {0, ">Operation failure.\n"},
        {15, ">Canceled.\n"},
        {-1, ">Timeout!\n"},
        {-2, ">Error opening file.\n"},
        {-3, ">File write error.\n"},
        {-4, ">File read error.\n"},
        {-5, ">Error sending data to device.\n"},
        {-6, "\n"},
        {-7, "\n"},
        {-8, ">Error opening COM port.\n"},
        {-9, ">Bad file size.\n"},
        {-10, ">The reader was disconnected.\n"},
        {2, "\n"},
        {-11, "\n"},
        {255, "\n"},
    };
    for (auto r : rows) {
        testing::internal::CaptureStdout();
        print_error(r.code);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out) << r.code;
    }
}

} // namespace
