// The emulator built as ftd2xx.dll plays one scenario at a time for the
// Windows tests; it keeps no cartridge between runs.
#include "State.h"

namespace emu {

const char* const STATE_ROM = "rom.gb";
const char* const STATE_RAM = "ram.sav";

bool load_state(const std::string&, Cartridge&, std::string& error) {
    error = "KELV_EMU_STATE is not served by the emulator built as ftd2xx.dll";
    return false;
}

bool save_state(const std::string&, const Cartridge&, std::string& error) {
    error = "KELV_EMU_STATE is not served by the emulator built as ftd2xx.dll";
    return false;
}

} // namespace emu
