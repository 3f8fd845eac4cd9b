// The catalogue's two markers: _() looks a text up now, N_() only marks one
// that is looked up later (a table's texts).
#pragma once

#include <libintl.h>

#define _(text) gettext(text)
#define N_(text) text
