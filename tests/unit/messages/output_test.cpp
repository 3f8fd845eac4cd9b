// The output sink: the terminal's progress line, and the JSON documents in
// virtual time (the emulator's clock is the sink's clock here).
#include "SimLink.h"
#include "messages/Output.h"
#include "results/Result.h"
#include "support/json_lines.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using output::Step;
using output::Unit;

// rate is in bytes a second and left in seconds: 16384 is shown as 16.0 KB/s, 342 as 5:42 and 3723
// as 1:02:03. A -1 in either means that the figure isn't known yet, and dashes take its place.
struct LineCase {
    const char* name;
    Step step;
    long long rate;
    long long left;
    int columns;
    std::string label;
    std::string want;
};

class TerminalLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(TerminalLine, FitsTheWidthAndShowsTheFigures) {
    const LineCase& c = GetParam();
    std::string got = output::terminal_line(c.step, c.rate, c.left, c.columns, c.label);
    EXPECT_EQ(got, c.want);
    // The line is padded or cut to one column less than the width, so it covers the whole of the
    // line drawn before it.
    EXPECT_EQ(got.size(), static_cast<size_t>(c.columns - 1));
}

// The filled part is rounded down: at 120 columns 89 cells are left for the bar, and 37% of them
// is 32.93, so 32 are filled and 57 empty.
std::string bar(int filled, int empty) {
    return "[" + std::string(filled, '#') + std::string(empty, '-') + "]";
}

const Step a_third{37, 100, Unit::bytes, false};

// As the width shrinks the bar goes first, then the time left, then the speed, and the percentage
// stays. A step marked as done shows 100% whatever its figures, as 3 of 60 seconds does in
// "EraseDone", and 120 of 100 is held at 100%.
INSTANTIATE_TEST_SUITE_P(
    Output, TerminalLine,
    ::testing::Values(
        LineCase{"Forty", a_third, 16384, 342, 40, "", " 37% [###------]   16.0 KB/s  5:42 left"},
        LineCase{"HundredTwenty", a_third, 16384, 342, 120, "",
                 " 37% " + bar(32, 57) + "   16.0 KB/s  5:42 left"},
        LineCase{"NoRateYet",
                 {0, 1000, Unit::bytes, false},
                 -1,
                 -1,
                 40,
                 "",
                 "  0% [--------]     -- KB/s  --:-- left"},
        LineCase{"Hours",
                 {1, 2, Unit::bytes, false},
                 1024,
                 3723,
                 40,
                 "",
                 " 50% [###---]    1.0 KB/s  1:02:03 left"},
        LineCase{"EraseWaiting",
                 {12, 60, Unit::seconds, false},
                 -1,
                 -1,
                 40,
                 "",
                 " 20% " + bar(4, 16) + " 0:12 / 1:00"},
        LineCase{"EraseDone",
                 {3, 60, Unit::seconds, true},
                 -1,
                 -1,
                 40,
                 "",
                 "100% " + bar(20, 0) + " 0:03 / 1:00"},
        LineCase{"PassNoRoomForBar",
                 {1, 2, Unit::bytes, false},
                 16384,
                 10,
                 40,
                 "pass 2 of 2",
                 "pass 2 of 2  50%   16.0 KB/s  0:10 left"},
        LineCase{"PassWide",
                 {1, 2, Unit::bytes, false},
                 16384,
                 10,
                 120,
                 "pass 2 of 2",
                 "pass 2 of 2  50% " + bar(38, 39) + "   16.0 KB/s  0:10 left"},
        LineCase{"NarrowKeepsSpeed", a_third, 16384, 342, 20, "", " 37%   16.0 KB/s   "},
        LineCase{"NarrowestKeepsPercent", a_third, 16384, 342, 10, "", " 37%     "},
        LineCase{"PastTheEnd",
                 {120, 100, Unit::bytes, false},
                 16384,
                 0,
                 40,
                 "",
                 "100% [#########]   16.0 KB/s  0:00 left"}),
    [](const ::testing::TestParamInfo<LineCase>& row) { return std::string(row.param.name); });

