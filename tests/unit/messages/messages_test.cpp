/*
 * Checks the words a user gets to see: the line printed for a result code, and text from outside
 * made fit for a terminal. print_error() writes to standard output, so its text is captured and
 * compared code by code. shown() returns its string, so its cases are a table of inputs and
 * expected outputs.
 */
#include "messages/Format.h"
#include "messages/Messages.h"
#include "support/rows.h"

#include <gtest/gtest.h>

namespace {

TEST(PrintError, MessagesOfEveryCode) {
    // The codes are written as numbers, so a changed constant shows up here. Codes without a text,
    // such as -6, -7 and the unknown 2, -11 and 255, print a bare newline.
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

// What text from a file or a cartridge looks like on a terminal: no control
// character reaches it, and every other character stays as it was.
struct ShownRow {
    const char* name;
    std::string text;
    std::string shown;
};

class Shown : public ::testing::TestWithParam<ShownRow> {};

TEST_P(Shown, OnlyTheControlCharactersAreSpelledOut) {
    EXPECT_EQ(shown(GetParam().text), GetParam().shown);
}

// U+009B is a control character whether it comes as C2 9B or as the lone byte 9B, and both are
// shown as \x9b. In C5 9B the same byte is the second half of a letter and stays, and C2 A0 lies
// just past the control range. Backslashes are not doubled, so the result can't be turned back
// into the input. Some literals are split because a hex escape would take the following 2 or b as
// one more digit.
INSTANTIATE_TEST_SUITE_P(
    Texts, Shown,
    ::testing::Values(ShownRow{"Plain", "Tetris (World) (Rev 1)", "Tetris (World) (Rev 1)"},
                      ShownRow{"TitleAndClear", "Evil\x1b]0;owned title\x07\x1b[2J",
                               "Evil\\x1b]0;owned title\\x07\\x1b[2J"},
                      ShownRow{"NewlineTabReturn", "a\nb\tc\rd", "a\\x0ab\\x09c\\x0dd"},
                      ShownRow{"Delete", "x\x7fy", "x\\x7fy"},
                      ShownRow{"C1AsACharacter",
                               "x\xc2\x9b"
                               "2Jy",
                               "x\\x9b2Jy"},
                      ShownRow{"C1AsALoneByte",
                               "x\x9b"
                               "2Jy",
                               "x\\x9b2Jy"},
                      ShownRow{"LettersWhoseBytesLookLikeC1",
                               "\xc5\x9bl\xc3\xa9 \xe2\x80\x9c\xf0\x9f\x8e\xae",
                               "\xc5\x9bl\xc3\xa9 \xe2\x80\x9c\xf0\x9f\x8e\xae"},
                      ShownRow{"NoBreakSpaceIsNoControl",
                               "a\xc2\xa0"
                               "b",
                               "a\xc2\xa0"
                               "b"},
                      ShownRow{"Backslashes", "C:\\Games\\x", "C:\\Games\\x"},
                      ShownRow{"CutCharacterAtTheEnd", "ab\xc2", "ab\xc2"}),
    rows::ByName());

} // namespace
