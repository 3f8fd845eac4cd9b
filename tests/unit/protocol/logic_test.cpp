/*
 * Checks how 72-byte packets are built, sealed with a CRC, recognised and decoded, and how
 * cartridge codes and image sizes are judged. Packets under test either come from the builders in
 * Logic or are laid out by hand, with the CRC written last because it covers the 70 bytes before
 * it. Start packets go through a port that keeps a copy of what it was given, so their bytes can
 * be compared without a device. Status replies are decoded from table rows that set a few bytes in
 * a zeroed packet and look at one resulting field.
 */
#include "protocol/Logic.h"
#include "results/Result.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Puts the given bytes at the front of a packet of zeros. The copy has no bounds check, so head
// must not be longer than PACKET_SIZE.
Bytes packet_of(std::initializer_list<unsigned char> head) {
    Bytes p(PACKET_SIZE, 0);
    std::copy(head.begin(), head.end(), p.begin());
    return p;
}

// Stores the CRC high byte first in bytes 70 and 71. Call it after the other bytes are set: a
// later change to bytes 0 to 69 makes the packet invalid.
void seal(Bytes& p) {
    uint16_t crc = Logic::generate_crc16(p.data());
    p[70] = crc >> 8;
    p[71] = crc & 0xFF;
}

// A port that only records what is sent and reports a chosen count.
class RecordingPort : public AbstractPort {
public:
    // What send_packet returns, whatever was recorded; a test lowers it to imitate a short or
    // failed write.
    int report = PACKET_SIZE;
    Bytes last;
    bool open_port() override { return true; }
    bool close_port() override { return true; }
    int receive_char() override { return -1; }
    bool send_char(unsigned char) override { return true; }
    int receive_packet(unsigned char*) override { return -1; }
    // Takes a copy, so the packet can be examined after the sender's buffer is gone. p must point
    // to PACKET_SIZE readable bytes.
    int send_packet(unsigned char* p) override {
        last.assign(p, p + PACKET_SIZE);
        return report;
    }
    bool isOpen() override { return true; }
};

// The tests name these bytes as the program does; their values are pinned here.
TEST(Protocol, WireValuesOfTheNamedBytes) {
    EXPECT_EQ(DATA, 0x55);
    EXPECT_EQ(ACK, 0xAA);
    EXPECT_EQ(NAK, 0xF0);
    EXPECT_EQ(END, 0x0F);
    EXPECT_EQ(PKT_CONFIG, 0);
    EXPECT_EQ(PKT_DATA, 1);
    EXPECT_EQ(PKT_LAST_DATA, 2);
    EXPECT_EQ(PKT_ERASE, 3);
    EXPECT_EQ(PKT_STATUS, 4);
    EXPECT_EQ(OP_READ_ROM, 0);
    EXPECT_EQ(OP_READ_RAM, 1);
    EXPECT_EQ(OP_WRITE_ROM, 2);
    EXPECT_EQ(OP_WRITE_RAM, 3);
    EXPECT_EQ(PACKET_SIZE, 72);
    EXPECT_EQ(SLICE_SIZE, 64);
}

// CRC-16/XMODEM's published check value, 0x31C3 for "123456789". The CRC
// always covers 70 bytes; leading zero bytes do not change a CRC that starts
// at 0, so the digits go at the end.
TEST(Crc, CheckValueOfTheNineDigits) {
    Bytes p(PACKET_SIZE, 0);
    // Offset 61, so the nine digits fill bytes 61 to 69 and end right where the CRC's range ends.
    std::memcpy(&p[70 - 9], "123456789", 9);
    EXPECT_EQ(Logic::generate_crc16(p.data()), 0x31C3);
}

// The entry for 1 is the CRC's polynomial, 0x1021. Since the CRC starts at 0, a packet of zeros
// has the CRC 0.
TEST(Crc, TableAndZeroPacket) {
    EXPECT_EQ(crc16_tab[1], 0x1021);
    EXPECT_EQ(crc16_tab[255], 0x1EF0);
    Bytes zeros(PACKET_SIZE, 0);
    EXPECT_EQ(Logic::generate_crc16(zeros.data()), 0);
}

