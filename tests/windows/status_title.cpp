// The status decoding cleans the cartridge title with the image check, which
// needs a hash library not yet built for Windows. These tests check the
// status's bytes, not its title, so the title passes through unchanged.
#include "image/RomImage.h"

namespace RomImage {

std::string clean_title(const uint8_t* title16) {
    return std::string(reinterpret_cast<const char*>(title16), 16);
}

} // namespace RomImage
