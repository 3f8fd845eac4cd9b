// What the program prints, word for word, where tests compare whole texts.
#pragma once

#include <cstddef>
#include <string>

namespace harness {

std::string banner();
// The same under a German locale: the name and version stay, the line after them is German.
std::string german_banner();
// What --help prints after the banner: every line the first version had, in
// its order, with the lines of later actions and options in their sections.
std::string help_text();
// What follows ">Error opening COM port." when no FTDI device is on the bus.
std::string no_device_text();
// What follows it on a machine with no USB bus at all (a container, a VM).
std::string no_bus_text();
// The one line of a run whose reader went away, without its line end.
const char* const DISCONNECTED = ">The reader was disconnected.";
// How often `what` stands in `text`, overlaps included.
size_t occurrences(const std::string& text, const std::string& what);

} // namespace harness