TEST(Crc, WorkedExamples) {
    Bytes status = packet_of({0x55, 0x04, 0x01, 0x00, 0x00});
    EXPECT_EQ(Logic::generate_crc16(status.data()), 0x9936);

    RecordingPort port;
    // The 64 banks travel as 63, which is the 0x3F in byte 7 below; the 3 lands in byte 5.
    config_t start{OP_READ_ROM, 1, 0, 3, 64};
    EXPECT_TRUE(Logic::send_start_packet(&port, start));
    Bytes expected = packet_of({0x55, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x3F});
    expected[70] = 0x38;
    expected[71] = 0x2E;
    EXPECT_EQ(port.last, expected);

    Bytes data(64, 0xFF);
    // Filled with 0xEE so that a byte the builder fails to write shows up in the comparison.
    Bytes packet(PACKET_SIZE, 0xEE);
    Logic::fill_data_packet(packet.data(), data.data(), PKT_DATA, 5, 2);
    Bytes want = packet_of({0x55, 0x01, 0x00, 0x05, 0x00, 0x02});
    // The payload lies between the 6 header bytes and the 2 CRC bytes: 6 + 64 = 70.
    std::fill(want.begin() + 6, want.begin() + 70, 0xFF);
    want[70] = 0xCA;
    want[71] = 0x1D;
    EXPECT_EQ(packet, want);
}

// Damages one byte at a time, the marker, header and CRC bytes included, by its lowest bit, its
// highest bit and all eight. A 16-bit CRC of this kind detects every error confined to 8
// neighbouring bits, so none may slip through.
TEST(CheckPacket, EverySingleByteChangeIsCaught) {
    Bytes data(64);
    for (int i = 0; i < 64; i++)
        data[i] = static_cast<unsigned char>(i * 7);
    Bytes packet(PACKET_SIZE);
    Logic::fill_data_packet(packet.data(), data.data(), PKT_LAST_DATA, 9, 300);
    // The intact packet must pass first, otherwise the rejections below would prove nothing.
    ASSERT_EQ(Logic::check_packet(packet.data()), PKT_LAST_DATA);
    for (int i = 0; i < PACKET_SIZE; i++) {
        for (unsigned char flip : {0x01, 0x80, 0xFF}) {
            Bytes damaged = packet;
            damaged[i] ^= flip;
            EXPECT_EQ(Logic::check_packet(damaged.data()), RES_CRC) << "byte " << i;
        }
    }
}

TEST(CheckPacket, TypeAndMarker) {
    // The type byte is returned unsigned: 0xFF must come back as 255 and not as -1, which could be
    // taken for an error.
    Bytes high = packet_of({0x55, 0xFF});
    seal(high);
    EXPECT_EQ(Logic::check_packet(high.data()), 255);

    // Sealed with a correct CRC, so the wrong marker 0x54 is the sole reason to refuse it. The
    // result is the same RES_CRC as for a damaged packet.
    Bytes no_marker = packet_of({0x54, 0x01});
    seal(no_marker);
    EXPECT_EQ(Logic::check_packet(no_marker.data()), RES_CRC);

    Bytes control = packet_of({ACK});
    EXPECT_EQ(Logic::check_packet(control.data()), RES_CRC);
}

