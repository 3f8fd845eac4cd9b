/*
 * Judges a battery save from its bytes, with the cartridge header as an optional hint. A save of
 * one repeated byte is settled first; otherwise the header's RAM size is used to look for
 * mirroring, and the game is taken from the header or, failing that, from evidence in the save.
 * That game selects the checks written into the report, and the verdict is drawn from them. The
 * Pokémon and Link's Awakening helpers read fixed offsets without looking at the size, so the size
 * must be matched to the layout before they run.
 */
#include "image/SaveCheck.h"
#include "image/Header.h"
#include "image/RomImage.h"

#include <cstring>

namespace SaveCheck {

namespace {

const size_t POKEMON_SAVE = 0x8000;
const size_t CAMERA_SAVE = 0x20000;

// Offsets are the international builds' (file offset = bank * 0x2000 + address - 0xA000).
const size_t GEN1_NAME = 0x2598, GEN1_NAME_LENGTH = 11, GEN1_MAIN_END = 0x3523;
const size_t GEN1_BOX_NUMBER = 0x284C; // bit 7: the boxes were changed at least once
// The length of one box, not an offset: six boxes fill 6 * 0x462 = 0x1A4C bytes, which is where
// the bank's own sum is stored.
const size_t GEN1_BOX = 0x462;
const uint8_t GEN1_TERMINATOR = 0x50;

const uint8_t CHECK_VALUE_1 = 0x63, CHECK_VALUE_2 = 0x7F;

// Half-open: `to` is not summed, so {0, 0} adds nothing and fills unused places.
struct range_t {
    size_t from, to;
};

// A Gen 2 copy: its check values, its checksum, the ranges it sums.
struct gen2_copy_t {
    size_t value1, value2, sum;
    range_t ranges[3];
};

const gen2_copy_t GS_PRIMARY = {0x2008, 0x2D6B, 0x2D69, {{0x2009, 0x2D69}, {0, 0}, {0, 0}}};
// The backup lies in three pieces, 0xB82 + 0x1AA + 0x34 = 0xD60 bytes, the same total as the
// primary's single range.
const gen2_copy_t GS_BACKUP = {
    0x7E38, 0x7E6F, 0x7E6D, {{0x0C6B, 0x17ED}, {0x3D96, 0x3F40}, {0x7E39, 0x7E6D}}};
// The sum does not directly follow its range here: bytes 0x2B83 to 0x2D0C are left out of it.
const gen2_copy_t CRYSTAL_PRIMARY = {0x2008, 0x2D0F, 0x2D0D, {{0x2009, 0x2B83}, {0, 0}, {0, 0}}};
const gen2_copy_t CRYSTAL_BACKUP = {0x1208, 0x1F0F, 0x1F0D, {{0x1209, 0x1D83}, {0, 0}, {0, 0}}};

// A copy takes 30 vector bytes, 5 marker bytes and 2 check bytes, 37 (0x25) in all, so the second
// starts at 0x11B2 + 0x25 = 0x11D7.
const size_t ALBUM = 0x11B2, ALBUM_COPY = 0x11D7, ALBUM_SLOTS = 30;
const char MARKER[] = "Magic";

const size_t LADX_SLOTS[] = {0x0100, 0x04AD, 0x085A};
const uint8_t LADX_PREFIX[] = {1, 3, 5, 7, 9};

struct known_header_t {
    const char* title; // the 16 bytes 0x134..0x143, zero bytes as "\0"
    uint8_t cart_type;
    uint8_t ram_code;
    Game game;
};

// Each title must spell out all 16 bytes, since 16 are compared. In a new entry, an octal digit
// right after \0 or a hex digit right after \x80 would be absorbed into the escape.
const known_header_t KNOWN[] = {
    {"POKEMON RED\0\0\0\0\0", 0x13, 0x03, Game::gen1},
    {"POKEMON BLUE\0\0\0\0", 0x13, 0x03, Game::gen1},
    {"POKEMON YELLOW\0\x80", 0x1B, 0x03, Game::gen1},
    {"POKEMON_GLDAAUE\x80", 0x10, 0x03, Game::gold_silver},
    {"POKEMON_SLVAAXE\x80", 0x10, 0x03, Game::gold_silver},
    {"PM_CRYSTAL\0BYTE\xC0", 0x10, 0x03, Game::crystal},
    {"PM_CRYSTAL\0BYTU\xC0", 0x10, 0x03, Game::crystal},
    {"ZELDA\0\0\0\0\0\0\0\0\0\0\x80", 0x1B, 0x03, Game::ladx},
    {"ZELDA\0\0\0\0\0\0AZLE\x80", 0x1B, 0x03, Game::ladx},
};

// The Game Boy Camera's cartridge type; its title is not known for certain.
const uint8_t POCKET_CAMERA = 0xFC;

uint16_t le16(const uint8_t* save, size_t at) {
    return static_cast<uint16_t>(save[at] | save[at + 1] << 8);
}

// The check values are needed besides the sum because a zeroed area sums to 0 and would match a
// zeroed checksum. Sums wrap at 16 bits, so adding the ranges one by one equals one sum over them
// all.
check_t gen2_copy(const uint8_t* save, const gen2_copy_t& copy, Check which) {
    bool present = save[copy.value1] == CHECK_VALUE_1 && save[copy.value2] == CHECK_VALUE_2;
    uint16_t sum = 0;
    for (const range_t& r : copy.ranges)
        sum = static_cast<uint16_t>(sum + gen2_checksum(save, r.from, r.to));
    return {which, present && le16(save, copy.sum) == sum, present};
}

bool gen1_name_ends(const uint8_t* save) {
    return std::memchr(save + GEN1_NAME, GEN1_TERMINATOR, GEN1_NAME_LENGTH) != nullptr;
}

// GEN1_MAIN_END is both the exclusive end of the summed range and the offset of the stored sum.
bool gen1_main_ok(const uint8_t* save) {
    return save[GEN1_MAIN_END] == gen1_checksum(save, GEN1_NAME, GEN1_MAIN_END);
}

// Boxes 1-6 in bank 2, 7-12 in bank 3: the bank's sum over all six and one per box.
void gen1_boxes(const uint8_t* save, std::vector<int>& bad, bool& all_ok) {
    all_ok = true;
    for (int bank = 2; bank <= 3; bank++) {
        size_t base = static_cast<size_t>(bank) * 0x2000;
        if (save[base + 0x1A4C] != gen1_checksum(save, base, base + 6 * GEN1_BOX)) all_ok = false;
        // Box sums follow the bank's sum, one byte each: for bank 2 they are at 0x5A4D to 0x5A52.
        // Bank 3 with i = 0 gives box 7.
        for (size_t i = 0; i < 6; i++)
            if (save[base + 0x1A4D + i] !=
                gen1_checksum(save, base + i * GEN1_BOX, base + (i + 1) * GEN1_BOX))
                bad.push_back(static_cast<int>((bank - 2) * 6 + i + 1));
    }
    // Errors in two boxes can cancel out in the bank's sum, so a bad box alone also fails the
    // check.
    if (!bad.empty()) all_ok = false;
}

bool ladx_slot(const uint8_t* save, size_t at) {
    return std::memcmp(save + at, LADX_PREFIX, sizeof(LADX_PREFIX)) == 0;
}

// The smallest power-of-two part, down to 2 KB, whose repetition makes up the save.
size_t repeating_part(const uint8_t* save, size_t size) {
    // Halves the part while its two halves are equal: 32 KB made of one 8 KB block four times goes
    // 32, 16, 8 and stops there if that block's halves differ.
    size_t part = size;
    while (part > 2048 && part % 2 == 0 && std::memcmp(save, save + part / 2, part / 2) == 0)
        part /= 2;
    return part;
}

// The checks of `game` over the save; recognised from the save alone they must pass.
void run_checks(const uint8_t* save, report_t& r) {
    switch (r.game) {
    case Game::gen1: {
        bool name = gen1_name_ends(save);
        r.checks.push_back({Check::gen1_name, name, name});
        r.checks.push_back({Check::gen1_main, gen1_main_ok(save), true});
        if (name && (save[GEN1_BOX_NUMBER] & 0x80) != 0) {
            bool all_ok = true;
            gen1_boxes(save, r.bad_boxes, all_ok);
            r.checks.push_back({Check::gen1_boxes, all_ok, true});
        }
        break;
    }
    case Game::gold_silver:
    case Game::crystal: {
        bool gs = r.game == Game::gold_silver;
        check_t primary = gen2_copy(save, gs ? GS_PRIMARY : CRYSTAL_PRIMARY, Check::gen2_primary);
        check_t backup = gen2_copy(save, gs ? GS_BACKUP : CRYSTAL_BACKUP, Check::gen2_backup);
        r.checks.push_back(primary);
        r.checks.push_back(backup);
        // True when exactly one copy is good; with both bad there is nothing to restore from.
        r.restored_from_other = primary.ok != backup.ok;
        break;
    }
    case Game::camera:
        r.album = camera_album(save, r.size);
        r.checks.push_back({Check::camera_album, r.album.first_ok, r.album.first_marker});
        r.checks.push_back({Check::camera_album_copy, r.album.copy_ok, r.album.copy_marker});
        break;
    case Game::ladx:
        // No check is recorded for this game; the slots found decide the verdict.
        for (int i = 0; i < 3; i++)
            if (ladx_slot(save, LADX_SLOTS[i])) r.slots.push_back(i + 1);
        break;
    case Game::none: break;
    }
}

bool passes(const report_t& r) {
    switch (r.game) {
    case Game::gen1:
        for (const check_t& c : r.checks)
            if (!c.ok) return false;
        return true;
    case Game::gold_silver:
    // Relies on run_checks() having pushed the primary and the backup, in either order; one good
    // copy is enough.
    case Game::crystal: return r.checks[0].ok || r.checks[1].ok;
    case Game::camera: return !r.album.damaged();
    case Game::ladx: return !r.slots.empty();
    case Game::none: return true;
    }
    return true;
}

// The layout a save follows when nothing else says: only evidence a random
// or foreign save would hardly give.
Game game_of_save(const uint8_t* save, size_t size) {
    if (size == CAMERA_SAVE)
        return camera_album(save, size).any_marker() ? Game::camera : Game::none;
    if (size != POKEMON_SAVE) return Game::none;
    // Gen 2: a copy whose check values and sum agree, or all four check values.
    for (Game g : {Game::gold_silver, Game::crystal}) {
        bool gs = g == Game::gold_silver;
        check_t p = gen2_copy(save, gs ? GS_PRIMARY : CRYSTAL_PRIMARY, Check::gen2_primary);
        check_t b = gen2_copy(save, gs ? GS_BACKUP : CRYSTAL_BACKUP, Check::gen2_backup);
        if (p.ok || b.ok || (p.present && b.present)) return g;
    }
    // A lone 8-bit sum agrees by chance once in 256 saves: the name must end too.
    if (gen1_name_ends(save) && gen1_main_ok(save)) return Game::gen1;
    for (size_t at : LADX_SLOTS)
        if (ladx_slot(save, at)) return Game::ladx;
    return Game::none;
}

} // namespace

void camera_check_bytes(const uint8_t* vector30, uint8_t& sum, uint8_t& x) {
    // The seeds stand for the marker, which is not summed again.
    sum = 0x2F;
    x = 0x15;
    // With 30 zero bytes the results stay at the seeds, 0x2F and 0x15, so a zeroed vector still
    // needs nonzero check bytes.
    for (size_t i = 0; i < ALBUM_SLOTS; i++) {
        sum = static_cast<uint8_t>(sum + vector30[i]);
        x ^= vector30[i];
    }
}

album_t camera_album(const uint8_t* save, size_t size) {
    album_t a;
    // Every flag is still false here, so damaged() is true for a save that is too short.
    if (size < CAMERA_SAVE) return a;
    auto copy = [save](size_t at, bool& marker, bool& ok) {
        marker = std::memcmp(save + at + ALBUM_SLOTS, MARKER, 5) == 0;
        uint8_t sum = 0, x = 0;
        camera_check_bytes(save + at, sum, x);
        ok = marker && save[at + ALBUM_SLOTS + 5] == sum && save[at + ALBUM_SLOTS + 6] == x;
    };
    copy(ALBUM, a.first_marker, a.first_ok);
    copy(ALBUM_COPY, a.copy_marker, a.copy_ok);
    return a;
}

// The complement makes an all-zero or empty range give 0xFF, so a zeroed area with a zero checksum
// byte fails.
uint8_t gen1_checksum(const uint8_t* save, size_t from, size_t to) {
    uint8_t sum = 0;
    for (size_t i = from; i < to; i++)
        sum = static_cast<uint8_t>(sum + save[i]);
    return static_cast<uint8_t>(~sum);
}

uint16_t gen2_checksum(const uint8_t* save, size_t from, size_t to) {
    uint16_t sum = 0;
    for (size_t i = from; i < to; i++)
        sum = static_cast<uint16_t>(sum + save[i]);
    return sum;
}

Game game_of_header(const uint8_t* header) {
    const uint8_t cart_type = header[header::in_copy(header::CART_TYPE)],
                  ram_code = header[header::in_copy(header::RAM_SIZE)];
    // The type alone decides here, before the table, whose entries need title, type and RAM code
    // to match together.
    if (cart_type == POCKET_CAMERA) return Game::camera;
    for (const known_header_t& k : KNOWN)
        if (std::memcmp(header, k.title, 16) == 0 && cart_type == k.cart_type &&
            ram_code == k.ram_code)
            return k.game;
    return Game::none;
}

report_t check(const uint8_t* save, size_t size, const uint8_t* header) {
    report_t r;
    r.size = size;
    if (size == 0) return r;

    // Blank saves must leave before the mirror test, which would otherwise see any uniform save as
    // repeating.
    size_t first_other = 1;
    while (first_other < size && save[first_other] == save[0])
        first_other++;
    if (first_other == size) {
        r.blank = true;
        r.blank_byte = save[0];
        r.verdict = Verdict::blank;
        return r;
    }

    if (header != nullptr) {
        long ram = RomImage::save_bytes(header);
        // Mirroring is judged only when the save is exactly as large as the header's RAM; 0 (no
        // RAM) and -1 (unknown code) are both passed over.
        if (ram > 0 && static_cast<size_t>(ram) == size) {
            size_t part = repeating_part(save, size);
            r.mirrored = part < size;
            r.repeats = part;
        }
        r.game = game_of_header(header);
        if (r.game != Game::none) r.from = Source::header;
    }
    // A game's layout is only known for the save's own size.
    size_t wanted = r.game == Game::camera ? CAMERA_SAVE : POKEMON_SAVE;
    // A header's game with the wrong save size is dropped, which keeps the fixed offsets in bounds
    // and lets the save's own evidence decide next.
    if (r.game != Game::none && size != wanted) r.game = Game::none, r.from = Source::none;
    if (r.game == Game::none) {
        r.game = game_of_save(save, size);
        if (r.game != Game::none) r.from = Source::save;
    }
    run_checks(save, r);
    // Mirroring outranks passing checks: a mirrored save is corrupt even if its game's checks pass
    // or no game was found.
    r.verdict = r.mirrored || !passes(r) ? Verdict::corrupt
                : r.game == Game::none   ? Verdict::none
                                         : Verdict::intact;
    return r;
}

} // namespace SaveCheck
