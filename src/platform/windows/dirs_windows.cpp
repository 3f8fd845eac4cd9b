#include "platform/api/dirs.h"
