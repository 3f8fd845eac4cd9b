// Standard output as a terminal.
#pragma once

namespace platform {

bool stdout_is_terminal();
// The terminal's width in columns; 0 when it does not say.
int stdout_columns();
// The console shows UTF-8 (the catalogues' and the file names' encoding).
void use_utf8_output();

} // namespace platform
