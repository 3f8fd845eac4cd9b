// What a battery save says about itself: blank, mirrored, and the checks the
// games keep over their own saves (Pokémon Red/Blue/Yellow, Gold/Silver and
// Crystal, the Game Boy Camera's album, Link's Awakening DX's slots). Bytes
// in, facts out: no device, no files, no output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace SaveCheck {

// The cartridge header's bytes from 0x134 on, as the status exchange or a ROM
// image gives them; at least HEADER_BYTES of them.
const size_t HEADER_BYTES = 0x14A - 0x134;

enum class Game { none, gen1, gold_silver, crystal, camera, ladx };
// Each one's key in the JSON results, in the enum's order (none has none).
constexpr const char* game_keys[] = {"",
                                     "pokemon_red_blue_yellow",
                                     "pokemon_gold_silver",
                                     "pokemon_crystal",
                                     "game_boy_camera",
                                     "links_awakening_dx"};
static_assert(sizeof(game_keys) / sizeof(game_keys[0]) == static_cast<size_t>(Game::ladx) + 1,
              "a key for every Game");
enum class Source { none, header, save };

// A check a game makes, and whether the save passes it.
enum class Check {
    gen1_name,        // the player's name ends, or the game finds no save
    gen1_main,        // the main data checksum
    gen1_boxes,       // every box bank checksum (only once the boxes were changed)
    gen2_primary,     // check values and checksum of the primary copy
    gen2_backup,      // the same of the backup copy
    camera_album,     // marker and check bytes of the album's state vector
    camera_album_copy // the same of its copy
};
constexpr const char* check_keys[] = {"player_name", "main_checksum", "box_checksums", "primary",
                                      "backup",      "album",         "album_copy"};
static_assert(sizeof(check_keys) / sizeof(check_keys[0]) ==
                  static_cast<size_t>(Check::camera_album_copy) + 1,
              "a key for every Check");

struct check_t {
    Check check;
    bool ok;
    bool present; // the marker or check values are there (Gen 2, Camera)
};

// Which of the camera album's two copies the camera goes by.
struct album_t {
    bool first_marker = false, first_ok = false; // ok: marker and check bytes agree
    bool copy_marker = false, copy_ok = false;
    bool any_marker() const { return first_marker || copy_marker; }
    // The copy is used when it agrees and the first does not, or when only it
    // has the marker.
    bool use_copy() const { return copy_ok ? !first_ok : !first_marker && copy_marker; }
    bool damaged() const { return !first_ok && !copy_ok; }
};

enum class Verdict {
    none,    // no check applies
    intact,  // every check that applies passes (a copy the game restores may be bad)
    corrupt, // the game will not load the save as it is, or the cartridge has less RAM
    blank    // every byte the same value
};
constexpr const char* verdict_keys[] = {"", "intact", "corrupt", "blank"};
static_assert(sizeof(verdict_keys) / sizeof(verdict_keys[0]) ==
                  static_cast<size_t>(Verdict::blank) + 1,
              "a key for every Verdict");

struct report_t {
    size_t size = 0;
    bool blank = false;
    uint8_t blank_byte = 0;
    bool mirrored = false; // the header gives twice (or more) the RAM that repeats
    size_t repeats = 0;    // for `mirrored`: the size that repeats
    Game game = Game::none;
    Source from = Source::none;
    std::vector<check_t> checks;
    std::vector<int> bad_boxes; // Gen 1 boxes (1 to 12) whose checksum is wrong
    std::vector<int> slots;     // Link's Awakening DX slots (1 to 3) holding a game
    album_t album;
    Verdict verdict = Verdict::none;
    // One Gen 2 copy is bad and the game restores it from the other.
    bool restored_from_other = false;
};

// The album check of a camera save; `size` must be at least 0x20000 bytes,
// else nothing agrees.
album_t camera_album(const uint8_t* save, size_t size);
// The sum byte and the xor byte over the camera's 30 bytes of a state vector.
void camera_check_bytes(const uint8_t* vector30, uint8_t& sum, uint8_t& x);

// The Gen 1 complemented 8-bit sum and the Gen 2 16-bit sum over [from, to).
uint8_t gen1_checksum(const uint8_t* save, size_t from, size_t to);
uint16_t gen2_checksum(const uint8_t* save, size_t from, size_t to);

// The game a header names (title, 0x143, 0x147, 0x149), or Game::none.
Game game_of_header(const uint8_t* header);

// `header` (HEADER_BYTES from 0x134) may be null: then the save alone tells.
report_t check(const uint8_t* save, size_t size, const uint8_t* header);

} // namespace SaveCheck
