// Whole runs on a pseudo-terminal: the progress line with its bar, rate and
// time left, at the terminal's width; the texts around it as on a pipe.
#include "support/harness.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using harness::Case;

struct Drawn {
    int percent;
    size_t filled;
    size_t bar;
    double rate; // KB/s, below 0 while unknown
    int left;    // seconds, below 0 while unknown
};

// Splits what followed `head` into the progress lines (each ended by "\r"),
// whatever cleared the last of them, and the rest.
struct Screen {
    std::vector<std::string> lines;
    std::string rest;
};

Screen screen_after(const std::string& out, const std::string& head) {
    Screen s;
    if (out.compare(0, head.size(), head) != 0) {
        s.rest = out;
        return s;
    }
    size_t pos = head.size();
    for (size_t cr; (cr = out.find('\r', pos)) != std::string::npos; pos = cr + 1)
        s.lines.push_back(out.substr(pos, cr - pos));
    s.rest = out.substr(pos);
    return s;
}

bool parse_line(const std::string& line, Drawn& d) {
    static const std::regex shape(
        R"(^ *(\d{1,3})% \[(#*)(-*)\] +(\d+\.\d|--) KB/s  (?:(\d+):(\d\d)|--:--) left$)");
    std::smatch m;
    if (!std::regex_match(line, m, shape)) return false;
    d.percent = std::stoi(m[1]);
    d.filled = static_cast<size_t>(m[2].length());
    d.bar = d.filled + static_cast<size_t>(m[3].length());
    d.rate = m[4] == "--" ? -1 : std::stod(m[4]);
    d.left = m[5].matched ? std::stoi(m[5]) * 60 + std::stoi(m[6]) : -1;
    return true;
}

const std::string announcement = "Reading data from ROM to file: game.gb ...\n";

class TerminalRead : public ::testing::TestWithParam<int> {};

TEST_P(TerminalRead, DrawsOneLineThatFitsTheWidth) {
    const int columns = GetParam();
    Case c;
    c.args = {"--read-rom", "--rom", "0", "game"};
    c.scenario = "rom-generate 32\nwire-timing on\n"; // the whole cartridge: a cut dump fails
    c.terminal_columns = columns;
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 0);
    Screen s = screen_after(r.out, harness::banner() + announcement);
    ASSERT_GE(s.lines.size(), 3u) << r.out;
    // The last item only blanks the line, so that the result starts clean.
    const size_t width = static_cast<size_t>(columns - 1);
    EXPECT_EQ(s.lines.back(), std::string(width, ' '));
    // The result line, then the image report.
    EXPECT_EQ(s.rest.compare(0, 9, "Success.\n"), 0) << s.rest;
    s.lines.pop_back();

    std::vector<Drawn> drawn;
    for (const std::string& line : s.lines) {
        EXPECT_EQ(line.size(), width) << "'" << line << "'";
        Drawn d{};
        if (!parse_line(line, d)) {
            ADD_FAILURE() << "not a progress line: '" << line << "'";
            continue;
        }
        EXPECT_EQ(d.filled, d.bar * static_cast<size_t>(d.percent) / 100) << line;
        drawn.push_back(d);
    }
    ASSERT_GE(drawn.size(), 3u);
    EXPECT_LT(drawn.front().rate, 0);
    EXPECT_EQ(drawn.back().percent, 100);
    EXPECT_EQ(drawn.back().left, 0);
    for (size_t i = 1; i < drawn.size(); i++) {
        EXPECT_GE(drawn[i].percent, drawn[i - 1].percent);
        // 185000 baud, ten bits a byte, 72 bytes on the wire for 64 of data.
        EXPECT_GT(drawn[i].rate, 1.0);
        EXPECT_LE(drawn[i].rate, 185000.0 / 10 * 64 / 72 / 1024);
        if (i > 1) {
            EXPECT_LE(drawn[i].left, drawn[i - 1].left);
        }
    }
    EXPECT_GE(drawn[1].left, 1);
}

INSTANTIATE_TEST_SUITE_P(Widths, TerminalRead, ::testing::Values(40, 120));

