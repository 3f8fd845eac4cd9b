// Standard output as a terminal.
#pragma once

namespace platform {

bool stdout_is_terminal();
// The terminal's width in columns; 0 when it does not say.
int stdout_columns();
// Standard output and error show UTF-8 (the catalogues' and the file names'
// encoding) and take the program's bytes as they are, line ends included.
void prepare_output();
// The encoding the catalogues must be read in where the locale does not tell
// it; null where it does.
const char* text_encoding();

} // namespace platform
