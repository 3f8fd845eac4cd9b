#include "messages/Console.h"

// Below the jobs, so that whatever prints can reach it without the front end.
Console* console = new Console;