// An erase has no bytes to count: the line shows the time waited against
// the limit, and its last one stays, as the last figure always did.
TEST(TerminalErase, ShowsTheWaitAndKeepsTheLastLine) {
    Case c;
    c.args = {"--erase-ram", "-nobackup"}; // the erase's own line, without the backup's
    c.scenario = "erase-delay 3500\n";
    c.terminal_columns = 40;
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 0);
    std::string head = harness::banner() + "Erasing RAM memory...\n";
    ASSERT_EQ(r.out.compare(0, head.size(), head), 0) << r.out;
    std::string rest = r.out.substr(head.size());
    std::string last = "100% [####################] 0:03 / 1:00\r\nSuccess.\n";
    ASSERT_GE(rest.size(), last.size());
    EXPECT_EQ(rest.substr(rest.size() - last.size()), last);
    static const std::regex waiting(R"(^ *\d{1,3}% \[#*-*\] \d:\d\d / 1:00$)");
    Screen s = screen_after(r.out, head);
    for (size_t i = 0; i + 1 < s.lines.size(); i++)
        EXPECT_TRUE(std::regex_match(s.lines[i], waiting)) << "'" << s.lines[i] << "'";
}

// A width no terminal shows, from COLUMNS where the terminal says 0 or from
// the terminal itself, is cut to 1,000 columns: a line is never longer.
struct WidthRow {
    const char* name;
    int terminal;        // columns the terminal reports, or harness::ZERO_COLUMNS
    const char* columns; // COLUMNS, or null for none
    size_t width;        // of every line drawn
};

class TerminalWidth : public ::testing::TestWithParam<WidthRow> {};

TEST_P(TerminalWidth, IsWhatATerminalCanShow) {
    const WidthRow& w = GetParam();
    Case c;
    c.args = {"--read-rom", "--rom", "0", "game"};
    c.scenario = "rom-generate 32\nwire-timing on\n";
    c.terminal_columns = w.terminal;
    if (w.columns != nullptr)
        c.env = {{"COLUMNS", w.columns}};
    else
        c.unset = {"COLUMNS"};
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 0);
    Screen s = screen_after(r.out, harness::banner() + announcement);
    ASSERT_GE(s.lines.size(), 3u) << r.out.substr(0, 300);
    for (const std::string& line : s.lines)
        ASSERT_EQ(line.size(), w.width) << line.substr(0, 80);
    Drawn d{};
    EXPECT_TRUE(parse_line(s.lines.front(), d)) << s.lines.front().substr(0, 80);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, TerminalWidth,
    ::testing::Values(WidthRow{"ZeroColumnsAndColumns", harness::ZERO_COLUMNS, "72", 71},
                      WidthRow{"ZeroColumnsAndHugeColumns", harness::ZERO_COLUMNS, "2147483647",
                               999},
                      WidthRow{"ZeroColumnsAndThousandAndOne", harness::ZERO_COLUMNS, "1001", 999},
                      WidthRow{"ZeroColumnsAndNoColumns", harness::ZERO_COLUMNS, nullptr, 79},
                      WidthRow{"WideTerminal", 4000, nullptr, 999}),
    [](const auto& row) { return std::string(row.param.name); });

// -json wins over the terminal: documents only, no line drawn.
TEST(TerminalJson, PrintsDocumentsOnly) {
    Case c;
    c.args = {"-json", "--read-rom", "--rom", "0", "game"};
    c.scenario = "rom-generate 32\nwire-timing on\n"; // the whole cartridge: a cut dump fails
    c.terminal_columns = 80;
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    EXPECT_EQ(r.out.find("KB/s"), std::string::npos);
    EXPECT_EQ(r.out.compare(0, 11, "{\"schema\":1"), 0) << r.out;
}

// The same read on a pipe shows nothing of the terminal's line: only the
// figures, as they have always been.
TEST(TerminalPipe, KeepsThePlainFigures) {
    Case c;
    c.args = {"--read-rom", "--rom", "0", "game"};
    c.scenario = "rom-generate 32\nwire-timing on\n"; // the whole cartridge: a cut dump fails
    harness::Run r = harness::run(c);
    Screen s = screen_after(r.out, harness::banner() + announcement);
    ASSERT_EQ(s.lines.size(), 512u);
    for (size_t i = 0; i < s.lines.size(); i++)
        EXPECT_EQ(s.lines[i], std::to_string((i + 1) * 100 / 511) + "%");
    // The result line, then the image report.
    EXPECT_EQ(s.rest.compare(0, 9, "Success.\n"), 0) << s.rest;
}

} // namespace
