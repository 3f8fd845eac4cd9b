// Everything the program prints goes to standard output, through this class or,
// for the jobs' progress figures, straight to the same stdio stream.
#pragma once

#include <cstdio>
#include <libintl.h>
#include <string>

#include "Messages.h"

#define _(text) gettext(text)
// Marks a text for the catalogue where it is looked up later.
#define N_(text) text

class Console {
public:
    Console() {}
    void print(std::string text) { std::fwrite(text.data(), 1, text.size(), stdout); }
    void line() {
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
};

extern Console* console;
