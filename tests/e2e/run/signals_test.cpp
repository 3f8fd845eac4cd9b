// Signals other than Ctrl-C that a transfer meets: a closed terminal and a
// reader of the output that goes away.
#include "Device.h"
#include "support/harness.h"

#include <gtest/gtest.h>

namespace {

bool temp_left(const harness::Run& run) {
    for (const std::string& name : run.files())
        if (name.find(".kelv-") != std::string::npos) return true;
    return false;
}

TEST(Signals, HangUpCancelsLikeCtrlC) {
    harness::Case c;
    c.args = {"--read-rom", "--rom", "1", "game"};
    c.scenario = "fault slice 1 7 1 signal HUP\n";
    harness::Run run = harness::run(c);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(">Canceled.\n"), std::string::npos);
    ASSERT_FALSE(run.host_bytes().empty());
    EXPECT_EQ(run.host_bytes().back(), END);
    EXPECT_FALSE(temp_left(run));
}

// With nobody reading the progress any more, the dump still completes.
TEST(Signals, ClosedOutputDoesNotEndTheTransfer) {
    harness::Case c;
    c.program = "/bin/sh";
    c.args = {"-c", std::string("'") + KELV_EMU_PATH +
                        "' --read-rom --rom 1 game | head -c 1 >/dev/null"};
    harness::Run run = harness::run(c);
    EXPECT_EQ(run.file("game.gb"), harness::rom(1024).substr(0, 65536));
    EXPECT_FALSE(temp_left(run));
}

} // namespace
