#include "messages/Console.h"
#include "messages/Format.h"

// Below the jobs, so that whatever prints can reach it without the front end.
Console* console = new Console;

void say(const std::string& text) {
    console->print(text);
    console->line();
}
