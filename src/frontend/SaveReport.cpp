/*
 * Turns the findings of SaveCheck into translated lines for the console and fields of the result
 * document. A save comes from a file, read whole through read_save, or from an image already in
 * memory; SaveCheck::check then gives one report, which render words for people and describe
 * records under untranslated keys. check_file decides an exit status from the verdict, while
 * after_read and warn_image only add to what another action prints and leave its result alone.
 * Nothing is kept between calls.
 */
#include "frontend/SaveReport.h"
#include "engine/Offline.h"
#include "frontend/ImageReport.h"
#include "messages/Console.h"
#include "messages/Format.h"
#include "messages/Messages.h"
#include "platform/api/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

namespace SaveReport {

namespace {

using SaveCheck::Check;
using SaveCheck::Game;
using SaveCheck::Verdict;

// Larger than any save RAM with room for an emulator's clock data after it.

void print(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        console->print(line);
        console->line();
    }
}

// The enumerator's value is the index into the table, so the enum and the table must keep the same
// order and length; nothing checks the range here. check_key and verdict_key rest on the same
// rule.
const char* game_key(Game game) { return SaveCheck::game_keys[static_cast<size_t>(game)]; }

const char* check_key(Check check) { return SaveCheck::check_keys[static_cast<size_t>(check)]; }

const char* result_key(const SaveCheck::check_t& c) {
    // The order matters: `present` is asked only of a check that failed, to tell wrong values from
    // none at all.
    return c.ok ? "right" : c.present ? "wrong" : "missing";
}

std::string numbers(const std::vector<int>& list) {
    std::string text;
    // The separator goes before each number but the first, told by the text still being empty: {2,
    // 5} gives "2, 5", and an empty list gives an empty text.
    for (int n : list)
        text += (text.empty() ? "" : ", ") + std::to_string(n);
    return text;
}

// A Gen 2 copy's line: right, its checksum wrong, or no check values at all.
std::string gen2_line(const char* label, const SaveCheck::check_t& c) {
    const char* state = c.ok        ? _("right")
                        : c.present ? _("checksum wrong")
                                    : _("missing (no check values)");
    return std::string(label) + state;
}

std::string album_line(const char* label, const SaveCheck::check_t& c) {
    const char* state = c.ok ? _("right") : c.present ? _("check bytes wrong") : _("no marker");
    return std::string(label) + state;
}

// First a line for each check in the report's order, then what the game will make of them
// together. The lines are appended, so those render put there before stay in front.
void game_lines(const SaveCheck::report_t& r, std::vector<std::string>& lines) {
    for (const SaveCheck::check_t& c : r.checks) {
        switch (c.check) {
        case Check::gen1_name:
            // Silent when right: a player name that ends properly is not worth a line, unlike the
            // checksums below.
            if (!c.ok) lines.push_back(_("Player name: not ended; the game will find no save."));
            break;
        case Check::gen1_main:
            lines.push_back(c.ok ? _("Main checksum: right")
                                 : _("Main checksum: wrong; the game will say the file data is "
                                     "destroyed."));
            break;
        case Check::gen1_boxes:
            // Three cases: all right, certain boxes known to be wrong, or a failure with no box to
            // name, which leaves a bank's total as the culprit. The count of bad boxes picks
            // singular or plural, so {3} speaks of "box 3" and {3, 7} of "boxes 3, 7".
            if (c.ok)
                lines.push_back(_("Box checksums: right"));
            else if (!r.bad_boxes.empty())
                lines.push_back(
                    printf_text(ngettext("Box checksums: wrong for box %s; that box may "
                                         "be damaged (the game itself does not check it).",
                                         "Box checksums: wrong for boxes %s; those boxes "
                                         "may be damaged (the game itself does not check "
                                         "them).",
                                         r.bad_boxes.size()),
                                numbers(r.bad_boxes).c_str()));
            else
                lines.push_back(_("Box checksums: a bank's total is wrong; the boxes may be "
                                  "damaged (the game itself does not check them)."));
            break;
        case Check::gen2_primary: lines.push_back(gen2_line(_("Primary copy: "), c)); break;
        case Check::gen2_backup: lines.push_back(gen2_line(_("Backup copy: "), c)); break;
        case Check::camera_album: lines.push_back(album_line(_("Album: "), c)); break;
        case Check::camera_album_copy: lines.push_back(album_line(_("Album copy: "), c)); break;
        }
    }
    switch (r.game) {
    case Game::gold_silver:
    case Game::crystal:
        // The order of these tests carries the meaning. A copy that can stand in for the other is
        // settled first, so by the last test a bad first check is taken to mean both are bad.
        // checks[0] and checks[1] are read without a look at the size: a report for these games
        // must hold both entries, even for a copy that is missing.
        if (r.restored_from_other)
            lines.push_back(_("One copy is damaged: the game loads the other and restores it."));
        else if (!r.checks[0].present && !r.checks[1].present)
            lines.push_back(_("Neither copy has its check values: the game will find no save."));
        else if (!r.checks[0].ok)
            lines.push_back(_("Both copies are damaged: the game will call the save corrupt."));
        break;
    case Game::camera:
        // Asked before use_copy(), so that an album with no good copy is not said to be read from
        // its second one. When the first copy serves, no line is added.
        if (r.album.damaged())
            lines.push_back(_("Neither copy of the album agrees with its check bytes: the album "
                              "may be damaged, and the camera clears it."));
        else if (r.album.use_copy())
            lines.push_back(_("The camera goes by the album's copy."));
        break;
    case Game::ladx:
        if (r.slots.empty())
            lines.push_back(_("No slot holds a game; the game clears all three."));
        else
            lines.push_back(printf_text(_("Slots holding a game: %s"), numbers(r.slots).c_str()));
        break;
    default: break;
    }
}

// Gives true when `save` holds the file. On failure `why` is filled except for a file that is too
// large: there `too_large` and `size` let the caller word it. `size` is set in every case, so read
// it rather than save.size() after a failure.
bool read_save(const std::string& path, std::vector<uint8_t>& save, std::string& why,
               bool& too_large, size_t& size) {
    engine::SaveFile file = engine::check_save_file(path);
    too_large = file.outcome == engine::SaveFile::Outcome::too_large;
    size = file.size;
    save = std::move(file.bytes);
    switch (file.outcome) {
    case engine::SaveFile::Outcome::ok: return true;
    case engine::SaveFile::Outcome::too_large: return false;
    case engine::SaveFile::Outcome::not_regular: why = _("not a regular file"); return false;
    case engine::SaveFile::Outcome::failed: why = std::strerror(file.error); return false;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can point out a new outcome left unhandled.
    return false;
}

} // namespace

// Gives the lines without printing them. The list may be empty: with `say_none` false, a save that
// is not mirrored, has no known game and no verdict yields nothing.
std::vector<std::string> render(const SaveCheck::report_t& r, bool say_none) {
    std::vector<std::string> lines;
    if (r.blank) {
        lines.push_back(
            printf_text(_("Save check: blank, every byte is 0x%02X: the battery may be dead, "
                          "the cartridge may not be seated, or the game never saved."),
                        r.blank_byte));
        // A blank save ends here, since no game or checksum line would mean anything for it; that
        // is why the verdicts at the end leave blank out.
        return lines;
    }
    if (r.mirrored)
        lines.push_back(
            printf_text(_("Mirrored: the save repeats every %s; the cartridge has less RAM "
                          "than read."),
                        ImageReport::size_text(r.repeats).c_str()));
    // A mirrored save has had its line already, so the one saying that no check applies is kept
    // for saves with nothing else to tell.
    if (r.game == Game::none) {
        if (!r.mirrored && say_none)
            lines.push_back(_("Save check: no game recognised, no check applies."));
    } else {
        lines.push_back(
            r.from == SaveCheck::Source::header
                ? printf_text(_("Game: %s (from the cartridge header)"), game_name(r.game))
                : printf_text(_("Game: %s layout (recognised from the save)"), game_name(r.game)));
        game_lines(r, lines);
    }
    if (r.verdict == Verdict::intact) lines.push_back(_("Save check: intact"));
    if (r.verdict == Verdict::corrupt) lines.push_back(_("Save check: corrupt"));
    return lines;
}

// The fixed key for the result document, not to be translated; verdict_word gives the word for
// people. Neither caller here passes Verdict::none: describe writes that key itself, and
// warn_image asks only for blank and corrupt.
const char* verdict_key(Verdict verdict) {
    return SaveCheck::verdict_keys[static_cast<size_t>(verdict)];
}

std::string verdict_word(Verdict verdict) {
    switch (verdict) {
    case Verdict::intact: return _("intact");
    case Verdict::corrupt: return _("corrupt");
    case Verdict::blank: return _("blank");
    case Verdict::none: break;
    }
    return "";
}

// Fields that do not apply are left out, so whoever reads the document must test for them. A save
// filled with 0xFF, for one, has blank_byte 255.
void describe(const SaveCheck::report_t& r) {
    nlohmann::ordered_json d;
    d["size"] = r.size;
    d["verdict"] = r.verdict == Verdict::none ? "none" : verdict_key(r.verdict);
    if (r.blank) d["blank_byte"] = r.blank_byte;
    if (r.mirrored) d["repeats"] = r.repeats;
    if (r.game != Game::none) {
        d["game"] = game_key(r.game);
        d["from"] = r.from == SaveCheck::Source::header ? "header" : "save";
        // Made an object from the start: a game without checks then gives {} where a default value
        // would give null.
        nlohmann::ordered_json checks = nlohmann::ordered_json::object();
        for (const SaveCheck::check_t& c : r.checks)
            checks[check_key(c.check)] = result_key(c);
        d["checks"] = checks;
        if (!r.bad_boxes.empty()) d["bad_boxes"] = r.bad_boxes;
        // Written even when empty, unlike bad_boxes: no slot in use is itself a finding for this
        // game.
        if (r.game == Game::ladx) d["slots"] = r.slots;
        if (r.game == Game::camera) d["album_used"] = r.album.use_copy() ? "copy" : "first";
    }
    output::field("save_check", d);
}

// Gives the exit status: 0 unless the file cannot be read, is too large or empty, or its save is
// corrupt or blank. A save that no check applies to counts as success.
int check_file(const std::string& path) {
    std::vector<uint8_t> save;
    std::string why;
    bool too_large = false;
    size_t size = 0;
    output::field("file", path);
    if (!read_save(path, save, why, too_large, size)) {
        if (too_large) {
            print({printf_text(_(">%s is no save: it holds %s, a save at most 128 KB."),
                               path.c_str(), ImageReport::size_text(size).c_str())});
            output::field("size", size);
            output::result(RES_FILE_SIZE);
        } else {
            print({printf_text(_(">Cannot read %s: %s"), shown(path).c_str(), why.c_str())});
            output::field("detail", why);
            output::result(RES_FILE_READ);
        }
        return 1;
    }
    print({printf_text(_("Save: %s, %s"), shown(path).c_str(),
                       ImageReport::size_text(size).c_str())});
    // Settled before the check, which would have no byte to judge; a file of size zero reads
    // without error, so read_save does not stop it.
    if (size == 0) {
        print({_("Save check: the file is empty.")});
        output::field("size", 0);
        output::result(RES_FILE_SIZE);
        return 1;
    }
    // A file on its own comes with no cartridge header, so the game can be told only from the
    // save's contents.
    SaveCheck::report_t report = SaveCheck::check(save.data(), save.size(), nullptr);
    print(render(report, true));
    describe(report);
    bool failed = report.verdict == Verdict::corrupt || report.verdict == Verdict::blank;
    output::result(failed ? RES_FAILURE : RES_SUCCESS);
    return failed ? 1 : 0;
}

// Sets no result and gives no status: a corrupt or blank save is reported, but the read that
// fetched it still counts as it ended.
void after_read(const std::string& path, const uint8_t* header) {
    std::vector<uint8_t> save;
    std::string why;
    bool too_large = false;
    size_t size = 0;
    // A save that went to a pipe or a device, or into a file the user may
    // write but not read, cannot be read back: it goes unchecked.
    if (!read_save(path, save, why, too_large, size) || size == 0) return;
    SaveCheck::report_t report = SaveCheck::check(save.data(), save.size(), header);
    // A save no check applies to adds nothing to the read's lines.
    print(render(report, false));
    describe(report);
}

// Warns but never stops the write: it gives nothing back to the caller, and an image that is
// intact or that no check applies to passes without a line or a field.
void warn_image(const std::vector<uint8_t>& image, const uint8_t* header) {
    if (image.empty()) return;
    SaveCheck::report_t r = SaveCheck::check(image.data(), image.size(), header);
    if (r.verdict == Verdict::blank)
        print({printf_text(
            _("Warning: the image is blank (every byte is 0x%02X); it is written all the "
              "same."),
            r.blank_byte)});
    else if (r.verdict == Verdict::corrupt)
        print({_("Warning: the image fails its save check (--check-save tells why); it is "
                 "written all the same.")});
    if (r.verdict == Verdict::blank || r.verdict == Verdict::corrupt)
        output::field("image_check", verdict_key(r.verdict));
}

// The translated name for the lines; game_key is its counterpart in the result document.
// Game::none gives an empty text, never null, so the result can go straight to a %s.
const char* game_name(Game game) {
    switch (game) {
    case Game::gen1: return _("Pokémon Red/Blue/Yellow");
    case Game::gold_silver: return _("Pokémon Gold/Silver");
    case Game::crystal: return _("Pokémon Crystal");
    case Game::camera: return _("Game Boy Camera");
    case Game::ladx: return _("The Legend of Zelda: Link's Awakening DX");
    case Game::none: break;
    }
    return "";
}

} // namespace SaveReport
