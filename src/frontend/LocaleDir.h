// Where the program's message catalogues are.
#pragma once

#include <string>

// Beside the executable when it runs from its build tree; else the catalogues
// installed with it, found from the executable so that an install to any
// prefix finds its own. Never the working directory: a catalogue found there
// could rename the actions the parser matches.
std::string locale_directory();
