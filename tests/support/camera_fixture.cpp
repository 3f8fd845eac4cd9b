/*
 * Draws known pictures, encodes them as console tiles and places them in a camera save with a
 * sealed album; for the way back it decodes a PNG to greys and compares these with a picture. The
 * patterns all go through draw(), and camera_save() turns them into bytes with tiles() before
 * copying them to their slots. On the checking side read_png() supplies the greys and compare()
 * maps the expected colours through grey(), so both work on the same scale.
 */
#include "support/camera_fixture.h"

#include <cstring>
#include <png.h>

namespace fixture {

namespace {

// Both sides are multiples of 8, as tiles() needs: 16 × 14 tiles of 16 bytes make 0xE00 bytes a
// picture.
const int W = 128, H = 112;

// Asks `colour` for each pixel, row by row. The mask keeps results in 0 to 3, which face() relies
// on: its last pixel gives 15 + 2 × 13 = 41, stored as 1.
template <class F> pixels_t draw(F colour) {
    pixels_t p;
    p.width = W;
    p.height = H;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            p.colours.push_back(static_cast<uint8_t>(colour(x, y) & 3));
    return p;
}

} // namespace

pixels_t stripes() {
    return draw([](int, int y) { return y % 4; });
}
pixels_t checkerboard() {
    return draw([](int x, int y) { return (x + y) % 2 ? 0 : 3; });
}
pixels_t bands() {
    return draw([](int x, int) { return x / 32; });
}
pixels_t diagonal() {
    return draw([](int x, int y) { return (x + y) % 4; });
}
pixels_t face() {
    return draw([](int x, int y) { return x / 8 + 2 * (y / 8); });
}

// Tiles go left to right, then down, each as 8 rows of two bytes: first the low bits of the row's
// colours, then the high bits, with the leftmost pixel in bit 7. A row 0 1 2 3 0 1 2 3 becomes
// 0x55 0x33.
std::vector<uint8_t> tiles(const pixels_t& picture) {
    std::vector<uint8_t> out;
    for (int ty = 0; ty < picture.height / 8; ty++)
        for (int tx = 0; tx < picture.width / 8; tx++)
            for (int row = 0; row < 8; row++) {
                uint8_t low = 0, high = 0;
                for (int bit = 0; bit < 8; bit++) {
                    uint8_t c = picture.colours[static_cast<size_t>(ty * 8 + row) *
                                                    static_cast<size_t>(picture.width) +
                                                static_cast<size_t>(tx * 8 + bit)];
                    low = static_cast<uint8_t>(low | (c & 1) << (7 - bit));
                    high = static_cast<uint8_t>(high | (c >> 1) << (7 - bit));
                }
                out.push_back(low);
                out.push_back(high);
            }
    return out;
}

// Slots count from 1: slot 1 starts at 0x2000 and slot 30 at 0x1F000, ending exactly at the end of
// the 0x20000 bytes.
size_t slot_offset(int slot) { return 0x2000 + static_cast<size_t>(slot - 1) * 0x1000; }

std::vector<uint8_t> camera_save() {
    std::vector<uint8_t> save(0x20000, 0x00);
    // Slots start out as the factory pattern; what a photo does not cover
    // (thumbnail, photo information) keeps bytes the export must not read.
    for (int slot = 1; slot <= 30; slot++)
        std::memset(&save[slot_offset(slot)], 0xAA, 0x1000);
    // Overwrites the first 0xE00 bytes of the slot; the last 0x200 keep the 0xAA pattern.
    auto put = [&](int slot, const pixels_t& picture) {
        std::vector<uint8_t> t = tiles(picture);
        std::memcpy(&save[slot_offset(slot)], t.data(), t.size());
    };
    put(5, bands());
    put(9, stripes());
    put(2, checkerboard());
    put(7, diagonal());
    std::vector<uint8_t> f = tiles(face());
    // Fits between its neighbours: the sealed copy of the state vector ends at 0x11FC, and the
    // face ends at 0x1FFC, just before slot 1.
    std::memcpy(&save[0x11FC], f.data(), f.size());

    // One byte per slot, at index slot - 1, holds the photo's number less one, or 0xFF for a free
    // slot. So STATE + 4 = 0 puts photo 1 in slot 5, and slot 7 stays free although it holds a
    // picture.
    std::memset(&save[STATE], 0xFF, 30);
    save[STATE + 4] = 0x00;
    save[STATE + 8] = 0x01;
    save[STATE + 1] = 0x02;
    std::memcpy(&save[STATE_COPY], &save[STATE], 30);
    // Sealing comes last, because the check bytes are computed from the finished 30 bytes.
    seal_album(save, STATE);
    seal_album(save, STATE_COPY);
    return save;
}

// Fills offsets 30 to 36 after `at`, so the save must reach that far. The marker is not part of
// the checks. For the fixture's vector, 27 bytes of 0xFF plus 0, 1 and 2, the sum wraps to 0x17
// and the XOR gives 0xE9.
void seal_album(std::vector<uint8_t>& save, size_t at) {
    std::memcpy(&save[at + 30], "Magic", 5);
    uint8_t sum = 0x2F, x = 0x15;
    for (size_t i = at; i < at + 30; i++) {
        sum = static_cast<uint8_t>(sum + save[i]);
        x ^= save[i];
    }
    save[at + 35] = sum;
    save[at + 36] = x;
}

uint8_t grey(uint8_t colour) {
    static const uint8_t greys[4] = {255, 170, 85, 0};
    return greys[colour & 3];
}

// Repeats each pixel as a block of factor × factor: with factor 2, column 5 is taken from source
// column 2.
pixels_t scaled(const pixels_t& picture, int factor) {
    pixels_t p;
    p.width = picture.width * factor;
    p.height = picture.height * factor;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++)
            p.colours.push_back(picture.colours[static_cast<size_t>(y / factor) *
                                                    static_cast<size_t>(picture.width) +
                                                static_cast<size_t>(x / factor)]);
    return p;
}

