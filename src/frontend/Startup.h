// What the process puts right before it opens any file or reads any catalogue.
#pragma once

namespace startup {

// Descriptors 0 to 2 that are closed are opened on /dev/null, so that no file
// the program opens later takes the place of a standard stream.
void reserve_standard_descriptors();

// Language and locale names in the environment that would lead the catalogue
// lookup out of its directory (a '/' or a leading '.') are dropped: a catalogue
// from elsewhere could rename the actions that the parser matches.
void confine_locale_names();

// Where the system's user interface has a language of its own (Windows) and
// no LANGUAGE, LC_ALL, LC_MESSAGES or LANG says otherwise, the messages
// follow it.
void adopt_interface_language();

} // namespace startup
