// The protocol's stateless routines: the 72-byte frame and its CRC, the start
// packet, the status exchange and its decoding, and the image size checks.
#pragma once

#include "protocol/AbstractPort.h"
#include "protocol/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Control bytes, sent alone.
enum : unsigned char {
    DATA = 0x55,
    ACK = 0xAA,
    NAK = 0xF0,
    END = 0x0F,
};

// Packet types, byte 1 of the frame.
enum : unsigned char {
    PKT_CONFIG = 0,
    PKT_DATA = 1,
    PKT_LAST_DATA = 2,
    PKT_ERASE = 3,
    PKT_STATUS = 4,
};

enum : unsigned char {
    OP_READ_ROM = 0,
    OP_READ_RAM = 1,
    OP_WRITE_ROM = 2,
    OP_WRITE_RAM = 3,
};

struct config_t {
    uint8_t operation;
    uint8_t mbc;
    uint8_t algorithm;
    uint8_t dap;
    int32_t banks;
};

struct status_t {
    uint8_t version[4];
    uint8_t manufacturer_id;
    char manufacturer[30];
    uint8_t chip_id;
    uint8_t boot_block_locked;
    uint8_t logo_ok;
    uint8_t color_gb;
    uint8_t super_gb;
    char rom_size[6];
    char ram_size[6];
    // The header's size codes as they came, beside their texts.
    uint8_t rom_size_code;
    uint8_t ram_size_code;
    uint16_t checksum;
    uint8_t cart_type_code; // as it came, beside its text
    char cart_type[30];
    char title[17];
    // The cartridge header as reported, 0x134..0x14F, for checks of its own.
    uint8_t header[header::COPY_SIZE];
};

// The firmware's version as the reader's own tools write it: "12.34".
std::string firmware_version(const status_t& status);

// One row of a code table: a header or chip code and its text.
struct code_text_t {
    uint8_t code;
    char text[30];
};

extern const uint16_t crc16_tab[256];
extern const code_text_t producers[29];
extern const code_text_t carts[25];
extern const code_text_t rom_sizes[12];
extern const code_text_t ram_sizes[6];

// The row of `code` in `table`, or -1 when no row has it.
template <size_t N> int row_of(const code_text_t (&table)[N], uint8_t code) {
    for (size_t i = 0; i < N; i++)
        if (table[i].code == code) return static_cast<int>(i);
    return -1;
}

namespace Logic {

uint16_t generate_crc16(unsigned char* packet);
// Writes the CRC-16 of the packet's first bytes into its last two.
void seal(unsigned char* packet);
void fill_data_packet(unsigned char* packet, unsigned char* data, char type, unsigned char slice,
                      int bank);
int check_packet(unsigned char* packet);
bool send_start_packet(AbstractPort* port, config_t config);

int read_status(AbstractPort* port, char first, char second, char third, status_t* status);
// Fills `status` from a 72-byte status reply.
void decode_status(const unsigned char* reply, status_t* status);

int32_t file_size(FILE* file);
int16_t flash_file_size(FILE* file);
int16_t ram_file_size(FILE* file);

} // namespace Logic
