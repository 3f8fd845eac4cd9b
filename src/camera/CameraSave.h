// The pictures in a Game Boy Camera's save: the photo slots, the album order
// the camera keeps for them, and the "game face".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace camera {

const size_t SAVE_SIZE = 0x20000;
const int SLOTS = 30;
const int PHOTO_TILES_WIDE = 16;
const int PHOTO_TILES_HIGH = 14;

// Colours 0 (lightest) to 3 (darkest), row after row.
struct picture_t {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// A slot the camera's album points at, or a free one whose picture survived.
struct slot_t {
    int slot;   // 1 to SLOTS
    int number; // the photo's place in the album; 0 for a free slot
};

struct album_t {
    std::vector<slot_t> photos;    // in album order
    std::vector<slot_t> recovered; // free slots that still hold a picture, in slot order
    int empty = 0;                 // free slots that never held one
    bool copies_disagree = false;  // the state vector's two copies differ
};

// Tiles in the console's two-bit format, stored row after row.
picture_t decode_tiles(const uint8_t* tiles, int tiles_wide, int tiles_high);

// True when the slot's photo is still the pattern a camera leaves before its first photo.
bool factory_pattern(const uint8_t* photo);

// `save` must be SAVE_SIZE bytes. The album goes by the state vector's first
// copy, or by the second with `use_copy` (which the save check chooses).
album_t read_album(const std::vector<uint8_t>& save, bool use_copy = false);
picture_t slot_photo(const std::vector<uint8_t>& save, int slot);
picture_t game_face(const std::vector<uint8_t>& save);

// The grey of a colour: 0 white, 3 black.
uint8_t grey(uint8_t colour);

} // namespace camera