// Captures what the sink writes to standard output while `body` runs.
template <class Body> std::string captured(Body body) {
    testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The sink's mode is global and outlasts a test, so each test here ends by going back to text. The
// link is reset first because its clock is the one the sink reads.
class Sink : public ::testing::Test {
protected:
    emu::SimLink& link = emu::link();
    void SetUp() override { link.reset(emu::default_scenario()); }
    void TearDown() override { output::choose(output::Mode::text); }
};

// In text mode just the string passed to progress() is written and the step is ignored, so the
// empty one leaves no trace. result() and finish() print nothing.
TEST_F(Sink, TextModeWritesTheFiguresAsGiven) {
    output::choose(output::Mode::text);
    std::string out = captured([&] {
        output::print("Reading\n");
        output::progress("37%\r", {37, 100, Unit::bytes, false});
        output::progress("", {38, 100, Unit::bytes, false});
        output::progress("100%\n", {1, 1, Unit::seconds, true});
        output::result(RES_SUCCESS);
        output::finish();
    });
    EXPECT_EQ(out, "Reading\n37%\r100%\n");
}

// A steady 100 KB/s for two seconds, one step every 10 ms: at most four
// documents a second, the first and the last always, and figures that follow
// from the clock.
TEST_F(Sink, JsonProgressIsThrottledAndTimed) {
    output::choose(output::Mode::json);
    output::action("read-rom");
    // 200 KB in steps of 1 KB every 10 ms makes 102400 bytes a second, the rate expected below.
    const long long total = 200 * 1024;
    std::string out = captured([&] {
        output::print("Reading data from ROM to file: x.gb ...");
        output::line();
        for (long long done = 0; done <= total; done += 1024) {
            output::progress("n%\r", {done, total, Unit::bytes, false});
            // The clock moves after the report, so the first step has no time behind it and its
            // rate must be null.
            link.now_us += 10000;
        }
        output::print("Success.");
        output::line();
        output::result(RES_SUCCESS);
        output::finish();
        // A second finish() must add nothing. Another result document would push the last progress
        // out of the place before the end, where it is looked for below.
        output::finish();
    });
    std::vector<nlohmann::json> docs = harness::json_lines(out);
    // The checks below index the middle document and the last but one, so a shorter list has to
    // stop the test here.
    ASSERT_GE(docs.size(), 3u);
    // Four documents a second for two seconds, two more for the first and last progress, and one
    // for the result: 11 at most.
    EXPECT_LE(docs.size(), 2u + 4 * 2 + 1);
    for (const nlohmann::json& d : docs)
        EXPECT_EQ(d["schema"], 1);
    EXPECT_EQ(docs.front()["done"], 0);
    EXPECT_TRUE(docs.front()["bytes_per_second"].is_null());
    const nlohmann::json& middle = docs[docs.size() / 2];
    EXPECT_EQ(middle["event"], "progress");
    EXPECT_EQ(middle["bytes_per_second"], 102400);
    long long left = (total - middle["done"].get<long long>()) / 102400;
    // left comes from a whole-number division, so a second of tolerance covers the rounding.
    EXPECT_NEAR(middle["seconds_left"].get<double>(), static_cast<double>(left), 1.0);
    const nlohmann::json& progress_end = docs[docs.size() - 2];
    EXPECT_EQ(progress_end["done"], total);
    EXPECT_EQ(progress_end["percent"], 100);
    EXPECT_EQ(docs.back()["event"], "result");
    EXPECT_EQ(docs.back()["code"], RES_SUCCESS);
    EXPECT_EQ(docs.back()["message"], "success");
    // Bytes stand in for time here: at 1 KB every 10 ms, 250 ms are 25 KB. The loop stops before
    // the result, which has no progress of its own to compare. The last progress is held to the
    // same distance, which it can meet because 200 KB is a multiple of 25 KB.
    for (size_t i = 1; i + 1 < docs.size(); i++)
        EXPECT_GE(docs[i]["done"].get<long long>() - docs[i - 1]["done"].get<long long>(),
                  25 * 1024)
            << "document " << i << " came less than 250 ms after the one before";
}

// A success whose last figure stops short of the total (the last slice of a
// write is never counted) still closes at 100%; a failure does not.
class SinkClosing : public Sink, public ::testing::WithParamInterface<int> {};

TEST_P(SinkClosing, AtTheTotalOnlyAfterASuccess) {
    int code = GetParam();
    output::choose(output::Mode::json);
    output::action("write-rom");
    output::field("file", "game.gb");
    std::string out = captured([&] {
        output::progress("99%\r", {32704, 32768, Unit::bytes, false});
        output::result(code);
        output::finish();
    });
    std::vector<nlohmann::json> docs = harness::json_lines(out);
    // A success gives the step at 32704, a closing one at 32768 and the result. A failure gives
    // the step and the result, with no claim that the total was reached.
    ASSERT_EQ(docs.size(), code == RES_SUCCESS ? 3u : 2u);
    if (code == RES_SUCCESS) {
        EXPECT_EQ(docs[1]["done"], 32768);
    }
    // A field set before the run has to turn up in the result document.
    EXPECT_EQ(docs.back()["file"], "game.gb");
    EXPECT_EQ(docs.back()["code"], code);
    EXPECT_EQ(docs.back()["message"], output::result_key(code));
}

INSTANTIATE_TEST_SUITE_P(Output, SinkClosing, ::testing::Values(RES_SUCCESS, RES_TIMEOUT));

TEST_F(Sink, JsonSaysWhichPassAndTheTerminalToo) {
    output::choose(output::Mode::json);
    output::action("write-ram");
    std::string out = captured([] {
        output::pass(2, 3);
        output::progress("1%\r", {64, 8192, Unit::bytes, false});
        output::line();
        // Zero passes switch the pass figures off, so the second document must not have the key at
        // all. The test doesn't move the clock between the two reports, yet both are expected: the
        // throttle must not swallow the first report of a new stretch.
        output::pass(0, 0);
        output::progress("1%\r", {64, 8192, Unit::bytes, false});
    });
    std::vector<nlohmann::json> docs = harness::json_lines(out);
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs[0]["pass"], 2);
    EXPECT_EQ(docs[0]["passes"], 3);
    EXPECT_FALSE(docs[1].contains("pass"));

    // The width is set before the terminal mode is chosen and taken away after the capture, so it
    // doesn't reach later tests.
    setenv("COLUMNS", "60", 1);
    output::choose(output::Mode::terminal);
    out = captured([] {
        output::pass(2, 3);
        output::progress("1%\r", {64, 8192, Unit::bytes, false});
    });
    unsetenv("COLUMNS");
    // rfind() from position 0 asks whether the line starts with this text. 64 of 8192 is under 1%,
    // hence the 0%, and the length of the bar is left open.
    EXPECT_EQ(out.rfind("pass 2 of 3   0% [", 0), 0u) << out;
}

