/*
 * Frames what goes to the reader and interprets what comes back, keeping no state between calls
 * beyond the constant tables. Outgoing packets take one path: a zeroed or fully filled 72-byte
 * buffer gets its fields, then seal adds the CRC, then the port sends it. The status exchange
 * opens and closes the port itself, whereas the start packet goes out on a port the caller has
 * already opened. A status reply is split into fields and its codes are turned into text through
 * the tables. The file size routines turn an image's length into the KB figure from which bank
 * counts are worked out.
 */
#include "protocol/Logic.h"

#include "image/RomImage.h"
#include "results/Result.h"

// The null-port check stays in release builds too.
#undef NDEBUG
#include <cassert>
#include <climits>
#include <cstring>

// Indexed by the CRC's high byte xor the next packet byte, so the position of each entry matters
// as much as its value.
const uint16_t crc16_tab[256] = {
    0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7, 0x8108, 0x9129, 0xA14A, 0xB16B,
    0xC18C, 0xD1AD, 0xE1CE, 0xF1EF, 0x1231, 0x0210, 0x3273, 0x2252, 0x52B5, 0x4294, 0x72F7, 0x62D6,
    0x9339, 0x8318, 0xB37B, 0xA35A, 0xD3BD, 0xC39C, 0xF3FF, 0xE3DE, 0x2462, 0x3443, 0x0420, 0x1401,
    0x64E6, 0x74C7, 0x44A4, 0x5485, 0xA56A, 0xB54B, 0x8528, 0x9509, 0xE5EE, 0xF5CF, 0xC5AC, 0xD58D,
    0x3653, 0x2672, 0x1611, 0x0630, 0x76D7, 0x66F6, 0x5695, 0x46B4, 0xB75B, 0xA77A, 0x9719, 0x8738,
    0xF7DF, 0xE7FE, 0xD79D, 0xC7BC, 0x48C4, 0x58E5, 0x6886, 0x78A7, 0x0840, 0x1861, 0x2802, 0x3823,
    0xC9CC, 0xD9ED, 0xE98E, 0xF9AF, 0x8948, 0x9969, 0xA90A, 0xB92B, 0x5AF5, 0x4AD4, 0x7AB7, 0x6A96,
    0x1A71, 0x0A50, 0x3A33, 0x2A12, 0xDBFD, 0xCBDC, 0xFBBF, 0xEB9E, 0x9B79, 0x8B58, 0xBB3B, 0xAB1A,
    0x6CA6, 0x7C87, 0x4CE4, 0x5CC5, 0x2C22, 0x3C03, 0x0C60, 0x1C41, 0xEDAE, 0xFD8F, 0xCDEC, 0xDDCD,
    0xAD2A, 0xBD0B, 0x8D68, 0x9D49, 0x7E97, 0x6EB6, 0x5ED5, 0x4EF4, 0x3E13, 0x2E32, 0x1E51, 0x0E70,
    0xFF9F, 0xEFBE, 0xDFDD, 0xCFFC, 0xBF1B, 0xAF3A, 0x9F59, 0x8F78, 0x9188, 0x81A9, 0xB1CA, 0xA1EB,
    0xD10C, 0xC12D, 0xF14E, 0xE16F, 0x1080, 0x00A1, 0x30C2, 0x20E3, 0x5004, 0x4025, 0x7046, 0x6067,
    0x83B9, 0x9398, 0xA3FB, 0xB3DA, 0xC33D, 0xD31C, 0xE37F, 0xF35E, 0x02B1, 0x1290, 0x22F3, 0x32D2,
    0x4235, 0x5214, 0x6277, 0x7256, 0xB5EA, 0xA5CB, 0x95A8, 0x8589, 0xF56E, 0xE54F, 0xD52C, 0xC50D,
    0x34E2, 0x24C3, 0x14A0, 0x0481, 0x7466, 0x6447, 0x5424, 0x4405, 0xA7DB, 0xB7FA, 0x8799, 0x97B8,
    0xE75F, 0xF77E, 0xC71D, 0xD73C, 0x26D3, 0x36F2, 0x0691, 0x16B0, 0x6657, 0x7676, 0x4615, 0x5634,
    0xD94C, 0xC96D, 0xF90E, 0xE92F, 0x99C8, 0x89E9, 0xB98A, 0xA9AB, 0x5844, 0x4865, 0x7806, 0x6827,
    0x18C0, 0x08E1, 0x3882, 0x28A3, 0xCB7D, 0xDB5C, 0xEB3F, 0xFB1E, 0x8BF9, 0x9BD8, 0xABBB, 0xBB9A,
    0x4A75, 0x5A54, 0x6A37, 0x7A16, 0x0AF1, 0x1AD0, 0x2AB3, 0x3A92, 0xFD2E, 0xED0F, 0xDD6C, 0xCD4D,
    0xBDAA, 0xAD8B, 0x9DE8, 0x8DC9, 0x7C26, 0x6C07, 0x5C64, 0x4C45, 0x3CA2, 0x2C83, 0x1CE0, 0x0CC1,
    0xEF1F, 0xFF3E, 0xCF5D, 0xDF7C, 0xAF9B, 0xBFBA, 0x8FD9, 0x9FF8, 0x6E17, 0x7E36, 0x4E55, 0x5E74,
    0x2E93, 0x3EB2, 0x0ED1, 0x1EF0,
};

