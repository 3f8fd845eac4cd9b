#include "platform/api/terminal.h"