TEST_F(Sink, JsonStaysParseableForNamesThatAreNotUtf8) {
    output::choose(output::Mode::json);
    output::action("read-ram");
    output::field("file", std::string("save\xff\xfe.sav"));
    output::result(RES_FILE_OPEN);
    // Just finish() is captured, so the single document found must be the one it writes; action,
    // field and result are given beforehand.
    std::string out = captured([] { output::finish(); });
    std::vector<nlohmann::json> docs = harness::json_lines(out);
    ASSERT_EQ(docs.size(), 1u);
    // FF and FE can't occur in UTF-8, and each becomes one U+FFFD, the bytes EF BF BD. The rest of
    // the name is kept.
    EXPECT_EQ(docs[0]["file"], "save\xEF\xBF\xBD\xEF\xBF\xBD.sav");
    EXPECT_EQ(docs[0]["message"], "file_open");
}

// The next text starts at the left margin on a blank line, whatever the
// line it replaces held.
TEST_F(Sink, TerminalClearsItsLineBeforeTheNextText) {
    setenv("COLUMNS", "30", 1);
    output::choose(output::Mode::terminal);
    std::string out = captured([] {
        output::progress("50%\r", {512, 1024, Unit::bytes, false});
        output::print("Success.");
        output::line();
    });
    unsetenv("COLUMNS");
    // The expected line comes from terminal_line() itself, with -1 for a rate and a time not yet
    // known. What is tested here is the text around it.
    std::string drawn = output::terminal_line({512, 1024, Unit::bytes, false}, -1, -1, 30, "");
    // The 29 blanks are the 30 columns less one, the exact length of the drawn line, so nothing of
    // it is left behind "Success.".
    EXPECT_EQ(out, drawn + "\r" + std::string(29, ' ') + "\rSuccess.\n");
}

TEST_F(Sink, TerminalKeepsALineThatEndsLikeTheFigure) {
    setenv("COLUMNS", "30", 1);
    output::choose(output::Mode::terminal);
    std::string out = captured([] {
        // This figure ends in a newline and its step is done, so the line must stay on the screen:
        // a line break follows it where the test above expects blanks.
        output::progress("100%\n", {2, 60, Unit::seconds, true});
        output::print("Success.");
        output::line();
    });
    unsetenv("COLUMNS");
    std::string drawn = output::terminal_line({2, 60, Unit::seconds, true}, -1, -1, 30, "");
    EXPECT_EQ(out, drawn + "\r\nSuccess.\n");
}

} // namespace