// Searched by code, so the order is free for look_up; row_of, however, returns a row's place.
const code_text_t producers[29] = {
    {0x01, "AMD"},
    {0x02, "AMI"},
    {0xE5, "Analog Devices"},
    {0x1F, "Atmel"},
    {0x31, "Catalyst"},
    {0x34, "Cypress"},
    {0x04, "Fujitsu"},
    {0xE0, "Goldstar"},
    {0x07, "Hitachi"},
    {0xAD, "Hyundai"},
    {0xC1, "Infineon"},
    {0x89, "Intel"},
    {0xD5, "Intg. Silicon Systems"},
    {0xC2, "Macronix"},
    {0x29, "Microchip"},
    {0x2C, "Micron"},
    {0x1C, "Mitsubishi"},
    {0x10, "Nec"},
    {0x15, "Philips Semiconductors"},
    {0xCE, "Samsung"},
    {0x62, "Sanyo"},
    {0x20, "SGS Thomson"},
    {0xB0, "Sharp"},
    {0xBF, "SST"},
    {0x97, "Texas Instruments"},
    {0x98, "Toshiba"},
    {0xDA, "Winbond"},
    {0x19, "Xicor"},
    {0xC9, "Xilinx"},
};

const code_text_t carts[25] = {
    {0x00, "ROM ONLY"},
    {0x01, "ROM+MBC1"},
    {0x02, "ROM+MBC1+RAM"},
    {0x03, "ROM+MBC1+RAM+BATT"},
    {0x05, "ROM+MBC2"},
    {0x06, "ROM+MBC2+BATTERY"},
    {0x08, "ROM+RAM"},
    {0x09, "ROM+RAM+BATTERY"},
    {0x11, "ROM+MBC3"},
    {0x0B, "ROM+MMMO1"},
    {0x0C, "ROM+MMMO1+SRAM"},
    {0x0D, "ROM+MMMO1+SRAM+BATT"},
    {0x0F, "ROM+MBC3+TIMER+BATT"},
    {0x10, "ROM+MBC3+TIMER+RAM+BAT"},
    {0x12, "ROM+MBC3+RAM"},
    {0x13, "ROM+MBC3+RAM+BATT"},
    {0x19, "ROM+MBC5"},
    {0x1A, "ROM+MBC5+RAM"},
    {0x1B, "ROM+MBC5+RAM+BATT"},
    {0x1C, "ROM+MBC5+RUMBLE"},
    {0x1D, "ROM+MBC5+RUMBLE+SRAM"},
    {0x1E, "ROM+MBC5+RUMBLE+SRAM+BATT"},
    {0x1F, "Pocket Camera"},
    {0xFD, "Bandai TAMA5"},
    {0xFE, "Hudson HuC-3"},
};

// Up to 8MB, and for the RAM up to 64KB, a row's place is its code: the size
// queries' exit status is 10 + the place.
const code_text_t rom_sizes[12] = {
    {0x00, "32KB"},  {0x01, "64KB"},  {0x02, "128KB"}, {0x03, "256KB"},
    {0x04, "512KB"}, {0x05, "1MB"},   {0x06, "2MB"},   {0x07, "4MB"},
    {0x08, "8MB"},   {0x52, "1.1MB"}, {0x53, "1.2MB"}, {0x54, "1.5MB"},
};

