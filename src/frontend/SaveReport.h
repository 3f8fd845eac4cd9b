// The save checks as the user sees them: --check-save, the short report after
// a RAM read, the word in --list-backups and the warning before a RAM write.
// Texts through the catalogue, the facts into the result document with -json.
#pragma once

#include "image/SaveCheck.h"

#include <cstdint>
#include <string>
#include <vector>

namespace SaveReport {

// The report's lines, without line ends; `say_none`: a line also when no check applies.
std::vector<std::string> render(const SaveCheck::report_t& report, bool say_none);
// "intact", "corrupt", "blank", or "" when no check applies: the key for -json.
const char* verdict_key(SaveCheck::Verdict verdict);
// The same word through the catalogue, for the backup list.
std::string verdict_word(SaveCheck::Verdict verdict);
// The game's name as the reports give it; empty for none.
const char* game_name(SaveCheck::Game game);
// Adds `save_check` to the result document.
void describe(const SaveCheck::report_t& report);

// --check-save: reads the file and prints the report; gives the exit status.
int check_file(const std::string& path);
// After a RAM read that succeeded: reads the file back and prints the short
// report. `header` (from 0x134, may be null) is the cartridge's when known.
void after_read(const std::string& path, const uint8_t* header);
// Before a RAM write: a line when the image is blank or corrupt.
void warn_image(const std::vector<uint8_t>& image, const uint8_t* header);

} // namespace SaveReport