// The bank count is sent less one, high byte first: 512 becomes 511, or 0x01 0xFF. A count of 0 is
// sent as 0x00 0xFF, the same bytes as 256.
TEST(StartPacket, BankBytesAndShortWrites) {
    struct Row {
        int banks;
        unsigned char high, low;
    } rows[] = {
        {1, 0x00, 0x00}, {256, 0x00, 0xFF}, {512, 0x01, 0xFF}, {0, 0x00, 0xFF}, {64, 0x00, 0x3F}};
    for (const Row& r : rows) {
        RecordingPort port;
        EXPECT_TRUE(Logic::send_start_packet(&port, config_t{OP_WRITE_RAM, 5, 1, 2, r.banks}));
        if (port.last.size() != PACKET_SIZE) continue;
        EXPECT_EQ(port.last[6], r.high) << r.banks;
        EXPECT_EQ(port.last[7], r.low) << r.banks;
        EXPECT_EQ(Logic::check_packet(port.last.data()), PKT_CONFIG);
        EXPECT_EQ(port.last[2], OP_WRITE_RAM);
        EXPECT_EQ(port.last[3], 5);
        EXPECT_EQ(port.last[4], 1);
        EXPECT_EQ(port.last[5], 2);
    }
    // A send succeeds only if the port reports the full 72 bytes; one byte short fails just as an
    // error of -1 does.
    for (int reported : {71, 1, 0, -1}) {
        RecordingPort port;
        port.report = reported;
        EXPECT_FALSE(Logic::send_start_packet(&port, config_t{OP_READ_ROM, 0, 0, 3, 2}));
    }
}

// EXPECT_DEATH makes the call in a child process, which must die with this text in its error
// output. The test therefore needs the check in read_status to be compiled in.
TEST(StatusQuery, NullPortIsAProgrammingError) {
    status_t status;
    EXPECT_DEATH(Logic::read_status(nullptr, 1, 0, 0, &status), "port != NULL");
}

TEST(DataPacket, BankNumberIsBigEndian) {
    Bytes data(64, 0x11);
    Bytes packet(PACKET_SIZE);
    // 300 is 0x012C, so byte 4 gets 0x01 and byte 5 gets 0x2C. The 255 fits in the single byte 3,
    // and byte 2 stays 0.
    Logic::fill_data_packet(packet.data(), data.data(), PKT_DATA, 255, 300);
    EXPECT_EQ(packet[2], 0);
    EXPECT_EQ(packet[3], 255);
    EXPECT_EQ(packet[4], 0x01);
    EXPECT_EQ(packet[5], 0x2C);
}

// Reply bytes in, record fields out.
struct StatusCase {
    const char* name;
    // Offset and value of the bytes to set; the rest of the reply is zero apart from the marker in
    // byte 0.
    std::vector<std::pair<int, unsigned char>> bytes;
    std::string field;
    std::string expected;
};

// Turns any field into text, so that one table can cover strings, numbers and groups of numbers. A
// misspelt field name gives "?", which no row expects, so the row fails instead of passing
// unnoticed.
std::string field_of(const status_t& s, const std::string& field) {
    if (field == "manufacturer") return s.manufacturer;
    if (field == "cart_type") return s.cart_type;
    if (field == "cart_type_code") return std::to_string(s.cart_type_code);
    if (field == "rom_size") return s.rom_size;
    if (field == "ram_size") return s.ram_size;
    if (field == "size_codes")
        return std::to_string(s.rom_size_code) + "," + std::to_string(s.ram_size_code);
    if (field == "title") return s.title;
    if (field == "version")
        return std::to_string(s.version[0]) + "," + std::to_string(s.version[1]) + "," +
               std::to_string(s.version[2]) + "," + std::to_string(s.version[3]);
    if (field == "color_gb") return std::to_string(s.color_gb);
    if (field == "super_gb") return std::to_string(s.super_gb);
    if (field == "checksum") return std::to_string(s.checksum);
    if (field == "boot_block_locked") return std::to_string(s.boot_block_locked);
    if (field == "logo_ok") return std::to_string(s.logo_ok);
    if (field == "ids") return std::to_string(s.manufacturer_id) + "," + std::to_string(s.chip_id);
    return "?";
}

class StatusDecoding : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusDecoding, Field) {
    const StatusCase& c = GetParam();
    // The reply carries no CRC: decode_status is called directly here, and checking a packet is
    // the job of check_packet.
    Bytes reply(PACKET_SIZE, 0);
    reply[0] = DATA;
    for (const auto& b : c.bytes)
        reply[b.first] = b.second;
    status_t s;
    std::memset(&s, 0x5A, sizeof(s)); // stale contents must not show through
    Logic::decode_status(reply.data(), &s);
    EXPECT_EQ(field_of(s, c.field), c.expected);
}