// The sizes do not rise with the codes: 0x04 is 128KB and 0x05 is 64KB, so codes must not be
// compared to rank sizes.
const code_text_t ram_sizes[6] = {
    {0x00, "0KB"}, {0x01, "2KB"}, {0x02, "8KB"}, {0x03, "32KB"}, {0x04, "128KB"}, {0x05, "64KB"},
};

namespace {

// Where the status reply's copy of the cartridge header starts.
const int STATUS_HEADER_AT = 9;

// Gives an index into the whole reply, not into status->header, which starts at the copy itself.
size_t status_at(size_t address) { return STATUS_HEADER_AT + header::in_copy(address); }

// Every matching row replaces the text; the codes are distinct, so at most one does.
template <size_t N, size_t M>
void look_up(const code_text_t (&table)[N], uint8_t code, char (&field)[M]) {
    // Without a matching row the field keeps what it held, so callers put their fallback text
    // there first. On a match, at most M - 1 characters are copied over zeros, which keeps the
    // text terminated.
    for (const code_text_t& row : table) {
        if (row.code != code) continue;
        std::memset(field, 0, M);
        std::memcpy(field, row.text, strnlen(row.text, M - 1));
    }
}

} // namespace

std::string firmware_version(const status_t& status) {
    return std::to_string(status.version[0]) + std::to_string(status.version[1]) + "." +
           std::to_string(status.version[2]) + std::to_string(status.version[3]);
}

