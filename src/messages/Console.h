// Everything the program prints goes to standard output, through this class
// or, for the jobs' progress figures, through the same sink (Output.h).
#pragma once

#include <cstdio>
#include <libintl.h>
#include <string>

#include "messages/Messages.h"
#include "messages/Output.h"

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