// Version digits are half bytes: 0x1A 0x23 gives 1,10,2,3. The title is the 16 bytes from 9 to 24,
// with whatever is not a letter or digit shown as a space; byte 24 is also the colour flag, so
// 0x80 there sets color_gb and leaves a space in the title. The checksum is high byte first, and
// only bit 0 of byte 6 counts for the lock. Codes without a text still keep their number.
INSTANTIATE_TEST_SUITE_P(
    Replies, StatusDecoding,
    ::testing::Values(
        StatusCase{"sst", {{4, 0xBF}}, "manufacturer", "SST"},
        StatusCase{"unknown_maker", {{4, 0x00}}, "manufacturer", "Unknown manufacturer"},
        StatusCase{"last_maker", {{4, 0xC9}}, "manufacturer", "Xilinx"},
        StatusCase{"mbc3_out_of_order", {{28, 0x11}}, "cart_type", "ROM+MBC3"},
        StatusCase{"unknown_type", {{28, 0xFF}}, "cart_type", "Unknown type"},
        StatusCase{"type_code_kept_without_a_text", {{28, 0xFF}}, "cart_type_code", "255"},
        StatusCase{"rom_only", {{28, 0x00}}, "cart_type", "ROM ONLY"},
        StatusCase{"rom_code_7", {{29, 0x07}}, "rom_size", "4MB"},
        StatusCase{"rom_code_8", {{29, 0x08}}, "rom_size", "8MB"},
        StatusCase{"rom_code_9_empty", {{29, 0x09}}, "rom_size", ""},
        StatusCase{"rom_code_52", {{29, 0x52}}, "rom_size", "1.1MB"},
        StatusCase{"ram_code_5", {{30, 0x05}}, "ram_size", "64KB"},
        StatusCase{"ram_code_6_empty", {{30, 0x06}}, "ram_size", ""},
        StatusCase{"ram_code_0", {{30, 0x00}}, "ram_size", "0KB"},
        StatusCase{"size_codes_kept_with_a_text", {{29, 0x52}, {30, 0x03}}, "size_codes", "82,3"},
        StatusCase{"size_codes_kept_without_one", {{29, 0x07}, {30, 0xFF}}, "size_codes", "7,255"},
        StatusCase{"version", {{2, 0x01}, {3, 0x23}}, "version", "0,1,2,3"},
        StatusCase{"version_wide", {{2, 0x1A}, {3, 0x23}}, "version", "1,10,2,3"},
        StatusCase{"title_padding", {{9, 'A'}, {10, 'B'}, {11, 'C'}}, "title", "ABC             "},
        StatusCase{"title_punctuation",
                   {{9, 'a'}, {10, '-'}, {11, '.'}, {12, 0xE9}, {13, 'Z'}, {14, '9'}, {15, '\n'}},
                   "title",
                   "a   Z9          "},
        StatusCase{"colour_flag_in_title", {{9, 'G'}, {24, 0x80}}, "title", "G               "},
        StatusCase{"colour_0x80", {{24, 0x80}}, "color_gb", "1"},
        StatusCase{"colour_0xC0_is_not", {{24, 0xC0}}, "color_gb", "0"},
        StatusCase{"super_3", {{27, 3}}, "super_gb", "1"},
        StatusCase{"super_other", {{27, 1}}, "super_gb", "0"},
        StatusCase{"checksum", {{35, 0x4E}, {36, 0x8A}}, "checksum", std::to_string(0x4E8A)},
        StatusCase{"boot_block_bit0_only", {{6, 0xFE}}, "boot_block_locked", "0"},
        StatusCase{"boot_block_locked", {{6, 0x03}}, "boot_block_locked", "1"},
        StatusCase{"logo_raw", {{8, 2}}, "logo_ok", "2"},
        StatusCase{"ids", {{4, 0x01}, {5, 0xA4}}, "ids", "1,164"}),
    [](const ::testing::TestParamInfo<StatusCase>& row) { return std::string(row.param.name); });

