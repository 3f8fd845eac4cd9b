// Everything the program prints goes to standard output, through this class
// or, for the jobs' progress figures, through the same sink (Output.h).
#pragma once

#include <cstdio>
#include <libintl.h>
#include <string>

#include "Output.h"
#include "Result.h"

#define _(text) gettext(text)
// Marks a text for the catalogue where it is looked up later.
#define N_(text) text

class Console {
public:
    Console() {}
    void print(std::string text) { output::print(text); }
    void line() { output::line(); }
};

extern Console* console;

void print_error(int code);

// Exit status for an action's result: 0 after success, 1 after any failure.
inline int exit_status_for(int code) { return code == RES_SUCCESS ? 0 : 1; }