png_t read_png(const std::string& bytes) {
    png_t result;
    // What the file says it is, from its header chunk, before libpng converts anything.
    if (bytes.size() < 33 || bytes.compare(12, 4, "IHDR") != 0) return result;
    // The 8-byte signature, the chunk's length and its type take 16 bytes, width and height 8
    // more, so the bit depth is at 24 and the colour type at 25. With its check value the chunk
    // ends at 33.
    result.bit_depth = static_cast<uint8_t>(bytes[24]);
    result.colour_type = static_cast<uint8_t>(bytes[25]);

    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return result;
    // Makes libpng deliver one 8-bit grey per pixel, whatever the file's own format.
    image.format = PNG_FORMAT_GRAY;
    result.greys.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, result.greys.data(), 0, nullptr)) {
        png_image_free(&image);
        return result;
    }
    result.width = static_cast<int>(image.width);
    result.height = static_cast<int>(image.height);
    // Set only after a full decode; a failed read may still have filled in the depth and colour
    // type.
    result.ok = true;
    return result;
}

std::string compare(const png_t& png, const pixels_t& picture) {
    if (!png.ok) return "not a PNG libpng can read";
    if (png.width != picture.width || png.height != picture.height)
        return "size " + std::to_string(png.width) + "x" + std::to_string(png.height) +
               ", expected " + std::to_string(picture.width) + "x" + std::to_string(picture.height);
    // The sizes agree by now, so one index serves both. At width 128, index 130 is reported as
    // pixel (2, 1).
    for (size_t i = 0; i < picture.colours.size(); i++)
        if (png.greys[i] != grey(picture.colours[i]))
            return "pixel (" + std::to_string(i % static_cast<size_t>(picture.width)) + ", " +
                   std::to_string(i / static_cast<size_t>(picture.width)) + ") is " +
                   std::to_string(png.greys[i]) + ", expected " +
                   std::to_string(grey(picture.colours[i]));
    return "";
}

} // namespace fixture