// row_of gives the index of the row that holds a code, or -1 when no row does.
TEST(CodeTables, RowOfACode) {
    EXPECT_EQ(row_of(rom_sizes, 0x00), 0);
    EXPECT_EQ(row_of(rom_sizes, 0x06), 6);
    // Up to 8MB and 64KB a size's row is its code: the size queries rely on it.
    EXPECT_EQ(row_of(rom_sizes, 0x07), 7);
    EXPECT_EQ(row_of(rom_sizes, 0x08), 8);
    // Row 9 holds code 0x52, so the code 0x09 has no row although the index 9 exists. An index
    // must not be used as a code from here on.
    EXPECT_EQ(row_of(rom_sizes, 0x52), 9);
    EXPECT_EQ(row_of(rom_sizes, 0x09), -1);
    EXPECT_EQ(row_of(ram_sizes, 0x04), 4);
    EXPECT_EQ(row_of(ram_sizes, 0x05), 5);
    EXPECT_EQ(row_of(ram_sizes, 0x06), -1);
    EXPECT_EQ(row_of(carts, 0x11), 8); // the table is not in code order
}

// Image sizes: the file is measured, judged, and left at byte 0.
TEST(ImageSizes, AcceptedAndRefused) {
    // A size in bytes and the size in KB each query must answer, 0 meaning refused. Being a power
    // of two is needed but not enough: 4096 bytes are refused by both, 8192 suit RAM alone, and
    // 1048576 suit flash alone. 32769 fails for being one byte over.
    struct Row {
        long size;
        int flash_kb;
        int ram_kb;
    } rows[] = {
        {0, 0, 0},        {2048, 0, 2},       {4096, 0, 0},    {8192, 0, 8},
        {32768, 32, 32},  {32769, 32 * 0, 0}, {65536, 64, 64}, {131072, 128, 128},
        {49152, 0, 0},    {1048576, 1024, 0}, {3145728, 0, 0}, {8388608, 8192, 0},
        {16777216, 0, 0},
    };
    for (const Row& r : rows) {
        FILE* f = std::tmpfile();
        // Reported without an assertion, which would end the test and skip the remaining sizes.
        if (f == nullptr) {
            ADD_FAILURE() << r.size << ": no temporary file";
            continue;
        }
        if (r.size > 0) {
            // Writing just the last byte gives the file its length, and the gap before it reads as
            // zeros. This makes the 8 and 16 MB rows cheap.
            std::fseek(f, r.size - 1, SEEK_SET);
            std::fputc(0x42, f);
        }
        // Moves away from the start, so the position checks below can tell that the measuring call
        // itself went back to 0.
        std::fseek(f, r.size / 2, SEEK_SET);
        EXPECT_EQ(Logic::file_size(f), r.size);
        EXPECT_EQ(std::ftell(f), 0);
        EXPECT_EQ(Logic::flash_file_size(f), r.flash_kb) << r.size;
        EXPECT_EQ(std::ftell(f), 0);
        EXPECT_EQ(Logic::ram_file_size(f), r.ram_kb) << r.size;
        EXPECT_EQ(std::ftell(f), 0);
        if (r.size > 0) {
            std::fseek(f, r.size - 1, SEEK_SET);
            std::fseek(f, 0, SEEK_SET);
        }
        Logic::flash_file_size(f);
        // Reading a byte confirms the position in use: an empty file gives EOF, and the sizes in
        // the table give a zero from the gap, not the 0x42 at the end.
        int first = std::fgetc(f);
        EXPECT_EQ(first, r.size == 0 ? EOF : (r.size == 1 ? 0x42 : 0)) << r.size;
        // Closing also deletes a file made by tmpfile, so no row leaves anything on disk.
        std::fclose(f);
    }
}

} // namespace
