// The port's fatal error prints through the console and the sink; the platform
// layer's tests have neither, so what the port prints goes to standard output.
// <string> first: on Windows libintl.h turns vsnprintf into a macro that
// <string>'s own use of std::vsnprintf must not meet.
#include <cstdio>
#include <string>

#include "messages/Console.h"

Console* console = new Console;

namespace output {

void print(const std::string& text) { std::fputs(text.c_str(), stdout); }
void line() { std::fputc('\n', stdout); }
void result(int) {}
void finish() { std::fflush(stdout); }

} // namespace output
