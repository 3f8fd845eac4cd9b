// A Game Boy Camera save built from known pictures, and PNG files read back,
// for the tests of the photo export.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

// A picture's colours (0 lightest to 3 darkest), row after row.
struct pixels_t {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> colours;
};

// The patterns the fixture's pictures are drawn with, 128 × 112 each.
pixels_t stripes();      // horizontal bands, one row each, all four colours in turn
pixels_t checkerboard(); // single pixels, black and white
pixels_t bands();        // four vertical bands, 32 pixels wide, white to black
pixels_t diagonal();     // (x + y) mod 4
pixels_t face();         // 8 × 8 blocks, (column + 2 × row) mod 4

// Tiles in the console's format from a picture whose sides are multiples of 8.
std::vector<uint8_t> tiles(const pixels_t& picture);

// The fixture save, 128 KB. Album: photo 1 in slot 5 (bands), photo 2 in slot 9
// (stripes), photo 3 in slot 2 (checkerboard). Slot 7 is free but still holds
// the diagonal; every other slot holds the factory pattern. The face is face().
// Both copies of the album's state vector carry the marker and right check bytes.
std::vector<uint8_t> camera_save();
const size_t STATE = 0x11B2;
const size_t STATE_COPY = 0x11D7;
// Writes "Magic" after the 30 bytes of the state vector at `at` and the two
// check bytes after it (a sum from 0x2F, an XOR from 0x15).
void seal_album(std::vector<uint8_t>& save, size_t at);
size_t slot_offset(int slot);

// The greys written for colours 0 to 3.
uint8_t grey(uint8_t colour);
pixels_t scaled(const pixels_t& picture, int factor);

// A PNG read back with libpng; `ok` false when it could not be decoded.
struct png_t {
    bool ok = false;
    int width = 0;
    int height = 0;
    int bit_depth = 0;
    int colour_type = -1;
    std::vector<uint8_t> greys;
};
png_t read_png(const std::string& bytes);

// Greys of `picture` as the PNG holds them; empty when they all match, else
// where the first difference is.
std::string compare(const png_t& png, const pixels_t& picture);

} // namespace fixture
