// An image's facts as a JSON document gives them: the result of --check and
// of a ROM read, and the dump log's `image`.
#pragma once

#include "engine/Offline.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace engine {

// The cartridge type's name for its code; a front end gives one in its
// language. The engine's own: the status report's name, else "Unknown type (0x..)".
using TypeName = std::string (*)(uint8_t code);
std::string cart_type_name(uint8_t code);

enum class ImageDetail {
    every_fact, // the header's fields and every hash, as --check and the dump log give them
    verdicts,   // what a ROM read's result says of its image
};

// A dump whose header checks and says it is longer than what was read: the
// read went through, but the file holds only part of the game.
bool cut_short(const ImageFacts& facts);

// Raw codes beside what they mean, the lists' problems with them.
nlohmann::ordered_json image_json(const ImageFacts& facts, const DumpListSet& lists,
                                  ImageDetail detail, TypeName type_name = cart_type_name);

} // namespace engine
