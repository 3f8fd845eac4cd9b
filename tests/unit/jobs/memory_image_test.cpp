// The read jobs into memory instead of a file, over the simulated chip.
#include "Device.h"
#include "SimLink.h"
#include "files/MemoryImage.h"
#include "jobs/ReadRamJob.h"
#include "jobs/ReadRomJob.h"
#include "protocol/USBPort.h"
#include "results/Result.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

using Bytes = std::vector<uint8_t>;

// A scenario and an open port are what the tests here share. link is a reference to the emulator's
// own link, so the cartridge that a test compares with is the one the jobs read from, not a copy
// of it.
class MemoryRead : public ::testing::Test {
protected:
    emu::SimLink& link = emu::link();
    USBPort port;

    // The scenario text is parsed over the defaults, so a test names just what differs from them.
    // The scenario is played before the port opens, and an ASSERT that fails here leaves start()
    // alone, not the test that called it.
    void start(const std::string& scenario) {
        emu::Scenario s = emu::default_scenario();
        std::string why;
        ASSERT_TRUE(emu::parse_scenario(scenario, s, why)) << why;
        emu::play(std::move(s));
        ASSERT_TRUE(port.open_port());
    }
    // Looks the cartridge up in the link at each call, so after start() it gives the scenario now
    // playing.
    const emu::Cartridge& cart() { return link.scenario.device.cart; }
};

class MemoryRamRead : public MemoryRead, public ::testing::WithParamInterface<int> {};

// The parameter is the save's size in KB. Comparing whole vectors checks the length along with the
// content, so an image one bank short or long fails too.
TEST_P(MemoryRamRead, HoldsTheWholeSave) {
    int kb = GetParam();
    start("ram-generate " + std::to_string(kb) + "\n");
    MemoryImage image;
    ReadRamJob job;
    job.port = &port;
    job.file = image.open();
    ASSERT_NE(job.file, nullptr);
    job.mbc = 0;
    job.algorithm = 0;
    // A 2 KB save is less than one 8 KB bank, and 2 / 8 would ask for 0 banks, so it is read as
    // one bank with ram2k set. The others divide evenly: 8 gives 1 bank, 32 gives 4 and 128 gives
    // 16.
    job.ram2k = kb == 2;
    job.banks = kb == 2 ? 1 : kb / 8;
    EXPECT_EQ(job.run(), RES_SUCCESS);
    EXPECT_EQ(image.bytes(), cart().ram);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MemoryRamRead, ::testing::Values(2, 8, 32, 128));

TEST_F(MemoryRead, RomReadHoldsTheBanksAskedFor) {
    start("rom-generate 64\n");
    MemoryImage image;
    ReadRomJob job;
    job.port = &port;
    job.file = image.open();
    job.mbc = 0;
    job.algorithm = 0;
    job.banks = 2;
    EXPECT_EQ(job.run(), RES_SUCCESS);
    // Two banks of 16 KB are 32768 bytes, half of the 64 KB generated. A job that read on to the
    // end of the ROM would leave a longer image and fail here.
    EXPECT_EQ(image.bytes(), Bytes(cart().flash.begin(), cart().flash.begin() + 32768));
}

TEST_F(MemoryRead, AFailedReadHoldsTheWholePiecesReceived) {
    start("ram-generate 8\nfault slice 0 70 1 end\n");
    MemoryImage image;
    ReadRamJob job;
    job.port = &port;
    job.file = image.open();
    job.mbc = 0;
    job.algorithm = 0;
    job.ram2k = false;
    job.banks = 1;
    EXPECT_EQ(job.run(), RES_CANCELED);
    // Of the 8192 bytes in the save exactly the first 4096 must be kept. An image padded to full
    // size fails, and so does one with part of the next piece at its end.
    EXPECT_EQ(image.bytes(), Bytes(cart().ram.begin(), cart().ram.begin() + 4096));
}

// The jobs' sink sees exactly the bytes the file gets, in order, a read cut
// short included: what a report gathered from it is the file's.
TEST_F(MemoryRead, TheSinkSeesWhatTheFileGets) {
    // rom picks the job that runs, and ram2k matters to the RAM job alone. The sink is compared
    // with the image and not with the cartridge, so a row needs no expected bytes.
    struct Row {
        const char* name;
        std::string scenario;
        bool rom;
        int banks;
        bool ram2k;
        int result;
    } rows[] = {
        {"RomWhole", "rom-generate 64\n", true, 4, false, RES_SUCCESS},
        {"RomCut", "rom-generate 64\nfault slice 2 3 1 end\n", true, 4, false, RES_CANCELED},
        {"Ram2K", "ram-generate 8\n", false, 1, true, RES_SUCCESS},
        {"RamCut", "ram-generate 8\nfault slice 0 70 1 end\n", false, 1, false, RES_CANCELED}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        start(r.scenario);
        MemoryImage image;
        Bytes seen;
        // Appending keeps order and repeats visible: a block passed twice or out of turn makes
        // seen differ from the image.
        auto sink = [&seen](const unsigned char* data, size_t n) {
            seen.insert(seen.end(), data, data + n);
        };
        // Generic because the two jobs are separate types whose fields share names. image.open()
        // is called once for each row, as just one of the jobs runs.
        auto run = [&](auto& job) {
            job.port = &port;
            job.file = image.open();
            job.written = sink;
            job.mbc = 0;
            job.algorithm = 0;
            job.banks = r.banks;
            return job.run();
        };
        ReadRomJob rom_job;
        ReadRamJob ram_job;
        ram_job.ram2k = r.ram2k;
        int result = r.rom ? run(rom_job) : run(ram_job);
        EXPECT_EQ(result, r.result);
        // Two empty vectors are equal, so without this a row that moved no data would pass the
        // next check.
        EXPECT_FALSE(seen.empty());
        EXPECT_TRUE(seen == image.bytes()) << seen.size() << " seen, " << image.bytes().size();
        // start() opens the port again for the next row.
        port.close_port();
    }
}

