// The catalogue's two markers: _() looks a text up now, N_() only marks one
// that is looked up later (a table's texts).
#pragma once

#include <libintl.h>

// Where gettext is a library of its own (Windows), libintl.h swaps the printf
// family for versions that take numbered arguments; kelv's texts number none,
// and the swap would break every later use of std::snprintf.
#undef fprintf
#undef vfprintf
#undef printf
#undef vprintf
#undef sprintf
#undef vsprintf
#undef snprintf
#undef vsnprintf
#undef asprintf
#undef vasprintf
#undef fwprintf
#undef vfwprintf
#undef wprintf
#undef vwprintf
#undef swprintf
#undef vswprintf

#define _(text) gettext(text)
#define N_(text) text