namespace Logic {

// Covers bytes 0 to 69, starting from zero. For a packet beginning 0x55, 0x00, the first step
// takes entry 0x55 and gives 0x0A50; the second takes entry 0x0A, 0xA14A, and gives 0x5000 ^
// 0xA14A = 0xF14A. The cast drops the bits shifted out beyond 16.
uint16_t generate_crc16(unsigned char* packet) {
    uint16_t crc = 0;
    for (int i = 0; i < PACKET_CRC_AT; i++) {
        unsigned index = ((crc >> 8) ^ packet[i]) & 0xFF;
        crc = static_cast<uint16_t>((crc << 8) ^ crc16_tab[index]);
    }
    return crc;
}

void seal(unsigned char* packet) {
    uint16_t crc = generate_crc16(packet);
    // High byte first, the order check_packet compares in.
    packet[PACKET_CRC_AT] = static_cast<unsigned char>(crc >> 8);
    packet[PACKET_CRC_AT + 1] = static_cast<unsigned char>(crc & 0xFF);
}

// `data` must have 64 readable bytes, since a full slice is always copied; it fills bytes 6 to 69,
// right up to the CRC. The bank goes high byte first: 300 becomes 1 and 44. Sealing comes last
// because the CRC covers every field before it.
void fill_data_packet(unsigned char* packet, unsigned char* data, char type, unsigned char slice,
                      int bank) {
    std::memset(packet, 0, PACKET_SIZE);
    packet[0] = DATA;
    packet[1] = static_cast<unsigned char>(type);
    packet[2] = 0;
    packet[3] = slice;
    packet[4] = static_cast<unsigned char>(bank / 256);
    packet[5] = static_cast<unsigned char>(bank % 256);
    std::memcpy(packet + 6, data, SLICE_SIZE);
    seal(packet);
}

// A good packet yields its type byte, 0 to 255, rather than a success code, so callers compare the
// result with the PKT_ values. A wrong first byte is reported the same way as a bad CRC.
int check_packet(unsigned char* packet) {
    uint16_t crc = generate_crc16(packet);
    if (packet[0] != DATA || packet[PACKET_CRC_AT] != (crc >> 8) ||
        packet[PACKET_CRC_AT + 1] != (crc & 0xFF))
        return RES_CRC;
    return packet[1];
}

bool send_start_packet(AbstractPort* port, config_t config) {
    unsigned char packet[PACKET_SIZE] = {};
    packet[0] = DATA;
    packet[1] = PKT_CONFIG;
    packet[2] = config.operation;
    packet[3] = config.mbc;
    packet[4] = config.algorithm;
    packet[5] = config.dap;
    // The packet carries the last bank's number, not the count: 4 banks go out as 0, 3 and 257
    // banks as 1, 0.
    int n = config.banks - 1;
    packet[6] = static_cast<unsigned char>((n / 256) & 0xFF);
    packet[7] = static_cast<unsigned char>((n % 256) & 0xFF);
    seal(packet);
    // True means the port took the whole packet; the device's answer is left for the caller to
    // receive.
    return port->send_packet(packet) >= PACKET_SIZE;
}

void decode_status(const unsigned char* reply, status_t* status) {
    std::memset(status, 0, sizeof(*status));
    // Each version byte holds two digits, one per nibble: 0x12 and 0x34 become 1, 2, 3, 4.
    status->version[0] = reply[2] >> 4;
    status->version[1] = reply[2] & 0x0F;
    status->version[2] = reply[3] >> 4;
    status->version[3] = reply[3] & 0x0F;

    status->manufacturer_id = reply[4];
    std::strcpy(status->manufacturer, "Unknown manufacturer");
    look_up(producers, status->manufacturer_id, status->manufacturer);

    status->chip_id = reply[5];
    status->boot_block_locked = reply[6] & 1;
    status->logo_ok = reply[8];

    std::memcpy(status->title, RomImage::clean_title(reply + STATUS_HEADER_AT).c_str(), 16);
    status->title[16] = '\0';

    status->color_gb = reply[status_at(header::CGB_FLAG)] == 0x80;
    status->super_gb = reply[status_at(header::SGB_FLAG)] == 3;

    status->cart_type_code = reply[status_at(header::CART_TYPE)];
    std::strcpy(status->cart_type, "Unknown type");
    look_up(carts, status->cart_type_code, status->cart_type);
    status->rom_size_code = reply[status_at(header::ROM_SIZE)];
    status->ram_size_code = reply[status_at(header::RAM_SIZE)];
    std::memcpy(status->header, reply + STATUS_HEADER_AT, sizeof(status->header));
    // No fallback text is set for the sizes: an unlisted code leaves the string empty from the
    // memset above, and the raw code still tells which it was.
    look_up(rom_sizes, status->rom_size_code, status->rom_size);
    look_up(ram_sizes, status->ram_size_code, status->ram_size);

    const size_t global = status_at(header::GLOBAL_CHECKSUM);
    // Stored high byte first: 0x12, 0x34 gives 0x1234.
    status->checksum = static_cast<uint16_t>(reply[global] * 256 + reply[global + 1]);
}

// Expects a closed port and closes it again on every path once the open has worked. `status` is
// written only on RES_SUCCESS; after any other result it holds what the caller left there. The
// three characters travel unchanged in bytes 2 to 4.
int read_status(AbstractPort* port, char first, char second, char third, status_t* status) {
    assert(port != NULL);
    if (!port->open_port()) return RES_PORT_OPEN;

    unsigned char packet[PACKET_SIZE] = {};
    packet[0] = DATA;
    packet[1] = PKT_STATUS;
    packet[2] = static_cast<unsigned char>(first);
    packet[3] = static_cast<unsigned char>(second);
    packet[4] = static_cast<unsigned char>(third);
    seal(packet);

    int result = RES_SUCCESS;
    if (port->send_packet(packet) < PACKET_SIZE)
        result = RES_SEND;
    else if (port->receive_packet(packet) != DATA)
        result = RES_FAILURE;
    // The same buffer now holds the reply, so closing the port does not affect decoding. A lost
    // device outranks the send or receive error it caused; gone() can be asked here because it
    // keeps its answer after the close.
    port->close_port();
    if (port->gone()) return RES_DISCONNECTED;
    if (result == RES_SUCCESS) decode_status(packet, status);
    return result;
}

// Leaves the file positioned at its start, ready for reading. A failed ftell also comes out as -1.
int32_t file_size(FILE* file) {
    std::fseek(file, 0, SEEK_END);
    long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    // A size beyond 2 GB must not wrap into one that looks acceptable.
    if (size > INT32_MAX) return -1;
    return static_cast<int32_t>(size);
}

int16_t flash_file_size(FILE* file) {
    int32_t size = file_size(file);
    // Only an exact match with a ROM step counts. The sign is tested first because -1 cast to
    // size_t would become a huge size. A match of 32768 bytes returns 32, which rom_banks turns
    // into 2 banks; 0 means the size was refused.
    for (int step = 0; step < header::ROM_STEPS; step++)
        if (size >= 0 && static_cast<size_t>(size) == header::rom_step_bytes(step))
            return static_cast<int16_t>(size / 1024);
    return 0;
}

// Returns KB, as flash_file_size does, with 0 for a size possible_save_size turns down; an
// accepted 8192 bytes gives 8, one RAM bank.
int16_t ram_file_size(FILE* file) {
    int32_t size = file_size(file);
    return RomImage::possible_save_size(size) ? static_cast<int16_t>(size / 1024) : 0;
}

} // namespace Logic