// The comparison as the bytes come gives what comparing both whole gives,
// however the writes are cut.
TEST(ComparingImage, AgreesWithTheWholeComparison) {
    const Bytes reference = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Row {
        const char* name;
        Bytes written;
    } rows[] = {{"Same", {1, 2, 3, 4, 5, 6, 7, 8}},
                {"OneDiffers", {1, 2, 3, 0, 5, 6, 7, 8}},
                {"FirstAndLast", {0, 2, 3, 4, 5, 6, 7, 0}},
                {"Shorter", {1, 2, 3}},
                {"ShorterAndDiffers", {1, 9}},
                {"Longer", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
                {"Nothing", {}}};
    for (const Row& r : rows) {
        // Pieces of 1 give a write for each byte, pieces of 3 cut eight bytes into 3, 3 and 2, and
        // 100 puts the whole in a single write.
        for (size_t piece : {size_t(1), size_t(3), size_t(100)}) {
            ComparingImage image(reference);
            FILE* stream = image.open();
            ASSERT_NE(stream, nullptr);
            for (size_t at = 0; at < r.written.size(); at += piece) {
                size_t n = std::min(piece, r.written.size() - at);
                std::fwrite(r.written.data() + at, 1, n, stream);
                // Without the flush stdio could hold the small writes back and hand them on as
                // one, and the piece size would test nothing.
                std::fflush(stream);
            }
            std::fclose(stream);
            RomImage::difference_t got = image.difference();
            RomImage::difference_t want = RomImage::compare(reference.data(), reference.size(),
                                                            r.written.data(), r.written.size());
            EXPECT_EQ(got.equal, want.equal) << r.name << " in pieces of " << piece;
            EXPECT_EQ(got.first, want.first) << r.name << " in pieces of " << piece;
            EXPECT_EQ(got.differing, want.differing) << r.name << " in pieces of " << piece;
        }
    }
}

// The same against a reference read from a file in step with the writes; a
// file that gives fewer bytes than it should leaves the rest differing.
TEST(ComparingImage, AgainstAFileAgreesWithTheWholeComparison) {
    const Bytes reference = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Row {
        const char* name;
        Bytes written;
        size_t in_file;   // of the reference's bytes
        // A byte that one side lacks counts as differing: "Shorter" writes 3 of 8, which leaves 5,
        // and "FileCutShort" reads 5 of 8, which leaves 3.
        size_t differing; // what the comparison must find
        // With no difference this is the length compared, 8 for "Same". "Longer" gives 8 as well,
        // the offset of its extra byte, so differing is what tells the two apart.
        size_t first;
    } rows[] = {{"Same", {1, 2, 3, 4, 5, 6, 7, 8}, 8, 0, 8},
                {"OneDiffers", {1, 2, 3, 0, 5, 6, 7, 8}, 8, 1, 3},
                {"Shorter", {1, 2, 3}, 8, 5, 3},
                {"Longer", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 8, 1, 8},
                {"FileCutShort", {1, 2, 3, 4, 5, 6, 7, 8}, 5, 3, 5},
                {"FileEmpty", {1, 2, 3, 4, 5, 6, 7, 8}, 0, 8, 0}};
    for (const Row& r : rows) {
        for (size_t piece : {size_t(1), size_t(3), size_t(100)}) {
            SCOPED_TRACE(std::string(r.name) + " in pieces of " + std::to_string(piece));
            // Declared before the image, which gets the bare pointer, so the file is still open
            // for as long as the image exists. Closing it also deletes it.
            std::unique_ptr<FILE, int (*)(FILE*)> file(std::tmpfile(), std::fclose);
            ASSERT_NE(file, nullptr);
            std::fwrite(reference.data(), 1, r.in_file, file.get());
            // The writes left the position at the end. Going back to the start is also what C
            // requires between writing a stream and reading it.
            std::rewind(file.get());
            // The size is that of the full reference even where the file holds less, as in
            // "FileCutShort": 8 bytes are promised and 5 are there.
            ComparingImage image(file.get(), reference.size());
            FILE* stream = image.open();
            ASSERT_NE(stream, nullptr);
            for (size_t at = 0; at < r.written.size(); at += piece) {
                std::fwrite(r.written.data() + at, 1, std::min(piece, r.written.size() - at),
                            stream);
                std::fflush(stream);
            }
            std::fclose(stream);
            RomImage::difference_t got = image.difference();
            EXPECT_EQ(got.equal, r.differing == 0);
            EXPECT_EQ(got.differing, r.differing);
            EXPECT_EQ(got.first, r.first);
        }
    }
}

} // namespace
