// Everything the program prints goes to standard output, through this class
// or, for the jobs' progress figures, through the same sink (Output.h).
#pragma once

#include <cstdio>
#include <string>

#include "messages/Output.h"
#include "messages/i18n.h"

class Console {
public:
    Console() {}
    void print(std::string text) { output::print(text); }
    void line() { output::line(); }
};

extern Console* console;
